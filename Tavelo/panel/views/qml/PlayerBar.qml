import QtQuick
import Tavelo.Ui
import QtQuick.Controls
import Tavelo.Ui.Items

// The now-playing bar (`bar`): artwork, the station and song lines, and the
// add, play, stream, volume and recognition buttons. Its popovers open above
// it, inside the panel.
Rectangle {
    id: playerBar
    objectName: "playerBar"
    // The item the popovers lie in (the whole panel).
    property Item panelItem
    width: Theme.panelWidth; height: Theme.barHeight
    color: Theme.barBackground
    // The panel's lower corners; square in a framed window.
    radius: panelItem && panelItem.framed ? 0 : Theme.panelRadius
    Rectangle { width: parent.width; height: Theme.panelRadius; color: parent.color }

    // Keeps a popover of `width` centred on `item` and inside the panel.
    function popoverX(item, width) {
        var centre = item.mapToItem(panelItem, item.width / 2, 0).x
        return Math.max(Theme.itemSpacing, Math.min(panelItem.width - width - Theme.itemSpacing, centre - width / 2))
    }
    function popoverY(height) { return playerBar.mapToItem(panelItem, 0, 0).y - height - Theme.popoverGap }
    // Closes an open popover; whether there was one.
    function closePopover() {
        for (var p of [volumePopover, artworkPopover]) {
            if (p.visible) { p.close(); return true }
        }
        return false
    }

    Rectangle {
        id: artwork
        objectName: "barArtwork"
        x: Theme.barMargin; y: Theme.barArtworkTop
        width: Theme.barArtworkSize; height: width; radius: Theme.barArtworkRadius
        color: Theme.fade(Theme.secondary, Theme.artworkWell)
        Glyph { visible: bar.artwork.length === 0; anchors.centerIn: parent; symbol: "radio"; font.pixelSize: Theme.barGlyphSize }
        RoundedImageItem { anchors.fill: parent; source: bar.artwork; radius: Theme.barArtworkRadius }
        MouseArea {
            anchors.fill: parent
            // Only a shown artwork opens the enlarged view.
            onClicked: if (bar.artwork.length > 0) artworkPopover.open()
        }
    }
    ArtworkPopover {
        id: artworkPopover
        parent: playerBar.panelItem
        // Placed as it opens: positions are not bindings across items.
        onAboutToShow: { x = playerBar.popoverX(artwork, width); y = playerBar.popoverY(height) }
    }
    Column {
        anchors.left: artwork.right; anchors.leftMargin: Theme.wideSpacing
        anchors.right: buttons.left; anchors.rightMargin: Theme.wideSpacing
        anchors.verticalCenter: artwork.verticalCenter
        spacing: Theme.smallSpacing
        FadingLabel { objectName: "barTitle"; width: parent.width; text: bar.firstLine; font.pixelSize: Theme.bodySize; font.weight: Font.Medium }
        FadingLabel {
            visible: bar.secondLine.length > 0
            width: parent.width; text: bar.secondLine; font.pixelSize: Theme.captionSize
            color: Theme.fade(Theme.text, Theme.secondLine)
        }
    }
    MouseArea {
        id: tipArea
        x: artwork.x + artwork.width + Theme.wideSpacing; y: 0; width: buttons.x - x; height: parent.height
        hoverEnabled: true; acceptedButtons: Qt.NoButton
        Tip {
            // The station and its song, or "Tavelo", whether cut or shown whole.
            shown: tipArea.containsMouse; text: bar.tooltip
        }
    }
    Row {
        id: buttons
        spacing: Theme.itemSpacing
        anchors.right: parent.right; anchors.rightMargin: Theme.barMargin
        anchors.verticalCenter: artwork.verticalCenter
        // The add and stream buttons grow in and fade in; the others slide to their places.
        add: Transition {
            NumberAnimation { properties: "opacity,scale"; from: 0; to: 1; duration: Theme.barAnimation; easing.type: Easing.InOutQuad }
        }
        move: Transition { NumberAnimation { properties: "x"; duration: Theme.barAnimation; easing.type: Easing.InOutQuad } }
        IconButton { id: addButton; visible: bar.canAddToFavorites; size: Theme.barGlyphSize; symbol: "star"; hoverScale: Theme.hoverScale; tip: "Add to favorites (Ctrl+D)"; onClicked: bar.addToFavorites() }
        // While a station starts or reconnects the button holds the spinner and
        // still stops it: a dead stream reconnects until stopped here.
        IconButton {
            id: playButton
            readonly property bool progress: bar.playControl === "progress"
            width: Theme.playSlot; height: Theme.playSlot
            size: Theme.playSize
            enabled: bar.playEnabled
            symbol: progress ? "" : bar.playControl
            tip: bar.playControl === "pause.fill" ? "Pause" : progress ? "Stop" : "Play"
            tint: Theme.text
            hoverScale: Theme.hoverScale
            onClicked: bar.togglePlayback()
            // Under the button's mouse area, so clicks on the spinner reach the button.
            // Made anew each time the panel shows: one started while it was hidden
            // stays blank.
            Loader {
                z: -1; anchors.fill: parent
                active: playButton.progress && playerBar.visible
                sourceComponent: BusyIndicator { running: true }
            }
        }
        IconButton {
            id: streamButton
            visible: bar.showStreamPicker; size: Theme.barGlyphSize; symbol: "dot.radiowaves.left.and.right"; tip: "Select stream"; hoverScale: Theme.hoverScale
            onClicked: { var p = mapToGlobal(0, height); bar.openStreamPicker(p.x, p.y) }
        }
        IconButton {
            id: volumeButton
            size: Theme.volumeSize; symbol: bar.volumeSymbol; tip: "Volume"; tint: Theme.text; hoverScale: Theme.hoverScale
            onClicked: volumePopover.visible ? volumePopover.close() : volumePopover.open()
        }
        // Off while recognition is not ready, yet under the pointer still: its
        // help says why, and a hover looks again for a song catalog.
        IconButton {
            id: recognitionButton
            size: Theme.barGlyphSize; symbol: bar.recognitionSymbol; tip: bar.recognitionTip
            actionable: bar.recognitionEnabled
            tint: Theme.tint(bar.recognitionTint)
            hoverScale: Theme.hoverScale
            pulsing: bar.recognizing
            Behavior on opacity { NumberAnimation { duration: Theme.recognitionFade; easing.type: Easing.InOutQuad } }
            onClicked: bar.toggleRecognition()
            onHoveredChanged: if (hovered) bar.recheckRecognition()
        }
    }
    // The add and stream buttons leave as they come: out of the row at once, so
    // the others slide over, while a copy of each shrinks and fades where it was.
    Connections {
        target: bar
        function onCanAddToFavoritesChanged() { bar.canAddToFavorites ? leavingAdd.stop() : leavingAdd.leave(addButton) }
        function onShowStreamPickerChanged() { bar.showStreamPicker ? leavingStream.stop() : leavingStream.leave(streamButton) }
    }
    component LeavingButton: Item {
        id: leaving
        visible: false
        function leave(button) {
            if (!playerBar.visible) return
            var at = button.mapToItem(playerBar, 0, 0)
            x = at.x; y = at.y; width = button.width; height = button.height
            glyph.symbol = button.symbol; glyph.font.pixelSize = button.size; glyph.color = button.tint
            fade.restart()
        }
        // Back before it is gone: only the button shows.
        function stop() { fade.stop(); visible = false }
        Glyph { id: glyph; anchors.centerIn: parent }
        SequentialAnimation {
            id: fade
            PropertyAction { target: leaving; property: "visible"; value: true }
            NumberAnimation { target: leaving; properties: "opacity,scale"; from: 1; to: Theme.hiddenScale; duration: Theme.barAnimation; easing.type: Easing.InOutQuad }
            PropertyAction { target: leaving; property: "visible"; value: false }
        }
    }
    LeavingButton { id: leavingAdd; objectName: "leavingAddButton" }
    LeavingButton { id: leavingStream; objectName: "leavingStreamButton" }
    VolumePopover {
        id: volumePopover
        parent: playerBar.panelItem
        onAboutToShow: { x = playerBar.popoverX(volumeButton, width); y = playerBar.popoverY(height) }
    }
}
