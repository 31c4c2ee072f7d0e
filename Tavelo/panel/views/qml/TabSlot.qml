import QtQuick
import Tavelo.Ui

// The content area: the view of the active tab or window. Views come from
// `panelViews` (content name → QML file of the subsystem that owns it); each
// is made on first show and kept, so it keeps its scroll position, unless it
// asks to be made afresh each time it is shown (`madeAfresh`: History, with a
// new model from its top).
// A change of `panel.contentAnimationKey` moves the content on Theme's spring:
// the station editor comes and goes from the top edge when it adds a station,
// from the leading edge when it edits one, fading as it moves; the view under
// it, and a tab for another, cross-fade.
Item {
    id: slot
    objectName: "content"
    width: Theme.panelWidth; height: Theme.contentHeight
    readonly property bool known: panelViews[panel.content] !== undefined

    // The change under way: the view leaving, how the editor moves ("top",
    // "leading", or "fade" for a cross-fade), and the spring's time 0..1.
    property string outgoing: ""
    property string motion: "fade"
    property real progress: 1
    readonly property bool moving: progress < 1
    readonly property real eased: Theme.contentSpring(progress)
    // The editor leaves by the edge it came from.
    property string editorEdge: "top"
    property string shownContent: ""
    // A view sliding in or out stays under the header.
    clip: moving

    NumberAnimation { id: spring; target: slot; property: "progress"; from: 0; to: 1; duration: Theme.contentSpringDuration }
    Component.onCompleted: shownContent = panel.content
    Connections {
        target: panel
        function onContentAnimationKeyChanged() { slot.startTransition() }
    }
    function startTransition() {
        outgoing = shownContent
        shownContent = panel.content
        if (panel.content === "editor") editorEdge = panel.editingIsNew ? "top" : "leading"
        motion = panel.content === "editor" || outgoing === "editor" ? editorEdge : "fade"
        spring.stop()
        // A hidden panel shows the new content at once when it comes back.
        if (outgoing === shownContent || !slot.Window.window || !slot.Window.window.visible) { progress = 1; return }
        progress = 0
        spring.start()
    }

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
            id: view
            required property string modelData
            objectName: "contentView-" + modelData
            readonly property bool current: panel.content === modelData
            readonly property bool leaving: slot.moving && slot.outgoing === modelData
            property bool shown: false
            onCurrentChanged: {
                if (current) shown = true
                else if (item && item.madeAfresh === true) shown = false
            }
            Component.onCompleted: if (current) shown = true
            width: slot.width; height: slot.height
            // The view coming in lies over the one leaving, which takes no input.
            z: current ? 1 : 0
            visible: current || leaving
            // Made afresh next time, but kept while it fades out.
            active: shown || leaving
            source: panelViews[modelData]

            // The editor's way in and out: 1 off its edge, 0 in place.
            readonly property real away: modelData !== "editor" || slot.motion === "fade" || !slot.moving ? 0
                                         : current ? 1 - slot.eased : slot.eased
            readonly property int leadingSign: Qt.application.layoutDirection === Qt.RightToLeft ? 1 : -1
            x: slot.motion === "leading" ? leadingSign * away * width : 0
            y: slot.motion === "top" ? -away * height : 0
            opacity: !slot.moving ? 1 : current ? slot.eased : leaving ? 1 - slot.eased : 0
        }
    }
    MouseArea {
        objectName: "leavingViewShield"
        z: 0.5  // between the view leaving and the one coming in
        anchors.fill: parent
        visible: slot.moving
        acceptedButtons: Qt.AllButtons
        hoverEnabled: true
        onWheel: function(wheel) { wheel.accepted = true }
    }
    PlaceholderView {
        anchors.fill: parent
        visible: !slot.known
        content: panel.content
        editingIsNew: panel.editingIsNew
        onCloseRequested: panel.closeEditor()
    }
}
