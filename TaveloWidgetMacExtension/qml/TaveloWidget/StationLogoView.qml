import QtQuick
import TaveloWidget.Native

// The station's logo cut to a rounded square, or its initials on a tinted
// square when there is no picture.
Item {
    id: logo
    objectName: "stationLogo"
    property real size
    property real cornerRadius
    property var image       // a QImage; null shows the initials
    property string initials

    readonly property bool showsPicture: picture.hasImage

    width: size
    height: size

    RoundedImage {
        id: picture
        anchors.fill: parent
        radius: logo.cornerRadius
        image: logo.image
    }
    Rectangle {
        anchors.fill: parent
        visible: !picture.hasImage
        radius: logo.cornerRadius
        color: Qt.rgba(Theme.tint.r, Theme.tint.g, Theme.tint.b, Theme.initialsFillOpacity)

        Text {
            anchors.centerIn: parent
            text: logo.initials
            color: Theme.tint
            font.pixelSize: logo.size * Theme.initialsScale
            font.weight: Font.Black
        }
    }
}
