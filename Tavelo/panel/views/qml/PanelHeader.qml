import QtQuick
import Tavelo.Ui
import Tavelo.Ui.Items
import QtQuick.Controls

// The header: the title row, and the toolbar row with its two leading slots,
// the tab strip, the backup indicator and the settings button.
Column {
    id: header
    height: Theme.headerHeight
    Item {
        width: parent.width; height: Theme.titleRowHeight
        Row {
            anchors.centerIn: parent; anchors.verticalCenterOffset: Theme.titleOffset
            spacing: Theme.spacing
            VectorIconItem {
                objectName: "appIcon"
                anchors.verticalCenter: parent.verticalCenter
                source: Theme.appIcon
                width: Theme.appIconSize; height: Theme.appIconSize
            }
            Text { anchors.verticalCenter: parent.verticalCenter; text: "Tavelo"; font.pixelSize: Theme.bodySize; font.weight: Font.DemiBold; color: Theme.text }
        }
    }
    Item {
        width: parent.width; height: Theme.toolbarRowHeight
        Row {
            id: leading
            x: Theme.margin; width: Theme.leadingWidth; spacing: Theme.wideSpacing
            anchors.verticalCenter: parent.verticalCenter
            IconButton {
                readonly property bool add: panel.firstSlot === "add"
                anchors.verticalCenter: parent.verticalCenter
                visible: add || panel.firstSlot === "refresh"
                size: add ? Theme.addIconSize : Theme.iconSize
                width: add ? Theme.slotSize : Theme.iconSize; height: width
                // Add: a blue plate, no growth; Refresh: grows.
                plate: add ? Theme.fade(Theme.accent, Theme.addPlate) : Theme.clear
                plateRadius: Theme.addPlateRadius
                hoverScale: add ? 1.0 : Theme.hoverScale
                symbol: add ? "plus.circle.fill" : "arrow.clockwise.circle.fill"
                tint: add && hovered ? Theme.accent : (hovered ? Theme.text : Theme.secondary)
                tip: add ? "Add Stream" : "Refresh"
                onClicked: add ? panel.addStream() : panel.refreshHistory()
            }
            Item { visible: !(panel.firstSlot === "add" || panel.firstSlot === "refresh"); width: Theme.slotSize; height: Theme.slotSize }
            IconButton {
                anchors.verticalCenter: parent.verticalCenter
                visible: panel.secondSlot === "edit"
                symbol: panel.isEditMode ? "checkmark.circle.fill" : "pencil.circle.fill"
                tint: panel.isEditMode ? Theme.accent : (hovered ? Theme.text : Theme.secondary)
                tip: panel.isEditMode ? "Done" : "Edit"
                hoverScale: Theme.hoverScale
                onClicked: panel.toggleEditMode()
            }
        }
        TabStrip { anchors.centerIn: parent }
        BusyIndicator {
            objectName: "backupBusy"
            visible: panel.backupBusy
            running: visible
            width: Theme.busySize; height: Theme.busySize
            anchors.right: parent.right; anchors.rightMargin: Theme.busyRightMargin
            anchors.verticalCenter: parent.verticalCenter
            Accessible.name: "Backing up"
        }
        IconButton {
            objectName: "settingsButton"
            anchors.right: parent.right; anchors.rightMargin: Theme.margin
            anchors.verticalCenter: parent.verticalCenter
            symbol: "chevron.down.circle.fill"
            tip: "Settings"
            hoverScale: Theme.hoverScale
            onClicked: function(x, y) {
                // Under the button, whether clicked or pressed from the keyboard.
                var p = mapToGlobal(0, height)
                panel.openSettingsMenu(p.x, p.y)
            }
        }
    }
}
