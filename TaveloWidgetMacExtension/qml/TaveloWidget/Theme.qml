pragma Singleton
import QtQuick

// Every colour, size and font of the widget views. Colours follow the
// desktop's palette: the tint is its highlight, the material its window colour.
QtObject {
    readonly property SystemPalette palette: SystemPalette { colorGroup: SystemPalette.Active }

    readonly property color tint: palette.highlight
    readonly property color windowBackground: palette.window
    readonly property color material: Qt.rgba(palette.window.r, palette.window.g, palette.window.b, 0.86)
    readonly property color primaryText: palette.windowText
    readonly property color secondaryText: Qt.rgba(palette.windowText.r, palette.windowText.g, palette.windowText.b, 0.6)
    readonly property color quaternaryFill: Qt.rgba(palette.windowText.r, palette.windowText.g, palette.windowText.b, 0.16)

    readonly property color clear: "transparent"

    readonly property string symbolFontFamily: "Material Icons"

    // The widget's frame.
    readonly property real widgetCornerRadius: 20
    readonly property real contentMargin: 14

    // Small layout.
    readonly property real smallLogoSize: 60
    readonly property real smallLogoRadius: 14
    readonly property real smallButtonSize: 38
    readonly property real smallNameSize: 16
    readonly property real smallNameGap: 6
    readonly property real logoButtonGap: 4

    // Medium layout.
    readonly property real mediumSpacing: 14
    readonly property real mediumLogoSize: 50
    readonly property real mediumLogoRadius: 12
    readonly property real mediumNameSize: 15
    readonly property real mediumNameGap: 4
    readonly property real mediumButtonGap: 6
    readonly property real mediumButtonSize: 40
    readonly property real tileColumnWidth: 150
    readonly property int tileColumnRows: 3  // the quick stations the application lists at most

    // Tiles.
    readonly property real tileSpacing: 6
    readonly property real tileLogoSize: 26
    readonly property real tileLogoRadius: 6
    readonly property real tileInnerSpacing: 8
    readonly property real tileNameSize: 12
    readonly property real tilePadding: 7
    readonly property real tileRadius: 10
    readonly property real tileCurrentFillOpacity: 0.14
    readonly property real tileFillOpacity: 0.5
    readonly property real tileStrokeWidth: 1
    readonly property real tileCurrentStrokeOpacity: 0.7

    // Button and logo proportions.
    readonly property real buttonGlyphScale: 0.42
    readonly property real initialsScale: 0.34
    readonly property real initialsFillOpacity: 0.16
    readonly property real nameMinimumScale: 0.85
    readonly property int nameMaximumLines: 2

    // Empty state.
    readonly property real emptySpacing: 6
    readonly property real emptySymbolSize: 22
    readonly property real emptyCaptionSize: 11
}
