import QtQuick
import QtQuick.Controls

// The gallery: every widget drawn with the sample, its name and description;
// a click on one places it. Its size follows them, laid out to the width the
// screen leaves; on a screen too small for all of them it scrolls.
// By keyboard, Tab and the arrow keys move between the widgets, scrolling the
// one with the keyboard into view.
Rectangle {
    id: gallery
    focus: true
    color: Qt.darker(systemPalette.window, HostTheme.galleryShade)
    readonly property SystemPalette systemPalette: SystemPalette { colorGroup: SystemPalette.Active }
    property alias cells: flow

    // The size the widgets need laid out to a width of at most `maxWidth`: one
    // row of them all where it fits, else the rows the Flow wraps them into.
    function sizeFor(maxWidth) {
        const margin = HostTheme.galleryMargin, spacing = HostTheme.gallerySpacing
        const limit = Math.max(0, maxWidth - 2 * margin)
        let rowWidth = 0, rowHeight = 0, widest = 0, height = 0
        for (let i = 0; i < flow.children.length; ++i) {
            const cell = flow.children[i]
            if (!cell.visible) continue
            if (cell.forceLayout) cell.forceLayout()
            // Wrapped as the Flow wraps: when the row would grow past its width.
            if (rowWidth > 0 && rowWidth + spacing + cell.width > limit) {
                height += rowHeight + spacing
                rowWidth = 0
                rowHeight = 0
            }
            rowWidth += (rowWidth > 0 ? spacing : 0) + cell.width
            rowHeight = Math.max(rowHeight, cell.height)
            widest = Math.max(widest, rowWidth)
        }
        return Qt.size(Math.ceil(widest + 2 * margin), Math.ceil(height + rowHeight + 2 * margin))
    }
    readonly property Item keyboardItem: Window.activeFocusItem

    function previews() {
        const out = []
        for (let i = 0; i < flow.children.length; ++i)
            if (flow.children[i].preview) out.push(flow.children[i].preview)
        return out
    }
    // The preview the arrow key leads to from `from` (none: the first): beside
    // it in its row, or the nearest in the row above or below.
    function step(from, key) {
        const all = previews()
        if (all.length === 0) return null
        const at = all.indexOf(from)
        if (at < 0) return all[0]
        if (key === Qt.Key_Left) return all[Math.max(0, at - 1)]
        if (key === Qt.Key_Right) return all[Math.min(all.length - 1, at + 1)]
        const here = from.mapToItem(flow, 0, 0)
        const centre = here.x + from.width / 2
        let best = null, bestRow = 0, bestDistance = 0
        for (const p of all) {
            const there = p.mapToItem(flow, 0, 0)
            const below = there.y > here.y, above = there.y < here.y
            if ((key === Qt.Key_Down && !below) || (key === Qt.Key_Up && !above)) continue
            const row = Math.abs(there.y - here.y)
            const distance = Math.abs(there.x + p.width / 2 - centre)
            if (!best || row < bestRow || (row === bestRow && distance < bestDistance)) {
                best = p; bestRow = row; bestDistance = distance
            }
        }
        return best || from
    }
    function reveal(item) {
        if (!item || previews().indexOf(item) < 0) return
        const top = item.mapToItem(flow, 0, 0).y + flow.y - HostTheme.galleryMargin
        const bottom = top + item.parent.height + 2 * HostTheme.galleryMargin
        const maxY = Math.max(0, scroller.contentHeight - scroller.height)
        if (top < scroller.contentY) scroller.contentY = Math.max(0, top)
        else if (bottom > scroller.contentY + scroller.height) scroller.contentY = Math.min(maxY, bottom - scroller.height)
    }
    onKeyboardItemChanged: reveal(keyboardItem)
    Keys.onPressed: (event) => {
        if (event.key !== Qt.Key_Left && event.key !== Qt.Key_Right && event.key !== Qt.Key_Up && event.key !== Qt.Key_Down)
            return
        const next = step(keyboardItem, event.key)
        if (next) next.forceActiveFocus(Qt.TabFocusReason)
        event.accepted = true
    }

    Flickable {
        id: scroller
        objectName: "galleryScroller"
        anchors.fill: parent
        clip: true
        contentWidth: width
        contentHeight: flow.height + 2 * HostTheme.galleryMargin
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar { policy: scroller.contentHeight > scroller.height ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff }

        Flow {
            id: flow
            x: HostTheme.galleryMargin; y: HostTheme.galleryMargin
            width: scroller.width - 2 * HostTheme.galleryMargin
            spacing: HostTheme.gallerySpacing
        }
    }
}
