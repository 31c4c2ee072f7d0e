import QtQuick
import QtQuick.Controls

// A help tooltip in the panel's palette (light or dark). Its control sets
// `wanted` while the pointer rests on it; only one shows at a time (`Tips`).
ToolTip {
    id: tip
    property bool wanted: false
    visible: Tips.shown === tip
    onWantedChanged: wanted ? Tips.want(tip) : Tips.unwant(tip)
    Component.onCompleted: if (wanted) Tips.want(tip)
    Component.onDestruction: Tips.unwant(tip)
    delay: Theme.tooltipDelay
    padding: Theme.tooltipPadding
    font.pixelSize: Theme.captionSize
    contentItem: Text {
        objectName: "tipText"
        // Laid out only while shown: every row and button has a hidden tip, and
        // each text change would lay out the whole text again.
        text: tip.visible ? tip.text : ""
        font: tip.font
        color: Theme.tooltipText
        wrapMode: Text.Wrap
        maximumLineCount: Theme.tooltipMaxLines
        elide: Text.ElideRight
    }
    background: Rectangle {
        color: Theme.tooltipBackground
        radius: Theme.tooltipRadius
        border.width: Theme.hairline
        border.color: Theme.tooltipBorder
    }
}
