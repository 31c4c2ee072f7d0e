import QtQuick

// The medium widget: the target station on the left, the quick stations beside it.
WidgetBackground {
    id: root
    property string name
    property var logoImage
    property string initials
    property string buttonGlyph
    property string buttonIntent
    property var tiles
    property bool showsTiles

    Row {
        anchors.fill: parent
        spacing: Theme.mediumSpacing

        Column {
            id: left
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width - (root.showsTiles ? Theme.tileColumnWidth + Theme.mediumSpacing : 0)
            spacing: 0

            StationLogoView {
                size: Theme.mediumLogoSize
                cornerRadius: Theme.mediumLogoRadius
                image: root.logoImage
                initials: root.initials
            }
            Item { width: 1; height: Theme.mediumNameGap }
            StationNameText {
                width: left.width
                size: Theme.mediumNameSize
                text: root.name
            }
            Item { width: 1; height: Theme.mediumButtonGap }
            PlayPauseButton {
                size: Theme.mediumButtonSize
                glyph: root.buttonGlyph
                intentValue: root.buttonIntent
                onActivated: (value) => root.perform(value)
            }
        }
        StationTileColumn {
            visible: root.showsTiles
            width: Theme.tileColumnWidth
            height: parent.height
            // One favorite makes one tile of the usual height, not a tall one.
            rows: Theme.tileColumnRows
            tiles: root.tiles
            onActivated: (value) => root.perform(value)
        }
    }
}
