import QtQuick
import QtQuick.Controls
import QtQuick.Window
import Tavelo.Ui

// "Restore Tavelo Backup": what a restore replaces, Cancel (Esc) and Restore
// (Return); progress and disabled buttons while it runs, the error when it fails
// (Restore then off until another file is picked).
Window {
    id: win
    objectName: "restoreConfirmWindow"
    title: qsTr("Restore Tavelo Backup")
    width: Theme.restoreWindowWidth
    minimumWidth: width; maximumWidth: width
    // As tall as its content, also when the error line comes or goes. The limits
    // change before the size: the window manager holds a window to the limits it
    // last saw, so a resize past the old ones would be cut back.
    readonly property int fitHeight: content.implicitHeight + 2 * Theme.restorePadding
    function fit() {
        maximumHeight = Math.max(maximumHeight, fitHeight)
        minimumHeight = fitHeight
        maximumHeight = fitHeight
        height = fitHeight
    }
    onFitHeightChanged: fit()
    Component.onCompleted: fit()
    flags: Qt.Dialog
    color: Theme.background
    palette: Theme.dark, Theme.controls  // re-read when the scheme changes
    onClosing: restoreWindow.closed()

    Shortcut {
        sequence: "Escape"
        enabled: restoreWindow.buttonsEnabled
        onActivated: restoreWindow.cancel()
    }
    Shortcut {
        sequences: ["Return", "Enter"]
        enabled: restoreWindow.restoreEnabled
        onActivated: restoreWindow.restore()
    }

    Column {
        id: content
        x: Theme.restorePadding; y: Theme.restorePadding
        width: win.width - 2 * Theme.restorePadding
        spacing: Theme.fieldStackSpacing
        Row {
            width: parent.width
            spacing: Theme.rowSpacing
            Glyph {
                id: warning
                anchors.verticalCenter: parent.verticalCenter
                symbol: "exclamationmark.triangle.fill"
                font.pixelSize: Theme.restoreGlyphSize; color: Theme.orange
            }
            Column {
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - warning.width - parent.spacing
                spacing: Theme.restoreTextSpacing
                Text {
                    text: qsTr("Restore Backup?")
                    font.pixelSize: Theme.headlineSize; font.weight: Font.DemiBold; color: Theme.text
                }
                Text {
                    width: parent.width; wrapMode: Text.Wrap
                    text: qsTr("Your current settings will be replaced.")
                    font.pixelSize: Theme.calloutSize; color: Theme.secondary
                }
            }
        }
        Text {
            objectName: "restoreError"
            visible: restoreWindow.errorText !== ""
            width: parent.width; wrapMode: Text.Wrap
            text: restoreWindow.errorText
            font.pixelSize: Theme.bodySize; color: Theme.red
        }
        Item {
            width: parent.width; height: restoreButton.implicitHeight
            BusyIndicator {
                objectName: "restoreProgress"
                visible: restoreWindow.running; running: visible
                width: Theme.busySize; height: Theme.busySize
                padding: 0  // the style's inset would leave a dot at this size
                anchors.verticalCenter: parent.verticalCenter
            }
            Row {
                anchors.right: parent.right
                spacing: Theme.itemSpacing
                Button {
                    objectName: "restoreCancel"
                    text: qsTr("Cancel")
                    enabled: restoreWindow.buttonsEnabled
                    opacity: enabled ? 1 : Theme.disabledOpacity
                    onClicked: restoreWindow.cancel()
                }
                ProminentButton {
                    id: restoreButton
                    objectName: "restoreConfirm"
                    text: qsTr("Restore")
                    enabled: restoreWindow.restoreEnabled
                    isDefault: true  // Return restores
                    onClicked: restoreWindow.restore()
                }
            }
        }
    }
}
