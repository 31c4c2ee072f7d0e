import QtQuick

// The quick stations stacked and centred. They share the height offered, or,
// with `rows` set, each is as tall as in a column of that many.
Item {
    id: column
    property var tiles   // StationTileListModel
    property int rows: 0
    signal activated(string intentValue)

    Column {
        id: stack
        readonly property int shares: column.rows > 0 ? column.rows : Math.max(1, repeater.count)
        anchors.verticalCenter: parent.verticalCenter
        width: column.width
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
                width: stack.width
                height: (column.height - stack.spacing * (stack.shares - 1)) / stack.shares
                onActivated: (value) => column.activated(value)
            }
        }
    }
}
