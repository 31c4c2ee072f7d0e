import QtQuick
import QtQuick.Controls
import Tavelo.Panel

// The panel: header (title and toolbar), the active tab's content (390 x 560)
// and the now-playing bar. Every value comes from `panel.state`; clicks go back
// to `panel`.
Rectangle {
    id: root
    readonly property var s: panel.state
    readonly property bool dark: panel.dark
    readonly property color textColor: dark ? "#f2f2f2" : "#1c1c1e"
    readonly property color secondary: dark ? "#98989d" : "#6e6e73"
    readonly property color accent: dark ? "#0a84ff" : "#007aff"
    readonly property string iconFont: "Material Icons"
    readonly property int headerHeight: 70
    // Set by the window: the height the screen's work area leaves; the list gives way first.
    property int availableHeight: 100000
    readonly property int contentHeight: Math.max(120, Math.min(560, availableHeight - headerHeight - (s.barVisible ? 60 : 0)))

    width: 390
    height: headerHeight + contentHeight + (s.barVisible ? 60 : 0)
    color: dark ? "#2a2a2c" : "#f3f3f5"
    radius: 10
    focus: true

    Keys.onPressed: function(event) {
        if ((event.modifiers & Qt.ControlModifier) && event.key === Qt.Key_Q) { panel.quit(); event.accepted = true }
        if ((event.modifiers & Qt.ControlModifier) && event.key === Qt.Key_D) { panel.addToFavorites(); event.accepted = true }
    }

    component Glyph: Text {
        property string symbol
        font.family: root.iconFont
        text: panel.symbol(symbol)
        color: root.secondary
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }

    component IconButton: Item {
        id: ib
        property string symbol
        property string tip
        property real size: 18
        property color tint: hovered ? root.textColor : root.secondary
        property bool hovered: area.containsMouse
        signal clicked(real x, real y)
        width: size; height: size
        activeFocusOnTab: enabled
        opacity: enabled ? 1 : 0.4
        Accessible.role: Accessible.Button
        Accessible.name: tip
        // A menu the button opens goes under the button.
        function clickAtBottom() { var p = ib.mapToGlobal(0, ib.height + 2); ib.clicked(p.x, p.y) }
        Keys.onReturnPressed: clickAtBottom()
        Keys.onSpacePressed: clickAtBottom()
        Rectangle { anchors.fill: parent; radius: 5; color: "transparent"; border.width: ib.activeFocus ? 1 : 0; border.color: root.accent }
        Glyph { anchors.centerIn: parent; symbol: ib.symbol; color: ib.tint; font.pixelSize: ib.size; scale: ib.hovered ? 1.1 : 1.0 }
        MouseArea {
            id: area; anchors.fill: parent; hoverEnabled: true
            onClicked: ib.clickAtBottom()
        }
        ToolTip.visible: tip.length > 0 && hovered
        ToolTip.text: tip
        ToolTip.delay: 600
    }

    // Artwork clipped to a rounded square (a painted item: no shader effects).
    component RoundedImage: RoundedImageItem {}

    component FadingLabel: FadingTextItem {
        color: root.textColor
        height: implicitHeight
    }

    // Header: title row and toolbar row.
    Column {
        id: header
        width: parent.width
        height: root.headerHeight
        Item {
            width: parent.width; height: 34
            Row {
                anchors.centerIn: parent; anchors.verticalCenterOffset: 3
                spacing: 6
                Glyph { symbol: "radio"; font.pixelSize: 20; color: root.accent; width: 20; height: 20 }
                Text { text: "Tavelo"; font.pixelSize: 13; font.weight: Font.DemiBold; color: root.textColor }
            }
        }
        Item {
            width: parent.width; height: 36
            Row {
                id: leading
                x: 14; width: 54; spacing: 10
                anchors.verticalCenter: parent.verticalCenter
                IconButton {
                    visible: s.firstSlot === "add" || s.firstSlot === "refresh"
                    size: s.firstSlot === "add" ? 22 : 18
                    symbol: s.firstSlot === "add" ? "plus.circle.fill" : "arrow.clockwise.circle.fill"
                    tint: s.firstSlot === "add" && hovered ? root.accent : (hovered ? root.textColor : root.secondary)
                    tip: s.firstSlot === "add" ? "Add Stream" : "Refresh"
                    onClicked: s.firstSlot === "add" ? panel.addStream() : panel.refreshHistory()
                }
                Item { visible: !(s.firstSlot === "add" || s.firstSlot === "refresh"); width: 26; height: 26 }
                IconButton {
                    visible: s.secondSlot === "edit"
                    symbol: s.isEditMode ? "checkmark.circle.fill" : "pencil.circle.fill"
                    tint: s.isEditMode ? root.accent : (hovered ? root.textColor : root.secondary)
                    tip: s.isEditMode ? "Done" : "Edit"
                    onClicked: panel.toggleEditMode()
                }
            }
            // Tab strip.
            Rectangle {
                id: strip
                objectName: "tabStrip"
                anchors.centerIn: parent
                width: s.stripWidth; height: 28
                radius: 7
                color: Qt.rgba(root.secondary.r, root.secondary.g, root.secondary.b, 0.18)
                border.color: Qt.rgba(root.secondary.r, root.secondary.g, root.secondary.b, 0.22)
                border.width: 0.5
                Row {
                    x: 2; y: 2; spacing: 2
                    Repeater {
                        model: s.tabs
                        Rectangle {
                            id: seg
                            required property var modelData
                            readonly property bool selected: modelData.tab === s.activeTab
                            objectName: "segment-" + modelData.title
                            width: s.segmentWidth; height: 24; radius: 5
                            color: selected ? root.accent : "transparent"
                            border.width: activeFocus ? 1 : 0; border.color: root.accent
                            activeFocusOnTab: true
                            Accessible.role: Accessible.PageTab
                            Accessible.name: modelData.title
                            Keys.onReturnPressed: panel.selectTab(modelData.tab)
                            Keys.onSpacePressed: panel.selectTab(modelData.tab)
                            Text {
                                objectName: "segmentLabel"
                                anchors.centerIn: parent
                                width: parent.width - 4
                                horizontalAlignment: Text.AlignHCenter
                                text: seg.modelData.title
                                // Whole pixels, scaled to the fractional size (11.5, 10.5).
                                font.pixelSize: Math.floor(s.segmentFontSize)
                                scale: s.segmentFontSize / Math.floor(s.segmentFontSize)
                                font.weight: Font.DemiBold
                                fontSizeMode: Text.HorizontalFit
                                minimumPixelSize: Math.floor(s.segmentFontSize * 0.82)
                                elide: Text.ElideRight
                                color: seg.selected ? "white" : Qt.rgba(root.textColor.r, root.textColor.g, root.textColor.b, 0.76)
                            }
                            MouseArea { id: segArea; anchors.fill: parent; hoverEnabled: true; onClicked: panel.selectTab(seg.modelData.tab) }
                            ToolTip.visible: segArea.containsMouse
                            ToolTip.text: modelData.title
                            ToolTip.delay: 600
                        }
                    }
                }
            }
            BusyIndicator {
                objectName: "backupBusy"
                visible: s.backupBusy
                running: visible
                width: 18; height: 18
                anchors.right: parent.right; anchors.rightMargin: 40
                anchors.verticalCenter: parent.verticalCenter
                Accessible.name: "Backing up"
            }
            IconButton {
                objectName: "settingsButton"
                anchors.right: parent.right; anchors.rightMargin: 14
                anchors.verticalCenter: parent.verticalCenter
                symbol: "chevron.down.circle.fill"
                tip: "Settings"
                onClicked: function(x, y) { panel.openSettingsMenu(x, y) }
            }
        }
    }

    // Content: 390 x 560.
    Item {
        id: content
        objectName: "content"
        y: root.headerHeight
        width: 390; height: root.contentHeight

        Column {
            visible: s.content === "favorites" && s.favorites.length === 0
            anchors.centerIn: parent
            spacing: 10
            Glyph { anchors.horizontalCenter: parent.horizontalCenter; symbol: "star"; font.pixelSize: 34; color: Qt.rgba(root.secondary.r, root.secondary.g, root.secondary.b, 0.6) }
            Text { text: "No Favorites Yet"; font.pixelSize: 13; color: root.secondary }
        }

        ListView {
            id: list
            objectName: "favoritesList"
            visible: s.content === "favorites" && s.favorites.length > 0
            anchors.fill: parent
            clip: true
            model: s.favorites
            activeFocusOnTab: true
            keyNavigationEnabled: true
            highlightFollowsCurrentItem: true
            ScrollBar.vertical: ScrollBar { policy: ScrollBar.AlwaysOn }
            Keys.onReturnPressed: panel.playFavorite(currentIndex)
            // The row's menu opens under the row.
            function openCurrentRowMenu() {
                if (!currentItem) return
                var p = currentItem.mapToGlobal(16, 0)
                panel.openRowMenu(currentIndex, p.x, p.y, p.y + currentItem.height)
            }
            Keys.onMenuPressed: openCurrentRowMenu()
            Keys.onPressed: function(event) {
                if (event.key === Qt.Key_F10 && (event.modifiers & Qt.ShiftModifier)) { openCurrentRowMenu(); event.accepted = true }
            }
            delegate: Item {
                id: row
                required property var modelData
                required property int index
                width: list.width - 8
                height: modelData.height
                opacity: modelData.opacity
                Accessible.role: Accessible.ListItem
                Accessible.name: modelData.name
                Rectangle {
                    anchors.fill: parent
                    color: Qt.rgba(root.accent.r, root.accent.g, root.accent.b, row.modelData.highlight)
                    border.width: list.activeFocus && list.currentIndex === row.index ? 1 : 0
                    border.color: root.accent
                }
                Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 1; color: Qt.rgba(root.secondary.r, root.secondary.g, root.secondary.b, 0.25) }
                Row {
                    x: 14; spacing: 12
                    anchors.verticalCenter: parent.verticalCenter
                    Rectangle {
                        width: row.modelData.artworkSize; height: width; radius: row.modelData.artworkRadius
                        color: Qt.rgba(root.secondary.r, root.secondary.g, root.secondary.b, 0.15)
                        clip: true
                        Glyph { visible: row.modelData.artwork.length === 0; anchors.centerIn: parent; symbol: "antenna.radiowaves.left.and.right"; font.pixelSize: parent.width * 0.5 }
                        RoundedImage { anchors.fill: parent; source: row.modelData.artwork; radius: parent.radius }
                    }
                    Column {
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 2
                        width: row.width - row.modelData.artworkSize - 40 - (s.isEditMode ? 30 : 0)
                        FadingLabel {
                            width: parent.width
                            text: row.modelData.name
                            font.pixelSize: row.modelData.title3 ? 15 : 13
                            font.weight: row.modelData.title3 ? Font.Medium : Font.DemiBold
                            color: row.modelData.accentTitle ? root.accent : root.textColor
                        }
                        FadingLabel {
                            visible: row.modelData.subtitle.length > 0
                            width: parent.width
                            text: row.modelData.subtitle
                            font.pixelSize: 11
                            color: !row.modelData.subtitleIsNowPlaying ? root.secondary
                                   : row.modelData.nowPlayingAccent ? Qt.rgba(root.accent.r, root.accent.g, root.accent.b, row.modelData.nowPlayingOpacity)
                                   : Qt.rgba(root.textColor.r, root.textColor.g, root.textColor.b, row.modelData.nowPlayingOpacity)
                        }
                    }
                }
                MouseArea {
                    anchors.fill: parent
                    acceptedButtons: Qt.LeftButton | Qt.RightButton
                    onClicked: function(m) {
                        list.currentIndex = row.index
                        if (m.button === Qt.RightButton) { var p = row.mapToGlobal(m.x, 0); panel.openRowMenu(row.index, p.x, p.y, p.y + row.height) }
                        else panel.playFavorite(row.index)
                    }
                }
                Column {
                    visible: s.isEditMode
                    anchors.right: parent.right; anchors.rightMargin: 12
                    anchors.verticalCenter: parent.verticalCenter
                    IconButton { symbol: "chevron.up"; size: 16; enabled: row.modelData.canMoveUp; tip: ""; onClicked: panel.moveFavorite(row.index, -1) }
                    IconButton { symbol: "chevron.down"; size: 16; enabled: row.modelData.canMoveDown; tip: ""; onClicked: panel.moveFavorite(row.index, 1) }
                }
            }
        }

        // Tabs and windows that other work brings.
        Column {
            visible: s.content !== "favorites"
            anchors.centerIn: parent
            spacing: 10
            Glyph {
                anchors.horizontalCenter: parent.horizontalCenter
                symbol: s.content === "recent" ? "clock.arrow.circlepath" : s.content === "editor" ? "square.and.pencil" : s.content === "history" ? "music.note" : "radio"
                font.pixelSize: 34
            }
            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                text: s.content === "editor" ? (s.editingIsNew ? "New Station" : "Edit Station")
                      : s.content === "recent" ? "No Recent Yet" : s.content === "history" ? "Song History" : "Catalog"
                font.pixelSize: 13; color: root.secondary
            }
            Button { visible: s.content === "editor"; text: "Close"; anchors.horizontalCenter: parent.horizontalCenter; onClicked: panel.closeEditor() }
        }
    }

    // Now-playing bar.
    Rectangle {
        id: bar
        objectName: "playerBar"
        visible: s.barVisible
        y: root.headerHeight + root.contentHeight
        width: 390; height: 60
        color: dark ? "#333336" : "#e9e9ec"
        radius: 10
        Rectangle { width: parent.width; height: 10; color: parent.color }
        Rectangle {
            id: artwork
            x: 12; y: 8
            width: 40; height: 40; radius: 8
            color: Qt.rgba(root.secondary.r, root.secondary.g, root.secondary.b, 0.15)
            Glyph { visible: s.barArtwork.length === 0; anchors.centerIn: parent; symbol: "radio"; font.pixelSize: 22 }
            RoundedImage { anchors.fill: parent; source: s.barArtwork; radius: 8 }
            MouseArea {
                anchors.fill: parent
                // Only a shown artwork opens the enlarged view.
                onClicked: if (s.barArtwork.length > 0) { artworkPopup.opened ? artworkPopup.close() : artworkPopup.open() }
            }
            Popup {
                id: artworkPopup
                objectName: "artworkPopup"
                y: -height - 6
                padding: 16
                onOpened: panel.holdPanel(true)
                onClosed: panel.holdPanel(false)
                background: Rectangle { color: root.color; radius: 12; border.color: Qt.rgba(root.secondary.r, root.secondary.g, root.secondary.b, 0.3) }
                Item {
                    implicitWidth: 280; implicitHeight: s.barArtwork.length > 0 ? 280 : 48
                    RoundedImage { anchors.fill: parent; visible: s.barArtwork.length > 0; source: s.barArtwork; radius: 12 }
                    Rectangle {
                        visible: s.shazamURL.length > 0
                        anchors.left: parent.left; anchors.bottom: parent.bottom; anchors.margins: 10
                        width: 38; height: 38; radius: 19; color: Qt.rgba(0, 0, 0, 0.72)
                        Glyph { anchors.centerIn: parent; symbol: "shazam.logo.fill"; font.pixelSize: 22; color: Qt.rgba(0.04, 0.62, 0.95, 1) }
                        MouseArea { anchors.fill: parent; onClicked: panel.openLink(s.shazamURL) }
                        Accessible.role: Accessible.Button
                        Accessible.name: "Shazam"
                    }
                    Rectangle {
                        visible: s.listenURL.length > 0
                        anchors.right: parent.right; anchors.bottom: parent.bottom; anchors.margins: 10
                        width: listenRow.implicitWidth + 22; height: listenRow.implicitHeight + 12
                        radius: 9; color: Qt.rgba(0, 0, 0, 0.82)
                        Row {
                            id: listenRow
                            anchors.centerIn: parent
                            spacing: 7
                            Rectangle {
                                width: 20; height: 20; radius: 5
                                anchors.verticalCenter: parent.verticalCenter
                                gradient: Gradient {
                                    GradientStop { position: 0; color: s.listenSpotify ? Qt.rgba(0.12, 0.84, 0.38, 1) : Qt.rgba(0.98, 0.24, 0.35, 1) }
                                    GradientStop { position: 1; color: s.listenSpotify ? Qt.rgba(0.09, 0.62, 0.30, 1) : Qt.rgba(0.90, 0.20, 0.45, 1) }
                                }
                                Glyph { anchors.centerIn: parent; symbol: "music.note"; font.pixelSize: 12; color: "white" }
                            }
                            Column {
                                Text { text: "Listen on"; font.pixelSize: 8; color: Qt.rgba(1, 1, 1, 0.85) }
                                Text { text: s.listenLabel; font.pixelSize: 12; font.weight: Font.DemiBold; color: "white" }
                            }
                        }
                        MouseArea { anchors.fill: parent; onClicked: panel.openLink(s.listenURL) }
                        Accessible.role: Accessible.Button
                        Accessible.name: "Listen on " + s.listenLabel
                    }
                }
            }
        }
        Column {
            anchors.left: artwork.right; anchors.leftMargin: 10
            anchors.right: buttons.left; anchors.rightMargin: 10
            anchors.verticalCenter: artwork.verticalCenter
            spacing: 2
            FadingLabel { width: parent.width; text: s.barFirstLine; font.pixelSize: 13; font.weight: Font.Medium }
            FadingLabel {
                visible: s.barSecondLine.length > 0
                width: parent.width; text: s.barSecondLine; font.pixelSize: 11
                color: Qt.rgba(root.textColor.r, root.textColor.g, root.textColor.b, 0.75)
            }
        }
        MouseArea {
            id: tipArea
            x: artwork.x + 50; y: 0; width: buttons.x - x; height: parent.height
            hoverEnabled: true; acceptedButtons: Qt.NoButton
            ToolTip.visible: containsMouse
            ToolTip.text: s.barTooltip
            ToolTip.delay: 600
        }
            Row {
                id: buttons
                spacing: 8
                anchors.right: parent.right; anchors.rightMargin: 12
                anchors.verticalCenter: artwork.verticalCenter
                IconButton { visible: s.canAddToFavorites; size: 22; symbol: "star"; tip: "Add to favorites (Ctrl+D)"; onClicked: panel.addToFavorites() }
                Item {
                    width: 28; height: 28
                    BusyIndicator { anchors.fill: parent; visible: s.playControl === "progress"; running: visible }
                    IconButton {
                        anchors.centerIn: parent
                        visible: s.playControl !== "progress"; size: 26
                        enabled: s.playEnabled
                        symbol: s.playControl; tip: s.playControl === "pause.fill" ? "Pause" : "Play"
                        tint: root.textColor
                        onClicked: panel.togglePlayback()
                    }
                }
                IconButton { visible: s.showStreamPicker; size: 22; symbol: "dot.radiowaves.left.and.right"; tip: "Select stream"; onClicked: function(x, y) { panel.openStreamPicker(x, y) } }
                IconButton {
                    id: volumeButton
                    size: 24; symbol: s.volumeSymbol; tip: "Volume"; tint: root.textColor
                    onClicked: volumePopup.opened ? volumePopup.close() : volumePopup.open()
                    Popup {
                        id: volumePopup
                        y: -height - 6; x: -width / 2
                        padding: 12
                        Row {
                            spacing: 10
                            Glyph { symbol: "speaker.fill"; font.pixelSize: 16; anchors.verticalCenter: parent.verticalCenter }
                            Slider { width: 160; from: 0; to: 1; value: s.volume; onMoved: panel.setVolume(value) }
                            Glyph { symbol: "speaker.wave.3.fill"; font.pixelSize: 16; anchors.verticalCenter: parent.verticalCenter }
                        }
                    }
                }
                IconButton {
                    size: 22; symbol: s.recognitionSymbol; tip: "Identify song"
                    enabled: s.recognitionEnabled
                    tint: s.recognitionTint === "green" ? "#34c759" : s.recognitionTint === "blue" ? root.accent : s.recognitionTint === "red" ? "#ff3b30" : root.textColor
                    onClicked: panel.toggleRecognition()
                }
            }
    }
}
