import QtQuick
import QtQuick.Controls

// A tab or the editor whose view is still to come: its symbol and title. The
// view that shows it says which (`content`) and what Close does.
Item {
    id: placeholder
    property string content
    property bool editingIsNew
    signal closeRequested()
    Column {
        anchors.centerIn: parent
        spacing: Theme.wideSpacing
        Glyph {
            anchors.horizontalCenter: parent.horizontalCenter
            symbol: placeholder.content === "recent" ? "clock.arrow.circlepath"
                    : placeholder.content === "editor" ? "square.and.pencil"
                    : placeholder.content === "history" ? "music.note" : "radio"
            font.pixelSize: Theme.emptyGlyphSize
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: placeholder.content === "editor" ? (placeholder.editingIsNew ? "New Station" : "Edit Station")
                  : placeholder.content === "recent" ? "No Recent Yet"
                  : placeholder.content === "history" ? "Song History" : "Catalog"
            font.pixelSize: Theme.bodySize; color: Theme.secondary
        }
        Button {
            visible: placeholder.content === "editor"
            text: "Close"
            anchors.horizontalCenter: parent.horizontalCenter
            onClicked: placeholder.closeRequested()
        }
    }
}
