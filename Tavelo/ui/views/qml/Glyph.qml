import QtQuick

// One symbol of the icon font, by name.
Text {
    property string symbol
    font.family: Theme.iconFont
    text: Theme.symbol(symbol)
    color: Theme.secondary
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
}
