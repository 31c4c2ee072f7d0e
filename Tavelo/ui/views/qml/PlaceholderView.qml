import QtQuick
import QtQuick.Controls

// The tabs and the editor whose views are still to come: their symbol and title.
Item {
    Column {
        anchors.centerIn: parent
        spacing: Theme.wideSpacing
        Glyph {
            anchors.horizontalCenter: parent.horizontalCenter
            symbol: panel.content === "recent" ? "clock.arrow.circlepath" : panel.content === "editor" ? "square.and.pencil"
                    : panel.content === "history" ? "music.note" : "radio"
            font.pixelSize: Theme.emptyGlyphSize
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: panel.content === "editor" ? (panel.editingIsNew ? "New Station" : "Edit Station")
                  : panel.content === "recent" ? "No Recent Yet" : panel.content === "history" ? "Song History" : "Catalog"
            font.pixelSize: Theme.bodySize; color: Theme.secondary
        }
        Button { visible: panel.content === "editor"; text: "Close"; anchors.horizontalCenter: parent.horizontalCenter; onClicked: panel.closeEditor() }
    }
}
