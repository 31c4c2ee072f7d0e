import QtQuick

// The widget's container: the translucent material with rounded corners.
// Views place their content inside, within the content margin.
Rectangle {
    id: background
    color: Theme.material
    radius: Theme.widgetCornerRadius
    // Runs the play intent with this value in the application.
    signal perform(string intentValue)
    default property alias content: inner.data

    Item {
        id: inner
        anchors.fill: parent
        anchors.margins: Theme.contentMargin
    }
}
