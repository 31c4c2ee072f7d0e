pragma Singleton
import QtQuick

// Sizes of the host's own views (the gallery); the widgets have their own theme.
QtObject {
    readonly property real galleryMargin: 24
    readonly property real gallerySpacing: 24
    readonly property real captionSpacing: 6
    readonly property real titleSize: 13
    readonly property real detailSize: 11
    readonly property real detailOpacity: 0.7
    // The gallery sits a little darker than the widgets' material so they stand out.
    readonly property real galleryShade: 1.12
    // The ring round the widget that has the keyboard: outside its rounded
    // corners (the widgets' own radius) by the gap.
    readonly property real focusRingWidth: 2
    readonly property real focusRingGap: 3
    readonly property real focusRingRadius: 23
    readonly property color clear: "transparent"
}
