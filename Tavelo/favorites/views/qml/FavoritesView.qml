import QtQuick
import QtQuick.Controls
import Tavelo.Panel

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

    ListView {
        id: list
        objectName: "favoritesList"
        visible: favoritesModel.count > 0
        anchors.fill: parent
        clip: true
        model: favoritesModel
        activeFocusOnTab: true
        keyNavigationEnabled: true
        highlightFollowsCurrentItem: true
        // Rows slide to their new places; a removed row's neighbours close up.
        displaced: Transition { NumberAnimation { properties: "y"; duration: Theme.barAnimation; easing.type: Easing.OutCubic } }
        ScrollBar.vertical: OverlayScrollBar {}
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
        Keys.onReturnPressed: panel.playFavorite(currentIndex)
        Keys.onMenuPressed: openMenu(currentIndex)
        Keys.onPressed: function(event) {
            if (event.key === Qt.Key_F10 && (event.modifiers & Qt.ShiftModifier)) { openMenu(currentIndex); event.accepted = true }
        }
        delegate: MacStationRow {
            id: row
            required property int index
            required property var model
            name: model.name
            subtitle: model.subtitle
            subtitleIsNowPlaying: model.subtitleIsNowPlaying
            rowHeight: model.rowHeight
            artworkSize: model.artworkSize
            artworkRadius: model.artworkRadius
            title3: model.title3
            highlight: model.highlight
            accentTitle: model.accentTitle
            nowPlayingOpacity: model.nowPlayingOpacity
            nowPlayingAccent: model.nowPlayingAccent
            rowOpacity: model.rowOpacity
            artwork: model.artwork
            width: list.width - Theme.rowInset
            focused: list.activeFocus && list.currentIndex === index
            selected: list.menuRow === index
            trailingWidth: panel.isEditMode ? Theme.editArrowsWidth : 0
            onActivated: { list.currentIndex = index; panel.playFavorite(index) }
            onMenuRequested: function(x, top, bottom) { list.currentIndex = index; panel.openRowMenu(index, x, top, bottom) }
            Column {
                visible: panel.isEditMode
                ReorderArrow { symbol: "chevron.up"; enabled: row.model.canMoveUp; onClicked: panel.moveFavorite(row.index, -1) }
                ReorderArrow { symbol: "chevron.down"; enabled: row.model.canMoveDown; onClicked: panel.moveFavorite(row.index, 1) }
            }
        }
    }
}
