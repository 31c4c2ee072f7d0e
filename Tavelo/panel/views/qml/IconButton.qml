import QtQuick

// A symbol button: hover tint, keyboard focus ring, help tooltip.
Item {
    id: ib
    property string symbol
    property string tip
    property real size: Theme.iconSize
    property color tint: hovered ? Theme.text : Theme.secondary
    property bool hovered: area.containsMouse
    signal clicked(real x, real y)
    width: size; height: size
    activeFocusOnTab: enabled
    opacity: enabled ? 1 : 0.4
    Accessible.role: Accessible.Button
    Accessible.name: tip
    Keys.onReturnPressed: ib.clicked(0, 0)
    Keys.onSpacePressed: ib.clicked(0, 0)
    Rectangle {
        anchors.fill: parent; radius: Theme.buttonRadius; color: "transparent"
        border.width: ib.activeFocus ? 1 : 0; border.color: Theme.accent
    }
    Glyph {
        anchors.centerIn: parent; symbol: ib.symbol; color: ib.tint; font.pixelSize: ib.size
        scale: ib.hovered ? Theme.hoverScale : 1.0
    }
    MouseArea {
        id: area; anchors.fill: parent; hoverEnabled: true
        onClicked: function(m) { var p = ib.mapToGlobal(m.x, m.y); ib.clicked(p.x, p.y) }
    }
    Tip { visible: ib.tip.length > 0 && ib.hovered; text: ib.tip }
}
