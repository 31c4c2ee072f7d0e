import QtQuick
import QtQuick.Controls
import Tavelo.Ui
import Tavelo.Ui.Items

// The History tab: the search row with its day and station filters, then the
// songs by day, newest first, a page more as the list reaches its end. Each
// view has its own model (`historyViews.makeModel()`), and the panel makes the
// view afresh each time the tab is shown.
Item {
    id: view
    readonly property bool madeAfresh: true
    readonly property var history: historyViews.makeModel()
    property var openArtwork: null
    // Esc: an open filter or artwork popover closes, the panel stays.
    function closePopover() {
        for (const popup of [dayPopover, stationPopover, openArtwork]) {
            if (popup && popup.opened) { popup.close(); return true }
        }
        return false
    }
    // Esc in the search field holding text empties it; the next Esc hides the panel.
    function clearSearch() {
        if (!search.activeFocus || search.text.length === 0) return false
        emptySearch()
        return true
    }
    function emptySearch() { search.text = ""; view.history.searchText = "" }
    Component.onCompleted: history.appeared()
    onVisibleChanged: if (visible) history.appeared()
    // Refresh starts the pages over: the list from its top, no row current.
    Connections {
        target: view.history
        function onRestarted() {
            songs.currentIndex = -1
            songs.positionViewAtBeginning()
        }
    }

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
                    objectName: "historySearch"
                    width: parent.width - Theme.iconSize - 2 * Theme.filterGlyphSize - (clear.visible ? Theme.iconSize + Theme.wideSpacing : 0) - 3 * Theme.wideSpacing
                    anchors.verticalCenter: parent.verticalCenter
                    placeholderText: "Search songs"
                    background: Item {}
                    color: Theme.text; placeholderTextColor: Theme.secondary
                    font.pixelSize: Theme.bodySize
                    focus: true
                    text: view.history.searchText
                    onTextEdited: view.history.searchText = text
                    Keys.onDownPressed: songs.enter()
                }
                IconButton {
                    id: clear
                    visible: search.text.length > 0
                    symbol: "xmark.circle.fill"; tip: "Clear"; tint: Theme.fade(Theme.secondary, Theme.secondLine)
                    anchors.verticalCenter: parent.verticalCenter
                    onClicked: view.emptySearch()
                }
                IconButton {
                    id: dayButton
                    objectName: "dayFilter"
                    symbol: view.history.dayFilterSymbol; tip: "Days"; size: Theme.filterGlyphSize
                    tint: view.history.dayFilterActive ? Theme.accent : (hovered ? Theme.text : Theme.secondary)
                    anchors.verticalCenter: parent.verticalCenter
                    onClicked: dayPopover.opened ? dayPopover.close() : dayPopover.open()
                    HistoryFilterPopover {
                        id: dayPopover
                        opener: dayButton
                        objectName: "dayPopover"
                        y: parent.height + Theme.popoverGap
                        x: parent.width - width
                        allTitle: "All Days"
                        allChecked: !view.history.dayFilterActive
                        rows: view.history.days
                        contentHeightLimit: view.history.dayPopoverHeight
                        onAllChosen: view.history.clearDays()
                        onRowChosen: function(index) { view.history.toggleDay(index) }
                    }
                }
                IconButton {
                    id: stationButton
                    objectName: "stationFilter"
                    symbol: view.history.stationFilterSymbol; tip: "Streams"; size: Theme.filterGlyphSize
                    tint: view.history.stationFilterActive ? Theme.accent : (hovered ? Theme.text : Theme.secondary)
                    anchors.verticalCenter: parent.verticalCenter
                    onClicked: stationPopover.opened ? stationPopover.close() : stationPopover.open()
                    HistoryFilterPopover {
                        id: stationPopover
                        opener: stationButton
                        objectName: "stationPopover"
                        y: parent.height + Theme.popoverGap
                        x: parent.width - width
                        allTitle: "All Streams"
                        allChecked: !view.history.stationFilterActive
                        rows: view.history.stations
                        contentHeightLimit: view.history.stationPopoverHeight
                        onAllChosen: view.history.clearStations()
                        onRowChosen: function(index) { view.history.toggleStation(index) }
                    }
                }
            }
        }
        // Two dividers lie directly under the search row.
        Repeater {
            model: 2
            Rectangle { objectName: "historyDivider"; width: header.width; height: Theme.separatorHeight; color: Theme.fade(Theme.secondary, Theme.separator) }
        }
    }

    Column {
        objectName: "historyEmpty"
        visible: view.history.showsEmptyState
        anchors.centerIn: songs
        width: parent.width - 2 * Theme.margin
        spacing: Theme.wideSpacing
        Glyph { anchors.horizontalCenter: parent.horizontalCenter; symbol: "clock"; font.pixelSize: Theme.emptyGlyphSize
                color: Theme.fade(Theme.secondary, Theme.emptyGlyph) }
        Text { anchors.horizontalCenter: parent.horizontalCenter; text: "No History Yet"; font.pixelSize: Theme.bodySize; color: Theme.secondary }
        Text {
            width: parent.width; horizontalAlignment: Text.AlignHCenter; wrapMode: Text.WordWrap
            text: "Songs will appear here as you listen."; font.pixelSize: Theme.captionSize
            color: Theme.fade(Theme.secondary, Theme.emptyGlyph)
        }
    }

    // The store could not be read (logged): never shown as an empty history.
    Column {
        objectName: "historyUnavailable"
        visible: view.history.showsError
        anchors.centerIn: songs
        width: parent.width - 2 * Theme.margin
        spacing: Theme.wideSpacing
        Glyph { anchors.horizontalCenter: parent.horizontalCenter; symbol: "exclamationmark.triangle"; font.pixelSize: Theme.emptyGlyphSize
                color: Theme.fade(Theme.secondary, Theme.emptyGlyph) }
        Text { anchors.horizontalCenter: parent.horizontalCenter; text: "History Unavailable"; font.pixelSize: Theme.bodySize; color: Theme.secondary }
        Text {
            width: parent.width; horizontalAlignment: Text.AlignHCenter; wrapMode: Text.WordWrap
            text: "The song history could not be read."; font.pixelSize: Theme.captionSize
            color: Theme.fade(Theme.secondary, Theme.emptyGlyph)
        }
    }

    RowList {
        id: songs
        objectName: "historyList"
        visible: !view.history.showsEmptyState && !view.history.showsError
        anchors { top: header.bottom; left: parent.left; right: parent.right; bottom: parent.bottom }
        model: view.history
        selectable: function(index) { return view.history.isSong(index) }
        displaced: Transition { NumberAnimation { properties: "y"; duration: Theme.barAnimation; easing.type: Easing.OutCubic } }
        add: Transition { NumberAnimation { property: "opacity"; from: 0; to: 1; duration: Theme.barAnimation } }
        // The desktop's menu, as the other lists': from the keyboard under the row
        // (never over it), a right-click's at the pointer (`at`, in the row).
        function openMenu(index, at) {
            var item = itemAtIndex(index)
            if (item && !at) {
                var p = item.mapToGlobal(Theme.margin, 0)
                view.history.openRowMenu(index, p.x, p.y, p.y + item.height)
                return
            }
            var q = item ? item.mapToGlobal(at.x, at.y) : songs.mapToGlobal(Theme.margin, Theme.margin)
            view.history.openRowMenu(index, q.x, q.y, q.y - 1)
        }
        // The keyboard on the last row reaches the end as well: the view keeps
        // that row in sight, not the load-more row below it.
        onCurrentIndexChanged: if (currentIndex === count - 1 && view.history.canLoadMore) view.history.loadMore()
        onActivated: function(index) { view.history.openRow(index) }
        onMenuKey: function(index) { openMenu(index) }
        Keys.onDeletePressed: view.history.deleteRow(currentIndex)
        footer: Item {
            id: loadMoreRow
            width: songs.width
            height: view.history.canLoadMore ? Theme.loadMoreHeight : 0
            visible: view.history.canLoadMore
            // In sight: the row asks for the next page and only then spins, so
            // a tab left open with more pages below draws nothing.
            readonly property bool inSight: visible && y - songs.contentY < songs.height
            BusyIndicator { anchors.centerIn: parent; width: Theme.busySize; height: Theme.busySize; running: loadMoreRow.inSight; visible: running }
            // Checked once the change that moved the row is done: check() lays
            // the list out and asks for a page, both of which move this row, so
            // run from inSight's own handler it would re-enter its binding.
            onInSightChanged: Qt.callLater(check)
            Connections { target: view.history; function onLoadingChanged() { Qt.callLater(loadMoreRow.check) } }
            function check() {
                if (!visible || view.history.loading) return
                songs.forceLayout()  // rows a page just added move this row first
                if (inSight) view.history.loadMore()
            }
        }
        // Song rows swipe to reveal "Delete"; a full swipe hides the song at once.
        delegate: SwipeRow {
            id: row
            required property int index
            required property var model
            readonly property bool song: model.kind === "song"
            objectName: song ? "historyRow-" + model.title : ""
            controller: song ? view.history.swipeRow(index) : null
            swipeEnabled: song
            width: songs.width
            height: song ? Theme.songRowHeight : Theme.sectionHeaderHeight
            Text {
                visible: !row.song
                x: Theme.margin; anchors.bottom: parent.bottom; anchors.bottomMargin: Theme.smallSpacing
                text: row.model.title; font.pixelSize: Theme.captionSize; font.weight: Font.DemiBold; color: Theme.secondary
            }
            Rectangle {
                visible: row.song
                anchors.fill: parent
                color: Theme.clear
                border.width: songs.activeFocus && songs.currentIndex === row.index ? Theme.focusRing : 0
                border.color: Theme.accent
            }
            MouseArea {
                visible: row.song
                anchors.fill: parent
                acceptedButtons: Qt.LeftButton | Qt.RightButton
                onClicked: function(mouse) {
                    songs.currentIndex = row.index
                    if (row.isOpen) row.controller.close()
                    if (mouse.button === Qt.RightButton) songs.openMenu(row.index, mapToItem(row, mouse.x, mouse.y)); else view.history.openRow(row.index)
                }
            }
            Row {
                visible: row.song
                x: Theme.margin; width: parent.width - 2 * Theme.margin
                anchors.verticalCenter: parent.verticalCenter
                spacing: Theme.songRowSpacing
                Rectangle {
                    id: art
                    objectName: "historyArtwork"
                    width: Theme.songArtworkSize; height: width; radius: Theme.songArtworkRadius
                    color: Theme.fade(Theme.secondary, Theme.artworkWell); clip: true
                    Glyph { visible: row.model.thumbnail === ""; anchors.centerIn: parent; symbol: "music.note"
                            font.pixelSize: parent.width * Theme.placeholderGlyphScale; color: Theme.fade(Theme.secondary, Theme.emptyGlyph) }
                    RoundedImageItem { anchors.fill: parent; source: row.model.thumbnail; radius: parent.radius }
                    MouseArea {
                        // With artwork the square opens the enlarged artwork; without, the row takes the click.
                        enabled: row.model.hasArtwork
                        anchors.fill: parent
                        onClicked: {
                            if (artworkPopover.opened) { artworkPopover.close(); return }
                            artworkPopover.open()
                            view.history.loadFullArtwork(row.index)
                        }
                    }
                    SongArtworkPopover {
                        id: artworkPopover
                        onOpened: view.openArtwork = artworkPopover
                        x: parent.width + Theme.popoverGap
                        // The thumbnail until the full-size artwork has come.
                        image: row.model.fullImage !== "" ? row.model.fullImage : row.model.thumbnail
                        shazamURL: row.model.shazamURL
                        // The preferred service as the popover opens (the setting may have changed).
                        onAboutToShow: {
                            const link = view.history.listenLink(row.index)
                            listenURL = link.url; listenLabel = link.label; listenSpotify = link.spotify
                        }
                        onLinkChosen: function(url) { view.history.openLink(url) }
                    }
                }
                Column {
                    width: parent.width - Theme.songArtworkSize - time.width - 2 * Theme.songRowSpacing
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: Theme.smallSpacing
                    FadingLabel { width: parent.width; text: row.model.title; font.pixelSize: Theme.bodySize; font.weight: Font.Medium }
                    FadingLabel { width: parent.width; text: row.model.artist; font.pixelSize: Theme.bodySize; color: Theme.secondary }
                    Row {
                        spacing: Theme.spacing
                        opacity: Theme.markOpacity
                        FadingLabel { width: Math.min(implicitWidth, row.width / 2); text: row.model.station; font.pixelSize: Theme.captionSize; color: Theme.secondary }
                        Repeater {
                            model: row.model.marks
                            Glyph { required property string modelData; symbol: modelData; font.pixelSize: Theme.captionSize }
                        }
                    }
                }
                Text {
                    id: time
                    anchors.verticalCenter: parent.verticalCenter
                    text: row.model.time; font.pixelSize: Theme.bodySize; color: Theme.secondary
                }
            }
            Rectangle {
                visible: row.song
                anchors.bottom: parent.bottom; width: parent.width; height: Theme.separatorHeight
                color: Theme.fade(Theme.secondary, Theme.separator)
            }
        }
    }
}
