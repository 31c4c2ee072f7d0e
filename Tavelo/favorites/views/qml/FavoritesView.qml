import QtQuick
import QtQuick.Controls
import Tavelo.Ui

// The favorites tab: the favorite stations (`favoritesModel`), or a note when
// there are none; in edit mode each row has its move arrows.
Item {
    id: view

    // The up or down arrow beside a row in edit mode: a grey plate on hover, no growth, faint when it cannot move.
    component ReorderArrow: IconButton {
        size: Theme.arrowSize; width: Theme.arrowWidth; height: Theme.arrowHeight
        plate: Theme.fade(Theme.secondary, Theme.arrowPlate); plateRadius: Theme.arrowPlateRadius
        animated: false
        disabledOpacity: Theme.disabledArrowOpacity
    }

    Column {
        visible: favoritesModel.count === 0
        anchors.centerIn: parent
        spacing: Theme.wideSpacing
        Glyph {
            anchors.horizontalCenter: parent.horizontalCenter; symbol: "star"
            font.pixelSize: Theme.emptyGlyphSize; color: Theme.fade(Theme.secondary, Theme.emptyGlyph)
        }
        Text { text: "No Favorites Yet"; font.pixelSize: Theme.bodySize; color: Theme.secondary }
    }

    RowList {
        id: list
        objectName: "favoritesList"
        visible: favoritesModel.count > 0
        anchors.fill: parent
        model: favoritesModel
        currentIndex: 0
        // Rows slide to their new places; a removed row's neighbours close up.
        displaced: Transition { NumberAnimation { properties: "y"; duration: Theme.barAnimation; easing.type: Easing.OutCubic } }
        property int menuRow: -1
        Connections {
            target: panel
            function onMenuRowChanged(row) { list.menuRow = row }
        }
        function openMenu(row) {
            var item = list.itemAtIndex(row)
            if (!item) { var q = list.mapToGlobal(Theme.margin, Theme.margin); panel.openRowMenu(row, q.x, q.y); return }
            var p = item.mapToGlobal(Theme.margin, 0)
            panel.openRowMenu(row, p.x, p.y, p.y + item.height)
        }
        onActivated: function(index) { panel.playFavorite(index) }
        onMenuKey: function(index) { openMenu(index) }
        delegate: SwipeRow {
            id: swipe
            required property int index
            required property var model
            objectName: "favoriteRow-" + model.name
            width: list.width  // the tint and separators reach both edges
            height: row.height
            controller: favoritesModel.swipeRow(index)
            // Rows in edit mode have no swipe actions.
            swipeEnabled: !panel.isEditMode
            onSwipeEnabledChanged: if (!swipeEnabled && controller && controller.isOpen) controller.close()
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
                // The ring shows where Return goes: not on the row while one of its arrows holds the focus.
                focused: list.activeFocus && list.currentIndex === swipe.index && !up.activeFocus && !down.activeFocus
                selected: list.menuRow === swipe.index
                trailingWidth: panel.isEditMode ? Theme.editArrowsWidth : 0
                // An open row stays open: the click is the content's (it plays).
                onActivated: {
                    list.currentIndex = swipe.index
                    panel.playFavorite(swipe.index)
                }
                onMenuRequested: function(x, top, bottom) { list.currentIndex = swipe.index; panel.openRowMenu(swipe.index, x, top, bottom) }
                Column {
                    visible: panel.isEditMode
                    ReorderArrow {
                        id: up
                        symbol: "chevron.up"; enabled: swipe.model.canMoveUp; onClicked: panel.moveFavorite(swipe.index, -1)
                        onActiveFocusChanged: if (activeFocus) list.currentIndex = swipe.index
                    }
                    ReorderArrow {
                        id: down
                        symbol: "chevron.down"; enabled: swipe.model.canMoveDown; onClicked: panel.moveFavorite(swipe.index, 1)
                        onActiveFocusChanged: if (activeFocus) list.currentIndex = swipe.index
                    }
                }
            }
        }
    }
}
