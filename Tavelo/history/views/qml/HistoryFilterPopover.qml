import QtQuick
import QtQuick.Controls
import Tavelo.Ui

// A filter popover of the History tab: the "All …" row, then one row per day
// or station with a checkmark when chosen. Choosing does not close it; ten
// rows show, more scroll.
Popover {
    id: popover
    property string allTitle
    property bool allChecked
    property var rows: []
    property int contentHeightLimit
    signal allChosen()
    signal rowChosen(int index)
    padding: 0
    width: Theme.filterPopoverWidth
    height: contentHeightLimit
    onOpened: list.forceActiveFocus()

    component FilterRow: Item {
        id: row
        property string title
        property bool checked
        property bool focused
        property bool last
        signal chosen()
        width: ListView.view ? ListView.view.width : 0
        height: Theme.filterRowHeight
        Accessible.role: Accessible.CheckBox
        Accessible.name: title
        Accessible.checked: checked
        Rectangle {
            anchors.fill: parent; color: area.containsMouse ? Theme.fade(Theme.secondary, Theme.artworkWell) : Theme.clear
            border.width: row.focused ? Theme.focusRing : 0; border.color: Theme.accent
        }
        Text {
            x: Theme.barMargin; anchors.verticalCenter: parent.verticalCenter
            width: parent.width - 2 * Theme.barMargin - Theme.iconSize
            text: row.title; elide: Text.ElideRight
            font.pixelSize: Theme.bodySize; color: Theme.text
        }
        Glyph {
            visible: row.checked; symbol: "checkmark"; color: Theme.accent; font.pixelSize: Theme.iconSize
            anchors.right: parent.right; anchors.rightMargin: Theme.barMargin; anchors.verticalCenter: parent.verticalCenter
        }
        Rectangle {
            anchors.bottom: parent.bottom; x: Theme.barMargin; width: parent.width - 2 * Theme.barMargin
            height: Theme.separatorHeight; color: Theme.fade(Theme.secondary, Theme.separator)
            visible: row.last === false
        }
        MouseArea { id: area; anchors.fill: parent; hoverEnabled: true; onClicked: row.chosen() }
    }

    contentItem: ListView {
        id: list
        objectName: "filterList"
        clip: true
        topMargin: (Theme.filterPopoverChrome - Theme.filterRowHeight) / 2; bottomMargin: topMargin
        boundsBehavior: Flickable.StopAtBounds
        keyNavigationEnabled: true
        ScrollBar.vertical: OverlayScrollBar {}
        model: popover.rows.length + 1
        Keys.onReturnPressed: currentIndex === 0 ? popover.allChosen() : popover.rowChosen(currentIndex - 1)
        Keys.onSpacePressed: currentIndex === 0 ? popover.allChosen() : popover.rowChosen(currentIndex - 1)
        delegate: FilterRow {
            required property int index
            title: index === 0 ? popover.allTitle : popover.rows[index - 1].title
            checked: index === 0 ? popover.allChecked : popover.rows[index - 1].checked
            focused: list.activeFocus && list.currentIndex === index
            last: index === popover.rows.length
            onChosen: { list.currentIndex = index; index === 0 ? popover.allChosen() : popover.rowChosen(index - 1) }
        }
    }
}
