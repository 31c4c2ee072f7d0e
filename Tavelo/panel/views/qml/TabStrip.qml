import QtQuick
import QtQuick.Controls
import Tavelo.Ui

// The segmented control of the visible tabs (`panel.tabs`); the selected
// segment is filled with the accent.
Rectangle {
    id: strip
    objectName: "tabStrip"
    width: panel.stripWidth; height: Theme.stripHeight
    radius: Theme.stripRadius
    color: Theme.fade(Theme.secondary, Theme.stripFill)
    border.color: Theme.fade(Theme.secondary, Theme.stripBorder)
    border.width: Theme.hairline

    // Every label has the same size: when the widest title does not fit its
    // segment, all of them tighten their letters alike (then elide).
    readonly property real labelPixels: Math.floor(panel.segmentFontSize)
    readonly property real labelScale: panel.segmentFontSize / labelPixels
    property real letterSpacing: 0
    TextMetrics { id: metrics; font.weight: Font.DemiBold }
    Component.onCompleted: fit()
    Connections { target: panel; function onTabsChanged() { strip.fit() } }
    function fit() { letterSpacing = tightening(panel.tabs, labelPixels, panel.segmentWidth) }
    function tightening(tabs, pixels, segmentWidth) {
        metrics.font.pixelSize = pixels
        var widest = 0, letters = 1
        for (var i = 0; i < tabs.length; ++i) {
            metrics.text = tabs[i].title
            if (metrics.advanceWidth > widest) { widest = metrics.advanceWidth; letters = Math.max(1, tabs[i].title.length - 1) }
        }
        var room = (segmentWidth - Theme.segmentInset) / labelScale
        return widest > room ? Math.max(Theme.tightestLetterSpacing, (room - widest) / letters) : 0
    }

    // A segment takes the focus from a click too, so no other keeps its ring;
    // the ring shows only for focus that came from the keyboard.
    function focusSegment(index) {
        var segment = segments.itemAt(index)
        if (segment) segment.forceActiveFocus(Qt.TabFocusReason)
    }
    Row {
        x: Theme.smallSpacing; y: Theme.smallSpacing; spacing: Theme.smallSpacing
        Repeater {
            id: segments
            model: panel.tabs
            Control {
                id: seg
                required property var modelData
                required property int index
                readonly property bool selected: modelData.tab === panel.activeTab
                objectName: "segment-" + modelData.title
                width: panel.segmentWidth; height: Theme.segmentHeight
                focusPolicy: Qt.StrongFocus
                hoverEnabled: true
                Accessible.role: Accessible.PageTab
                Accessible.name: modelData.title
                Keys.onReturnPressed: panel.selectTab(modelData.tab)
                Keys.onSpacePressed: panel.selectTab(modelData.tab)
                Keys.onLeftPressed: strip.focusSegment(index - 1)
                Keys.onRightPressed: strip.focusSegment(index + 1)
                Rectangle {
                    anchors.fill: parent; radius: Theme.segmentRadius
                    color: seg.selected ? Theme.accent : Theme.clear
                    border.width: seg.visualFocus && !seg.selected ? Theme.focusRing : 0
                    border.color: Theme.accent
                }
                // On the accent fill the ring lies inside it, in the text colour on the
                // accent: at the edge it would meet a light strip and not show.
                Rectangle {
                    objectName: "selectedFocusRing"
                    visible: seg.visualFocus && seg.selected
                    anchors.fill: parent; anchors.margins: Theme.focusRing
                    radius: Math.max(0, Theme.segmentRadius - Theme.focusRing)
                    color: Theme.clear
                    border.width: Theme.focusRing; border.color: Theme.textOnAccent
                }
                Text {
                    objectName: "segmentLabel"
                    anchors.centerIn: parent
                    width: (parent.width - Theme.segmentInset) / strip.labelScale
                    horizontalAlignment: Text.AlignHCenter
                    text: seg.modelData.title
                    // Whole pixels, scaled to the fractional size (11.5, 10.5).
                    font.pixelSize: strip.labelPixels
                    scale: strip.labelScale
                    font.weight: Font.DemiBold
                    font.letterSpacing: strip.letterSpacing
                    elide: Text.ElideRight
                    color: seg.selected ? Theme.textOnAccent : Theme.fade(Theme.text, Theme.segmentText)
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: { seg.forceActiveFocus(Qt.MouseFocusReason); panel.selectTab(seg.modelData.tab) }
                }
                // The title, also while shown whole: it is all there is to tell of a tab.
                Tip { shown: seg.hovered; text: seg.modelData.title }
            }
        }
    }
}
