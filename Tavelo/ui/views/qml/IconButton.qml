import QtQuick

// A symbol button: hover tint, an optional hover plate and hover scale (eased
// over 0.12 s), keyboard focus ring, help tooltip.
Item {
    id: ib
    property string symbol
    property string tip
    property real size: Theme.iconSize
    property color tint: hovered ? Theme.text : Theme.secondary
    property bool hovered: area.containsMouse
    // Behind the symbol while hovered (and enabled): a colour at its alpha, or transparent for none.
    property color plate: Theme.clear
    property real plateRadius: Theme.buttonRadius
    property real hoverScale: 1.0
    property bool animated: true
    property real disabledOpacity: Theme.disabledOpacity
    // Off, but still showing its help under the pointer (a disabled item gets
    // no hover): faded, no click, no key, no keyboard focus.
    property bool actionable: true
    // The symbol pulses while this holds (a running recognition).
    property bool pulsing: false
    // A press puts the tooltip away until the pointer comes back from elsewhere:
    // a popover the click opens takes the hover and gives it back at the same spot.
    property bool tipDismissed: false
    property point pressedAt
    readonly property bool tipWanted: tip.length > 0 && hovered && !tipDismissed
    signal clicked(real x, real y)
    width: size; height: size
    activeFocusOnTab: enabled && actionable
    opacity: enabled && actionable ? 1 : disabledOpacity
    Accessible.role: Accessible.Button
    Accessible.name: tip
    Keys.onReturnPressed: if (actionable) ib.clicked(0, 0)
    Keys.onSpacePressed: if (actionable) ib.clicked(0, 0)
    Rectangle {
        objectName: "hoverPlate"
        anchors.fill: parent; radius: ib.plateRadius
        color: ib.hovered && ib.enabled && ib.actionable ? ib.plate : Theme.fade(ib.plate, 0)
        Behavior on color { enabled: ib.animated; ColorAnimation { duration: Theme.hoverAnimation; easing.type: Easing.OutQuad } }
    }
    Rectangle {
        anchors.fill: parent; radius: Theme.buttonRadius; color: Theme.clear
        border.width: ib.activeFocus ? Theme.focusRing : 0; border.color: Theme.accent
    }
    Glyph {
        anchors.centerIn: parent; symbol: ib.symbol; color: ib.tint; font.pixelSize: ib.size
        scale: ib.hovered && ib.actionable ? ib.hoverScale : 1.0
        Behavior on color { enabled: ib.animated; ColorAnimation { duration: Theme.hoverAnimation; easing.type: Easing.OutQuad } }
        Behavior on scale { enabled: ib.animated; NumberAnimation { duration: Theme.hoverAnimation; easing.type: Easing.OutQuad } }
        SequentialAnimation on opacity {
            running: ib.pulsing
            loops: Animation.Infinite
            alwaysRunToEnd: true
            NumberAnimation { to: Theme.pulseLow; duration: Theme.pulseDuration; easing.type: Easing.InOutSine }
            NumberAnimation { to: 1; duration: Theme.pulseDuration; easing.type: Easing.InOutSine }
        }
    }
    MouseArea {
        id: area; anchors.fill: parent; hoverEnabled: true
        onPressed: function(m) { ib.tipDismissed = true; ib.pressedAt = Qt.point(m.x, m.y) }
        onEntered: {
            if (Math.abs(mouseX - ib.pressedAt.x) > Theme.pointerSlop || Math.abs(mouseY - ib.pressedAt.y) > Theme.pointerSlop)
                ib.tipDismissed = false
        }
        onClicked: function(m) {
            if (!ib.actionable) return
            var p = ib.mapToGlobal(m.x, m.y)
            ib.clicked(p.x, p.y)
        }
    }
    Tip { shown: ib.tipWanted; text: ib.tip }
}
