import QtQuick
import QtQuick.Controls

// A slider in the panel's colours: the track in the secondary colour, the part
// up to the handle in the accent, a light handle with an outline. The style's
// own draws groove and handle in the button colour, which all but vanishes on
// the dark panel.
Slider {
    id: slider
    // Whether the handle shows the focus ring: after keys by default.
    property bool ringShown: visualFocus
    background: Item {
        x: slider.leftPadding
        y: slider.topPadding + (slider.availableHeight - height) / 2
        implicitWidth: Theme.sliderWidth; implicitHeight: Theme.sliderTrackHeight
        width: slider.availableWidth; height: implicitHeight
        Rectangle { anchors.fill: parent; radius: height / 2; color: Theme.sliderTrack }
        Rectangle {
            width: slider.visualPosition * parent.width; height: parent.height; radius: height / 2
            color: Theme.accent
        }
    }
    handle: Rectangle {
        x: slider.leftPadding + slider.visualPosition * (slider.availableWidth - width)
        y: slider.topPadding + (slider.availableHeight - height) / 2
        implicitWidth: Theme.sliderHandleSize; implicitHeight: Theme.sliderHandleSize
        radius: width / 2
        color: slider.pressed ? Theme.sliderHandlePressed : Theme.sliderHandle
        border.width: slider.ringShown ? 2 * Theme.focusRing : Theme.focusRing
        border.color: slider.ringShown ? Theme.accent : Theme.sliderTrack
    }
}
