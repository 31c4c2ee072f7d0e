import QtQuick

// The quick stations stacked, sharing the height offered.
Column {
    id: column
    property var tiles   // StationTileListModel
    signal activated(string intentValue)
    spacing: Theme.tileSpacing

    Repeater {
        id: repeater
        model: column.tiles
        StationTileButton {
            required property string stationID
            required property string name
            required property var image
            required property string initials
            required property bool isCurrent
            width: column.width
            height: (column.height - column.spacing * (repeater.count - 1)) / Math.max(1, repeater.count)
            onActivated: (value) => column.activated(value)
        }
    }
}
