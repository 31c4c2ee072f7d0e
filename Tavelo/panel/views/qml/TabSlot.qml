import QtQuick
import Tavelo.Ui

// The content area: the view of the active tab or window. Views come from
// `panelViews` (content name → QML file of the subsystem that owns it); each
// is made on first show and kept, so it keeps its scroll position, unless it
// asks to be made afresh each time it is shown (`madeAfresh`: History, with a
// new model from its top).
Item {
    id: slot
    objectName: "content"
    width: Theme.panelWidth; height: Theme.contentHeight
    readonly property bool known: panelViews[panel.content] !== undefined

    // Esc closes a popover of the current view first (a view may offer `closePopover()`),
    // then empties its search field holding text (`clearSearch()`).
    function closePopover() { return askCurrent("closePopover") }
    function clearSearch() { return askCurrent("clearSearch") }
    function askCurrent(name) {
        for (var i = 0; i < views.count; ++i) {
            var loader = views.itemAt(i)
            if (loader.current && loader.item && loader.item[name]) return loader.item[name]()
        }
        return false
    }

    Repeater {
        id: views
        model: Object.keys(panelViews)
        Loader {
            required property string modelData
            readonly property bool current: panel.content === modelData
            property bool shown: false
            onCurrentChanged: {
                if (current) shown = true
                else if (item && item.madeAfresh === true) shown = false
            }
            Component.onCompleted: if (current) shown = true
            anchors.fill: parent
            visible: current
            active: shown
            source: panelViews[modelData]
        }
    }
    PlaceholderView {
        anchors.fill: parent
        visible: !slot.known
        content: panel.content
        editingIsNew: panel.editingIsNew
        onCloseRequested: panel.closeEditor()
    }
}
