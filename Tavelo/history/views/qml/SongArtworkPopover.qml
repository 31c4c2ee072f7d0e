import QtQuick
import QtQuick.Controls
import Tavelo.Ui
import Tavelo.Ui.Items

// A History row's enlarged artwork with the song's service links (only web
// links open). Modal without dimming, as the bar's artwork popover.
Popover {
    id: popover
    objectName: "songArtworkPopover"
    property string image
    property string appleMusicURL
    property string shazamURL
    signal linkChosen(string url)
    padding: Theme.artworkPopoverPadding
    contentItem: Item {
        implicitWidth: Theme.enlargedArtworkSize
        implicitHeight: popover.image.length > 0 ? Theme.enlargedArtworkSize : Theme.enlargedArtworkEmpty
        RoundedImageItem { anchors.fill: parent; visible: popover.image.length > 0; source: popover.image; radius: Theme.popoverRadius }
        Row {
            anchors.right: parent.right; anchors.bottom: parent.bottom; anchors.margins: Theme.badgeMargin
            spacing: Theme.spacing
            Repeater {
                model: [{ title: "Shazam", url: popover.shazamURL }, { title: "Apple Music", url: popover.appleMusicURL }]
                Rectangle {
                    required property var modelData
                    visible: modelData.url.length > 0
                    width: label.implicitWidth + Theme.listenPadX; height: label.implicitHeight + Theme.listenPadY
                    radius: Theme.listenRadius; color: Theme.listenBackground
                    Text { id: label; anchors.centerIn: parent; text: parent.modelData.title; color: Theme.badgeText; font.pixelSize: Theme.badgeSize }
                    MouseArea { anchors.fill: parent; onClicked: popover.linkChosen(parent.modelData.url) }
                    Accessible.role: Accessible.Button
                    Accessible.name: modelData.title
                }
            }
        }
    }
}
