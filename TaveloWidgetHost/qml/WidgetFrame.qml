import QtQuick

// A placed widget's surface under its view: a click outside the buttons opens
// the widget's link, the right button opens the menu, a drag moves the window.
MouseArea {
    id: frame
    signal openRequested()
    signal menuRequested(real x, real y)
    signal moveRequested()

    property point pressedAt
    property bool moving: false

    acceptedButtons: Qt.LeftButton | Qt.RightButton
    // Sees the presses and moves of the buttons and tiles too: a drag that
    // starts on one moves the widget as well.
    drag.filterChildren: true
    onPressed: (mouse) => {
        pressedAt = Qt.point(mouse.x, mouse.y)
        moving = false
    }
    onPositionChanged: (mouse) => {
        const distance = Qt.styleHints.startDragDistance
        if (!moving && (Math.abs(mouse.x - pressedAt.x) > distance || Math.abs(mouse.y - pressedAt.y) > distance)) {
            moving = true
            frame.moveRequested()
        }
    }
    onClicked: (mouse) => {
        if (moving)
            return
        if (mouse.button === Qt.RightButton)
            frame.menuRequested(mouse.x, mouse.y)
        else
            frame.openRequested()
    }
}
