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
            required stationID
            required name
            required image
            required initials
            required isCurrent
            width: column.width
            height: (column.height - column.spacing * (repeater.count - 1)) / Math.max(1, repeater.count)
            onActivated: (value) => column.activated(value)
        }
    }
}
