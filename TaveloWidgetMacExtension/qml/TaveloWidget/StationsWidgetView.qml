import QtQuick

// The stations widget: the quick stations, one tile each.
WidgetBackground {
    id: root
    property var tiles

    StationTileColumn {
        anchors.fill: parent
        tiles: root.tiles
        onActivated: (value) => root.perform(value)
    }
}
