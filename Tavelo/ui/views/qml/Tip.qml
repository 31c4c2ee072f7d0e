import QtQuick
import QtQuick.Controls

// A help tooltip in the panel's palette (light or dark).
ToolTip {
    id: tip
    delay: Theme.tooltipDelay
    padding: Theme.tooltipPadding
    font.pixelSize: Theme.captionSize
    contentItem: Text {
        text: tip.text
        font: tip.font
        color: Theme.tooltipText
        wrapMode: Text.Wrap
    }
    background: Rectangle {
        color: Theme.tooltipBackground
        radius: Theme.tooltipRadius
        border.width: Theme.hairline
        border.color: Theme.tooltipBorder
    }
}
