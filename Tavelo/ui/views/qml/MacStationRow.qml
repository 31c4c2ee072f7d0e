import QtQuick
import Tavelo.Ui.Items

// One station in a list (favorites, recent, catalog): artwork, name and the
// line under it, the current station's tint; the name is its help tooltip,
// cut or not.
// Items put inside the row sit at its right edge.
Item {
    id: row
    property string name
    property string subtitle
    property bool subtitleIsNowPlaying
    property int rowHeight
    property int artworkSize
    property int artworkRadius
    property bool title3
    property real highlight
    property bool accentTitle
    property real nowPlayingOpacity
    property bool nowPlayingAccent
    property real rowOpacity: 1
    property string artwork
    // Keyboard focus on this row, and its menu open.
    property bool focused
    property bool selected
    // Width kept free at the right for the trailing items.
    property int trailingWidth: 0
    default property alias trailing: trailingSlot.data
    signal activated()
    // A menu for the row: beside its band top..bottom at x, or with its corner
    // at (x, top) when bottom < top. A right-click's opens at the pointer, as
    // the desktop's context menus do.
    signal menuRequested(real x, real top, real bottom)

    height: rowHeight
    opacity: rowOpacity
    Accessible.role: Accessible.ListItem
    Accessible.name: name

    // The current station's tint; the row whose menu is open gets a ring, not a second tint.
    Rectangle {
        objectName: "rowBackground"
        anchors.fill: parent
        color: Theme.fade(Theme.accent, row.highlight)
        border.width: row.focused || row.selected ? Theme.focusRing : 0
        border.color: Theme.accent
    }
    Rectangle {
        anchors.bottom: parent.bottom; width: parent.width; height: Theme.separatorHeight
        color: Theme.fade(Theme.secondary, Theme.separator)
    }
    Row {
        x: Theme.margin; spacing: Theme.rowSpacing
        anchors.verticalCenter: parent.verticalCenter
        Rectangle {
            width: row.artworkSize; height: width; radius: row.artworkRadius
            color: Theme.fade(Theme.secondary, Theme.artworkWell)
            clip: true
            Glyph {
                visible: row.artwork.length === 0; anchors.centerIn: parent
                symbol: "antenna.radiowaves.left.and.right"; font.pixelSize: parent.width * Theme.placeholderGlyphScale
            }
            RoundedImageItem { anchors.fill: parent; source: row.artwork; radius: parent.radius }
        }
        Column {
            anchors.verticalCenter: parent.verticalCenter
            spacing: Theme.smallSpacing
            width: row.width - row.artworkSize - Theme.rowTextReserve - row.trailingWidth
            FadingLabel {
                width: parent.width
                text: row.name
                font.pixelSize: row.title3 ? Theme.title3Size : Theme.bodySize
                font.weight: row.title3 ? Font.Medium : Font.DemiBold
                color: row.accentTitle ? Theme.accent : Theme.text
            }
            FadingLabel {
                visible: row.subtitle.length > 0
                width: parent.width
                text: row.subtitle
                font.pixelSize: Theme.captionSize
                color: !row.subtitleIsNowPlaying ? Theme.secondary
                       : Theme.fade(row.nowPlayingAccent ? Theme.accent : Theme.text, row.nowPlayingOpacity)
            }
        }
    }
    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        onExited: row.tipDismissed = false
        onClicked: function(m) {
            if (m.button === Qt.RightButton) { var p = row.mapToGlobal(m.x, m.y); row.menuRequested(p.x, p.y, p.y - 1) }
            else row.activated()
        }
    }
    Item {
        id: trailingSlot
        anchors.right: parent.right; anchors.rightMargin: Theme.rowSpacing
        anchors.verticalCenter: parent.verticalCenter
        width: childrenRect.width; height: childrenRect.height
    }
    // At the pointer, under the row and the pointer's arrow: centred above it, it
    // would lie on the row above (or the tab strip) and name the wrong one; just
    // under the pointer, on the row's own name.
    // A swipe moves the row under the pointer: its name goes until the pointer comes back.
    property bool tipDismissed: false
    Connections { target: row.parent; function onXChanged() { row.tipDismissed = true } }
    Tip {
        shown: area.containsMouse && !row.tipDismissed; text: row.name
        onAboutToShow: { x = area.mouseX; y = Math.max(row.height + Theme.tooltipGap, area.mouseY + Theme.tooltipPointerGap) }
    }
}
