import QtQuick
import QtQuick.Controls

// The volume slider between its two speaker symbols. Modal without dimming:
// the click that closes it goes nowhere else (a second click on its button
// closes it rather than opening it again, a row under it does not play).
Popup {
    // Its own: a pop-up keeps the palette it inherited when the scheme changes.
    palette: Theme.dark, Theme.controls
    id: popover
    objectName: "volumePopover"
    modal: true
    dim: false
    // Opened from the keyboard, the arrows move the slider (focus stays inside, not on the bar behind).
    focus: true
    padding: Theme.popoverPadding
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    background: Rectangle {
        color: Theme.popoverBackground; radius: Theme.popoverRadius
        border.width: Theme.hairline; border.color: Theme.popoverBorder
    }
    contentItem: Row {
        spacing: Theme.wideSpacing
        Glyph { symbol: "speaker.fill"; font.pixelSize: Theme.volumeGlyphSize; anchors.verticalCenter: parent.verticalCenter }
        Slider {
            objectName: "volumeSlider"
            focus: true
            width: Theme.sliderWidth; from: 0; to: 1; value: bar.volume
            onMoved: bar.setVolume(value)
        }
        Glyph { symbol: "speaker.wave.3.fill"; font.pixelSize: Theme.volumeGlyphSize; anchors.verticalCenter: parent.verticalCenter }
    }
}
