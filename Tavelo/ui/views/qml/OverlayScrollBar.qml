import QtQuick
import QtQuick.Controls

// A thin overlay scroller: the knob alone, no track; it shows while the list
// moves or the pointer is over it, and fades out after.
ScrollBar {
    id: scroller
    objectName: "overlayScroller"
    policy: ScrollBar.AsNeeded
    // With nothing to scroll it is not there at all: unseen, it still took the
    // pointer over what lies at the list's edge (a row's button).
    visible: size < 1.0
    padding: Theme.smallSpacing
    background: Item {}
    contentItem: Rectangle {
        objectName: "scrollerKnob"
        implicitWidth: scroller.hovered || scroller.pressed ? Theme.scrollerHoverWidth : Theme.scrollerWidth
        implicitHeight: implicitWidth
        radius: width / 2
        color: Theme.fade(Theme.text, scroller.pressed ? Theme.knobPressed : Theme.knob)
        opacity: scroller.active && scroller.size < 1.0 ? 1 : 0
        Behavior on opacity { NumberAnimation { duration: Theme.scrollerFade } }
        Behavior on implicitWidth { NumberAnimation { duration: Theme.hoverAnimation } }
    }
}
