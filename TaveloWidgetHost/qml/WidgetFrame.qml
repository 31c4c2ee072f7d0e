import QtQuick

// A placed widget's surface, under its view. The view's buttons and tiles take
// their own left clicks; a left click anywhere else opens the widget's link, a
// right click anywhere opens the menu, a drag from anywhere moves the window.
// Each gesture has its own handler, so none holds the pointer for another.
Item {
    id: frame
    signal openRequested()
    signal menuRequested(real x, real y)
    signal moveRequested()

    // Without a compositor nothing shows through the window: the translucent
    // material lies on the window colour, not on black.
    property bool backdrop: false
    // Where the drag that moves the window pressed, in the window.
    property point pressedAt
    readonly property SystemPalette systemPalette: SystemPalette { colorGroup: SystemPalette.Active }

    // The desktop read under the corners, clear inside the widget's shape.
    property url desktop

    Rectangle {
        anchors.fill: parent
        visible: frame.backdrop
        color: frame.systemPalette.window
    }
    Image {
        anchors.fill: parent
        visible: frame.backdrop && frame.desktop.toString() !== ""
        source: frame.desktop
        cache: false
        smooth: false
    }
    // Left clicks that no button or tile took.
    MouseArea {
        anchors.fill: parent
        onClicked: frame.openRequested()
    }
    TapHandler {
        acceptedButtons: Qt.RightButton
        onTapped: (eventPoint) => frame.menuRequested(eventPoint.position.x, eventPoint.position.y)
    }
    // Takes the pointer from a button or tile once it moves past the drag
    // distance, so the press that started a move is no click.
    DragHandler {
        target: null
        acceptedButtons: Qt.LeftButton
        onActiveChanged: {
            if (!active) return
            frame.pressedAt = centroid.scenePressPosition
            frame.moveRequested()
        }
    }
}
