import QtQuick

// Wraps a list row: dragged sideways it shows its actions behind it, the
// trailing ones at the right edge when dragged left, the leading ones at the
// left when dragged right. `controller` is the row's swipe adapter (the list
// model's `swipeRow(index)`); it decides where the row rests and runs the
// actions. The drag starts after a few pixels, so clicks reach the row, and
// a click on an open row's content leaves it open.
Item {
    id: swipe
    property QtObject controller
    property bool swipeEnabled: true
    default property alias content: holder.data
    readonly property real offset: controller && swipeEnabled ? controller.offset : 0
    readonly property bool isOpen: controller !== null && swipeEnabled && controller.isOpen
    clip: true

    component ActionButton: Rectangle {
        id: button
        required property var modelData
        objectName: "swipeAction-" + modelData.title
        width: Theme.swipeActionWidth; height: swipe.height
        color: Theme.tint(modelData.tint)
        Accessible.role: Accessible.Button
        Accessible.name: modelData.title
        Glyph {
            anchors.centerIn: parent
            symbol: button.modelData.symbol
            font.pixelSize: Theme.swipeGlyphSize
            color: Theme.textOnAccent
        }
        MouseArea { anchors.fill: parent; onClicked: swipe.controller.activate(button.modelData.id) }
    }

    // The trailing buttons, in a frame as wide as the row has moved left.
    Item {
        anchors.right: parent.right
        width: Math.max(0, -holder.x); height: parent.height
        visible: holder.x < 0
        clip: true
        Row {
            anchors.centerIn: parent
            Repeater { model: swipe.controller ? swipe.controller.trailing : []; ActionButton {} }
        }
    }
    // The leading buttons, mirrored.
    Item {
        width: Math.max(0, holder.x); height: parent.height
        visible: holder.x > 0
        clip: true
        Row {
            anchors.centerIn: parent
            Repeater { model: swipe.controller ? swipe.controller.leading : []; ActionButton {} }
        }
    }

    Item {
        id: holder
        width: swipe.width; height: swipe.height
        NumberAnimation {
            id: spring
            target: holder; property: "x"
            duration: Theme.swipeSpring
            easing.type: Easing.OutBack; easing.overshoot: Theme.swipeOvershoot
        }
    }
    // A drag follows the pointer; a release, or another row opening, springs.
    function follow() {
        spring.stop()
        if (controller && controller.animated && swipeEnabled) {
            spring.to = offset
            spring.start()
        } else {
            holder.x = offset
        }
    }
    onOffsetChanged: follow()
    Component.onCompleted: holder.x = offset

    // The row's own clicks come first; the drag sees the press too and takes
    // the pointer from the row once it has moved a few pixels.
    DragHandler {
        id: drag
        target: null
        enabled: swipe.controller !== null && swipe.swipeEnabled
        yAxis.enabled: false
        dragThreshold: Theme.swipeDragThreshold
        property real tx: 0
        onTranslationChanged: if (active) { tx = translation.x; swipe.controller.dragChanged(tx) }
        onActiveChanged: {
            if (active) tx = 0
            else if (swipe.controller) swipe.controller.dragEnded(tx)
        }
    }
}
