import QtQuick

// One quick station: its logo and name; the current one tinted and outlined.
Item {
    id: tile
    objectName: "stationTile"
    property string stationID
    property string name
    property var image
    property string initials
    property bool isCurrent
    signal activated(string intentValue)

    Accessible.role: Accessible.Button
    Accessible.name: qsTr("Play %1").arg(name)

    Rectangle {
        id: fill
        anchors.fill: parent
        radius: Theme.tileRadius
        color: tile.isCurrent
               ? Qt.rgba(Theme.tint.r, Theme.tint.g, Theme.tint.b, Theme.tileCurrentFillOpacity)
               : Qt.rgba(Theme.quaternaryFill.r, Theme.quaternaryFill.g, Theme.quaternaryFill.b,
                         Theme.quaternaryFill.a * Theme.tileFillOpacity)
        border.width: Theme.tileStrokeWidth
        border.color: tile.isCurrent
                      ? Qt.rgba(Theme.tint.r, Theme.tint.g, Theme.tint.b, Theme.tileCurrentStrokeOpacity)
                      : Theme.clear
    }
    Row {
        anchors.verticalCenter: parent.verticalCenter
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: Theme.tilePadding
        anchors.rightMargin: Theme.tilePadding
        spacing: Theme.tileInnerSpacing

        StationLogoView {
            anchors.verticalCenter: parent.verticalCenter
            size: Theme.tileLogoSize
            cornerRadius: Theme.tileLogoRadius
            image: tile.image
            initials: tile.initials
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width - Theme.tileLogoSize - Theme.tileInnerSpacing
            text: tile.name
            color: Theme.primaryText
            font.pixelSize: Theme.tileNameSize
            font.weight: Font.DemiBold
            maximumLineCount: 1
            elide: Text.ElideRight
        }
    }
    MouseArea {
        anchors.fill: parent
        onClicked: tile.activated(tile.stationID)
    }
}
