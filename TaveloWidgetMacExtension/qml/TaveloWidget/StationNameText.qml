import QtQuick

// A station name in bold: up to two lines, shrinking a little before it is cut.
Text {
    property real size
    color: Theme.primaryText
    font.pixelSize: size
    font.bold: true
    wrapMode: Text.Wrap
    maximumLineCount: Theme.nameMaximumLines
    elide: Text.ElideRight
    fontSizeMode: Text.HorizontalFit
    minimumPixelSize: Math.floor(size * Theme.nameMinimumScale)
}
