import QtQuick

// A tinted circle with the play or pause glyph; only the circle takes clicks.
Item {
    id: button
    objectName: "playPauseButton"
    property real size
    property string glyph
    property string intentValue
    signal activated(string intentValue)

    width: size
    height: size
    Accessible.role: Accessible.Button
    Accessible.name: qsTr("Play or pause")

    Rectangle {
        anchors.fill: parent
        radius: width / 2
        color: Theme.tint
    }
    Text {
        anchors.centerIn: parent
        text: button.glyph
        color: Theme.windowBackground
        font.family: Theme.symbolFontFamily
        font.pixelSize: button.size * Theme.buttonGlyphScale
        font.bold: true
    }
    MouseArea {
        anchors.fill: parent
        onPressed: (mouse) => {
            const dx = mouse.x - width / 2
            const dy = mouse.y - height / 2
            mouse.accepted = dx * dx + dy * dy <= (width / 2) * (width / 2)
        }
        onClicked: button.activated(button.intentValue)
    }
}
