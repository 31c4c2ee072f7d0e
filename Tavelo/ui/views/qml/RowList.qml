import QtQuick
import QtQuick.Controls

// A list of rows that takes the keys as a desktop list does: Up and Down a row,
// PageUp and PageDown a page, Home and End the first and the last row, never
// past either end; rows `selectable` refuses (a day's header) are stepped over.
// The view shows the current row at once, however fast a held key repeats.
// Return activates the row; the Menu key or Shift+F10 asks for its menu,
// the row shown first.
ListView {
    id: list
    clip: true
    currentIndex: -1
    activeFocusOnTab: true
    ScrollBar.vertical: OverlayScrollBar {}
    // Whether the row at `index` can be the current one.
    property var selectable: function(index) { return true }
    signal activated(int index)
    signal menuKey(int index)
    // A move asked for while the list has no row to be current yet (its model
    // still loading), so that a quick key is not lost: made once the view has
    // laid out the rows (a current row set while it takes them in is not kept).
    // It outlasts the window losing the keys a moment, not another of its items taking them.
    property int pendingKey: 0
    onCountChanged: if (pendingKey !== 0) Qt.callLater(makePendingMove)
    function makePendingMove() {
        if (pendingKey === 0 || !focus || nearestSelectable(0, 1) < 0) return
        const key = pendingKey
        pendingKey = 0
        moveTo(target(key))
    }
    onFocusChanged: if (!focus) pendingKey = 0

    // The first row from `from` on, stepping by `step`, that can be current; -1 when none.
    function nearestSelectable(from, step) {
        for (var i = Math.max(0, Math.min(count - 1, from)); i >= 0 && i < count; i += step)
            if (selectable(i)) return i
        return -1
    }
    function moveTo(index) {
        if (index < 0) return
        currentIndex = index
        // A header above the row comes into sight with it; the first row shows the list's top.
        if (index === nearestSelectable(0, 1)) positionViewAtBeginning()
        else {
            if (index > 0 && !selectable(index - 1)) positionViewAtIndex(index - 1, ListView.Contain)
            positionViewAtIndex(index, ListView.Contain)
        }
    }
    // From the field above the list: the keys go to the list, at its current row or its first.
    function enter() {
        forceActiveFocus()
        if (currentIndex >= 0) return
        if (nearestSelectable(0, 1) < 0) pendingKey = Qt.Key_Home
        else moveTo(nearestSelectable(0, 1))
    }
    // The rows a page holds, at least one.
    function pageRows() {
        var row = currentItem ? currentItem.height : 0
        return row > 0 ? Math.max(1, Math.floor(height / row) - 1) : 1
    }
    // Where a key moves the current row; -1 for a key that does not move it.
    // Without a current row End reaches the last row, any other key the first.
    function target(key) {
        var first = nearestSelectable(0, 1), last = nearestSelectable(count - 1, -1)
        if (currentIndex < 0 || first < 0) return key === Qt.Key_End ? last : first
        switch (key) {
        case Qt.Key_Home: return first
        case Qt.Key_End: return last
        case Qt.Key_Up: return currentIndex <= first ? first : nearestSelectable(currentIndex - 1, -1)
        case Qt.Key_Down: return currentIndex >= last ? last : nearestSelectable(currentIndex + 1, 1)
        case Qt.Key_PageUp: {
            var up = nearestSelectable(currentIndex - pageRows(), -1)
            return up < 0 ? first : up
        }
        case Qt.Key_PageDown: {
            var down = nearestSelectable(currentIndex + pageRows(), 1)
            return down < 0 ? last : down
        }
        }
        return -1
    }
    Keys.onPressed: function(event) {
        const moves = [Qt.Key_Up, Qt.Key_Down, Qt.Key_PageUp, Qt.Key_PageDown, Qt.Key_Home, Qt.Key_End]
        if (moves.indexOf(event.key) >= 0 && !(event.modifiers & (Qt.ControlModifier | Qt.AltModifier))) {
            if (nearestSelectable(0, 1) < 0) pendingKey = event.key
            else {
                pendingKey = 0
                moveTo(target(event.key))
            }
            event.accepted = true
        } else if ((event.key === Qt.Key_Return || event.key === Qt.Key_Enter) && currentIndex >= 0) {
            activated(currentIndex)
            event.accepted = true
        } else if (event.key === Qt.Key_Menu || (event.key === Qt.Key_F10 && (event.modifiers & Qt.ShiftModifier))) {
            // The row comes back into sight first, so that its menu hangs from it.
            if (currentIndex >= 0) {
                moveTo(currentIndex)
                menuKey(currentIndex)
            }
            event.accepted = true
        }
    }
}
