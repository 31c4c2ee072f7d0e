import QtQuick
import Tavelo.Ui
import QtQuick.Controls

// The volume slider between its two speaker symbols. Modal without dimming:
// the click that closes it goes nowhere else (a second click on its button
// closes it rather than opening it again, a row under it does not play).
Popover {
    id: popover
    objectName: "volumePopover"
    // Opened from the keyboard, the arrows move the slider (focus stays inside, not on the bar behind).
    focus: true
    padding: Theme.popoverPadding
    contentItem: Row {
        spacing: Theme.wideSpacing
        Glyph { symbol: "speaker.fill"; font.pixelSize: Theme.volumeGlyphSize; anchors.verticalCenter: parent.verticalCenter }
        PanelSlider {
            objectName: "volumeSlider"
            focus: true
            // The arrows move it as soon as the popover opens, by mouse too: the ring says so.
            ringShown: activeFocus
            width: Theme.sliderWidth; from: 0; to: 1; value: bar.volume
            // A notch of the wheel moves it a tenth, as a desktop's volume slider does.
            wheelEnabled: true
            onMoved: bar.setVolume(value)
        }
        Glyph { symbol: "speaker.wave.3.fill"; font.pixelSize: Theme.volumeGlyphSize; anchors.verticalCenter: parent.verticalCenter }
    }
}
