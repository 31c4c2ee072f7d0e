import QtQuick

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
    Row {
        x: Theme.smallSpacing; y: Theme.smallSpacing; spacing: Theme.smallSpacing
        Repeater {
            model: panel.tabs
            Rectangle {
                id: seg
                required property var modelData
                readonly property bool selected: modelData.tab === panel.activeTab
                objectName: "segment-" + modelData.title
                width: panel.segmentWidth; height: Theme.segmentHeight; radius: Theme.segmentRadius
                color: selected ? Theme.accent : "transparent"
                border.width: activeFocus ? 1 : 0; border.color: Theme.accent
                activeFocusOnTab: true
                Accessible.role: Accessible.PageTab
                Accessible.name: modelData.title
                Keys.onReturnPressed: panel.selectTab(modelData.tab)
                Keys.onSpacePressed: panel.selectTab(modelData.tab)
                Text {
                    objectName: "segmentLabel"
                    anchors.centerIn: parent
                    width: parent.width - Theme.segmentInset
                    horizontalAlignment: Text.AlignHCenter
                    text: seg.modelData.title
                    // Whole pixels, scaled to the fractional size (11.5, 10.5).
                    font.pixelSize: Math.floor(panel.segmentFontSize)
                    scale: panel.segmentFontSize / Math.floor(panel.segmentFontSize)
                    font.weight: Font.DemiBold
                    fontSizeMode: Text.HorizontalFit
                    minimumPixelSize: Math.floor(panel.segmentFontSize * Theme.segmentMinimumScale)
                    elide: Text.ElideRight
                    color: seg.selected ? Theme.textOnAccent : Theme.fade(Theme.text, Theme.segmentText)
                }
                MouseArea { id: segArea; anchors.fill: parent; hoverEnabled: true; onClicked: panel.selectTab(seg.modelData.tab) }
                Tip { visible: segArea.containsMouse; text: seg.modelData.title }
            }
        }
    }
}
