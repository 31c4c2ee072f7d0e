import QtQuick

// One widget in the gallery: the preview, then its name and description. The
// preview takes the keyboard (Tab); Enter or Space places it as a click does.
Column {
    id: cell
    property string title
    property string detail
    property real previewWidth
    property real previewHeight
    property alias preview: holder
    signal addRequested()

    spacing: HostTheme.captionSpacing
    readonly property SystemPalette systemPalette: SystemPalette { colorGroup: SystemPalette.Active }

    Item {
        id: holder
        objectName: "galleryPreview"
        width: cell.previewWidth
        height: cell.previewHeight
        activeFocusOnTab: true
        Accessible.role: Accessible.Button
        Accessible.name: cell.title
        Accessible.description: cell.detail
        Accessible.onPressAction: cell.addRequested()
        Keys.onPressed: (event) => {
            if (event.key !== Qt.Key_Return && event.key !== Qt.Key_Enter && event.key !== Qt.Key_Space) return
            if (!event.isAutoRepeat) cell.addRequested()
            event.accepted = true
        }
        MouseArea {
            anchors.fill: parent
            z: 1
            onClicked: cell.addRequested()
        }
        Rectangle {
            anchors.fill: parent
            anchors.margins: -HostTheme.focusRingGap
            z: 2
            visible: holder.activeFocus
            color: HostTheme.clear
            radius: HostTheme.focusRingRadius
            border.width: HostTheme.focusRingWidth
            border.color: cell.systemPalette.highlight
        }
    }
    Text {
        text: cell.title
        color: cell.systemPalette.windowText
        font.bold: true
        font.pixelSize: HostTheme.titleSize
    }
    Text {
        width: cell.previewWidth
        text: cell.detail
        wrapMode: Text.Wrap
        color: cell.systemPalette.windowText
        opacity: HostTheme.detailOpacity
        font.pixelSize: HostTheme.detailSize
    }
}
