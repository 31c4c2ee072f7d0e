import QtQuick
import QtQuick.Controls

// An on/off switch in the panel's colours, as wide as its row: the label at the
// row's left edge, the switch at its right (where a slider group shows its
// value). The capsule is in the accent when on and in the slider's track
// colour when off, with the slider's handle. The style's own was a flat
// two-tone box set in by its padding.
Switch {
    id: control
    width: parent ? parent.width : implicitWidth
    padding: 0
    spacing: Theme.itemSpacing
    font.pixelSize: Theme.calloutSize
    opacity: enabled ? 1 : Theme.disabledOpacity

    indicator: Rectangle {
        objectName: "switchTrack"
        x: control.width - width
        y: (control.height - height) / 2
        implicitWidth: Theme.switchWidth; implicitHeight: Theme.switchHeight
        radius: height / 2
        color: control.checked ? Theme.accent : Theme.sliderTrack
        border.width: control.visualFocus ? 2 * Theme.focusRing : 0
        border.color: Theme.accent
        Behavior on color { ColorAnimation { duration: Theme.hoverAnimation; easing.type: Easing.OutQuad } }
        Rectangle {
            objectName: "switchHandle"
            readonly property real travel: parent.width - width - 2 * Theme.switchInset
            x: Theme.switchInset + control.visualPosition * travel
            y: (parent.height - height) / 2
            width: parent.height - 2 * Theme.switchInset; height: width
            radius: width / 2
            color: control.pressed ? Theme.sliderHandlePressed : Theme.sliderHandle
            border.width: Theme.focusRing
            border.color: Theme.sliderTrack
            Behavior on x { enabled: !control.pressed; NumberAnimation { duration: Theme.hoverAnimation; easing.type: Easing.OutQuad } }
        }
    }
    contentItem: Text {
        objectName: "switchLabel"
        rightPadding: control.indicator.width + control.spacing
        text: control.text
        font: control.font
        color: Theme.text
        elide: Text.ElideRight
        verticalAlignment: Text.AlignVCenter
    }
}
