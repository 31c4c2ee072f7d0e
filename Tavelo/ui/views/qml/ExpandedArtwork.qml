import QtQuick
import Tavelo.Ui.Items

// The enlarged artwork of a song with its links: the Shazam badge in the
// bottom-left corner, the "Listen on" button of the preferred service in the
// bottom-right one; each shows only with its link. The player bar's and the
// History rows' artwork popovers show it.
Item {
    id: artwork
    property string image
    property string shazamURL
    property string listenURL
    property string listenLabel
    property bool listenSpotify
    signal linkChosen(string url)
    implicitWidth: Theme.enlargedArtworkSize
    implicitHeight: image.length > 0 ? Theme.enlargedArtworkSize : Theme.enlargedArtworkEmpty
    RoundedImageItem { anchors.fill: parent; visible: artwork.image.length > 0; source: artwork.image; radius: Theme.popoverRadius }
    Rectangle {
        objectName: "shazamBadge"
        visible: artwork.shazamURL.length > 0
        anchors.left: parent.left; anchors.bottom: parent.bottom; anchors.margins: Theme.badgeMargin
        width: Theme.shazamBadgeSize; height: width; radius: width / 2; color: Theme.badgeBackground
        Glyph { anchors.centerIn: parent; symbol: "shazam.logo.fill"; font.pixelSize: Theme.barGlyphSize; color: Theme.shazamBlue }
        MouseArea { anchors.fill: parent; onClicked: artwork.linkChosen(artwork.shazamURL) }
        Accessible.role: Accessible.Button
        Accessible.name: "Shazam"
    }
    Rectangle {
        objectName: "listenButton"
        visible: artwork.listenURL.length > 0
        anchors.right: parent.right; anchors.bottom: parent.bottom; anchors.margins: Theme.badgeMargin
        width: listenRow.implicitWidth + Theme.listenPadX; height: listenRow.implicitHeight + Theme.listenPadY
        radius: Theme.listenRadius; color: Theme.listenBackground
        Row {
            id: listenRow
            anchors.centerIn: parent
            spacing: Theme.listenSpacing
            DiagonalGradientItem {
                id: badgeIcon
                objectName: "listenIcon"
                readonly property var stops: artwork.listenSpotify ? Theme.spotifyGradient : Theme.appleMusicGradient
                width: Theme.listenIconSize; height: width; radius: Theme.listenIconRadius
                anchors.verticalCenter: parent.verticalCenter
                startColor: stops[0]; endColor: stops[1]
                Glyph { anchors.centerIn: parent; symbol: "music.note"; font.pixelSize: Theme.badgeSize; color: Theme.badgeText }
            }
            Column {
                Text { text: "Listen on"; font.pixelSize: Theme.smallCaptionSize; color: Theme.badgeTextSecondary }
                Text { text: artwork.listenLabel; font.pixelSize: Theme.badgeSize; font.weight: Font.DemiBold; color: Theme.badgeText }
            }
        }
        MouseArea { anchors.fill: parent; onClicked: artwork.linkChosen(artwork.listenURL) }
        Accessible.role: Accessible.Button
        Accessible.name: "Listen on " + artwork.listenLabel
    }
}
