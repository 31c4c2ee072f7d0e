import QtQuick

// The small widget: the target's logo and the play/pause button, its name below.
WidgetBackground {
    id: root
    property string name
    property var logoImage
    property string initials
    property string buttonGlyph
    property string buttonIntent

    Item {
        anchors.fill: parent

        StationLogoView {
            id: logo
            anchors.left: parent.left
            anchors.top: parent.top
            size: Theme.smallLogoSize
            cornerRadius: Theme.smallLogoRadius
            image: root.logoImage
            initials: root.initials
        }
        PlayPauseButton {
            anchors.right: parent.right
            anchors.top: parent.top
            size: Theme.smallButtonSize
            glyph: root.buttonGlyph
            intentValue: root.buttonIntent
            onActivated: (value) => root.perform(value)
        }
        StationNameText {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.top: logo.bottom
            anchors.topMargin: Theme.smallNameGap
            verticalAlignment: Text.AlignBottom
            size: Theme.smallNameSize
            text: root.name
        }
    }
}
