import QtQuick
import QtQuick.Controls

// A help tooltip in the panel's palette (light or dark), after the desktop's delay.
ToolTip {
    id: tip
    // While the pointer rests on its control.
    property bool shown
    // A press anywhere, on the control too, puts it away until the pointer leaves.
    property bool pressedAway: false
    visible: shown && !pressedAway && text.length > 0
    onShownChanged: if (!shown) pressedAway = false
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    onClosed: if (shown) pressedAway = true
    delay: Theme.tooltipDelay
    // Under what it tells of, not over what lies above it (the panel's title over a tab);
    // at the window's bottom it turns to above.
    y: parent ? parent.height + Theme.tooltipGap : 0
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
