import QtQuick
import QtQuick.Controls

// The gallery: every widget drawn with the sample, its name and description;
// a click on one places it. On a screen too small for all of them it scrolls.
Rectangle {
    id: gallery
    color: Qt.darker(systemPalette.window, HostTheme.galleryShade)
    readonly property SystemPalette systemPalette: SystemPalette { colorGroup: SystemPalette.Active }
    property alias cells: flow
    readonly property int preferredWidth: HostTheme.galleryWidth
    readonly property int preferredHeight: HostTheme.galleryHeight

    Flickable {
        id: scroller
        objectName: "galleryScroller"
        anchors.fill: parent
        clip: true
        contentWidth: width
        contentHeight: flow.height + 2 * HostTheme.galleryMargin
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar { policy: scroller.contentHeight > scroller.height ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff }

        Flow {
            id: flow
            x: HostTheme.galleryMargin; y: HostTheme.galleryMargin
            width: scroller.width - 2 * HostTheme.galleryMargin
            spacing: HostTheme.gallerySpacing
        }
    }
}
