import QtQuick
import QtQuick.Controls
import Tavelo.Ui

// The country picker: a search field, then the any-country and my-region rows,
// continents to open, countries to choose (the rows come from `picker`, a
// CountryPickerModel). Arrows move between rows, Return chooses, Left or the
// Back button leaves an open continent, Esc closes.
Popover {
    id: sheet
    property var picker
    padding: 0
    width: Theme.pickerWidth
    height: Theme.pickerHeight
    onAboutToShow: { picker.reset(); rows.currentIndex = -1 }
    onOpened: field.forceActiveFocus()

    // Focus to the first row that can be chosen at or after `from`, going `step`.
    function enterRows(from, step) {
        var i = sheet.picker.selectableFrom(from, step)
        if (i < 0) return false
        rows.currentIndex = i
        rows.forceActiveFocus()
        return true
    }

    contentItem: Column {
        Item {
            width: parent.width
            height: Theme.iconSize + 2 * Theme.pickerHeaderInsetY
            Row {
                x: Theme.barMargin; width: parent.width - 2 * Theme.barMargin
                anchors.verticalCenter: parent.verticalCenter
                spacing: Theme.itemSpacing
                IconButton {
                    id: back
                    objectName: "pickerBack"
                    visible: sheet.picker.showsBack
                    symbol: "chevron.left"; tip: "Back"; tint: Theme.text
                    anchors.verticalCenter: parent.verticalCenter
                    onClicked: { sheet.picker.back(); field.forceActiveFocus() }
                }
                Glyph {
                    visible: !sheet.picker.showsBack
                    symbol: "magnifyingglass"; font.pixelSize: Theme.iconSize; color: Theme.secondary
                    anchors.verticalCenter: parent.verticalCenter
                }
                TextField {
                    id: field
                    objectName: "pickerSearch"
                    width: parent.width - Theme.iconSize - Theme.itemSpacing
                           - (clear.visible ? Theme.iconSize + Theme.itemSpacing : 0)
                    anchors.verticalCenter: parent.verticalCenter
                    placeholderText: "Country"
                    background: Item {}
                    color: Theme.text; placeholderTextColor: Theme.secondary
                    font.pixelSize: Theme.bodySize
                    text: sheet.picker.query
                    onTextEdited: sheet.picker.query = text
                    Keys.onDownPressed: sheet.enterRows(0, 1)
                }
                IconButton {
                    id: clear
                    visible: sheet.picker.showsClear
                    symbol: "xmark.circle.fill"; tip: "Clear"
                    anchors.verticalCenter: parent.verticalCenter
                    onClicked: { sheet.picker.query = ""; field.forceActiveFocus() }
                }
            }
        }
        Rectangle { width: parent.width; height: Theme.separatorHeight; color: Theme.fade(Theme.secondary, Theme.separator) }
        ListView {
            id: rows
            objectName: "pickerRows"
            width: parent.width
            height: sheet.availableHeight - y
            clip: true
            leftMargin: Theme.barMargin - Theme.pickerRowInsetX; rightMargin: leftMargin
            topMargin: Theme.spacing; bottomMargin: Theme.spacing
            boundsBehavior: Flickable.StopAtBounds
            activeFocusOnTab: true
            model: sheet.picker
            currentIndex: -1
            ScrollBar.vertical: OverlayScrollBar {}
            onActiveFocusChanged: if (activeFocus && currentIndex < 0) sheet.enterRows(0, 1)
            Keys.onDownPressed: { var i = sheet.picker.selectableFrom(currentIndex + 1, 1); if (i >= 0) currentIndex = i }
            Keys.onUpPressed: {
                var i = sheet.picker.selectableFrom(currentIndex - 1, -1)
                if (i >= 0) currentIndex = i
                else field.forceActiveFocus()
            }
            Keys.onReturnPressed: sheet.choose(currentIndex, true)
            Keys.onEnterPressed: sheet.choose(currentIndex, true)
            Keys.onSpacePressed: sheet.choose(currentIndex, true)
            Keys.onLeftPressed: if (sheet.picker.showsBack) { sheet.picker.back(); sheet.enterRows(0, 1) }
            Keys.onRightPressed: if (currentItem && currentItem.kind === "continent") sheet.choose(currentIndex, true)
            delegate: Item {
                id: row
                required property int index
                required property string kind
                required property string flag
                required property string label
                required property bool marked
                required property string chevron
                required property bool selectable
                objectName: "pickerRow-" + label
                width: ListView.view.width - ListView.view.leftMargin - ListView.view.rightMargin
                height: kind === "header" ? Theme.sectionHeaderHeight
                      : kind === "noMatches" ? Theme.captionSize + 2 * Theme.pickerNoMatchesInset + Theme.spacing
                      : Theme.pickerRowHeight
                Accessible.role: selectable ? Accessible.Button : Accessible.StaticText
                Accessible.name: label
                Rectangle {
                    visible: row.selectable
                    anchors.fill: parent; radius: Theme.addPlateRadius
                    color: area.containsMouse ? Theme.fade(Theme.secondary, Theme.addPlate) : Theme.clear
                    border.width: rows.activeFocus && rows.currentIndex === row.index ? Theme.focusRing : 0
                    border.color: Theme.accent
                }
                Text {
                    visible: row.kind === "header"
                    anchors.bottom: parent.bottom; anchors.bottomMargin: Theme.labelSpacing
                    x: Theme.pickerRowInsetX
                    text: row.label
                    font.pixelSize: Theme.captionSize; font.weight: Font.DemiBold
                    color: Theme.fade(Theme.secondary, Theme.emptyGlyph)
                }
                Text {
                    visible: row.kind === "noMatches"
                    anchors.centerIn: parent
                    text: row.label
                    font.pixelSize: Theme.captionSize; color: Theme.secondary
                }
                Row {
                    visible: row.selectable
                    x: Theme.pickerRowInsetX; width: parent.width - 2 * Theme.pickerRowInsetX
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: Theme.itemSpacing
                    readonly property real trailing: Theme.pickerMarkWidth
                        + (row.chevron !== "none" ? Theme.pickerChevronWidth + Theme.itemSpacing : 0)
                    Text {
                        id: flagText
                        visible: row.flag !== ""
                        text: row.flag; font.pixelSize: Theme.bodySize
                        anchors.verticalCenter: parent.verticalCenter
                    }
                    Text {
                        id: name
                        width: Math.min(implicitWidth, parent.width - parent.trailing - Theme.spacing - Theme.itemSpacing
                                        - (flagText.visible ? flagText.width + Theme.itemSpacing : 0)
                                        - (pin.visible ? pin.width + Theme.itemSpacing : 0))
                        text: row.label; elide: Text.ElideRight
                        font.pixelSize: Theme.bodySize; color: Theme.text
                        anchors.verticalCenter: parent.verticalCenter
                    }
                    Glyph {
                        id: pin
                        visible: row.kind === "myRegion"
                        symbol: "mappin"; font.pixelSize: Theme.captionSize
                        color: Theme.fade(Theme.secondary, Theme.emptyGlyph)
                        anchors.verticalCenter: parent.verticalCenter
                    }
                }
                Row {
                    visible: row.selectable
                    anchors.right: parent.right; anchors.rightMargin: Theme.pickerRowInsetX
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: Theme.itemSpacing
                    Item {
                        width: Theme.pickerMarkWidth; height: Theme.pickerMarkWidth
                        Glyph {
                            anchors.centerIn: parent; visible: row.marked
                            symbol: "checkmark"; color: Theme.accent; font.pixelSize: Theme.pickerMarkWidth
                        }
                    }
                    Item {
                        visible: row.chevron !== "none"
                        width: Theme.pickerChevronWidth; height: Theme.pickerMarkWidth
                        Glyph {
                            anchors.centerIn: parent; visible: row.chevron === "shown"
                            symbol: "chevron.right"; font.pixelSize: Theme.captionSize
                            color: Theme.fade(Theme.secondary, Theme.emptyGlyph)
                        }
                    }
                }
                MouseArea {
                    id: area
                    anchors.fill: parent
                    enabled: row.selectable
                    hoverEnabled: true
                    onClicked: { rows.currentIndex = row.index; sheet.choose(row.index, false) }
                }
            }
        }
    }

    // A continent opened from the keyboard puts the focus on its first country.
    function choose(index, byKeyboard) {
        if (index < 0) return
        if (picker.activate(index) && byKeyboard) enterRows(0, 1)
    }
    Connections {
        target: sheet.picker
        function onChosen() { sheet.close() }
    }
}
