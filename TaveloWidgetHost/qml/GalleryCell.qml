import QtQuick

// One widget in the gallery: the preview, then its name and description.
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
        width: cell.previewWidth
        height: cell.previewHeight
        MouseArea {
            anchors.fill: parent
            z: 1
            onClicked: cell.addRequested()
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
