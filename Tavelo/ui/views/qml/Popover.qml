import QtQuick
import QtQuick.Controls

// A popover over the panel: modal without dimming (the press that closes it
// goes nowhere else), closed by Esc or a press outside, in the popover colours.
Popup {
    // Its own palette: a pop-up keeps the one it inherited when the scheme changes.
    palette: Theme.dark, Theme.controls
    modal: true
    dim: false
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    // The control that opened it takes the keys back however it closes (else
    // they went nowhere, and Shift+Tab started over from the window's end).
    property Item opener: null
    onClosed: if (opener) opener.forceActiveFocus(Qt.PopupFocusReason)
    background: Rectangle {
        color: Theme.popoverBackground; radius: Theme.popoverRadius
        border.width: Theme.hairline; border.color: Theme.popoverBorder
    }
}
