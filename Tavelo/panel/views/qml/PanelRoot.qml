import QtQuick
import Tavelo.Ui
import QtQuick.Controls

// The panel: the header (title, toolbar, tab strip), the tab slot (390 x 560)
// and the now-playing bar. The panel's own state comes from `panel`, the bar's
// from `bar`; the tabs' views bring their own models.
Rectangle {
    id: root
    // Set by the window: the height the screen's work area leaves; the tab slot gives way first.
    property int availableHeight: 100000
    // Set by the window: a window manager's frame holds the panel, whose corners are then square.
    property bool framed: false
    readonly property int contentHeight: Math.max(Theme.barHeight * 2, Math.min(Theme.contentHeight,
        availableHeight - Theme.headerHeight - (bar.visible ? Theme.barHeight : 0)))
    width: Theme.panelWidth
    height: Theme.headerHeight + contentHeight + (bar.visible ? Theme.barHeight : 0)
    color: Theme.background
    radius: framed ? 0 : Theme.panelRadius
    palette: Theme.dark, Theme.controls  // re-read when the scheme changes
    focus: true

    Keys.onPressed: function(event) {
        if ((event.modifiers & Qt.ControlModifier) && event.key === Qt.Key_Q) { panel.quit(); event.accepted = true }
        if ((event.modifiers & Qt.ControlModifier) && event.key === Qt.Key_D) { bar.addToFavorites(); event.accepted = true }
    }

    PanelHeader { width: parent.width }
    TabSlot { id: tabSlot; y: Theme.headerHeight; height: root.contentHeight }
    // Esc closes an open popover, then empties a search field holding text,
    // before it hides the panel (the shell asks first).
    function closePopover() { return playerBar.closePopover() || tabSlot.closePopover() || tabSlot.clearSearch() }
    // Popovers lie in the panel's window and never take its focus, so they do not
    // hold it open: it hides when another application takes the focus, and no
    // popover is left open for the next time it shows.
    onVisibleChanged: if (!visible) { playerBar.closePopover(); tabSlot.closePopover() }

    PlayerBar {
        id: playerBar
        visible: bar.visible
        y: Theme.headerHeight + root.contentHeight
        panelItem: root
    }
}
