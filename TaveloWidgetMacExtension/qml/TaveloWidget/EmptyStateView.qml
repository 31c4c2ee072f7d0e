import QtQuick

// No station to show: the radio symbol and a hint.
WidgetBackground {
    id: root
    property string symbolGlyph

    Column {
        anchors.centerIn: parent
        width: parent.width
        spacing: Theme.emptySpacing

        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: root.symbolGlyph
            color: Theme.tint
            font.family: Theme.symbolFontFamily
            font.pixelSize: Theme.emptySymbolSize
        }
        Text {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: qsTr("Add favorites in Tavelo")
            color: Theme.secondaryText
            font.pixelSize: Theme.emptyCaptionSize
        }
    }
}
