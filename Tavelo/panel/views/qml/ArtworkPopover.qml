import QtQuick
import Tavelo.Ui
import QtQuick.Controls
import Tavelo.Ui.Items

// The enlarged artwork, with the Shazam and "Listen on" badges when their
// links may be opened. Modal without dimming, as the volume popover.
Popover {
    id: popover
    objectName: "artworkPopover"
    padding: Theme.artworkPopoverPadding
    contentItem: Item {
        implicitWidth: Theme.enlargedArtworkSize
        implicitHeight: bar.artwork.length > 0 ? Theme.enlargedArtworkSize : Theme.enlargedArtworkEmpty
        RoundedImageItem { anchors.fill: parent; visible: bar.artwork.length > 0; source: bar.artwork; radius: Theme.popoverRadius }
        Rectangle {
            visible: bar.shazamURL.length > 0
            anchors.left: parent.left; anchors.bottom: parent.bottom; anchors.margins: Theme.badgeMargin
            width: Theme.shazamBadgeSize; height: width; radius: width / 2; color: Theme.badgeBackground
            Glyph { anchors.centerIn: parent; symbol: "shazam.logo.fill"; font.pixelSize: Theme.barGlyphSize; color: Theme.shazamBlue }
            MouseArea { anchors.fill: parent; onClicked: bar.openLink(bar.shazamURL) }
            Accessible.role: Accessible.Button
            Accessible.name: "Shazam"
        }
        Rectangle {
            visible: bar.listenURL.length > 0
            anchors.right: parent.right; anchors.bottom: parent.bottom; anchors.margins: Theme.badgeMargin
            width: listenRow.implicitWidth + Theme.listenPadX; height: listenRow.implicitHeight + Theme.listenPadY
            radius: Theme.listenRadius; color: Theme.listenBackground
            Row {
                id: listenRow
                anchors.centerIn: parent
                spacing: Theme.listenSpacing
                Rectangle {
                    id: badgeIcon
                    readonly property var stops: bar.listenSpotify ? Theme.spotifyGradient : Theme.appleMusicGradient
                    width: Theme.listenIconSize; height: width; radius: Theme.listenIconRadius
                    anchors.verticalCenter: parent.verticalCenter
                    gradient: Gradient {
                        GradientStop { position: 0; color: badgeIcon.stops[0] }
                        GradientStop { position: 1; color: badgeIcon.stops[1] }
                    }
                    Glyph { anchors.centerIn: parent; symbol: "music.note"; font.pixelSize: Theme.badgeSize; color: Theme.badgeText }
                }
                Column {
                    Text { text: "Listen on"; font.pixelSize: Theme.smallCaptionSize; color: Theme.badgeTextSecondary }
                    Text { text: bar.listenLabel; font.pixelSize: Theme.badgeSize; font.weight: Font.DemiBold; color: Theme.badgeText }
                }
            }
            MouseArea { anchors.fill: parent; onClicked: bar.openLink(bar.listenURL) }
            Accessible.role: Accessible.Button
            Accessible.name: "Listen on " + bar.listenLabel
        }
    }
}
