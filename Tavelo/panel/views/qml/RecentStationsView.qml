import QtQuick
import Tavelo.Ui
import QtQuick.Controls

// The recent-stations tab: the stations played last, newest first
// (`recentModel`), or a note when there are none. A click plays from the
// recent list; a swipe, a full swipe or the row menu deletes.
Item {
    id: view
    Component.onCompleted: recentModel.reload()
    onVisibleChanged: if (visible) recentModel.reload()

    Column {
        objectName: "recentEmpty"
        visible: recentModel.count === 0
        anchors.centerIn: parent
        width: parent.width - 2 * Theme.emptyInset
        spacing: Theme.wideSpacing
        Glyph {
            anchors.horizontalCenter: parent.horizontalCenter; symbol: "clock.arrow.circlepath"
            font.pixelSize: Theme.emptyGlyphSize; color: Theme.fade(Theme.secondary, Theme.emptyGlyph)
        }
        Text { anchors.horizontalCenter: parent.horizontalCenter; text: "No Recent Yet"; font.pixelSize: Theme.bodySize; color: Theme.secondary }
        Text {
            width: parent.width; horizontalAlignment: Text.AlignHCenter; wrapMode: Text.WordWrap
            text: "Recently played stations appear here."; font.pixelSize: Theme.captionSize
            color: Theme.hint
        }
    }

    RowList {
        id: list
        objectName: "recentList"
        visible: recentModel.count > 0
        anchors.fill: parent
        model: recentModel
        currentIndex: 0
        displaced: Transition { NumberAnimation { properties: "y"; duration: Theme.barAnimation; easing.type: Easing.OutCubic } }
        property int menuRow: -1
        Connections {
            target: recentModel
            function onMenuRowChanged(row) { list.menuRow = row }
        }
        function openMenu(row) {
            var item = list.itemAtIndex(row)
            if (!item) return
            var p = item.mapToGlobal(Theme.margin, 0)
            recentModel.openMenu(row, p.x, p.y, p.y + item.height)
        }
        onActivated: function(index) { recentModel.play(index) }
        onMenuKey: function(index) { openMenu(index) }
        delegate: SwipeRow {
            id: swipe
            required property int index
            required property var model
            objectName: "recentRow-" + model.name
            width: list.width  // the tint and separators reach both edges
            height: row.height
            controller: recentModel.swipeRow(index)
            MacStationRow {
                id: row
                width: swipe.width
                name: swipe.model.name
                subtitle: swipe.model.subtitle
                subtitleIsNowPlaying: swipe.model.subtitleIsNowPlaying
                rowHeight: swipe.model.rowHeight
                artworkSize: swipe.model.artworkSize
                artworkRadius: swipe.model.artworkRadius
                title3: swipe.model.title3
                highlight: swipe.model.highlight
                accentTitle: swipe.model.accentTitle
                nowPlayingOpacity: swipe.model.nowPlayingOpacity
                nowPlayingAccent: swipe.model.nowPlayingAccent
                rowOpacity: swipe.model.rowOpacity
                artwork: swipe.model.artwork
                focused: list.activeFocus && list.currentIndex === swipe.index
                selected: list.menuRow === swipe.index
                // An open row stays open: the click is the content's (it plays).
                onActivated: {
                    list.currentIndex = swipe.index
                    recentModel.play(swipe.index)
                }
                onMenuRequested: function(x, top, bottom) { list.currentIndex = swipe.index; recentModel.openMenu(swipe.index, x, top, bottom) }
            }
        }
    }
}
