pragma Singleton
import QtQuick
import Tavelo.Ui.Items

// Every colour, font and size the panel's views use, light and dark (the
// desktop's choice, through `Appearance`), and the symbol font's look-up.
QtObject {
    id: theme
    readonly property bool dark: Appearance.dark

    // Palette.
    readonly property color text: dark ? "#f2f2f2" : "#1c1c1e"
    readonly property color secondary: dark ? "#98989d" : "#6e6e73"
    // Small hint text under an empty view's title: read at 4.5:1 on the panel, faded it was not.
    readonly property color hint: secondary
    readonly property color tertiary: dark ? Qt.rgba(1, 1, 1, 0.25) : Qt.rgba(0, 0, 0, 0.26)
    readonly property color accent: dark ? "#0a84ff" : "#007aff"
    readonly property color textOnAccent: "#ffffff"
    readonly property color background: dark ? "#2a2a2c" : "#f3f3f5"
    readonly property color barBackground: dark ? "#333336" : "#e9e9ec"
    readonly property color popoverBackground: dark ? "#333336" : "#f3f3f5"
    readonly property color popoverBorder: fade(secondary, 0.3)
    readonly property color tooltipBackground: dark ? "#3a3a3c" : "#fbfbfd"
    readonly property color tooltipText: text
    readonly property color tooltipBorder: fade(secondary, 0.35)
    readonly property color green: dark ? "#30d158" : "#34c759"
    // The menus' destructive rows draw this red too: one value for both.
    readonly property color red: Appearance.red
    readonly property color yellow: dark ? "#ffd60a" : "#ffcc00"
    readonly property color orange: dark ? "#ff9f0a" : "#ff9500"
    readonly property color shazamBlue: Qt.rgba(0.04, 0.62, 0.95, 1)
    readonly property color badgeBackground: Qt.rgba(0, 0, 0, 0.72)
    readonly property color listenBackground: Qt.rgba(0, 0, 0, 0.82)
    readonly property color badgeText: "#ffffff"
    readonly property color badgeTextSecondary: Qt.rgba(1, 1, 1, 0.85)
    readonly property var spotifyGradient: [Qt.rgba(0.12, 0.84, 0.38, 1), Qt.rgba(0.09, 0.62, 0.30, 1)]
    readonly property var appleMusicGradient: [Qt.rgba(0.98, 0.24, 0.35, 1), Qt.rgba(0.90, 0.20, 0.45, 1)]
    readonly property real stripFill: 0.18
    readonly property real stripBorder: 0.22
    readonly property real separator: 0.25
    readonly property real artworkWell: 0.15
    readonly property real emptyGlyph: 0.6
    readonly property real segmentText: 0.76
    readonly property real secondLine: 0.75
    readonly property real disabledOpacity: 0.4
    readonly property real disabledArrowOpacity: 0.3
    readonly property real addPlate: 0.12
    readonly property real arrowPlate: 0.15
    readonly property color clear: "transparent"
    readonly property color fieldBackground: dark ? "#1e1e20" : "#ffffff"
    // Sliders: the track stands out from the panel and the popovers (3:1 at
    // least), the handle is light in either scheme and outlined by the track's colour.
    readonly property color sliderTrack: secondary
    readonly property color sliderHandle: dark ? "#e5e5ea" : "#ffffff"
    readonly property color sliderHandlePressed: dark ? "#c7c7cc" : "#e5e5ea"
    // Switches: a capsule, the accent when on and the slider's track when off,
    // carrying the slider's handle.
    readonly property int switchWidth: 34
    readonly property int switchHeight: 20
    readonly property int switchInset: 2
    // The controls' palette, set at each window's root and changing with the
    // scheme: controls made before a change kept the application palette
    // they were made under (a light Cancel button in a dark panel).
    readonly property Palette controls: Palette {
        window: theme.background
        windowText: theme.text
        base: theme.fieldBackground
        alternateBase: theme.barBackground
        text: theme.text
        button: theme.barBackground
        buttonText: theme.text
        placeholderText: theme.secondary
        highlight: theme.accent
        highlightedText: theme.textOnAccent
        link: theme.accent
        toolTipBase: theme.tooltipBackground
        toolTipText: theme.tooltipText
        disabled.windowText: theme.secondary
        disabled.text: theme.secondary
        disabled.buttonText: theme.secondary
    }
    readonly property real hairline: 0.5

    // `colour` at `alpha`.
    function fade(colour, alpha) { return Qt.rgba(colour.r, colour.g, colour.b, alpha) }
    function tint(name) {
        return name === "green" ? green : name === "blue" ? accent : name === "red" ? red : name === "orange" ? orange : text
    }

    // Fonts.
    readonly property string iconFont: "Material Icons"
    readonly property int bodySize: 13
    readonly property int title3Size: 15
    readonly property int title2Size: 17
    readonly property int captionSize: 11
    readonly property int smallCaptionSize: 8
    readonly property int badgeSize: 12
    readonly property int appIconSize: 20
    // The program's full-colour icon, as its windows and the About box show it.
    readonly property url appIcon: Appearance.appIcon
    readonly property int emptyGlyphSize: 34
    readonly property int volumeGlyphSize: 16

    // Metrics.
    readonly property int panelWidth: 390
    readonly property int contentHeight: 560
    readonly property int headerHeight: 70
    readonly property int titleRowHeight: 34
    readonly property int titleOffset: 3
    readonly property int toolbarRowHeight: 36
    readonly property int barHeight: 60
    readonly property int panelRadius: 10
    readonly property int margin: 14
    readonly property int barMargin: 12
    readonly property int smallSpacing: 2
    readonly property int spacing: 6
    readonly property int itemSpacing: 8
    readonly property int rowSpacing: 12
    readonly property int wideSpacing: 10
    readonly property int leadingWidth: 54
    readonly property int iconSize: 18
    readonly property int addIconSize: 22
    readonly property int slotSize: 26
    readonly property int busySize: 18
    readonly property int busyRightMargin: 40
    readonly property int stripHeight: 28
    readonly property int stripRadius: 7
    readonly property int segmentHeight: 24
    readonly property int segmentRadius: 5
    readonly property int segmentInset: 4
    readonly property int buttonRadius: 5
    // The main action's button (Save, Restore): as large as the style's plain
    // buttons beside it, filled with the accent; lighter under the pointer,
    // darker while pressed; its focus ring a little outside it.
    readonly property int prominentMinWidth: 80
    readonly property int prominentMinHeight: 24
    readonly property real prominentHover: 1.1
    readonly property real prominentPressed: 1.2
    readonly property int prominentRingGap: 2
    readonly property int fieldRadius: 2
    readonly property int addPlateRadius: 6
    readonly property int arrowPlateRadius: 4
    readonly property int arrowWidth: 24
    readonly property int arrowHeight: 18
    readonly property int focusRing: 1
    readonly property int separatorHeight: 1
    readonly property real placeholderGlyphScale: 0.5
    readonly property int arrowSize: 16
    readonly property int rowTextReserve: 40
    readonly property int editArrowsWidth: 30
    readonly property int barArtworkSize: 40
    readonly property int barArtworkRadius: 8
    readonly property int barArtworkTop: 8
    readonly property int barGlyphSize: 22
    readonly property int playSize: 26
    readonly property int playSlot: 28
    readonly property int volumeSize: 24
    readonly property int popoverGap: 6
    readonly property int popoverPadding: 12
    readonly property int popoverRadius: 12
    readonly property int artworkPopoverPadding: 16
    readonly property int enlargedArtworkSize: 280
    readonly property int enlargedArtworkEmpty: 48
    readonly property int badgeMargin: 10
    readonly property int shazamBadgeSize: 38
    readonly property int listenIconSize: 20
    readonly property int listenIconRadius: 5
    readonly property int listenRadius: 9
    readonly property int listenPadX: 22
    readonly property int listenPadY: 12
    readonly property int listenSpacing: 7
    readonly property int sliderWidth: 160
    readonly property int sliderTrackHeight: 4
    readonly property int sliderHandleSize: 16
    // The desktop's own resting time before help shows.
    readonly property int tooltipDelay: Qt.styleHints.mousePressAndHoldInterval
    // Between a tooltip and the control (or row) it tells of.
    readonly property int tooltipGap: 4
    // Below the pointer's hot spot, clear of its arrow.
    readonly property int tooltipPointerGap: 20
    readonly property int tooltipPadding: 6
    readonly property int tooltipRadius: 5
    readonly property int tooltipMaxLines: 8
    // How far the pointer may be from where it pressed and still count as not moved.
    readonly property real pointerSlop: 2
    readonly property int hoverAnimation: 120
    // The content's change (a tab, the station editor coming or going): a
    // damped spring of this response (s) and damping fraction. `contentSpring`
    // is its exact step response over a linear time `progress` 0..1 of
    // `contentSpringDuration`, which ends once it is within a thousandth of
    // its target (with 0.86 the overshoot is 0.5 %).
    readonly property real contentSpringResponse: 0.32
    readonly property real contentSpringDamping: 0.86
    readonly property real contentSpringRest: 0.001
    readonly property real contentSpringDecay: contentSpringDamping * 2 * Math.PI / contentSpringResponse
    readonly property int contentSpringDuration: Math.ceil(1000 * -Math.log(contentSpringRest) / contentSpringDecay)
    function contentSpring(progress) {
        if (progress >= 1) return 1
        const w = 2 * Math.PI / contentSpringResponse
        const z = contentSpringDamping
        const wd = w * Math.sqrt(1 - z * z)
        const t = progress * contentSpringDuration / 1000
        return 1 - Math.exp(-z * w * t) * (Math.cos(wd * t) + z * w / wd * Math.sin(wd * t))
    }
    readonly property int barAnimation: 200
    readonly property int pulseDuration: 700
    readonly property int scrollerWidth: 6
    readonly property real knob: 0.35
    readonly property real knobPressed: 0.5
    readonly property int scrollerFade: 450
    readonly property int recognitionFade: 300
    readonly property real pulseLow: 0.35
    readonly property int scrollerHoverWidth: 9
    readonly property real hoverScale: 1.1
    readonly property real tightestLetterSpacing: -0.8
    // The station editor and the restore window.
    readonly property int sheetHeaderInsetY: 10
    readonly property int sheetInsetX: 16
    readonly property int sheetInsetY: 20
    readonly property int sectionSpacing: 28
    readonly property int sectionHeaderSpacing: 10
    readonly property int fieldStackSpacing: 14
    readonly property int labelSpacing: 4
    readonly property int advancedSpacing: 18
    readonly property int removeSize: 18
    readonly property int logoPreviewSize: 96
    // The URL rows scroll on their own past this height (about six rows).
    readonly property int streamRowsMaxHeight: 420
    // The "Add Stream URL" capsule.
    readonly property int addStreamPadX: 9
    readonly property int addStreamPadY: 5
    readonly property int addStreamSpacing: 8
    readonly property int addStreamGlyphSize: 12
    readonly property real addStreamFill: 0.04
    readonly property real addStreamFillHover: 0.10
    readonly property real addStreamOutline: 0.10
    readonly property real addStreamOutlineHover: 0.20
    readonly property int logoPreviewRadius: 12
    readonly property int restoreWindowWidth: 420
    readonly property int restorePadding: 20
    readonly property int restoreGlyphSize: 28
    readonly property int restoreTextSpacing: 3
    readonly property int headlineSize: 13
    readonly property int streamSectionSpacing: 6
    readonly property int detailsSpacing: 3
    readonly property real detailsOpacity: 0.72
    readonly property int calloutSize: 12

    // The History and Catalog tabs.
    readonly property int searchFieldHeight: 36
    readonly property int songRowHeight: 62
    readonly property int songArtworkSize: 48
    readonly property int songArtworkRadius: 11
    readonly property int songRowSpacing: 14
    readonly property int sectionHeaderHeight: 26
    readonly property int filterGlyphSize: 20
    readonly property int filterRowHeight: 32
    readonly property int filterPopoverWidth: 280
    readonly property int filterPopoverChrome: 48
    readonly property int filterPopoverRows: 10
    readonly property int loadMoreHeight: 36
    readonly property int chipHeight: 24
    readonly property int chipPadding: 9
    readonly property int chevronSize: 22
    readonly property int starSlot: 36
    readonly property real markOpacity: 0.7
    readonly property real chipFill: 0.15
    readonly property real chevronPlate: 0.85
    readonly property real unplayable: 0.45
    readonly property real rowSeparator: 0.45
    // The country picker.
    readonly property int pickerWidth: 280
    readonly property int pickerHeight: 360
    readonly property int pickerRowHeight: 30
    readonly property int pickerHeaderInsetY: 10
    readonly property int pickerRowInsetX: 6
    readonly property int pickerMarkWidth: 14
    readonly property int pickerChevronWidth: 10
    readonly property int pickerHeaderTop: 4
    readonly property int pickerNoMatchesInset: 12
    readonly property int pickerFlagSize: 16
    readonly property int promptGlyphSize: 28
    // The tag shelf.
    // As wide as a chevron's slot: the first and the anchored chip start clear of it.
    readonly property int shelfMargin: chevronSize + 2 * shelfChevronInset
    readonly property int shelfChevronInset: 4
    readonly property int shelfAnimation: 200
    readonly property real hiddenScale: 0.00001

    // Swipe-to-reveal rows and the recent-stations tab.
    readonly property int swipeActionWidth: 70
    readonly property int swipeDragThreshold: 4
    readonly property int swipeSpring: 320
    readonly property real swipeOvershoot: 0.6
    readonly property int swipeGlyphSize: 18
    readonly property int emptyInset: 20

    function symbol(name) { return Appearance.glyph(name) }
}
