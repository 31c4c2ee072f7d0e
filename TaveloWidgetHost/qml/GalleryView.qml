import QtQuick

// The gallery: every widget drawn with the sample, its name and description;
// a click on one places it.
Rectangle {
    id: gallery
    color: Qt.darker(systemPalette.window, HostTheme.galleryShade)
    readonly property SystemPalette systemPalette: SystemPalette { colorGroup: SystemPalette.Active }
    property alias cells: flow
    readonly property int preferredWidth: HostTheme.galleryWidth
    readonly property int preferredHeight: HostTheme.galleryHeight

    Flow {
        id: flow
        anchors.fill: parent
        anchors.margins: HostTheme.galleryMargin
        spacing: HostTheme.gallerySpacing
    }
}
