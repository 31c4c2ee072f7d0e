import QtQuick
import QtQuick.Controls

// The main action of a view (the editor's Save, the restore window's Restore):
// filled with the accent and its words in white, so that it stands out from
// the plain buttons beside it; faded while off.
Button {
    id: control
    // The button Return presses wherever the focus is: it shows the ring all the time.
    property bool isDefault: false
    opacity: enabled ? 1 : Theme.disabledOpacity
    contentItem: Text {
        text: control.text
        font: control.font
        color: Theme.textOnAccent
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
    background: Rectangle {
        implicitWidth: Theme.prominentMinWidth
        implicitHeight: Theme.prominentMinHeight
        radius: Theme.buttonRadius
        color: control.down ? Qt.darker(Theme.accent, Theme.prominentPressed)
               : control.hovered && control.enabled ? Qt.lighter(Theme.accent, Theme.prominentHover)
               : Theme.accent
        Behavior on color { ColorAnimation { duration: Theme.hoverAnimation; easing.type: Easing.OutQuad } }
        // Apart from the fill by a gap of the window's colour: drawn against it the
        // ring would only make the button larger.
        Rectangle {
            objectName: "focusRing"
            readonly property int ringWidth: Theme.focusRing + Theme.separatorHeight
            visible: control.visualFocus || control.isDefault && control.enabled
            anchors.fill: parent; anchors.margins: -(Theme.prominentRingGap + ringWidth)
            radius: Theme.buttonRadius + Theme.prominentRingGap + ringWidth
            color: Theme.clear
            border.width: ringWidth; border.color: Theme.accent
        }
    }
}
