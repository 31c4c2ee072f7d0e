import QtQuick
import QtQuick.Controls
import Tavelo.Ui

// The Catalog tab over the panel's one catalog model (`catalogModel`): the
// preparing state, the first-run prompt, or the search row and the results
// (the shared station row, a star, a page more near the end).
Item {
    id: view
    Component.onCompleted: catalogModel.appeared()
    onVisibleChanged: if (visible) catalogModel.appeared()
    // Esc: the open country picker closes, the panel stays.
    function closePopover() {
        if (!countryPicker.visible) return false
        countryPicker.close()
        return true
    }
    // Esc in the search field holding text empties it; the next Esc hides the panel.
    function clearSearch() {
        if (!search.activeFocus || search.text.length === 0) return false
        emptySearch()
        return true
    }
    function emptySearch() { search.text = ""; catalogModel.searchText = "" }
    // A country chosen in the first-run prompt: the prompt goes, the keys go on in the search field.
    property bool searchAfterPrompt: false
    function choosePromptRow(index) {
        searchAfterPrompt = true
        catalogModel.prompt.activate(index)
        if (working.visible) takeSearch()
    }
    function takeSearch() {
        searchAfterPrompt = false
        search.forceActiveFocus()
    }

    // A centred message of the results area or the preparing state.
    component Message: Column {
        property string symbol
        property string title
        property string line
        property bool busy
        anchors.centerIn: parent
        width: parent.width - 2 * Theme.margin
        spacing: Theme.wideSpacing
        BusyIndicator { visible: parent.busy; running: visible; anchors.horizontalCenter: parent.horizontalCenter }
        Glyph { visible: !parent.busy || parent.symbol !== ""; anchors.horizontalCenter: parent.horizontalCenter; symbol: parent.symbol
                font.pixelSize: Theme.emptyGlyphSize; color: Theme.fade(Theme.secondary, Theme.emptyGlyph) }
        Text { anchors.horizontalCenter: parent.horizontalCenter; text: parent.title; font.pixelSize: Theme.bodySize; color: Theme.secondary }
        Text { width: parent.width; horizontalAlignment: Text.AlignHCenter; wrapMode: Text.WordWrap; text: parent.line
               font.pixelSize: Theme.captionSize; color: Theme.hint }
    }

    Message {
        objectName: "catalogPreparing"
        visible: catalogModel.face === "preparing"
        // No catalog to be had for now: said, and why, rather than preparing without end.
        busy: catalogModel.catalogUnavailable === ""
        symbol: busy ? "" : catalogModel.catalogUnavailable === "noSource" ? "globe" : "wifi.exclamationmark"
        title: busy ? "Preparing catalog…" : "Catalog Unavailable"
        line: catalogModel.catalogUnavailable === "noSource"
              ? "No station catalog source is set. The README's \u201cWhere the station catalog comes from\u201d tells how to set one."
              : catalogModel.catalogUnavailable === "downloadFailed" ? "The station catalog could not be downloaded." : ""
    }
    // Until the catalog's countries tell whether the prompt is due: neither page, so
    // a click or a key meant for one never lands on the other.
    BusyIndicator {
        objectName: "catalogDeciding"
        anchors.centerIn: parent
        visible: catalogModel.face === "deciding"
        running: visible
    }
    // The first-run prompt: the catalog's countries, one to pick.
    Column {
        objectName: "catalogPrompt"
        anchors.fill: parent
        visible: catalogModel.face === "countryPrompt"
        Column {
            id: promptHeader
            width: parent.width
            topPadding: Theme.margin + Theme.smallSpacing; bottomPadding: Theme.itemSpacing
            spacing: Theme.spacing
            Glyph { anchors.horizontalCenter: parent.horizontalCenter; symbol: "globe.europe.africa"
                    font.pixelSize: Theme.promptGlyphSize; color: Theme.secondary }
            Text { width: parent.width; horizontalAlignment: Text.AlignHCenter; wrapMode: Text.WordWrap
                   text: "Oops, no catalog for your country yet"
                   font.pixelSize: Theme.headlineSize; font.weight: Font.DemiBold; color: Theme.text }
            Text { x: Theme.margin + Theme.smallSpacing; width: parent.width - 2 * x
                   horizontalAlignment: Text.AlignHCenter; wrapMode: Text.WordWrap
                   text: "Don't worry, pick any country below to start browsing. You can change it later."
                   font.pixelSize: Theme.calloutSize; color: Theme.secondary }
        }
        Rectangle { width: parent.width; height: Theme.separatorHeight; color: Theme.fade(Theme.secondary, Theme.separator) }
        RowList {
            id: promptList
            objectName: "promptList"
            width: parent.width
            height: parent.height - promptHeader.height - Theme.separatorHeight
            model: catalogModel.prompt
            boundsBehavior: Flickable.StopAtBounds
            onActiveFocusChanged: if (activeFocus && currentIndex < 0 && count > 0) currentIndex = 0
            onActivated: function(index) { view.choosePromptRow(index) }
            Keys.onSpacePressed: view.choosePromptRow(currentIndex)
            delegate: Item {
                id: promptRow
                required property int index
                required property string flag
                required property string label
                objectName: "promptRow-" + label
                width: ListView.view.width
                height: Theme.pickerRowHeight + Theme.itemSpacing
                Accessible.role: Accessible.Button
                Accessible.name: label
                Rectangle {
                    anchors.fill: parent
                    color: promptArea.containsMouse ? Theme.fade(Theme.secondary, Theme.addPlate) : Theme.clear
                    border.width: promptList.activeFocus && promptList.currentIndex === promptRow.index ? Theme.focusRing : 0
                    border.color: Theme.accent
                }
                Row {
                    x: Theme.margin; anchors.verticalCenter: parent.verticalCenter
                    spacing: Theme.wideSpacing
                    Text { text: promptRow.flag; font.pixelSize: Theme.bodySize }
                    Text { text: promptRow.label; font.pixelSize: Theme.bodySize; color: Theme.text }
                }
                Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: Theme.separatorHeight
                            color: Theme.fade(Theme.secondary, Theme.separator) }
                MouseArea { id: promptArea; anchors.fill: parent; hoverEnabled: true
                            onClicked: { promptList.currentIndex = promptRow.index; view.choosePromptRow(promptRow.index) } }
            }
        }
    }

    Item {
        id: working
        anchors.fill: parent
        visible: catalogModel.face === "working"
        onVisibleChanged: if (visible && view.searchAfterPrompt) view.takeSearch()
        Column {
            id: header
            width: parent.width
            Item {
                width: parent.width; height: Theme.searchFieldHeight
                Row {
                    x: Theme.margin; width: parent.width - 2 * Theme.margin
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: Theme.wideSpacing
                    Glyph { symbol: "magnifyingglass"; font.pixelSize: Theme.iconSize; anchors.verticalCenter: parent.verticalCenter }
                    TextField {
                        id: search
                        objectName: "catalogSearch"
                        width: parent.width - Theme.iconSize - flag.width - (clear.visible ? Theme.iconSize + Theme.wideSpacing : 0) - 2 * Theme.wideSpacing
                        anchors.verticalCenter: parent.verticalCenter
                        placeholderText: "Name, tag, language…"
                        background: Item {}
                        color: Theme.text; placeholderTextColor: Theme.secondary
                        font.pixelSize: Theme.bodySize
                        focus: true
                        text: catalogModel.searchText
                        onTextEdited: catalogModel.searchText = text
                        Keys.onDownPressed: results.enter()
                    }
                    IconButton {
                        id: clear
                        visible: search.text.length > 0
                        symbol: "xmark.circle.fill"; tip: "Clear"; tint: Theme.fade(Theme.secondary, Theme.secondLine)
                        anchors.verticalCenter: parent.verticalCenter
                        onClicked: view.emptySearch()
                    }
                    // The country button: the filter's flag; opens the picker.
                    Item {
                        id: flag
                        objectName: "countryButton"
                        width: flagText.implicitWidth + Theme.spacing; height: Theme.slotSize
                        anchors.verticalCenter: parent.verticalCenter
                        activeFocusOnTab: true
                        Accessible.role: Accessible.Button
                        Accessible.name: "Country"
                        function toggle() { countryPicker.opened ? countryPicker.close() : countryPicker.open() }
                        Keys.onReturnPressed: toggle()
                        Keys.onSpacePressed: toggle()
                        Rectangle { anchors.fill: parent; radius: Theme.buttonRadius; color: Theme.clear
                                    border.width: flag.activeFocus ? Theme.focusRing : 0; border.color: Theme.accent }
                        Text { id: flagText; anchors.centerIn: parent; text: catalogModel.flag; font.pixelSize: Theme.title3Size }
                        MouseArea { anchors.fill: parent; onClicked: flag.toggle() }
                        MacCountryPickerSheet {
                            id: countryPicker
                            objectName: "countryPicker"
                            opener: flag
                            picker: catalogModel.picker
                            x: flag.width - width + Theme.spacing
                            y: flag.height + Theme.popoverGap
                        }
                    }
                }
            }
            Rectangle { width: parent.width; height: Theme.separatorHeight; color: Theme.fade(Theme.secondary, Theme.separator) }
            // The tag shelf: one line of chips, four chips a step by the chevrons.
            Item {
                id: shelfBox
                objectName: "tagShelf"
                readonly property var shelf: catalogModel.shelf
                visible: shelf.searchable
                width: parent.width; height: visible ? Theme.chipHeight + 2 * Theme.spacing : 0
                // The strip shows only between the chevrons shown: a chip is cut at a
                // chevron's edge, never drawn under it.
                Item {
                    id: viewport
                    readonly property int slot: Theme.chevronSize + 2 * Theme.shelfChevronInset
                    x: leftChevron.shown ? slot : 0
                    width: parent.width - x - (rightChevron.shown ? slot : 0); height: parent.height
                    clip: true
                ListView {
                    id: strip
                    objectName: "tagStrip"
                    x: -viewport.x
                    width: shelfBox.width; height: parent.height
                    orientation: ListView.Horizontal
                    spacing: Theme.spacing
                    leftMargin: Theme.shelfMargin; rightMargin: Theme.shelfMargin
                    clip: true
                    boundsBehavior: Flickable.StopAtBounds
                    model: shelfBox.shelf
                    // One tab stop; the arrows, Home and End move between the chips. A chip per
                    // tab stop depended on which chips the view had made yet: Tab skipped the
                    // last one and could circle among those made out of order.
                    activeFocusOnTab: true
                    keyNavigationEnabled: false
                    Keys.onLeftPressed: focusChip(currentIndex - 1)
                    Keys.onRightPressed: focusChip(currentIndex + 1)
                    Keys.onPressed: function(event) {
                        if (event.key === Qt.Key_Home) focusChip(0)
                        else if (event.key === Qt.Key_End) focusChip(count - 1)
                        else return
                        event.accepted = true
                    }
                    function focusChip(index) {
                        if (count === 0) return
                        currentIndex = Math.max(0, Math.min(count - 1, index))
                        reveal(currentIndex)
                    }
                    // Scrolls the chip wholly into the room between the chevrons (the strip's margins
                    // are their width), the first and last chips to the strip's ends; the chevrons
                    // then step from the chip leading there.
                    function reveal(index) {
                        if (index < 0 || index >= count) return
                        glide.stop()
                        positionViewAtIndex(index, ListView.Contain)
                        var chip = itemAtIndex(index)
                        if (!chip) return
                        if (index === 0 || chip.x < contentX + leftMargin) contentX = chip.x - leftMargin
                        else if (index === count - 1 || chip.x + chip.width > contentX + width - rightMargin)
                            contentX = Math.max(originX - leftMargin, chip.x + chip.width + rightMargin - width)
                        shelfBox.shelf.leadingChipIs(indexAt(contentX + leftMargin + 1, height / 2))
                    }
                    // Entering the strip lands on its current chip, or on the first one in sight when the chevrons moved it away.
                    onActiveFocusChanged: {
                        if (!activeFocus || count === 0) return
                        var chip = currentItem
                        var left = contentX + viewport.x, right = left + viewport.width
                        if (!chip || chip.x < left || chip.x + chip.width > right)
                            currentIndex = Math.max(0, indexAt(left + leftMargin + 1, height / 2))
                    }
                    // The strip's offset from its start, and its whole width, margins included.
                    readonly property real offset: contentX - originX + leftMargin
                    function reportEdges() { shelfBox.shelf.scrolled(contentWidth + leftMargin + rightMargin, width, offset) }
                    // The offset, not contentX: the origin moves as the view makes and drops chips.
                    onOffsetChanged: reportEdges()
                    onContentWidthChanged: reportEdges()
                    onWidthChanged: reportEdges()
                    onMovementEnded: shelfBox.shelf.leadingChipIs(indexAt(contentX + leftMargin + 1, height / 2))
                    // Scrolls so the chip sits at the leading edge, eased out over 0.2 s.
                    function moveTo(index) {
                        if (count === 0) return
                        glide.stop()
                        var from = contentX
                        positionViewAtIndex(index, ListView.Beginning)
                        // The chip right after the leading margin, where the left chevron does not cover it;
                        // near the end no further than a scroll goes: the last chip keeps the trailing margin.
                        var chip = itemAtIndex(index)
                        var end = originX + contentWidth + rightMargin - width
                        var to = Math.max(Math.min((chip ? chip.x : contentX) - leftMargin, end), originX - leftMargin)
                        contentX = from
                        glide.to = to
                        glide.start()
                    }
                    readonly property bool gliding: glide.running
                    NumberAnimation { id: glide; target: strip; property: "contentX"; duration: Theme.shelfAnimation; easing.type: Easing.OutQuad }
                    Connections {
                        target: shelfBox.shelf
                        function onAnchorChanged() { strip.moveTo(shelfBox.shelf.anchorIndex) }
                    }
                    delegate: Item {
                        id: chip
                        required property int index
                        required property string displayName
                        required property bool selected
                        objectName: "chip-" + displayName
                        width: label.implicitWidth + 2 * Theme.chipPadding
                        height: strip.height
                        Accessible.role: Accessible.CheckBox
                        Accessible.name: displayName
                        Accessible.checked: selected
                        onActiveFocusChanged: if (activeFocus) { strip.currentIndex = index; strip.reveal(index) }
                        Keys.onReturnPressed: shelfBox.shelf.select(index)
                        Keys.onSpacePressed: shelfBox.shelf.select(index)
                        Rectangle {
                            anchors.centerIn: parent
                            width: parent.width; height: Theme.chipHeight; radius: height / 2
                            color: chip.selected ? Theme.accent : Theme.fade(Theme.secondary, Theme.chipFill)
                            border.width: chip.activeFocus ? Theme.focusRing : 0
                            border.color: chip.selected ? Theme.textOnAccent : Theme.accent
                        }
                        Text {
                            id: label
                            anchors.centerIn: parent
                            text: chip.displayName
                            font.pixelSize: Theme.captionSize; font.weight: Font.Medium
                            color: chip.selected ? Theme.textOnAccent : Theme.text
                        }
                        MouseArea { anchors.fill: parent; onClicked: shelfBox.shelf.select(chip.index) }
                    }
                }
                }
                // A chevron over an end of the strip with more chips beyond it; comes and goes with a fade and a scale.
                component Chevron: Item {
                    id: chevron
                    property string symbol
                    property bool shown
                    property int by  // the direction of its step
                    width: Theme.chevronSize + 2 * Theme.shelfChevronInset; height: parent.height
                    opacity: shown ? 1 : 0
                    scale: shown ? 1 : Theme.hiddenScale
                    visible: opacity > 0
                    enabled: shown
                    activeFocusOnTab: shown
                    Behavior on opacity { NumberAnimation { duration: Theme.shelfAnimation; easing.type: Easing.OutQuad } }
                    Behavior on scale { NumberAnimation { duration: Theme.shelfAnimation; easing.type: Easing.OutQuad } }
                    Accessible.role: Accessible.Button
                    Accessible.name: by < 0 ? "Previous Tags" : "Next Tags"
                    Keys.onReturnPressed: shelfBox.shelf.step(by)
                    Keys.onSpacePressed: shelfBox.shelf.step(by)
                    Rectangle {
                        anchors.centerIn: parent
                        width: Theme.chevronSize; height: Theme.chevronSize; radius: width / 2
                        color: Theme.fade(Theme.background, Theme.chevronPlate)
                        border.width: chevron.activeFocus ? Theme.focusRing : 0; border.color: Theme.accent
                    }
                    Glyph {
                        anchors.centerIn: parent; symbol: chevron.symbol
                        font.pixelSize: Theme.captionSize; font.weight: Font.DemiBold; color: Theme.secondary
                    }
                    MouseArea { anchors.fill: parent; onClicked: shelfBox.shelf.step(chevron.by) }
                }
                Chevron { id: leftChevron; objectName: "shelfLeft"; anchors.left: parent.left; symbol: "chevron.left"; by: -1; shown: !shelfBox.shelf.atStart }
                Chevron { id: rightChevron; objectName: "shelfRight"; anchors.right: parent.right; symbol: "chevron.right"; by: 1; shown: !shelfBox.shelf.atEnd }
            }
            Rectangle { visible: shelfBox.visible; width: parent.width; height: Theme.separatorHeight; color: Theme.fade(Theme.secondary, Theme.separator) }
        }
        Item {
            anchors { top: header.bottom; left: parent.left; right: parent.right; bottom: parent.bottom }
            Message {
                visible: catalogModel.resultsArea === "emptyPrompt"
                symbol: "globe"; title: "Catalog"; line: "Type a name, tag or language to search the catalog."
            }
            BusyIndicator { anchors.centerIn: parent; visible: catalogModel.resultsArea === "loading"; running: visible }
            Message {
                objectName: "catalogFailed"
                visible: catalogModel.resultsArea === "failed"
                symbol: "wifi.exclamationmark"; title: "Search Unavailable"; line: catalogModel.errorMessage
            }
            Message {
                objectName: "catalogNoResults"
                visible: catalogModel.resultsArea === "noResults"
                symbol: "magnifyingglass"; title: "No streams found"; line: "Try a different name or check your spelling."
            }
            RowList {
                id: results
                objectName: "catalogList"
                visible: catalogModel.resultsArea === "list"
                anchors.fill: parent
                model: catalogModel
                onActivated: function(index) { catalogModel.play(index) }
                // The Menu key or Shift+F10: the current row's menu, under it.
                function openMenu(row) {
                    var item = itemAtIndex(row)
                    if (row < 0 || !item) return
                    var p = item.mapToGlobal(Theme.margin, 0)
                    catalogModel.openRowMenu(row, p.x, p.y, p.y + item.height)
                }
                onMenuKey: function(index) { openMenu(index) }
                footer: Item {
                    width: results.width; height: catalogModel.isLoadingMore ? Theme.loadMoreHeight : 0
                    BusyIndicator { anchors.centerIn: parent; width: Theme.busySize; height: Theme.busySize; visible: catalogModel.isLoadingMore; running: visible }
                }
                // A row swiped left reveals "Report"; a drag never reaches the row as a click.
                delegate: SwipeRow {
                    id: swipe
                    required property int index
                    required property var model
                    objectName: "catalogRow-" + model.name
                    width: results.width  // the tint and separators reach both edges
                    height: row.height
                    controller: catalogModel.swipeRow(index)
                    Component.onCompleted: catalogModel.rowShown(index)
                    MacStationRow {
                        id: row
                        width: swipe.width
                        name: swipe.model.name
                        subtitle: swipe.model.subtitle
                        rowHeight: swipe.model.rowHeight
                        artworkSize: swipe.model.artworkSize
                        artworkRadius: swipe.model.artworkRadius
                        title3: swipe.model.title3
                        accentTitle: swipe.model.accentTitle
                        rowOpacity: swipe.model.rowOpacity
                        artwork: swipe.model.artwork
                        focused: results.activeFocus && results.currentIndex === swipe.index
                        trailingWidth: Theme.starSlot
                        onActivated: {
                            results.currentIndex = swipe.index
                            catalogModel.play(swipe.index)  // an open row stays open, as in the other lists
                        }
                        onMenuRequested: function(x, top, bottom) { results.currentIndex = swipe.index; catalogModel.openRowMenu(swipe.index, x, top, bottom) }
                        IconButton {
                            objectName: "star"
                            width: Theme.starSlot; height: Theme.starSlot
                            symbol: swipe.model.isFavorite ? "star.fill" : "star"
                            tint: swipe.model.isFavorite ? Theme.yellow : Theme.accent
                            tip: swipe.model.isFavorite ? "Remove from Favorites" : "Add to Favorites"
                            onClicked: catalogModel.toggleFavorite(swipe.index)
                        }
                    }
                }
            }
        }
    }

}
