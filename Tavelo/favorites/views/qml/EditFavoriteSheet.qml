import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tavelo.Ui
import Tavelo.Ui.Items

// The station editor in the panel's editor slot, over `editor`: Cancel, the
// title and Save; the stream's fields; the advanced settings. Esc cancels,
// Return saves when Save is enabled, Tab walks the fields.
Item {
    id: sheet
    objectName: "editFavoriteSheet"
    readonly property bool active: visible && editor.open
    // A closed editor keeps its fields while its view moves out of sight.
    Binding { target: editor; property: "viewShown"; value: sheet.visible }
    // Typing goes into the name as soon as the sheet opens (a catalog station
    // has none: the keys then reach the sheet's shortcuts); on close the keys
    // go back to where they were (the list, a row).
    property Item focusBefore: null
    onActiveChanged: {
        if (active) {
            focusBefore = Window.activeFocusItem
            scroller.contentY = 0  // each opening starts at the top
            const first = editor.isCatalog ? sheet : nameField
            first.forceActiveFocus()
        } else if (focusBefore) {
            const back = focusBefore
            focusBefore = null
            // Not when the editor opened again meanwhile (Esc and "+" in one turn).
            Qt.callLater(function() { if (!sheet.active && back && back.visible) back.forceActiveFocus() })
        }
    }

    Shortcut {
        sequence: "Escape"
        enabled: sheet.active
        onActivated: editor.cancel()
    }
    Shortcut {
        sequences: ["Return", "Enter"]
        enabled: sheet.active && editor.canSave
        onActivated: editor.save()
    }

    component SectionHeader: Text {
        font.pixelSize: Theme.captionSize; font.weight: Font.DemiBold; font.capitalization: Font.AllUppercase
        color: Theme.secondary
    }
    // A text field in the panel's colours, whichever palette its delegate was made under.
    // Its own frame: the style's outline follows the palette a field was made
    // under, which left some fields without a visible edge in dark.
    component EditorField: TextField {
        id: field
        palette.base: Theme.fieldBackground
        palette.text: Theme.text
        color: Theme.text
        background: Rectangle {
            radius: Theme.fieldRadius
            color: Theme.fieldBackground
            border.color: field.activeFocus ? Theme.accent : Theme.fade(Theme.text, Theme.separator)
        }
    }
    component FieldLabel: Text { font.pixelSize: Theme.captionSize; color: Theme.secondary }
    // What is known of one stored stream: the person for one the user added,
    // format and bit rate, "→" when redirected, the triangle when it may not play.
    component DetailsLine: Row {
        id: line
        property var details: ({})
        readonly property color tone: Theme.fade(Theme.text, Theme.detailsOpacity)
        visible: details.detailText !== undefined
        width: parent.width
        spacing: Theme.detailsSpacing
        Glyph {
            id: person
            visible: line.details.userSource === true
            anchors.verticalCenter: parent.verticalCenter
            symbol: "person.fill"; color: line.tone; font.pixelSize: Theme.captionSize
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            width: Math.min(implicitWidth, line.width - (person.visible ? person.width + line.spacing : 0)
                            - (arrow.visible ? arrow.width + line.spacing : 0)
                            - (warning.visible ? warning.width + line.spacing : 0))
            wrapMode: Text.Wrap
            text: line.details.detailText || ""
            font.pixelSize: Theme.captionSize; font.weight: Font.Medium; color: line.tone
        }
        Text {
            id: arrow
            visible: line.details.redirected === true
            anchors.verticalCenter: parent.verticalCenter
            text: qsTr("→")
            font.pixelSize: Theme.captionSize; font.weight: Font.Medium; color: line.tone
        }
        Glyph {
            id: warning
            visible: line.details.warning === true
            anchors.verticalCenter: parent.verticalCenter
            symbol: "exclamationmark.triangle"; color: line.tone; font.pixelSize: Theme.captionSize
        }
    }
    // The small capsule below the URL rows: the plus and its words in the accent,
    // a faint fill and outline that deepen under the pointer.
    component AddStreamURLButton: Item {
        id: add
        signal clicked()
        readonly property bool hovered: addArea.containsMouse
        readonly property string words: qsTr("Add Stream URL")
        width: addRow.implicitWidth + 2 * Theme.addStreamPadX
        height: addRow.implicitHeight + 2 * Theme.addStreamPadY
        activeFocusOnTab: true
        Accessible.role: Accessible.Button
        Accessible.name: words
        Keys.onSpacePressed: add.clicked()
        Rectangle {
            anchors.fill: parent
            radius: height / 2
            color: Theme.fade(Theme.accent, add.hovered ? Theme.addStreamFillHover : Theme.addStreamFill)
            border.width: add.activeFocus ? Theme.focusRing + Theme.separatorHeight : Theme.separatorHeight
            border.color: add.activeFocus ? Theme.accent
                          : Theme.fade(Theme.accent, add.hovered ? Theme.addStreamOutlineHover : Theme.addStreamOutline)
            Behavior on color { ColorAnimation { duration: Theme.hoverAnimation; easing.type: Easing.OutQuad } }
            Behavior on border.color { ColorAnimation { duration: Theme.hoverAnimation; easing.type: Easing.OutQuad } }
        }
        Row {
            id: addRow
            anchors.centerIn: parent
            spacing: Theme.addStreamSpacing
            Glyph {
                anchors.verticalCenter: parent.verticalCenter
                symbol: "plus.circle.fill"; color: Theme.accent
                font.pixelSize: Theme.addStreamGlyphSize; font.weight: Font.DemiBold
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: add.words
                font.pixelSize: Theme.captionSize; font.weight: Font.DemiBold; color: Theme.accent
            }
        }
        MouseArea {
            id: addArea
            anchors.fill: parent
            hoverEnabled: true
            onClicked: add.clicked()
        }
    }
    component SliderGroup: Column {
        id: group
        property alias label: label.text
        property alias valueText: valueLabel.text
        property alias from: slider.from
        property alias to: slider.to
        property alias stepSize: slider.stepSize
        property real value
        signal moved(real value)
        width: parent.width
        spacing: Theme.sectionHeaderSpacing
        Item {
            width: parent.width; height: label.height
            Text { id: label; font.pixelSize: Theme.calloutSize; color: Theme.text }
            Text {
                id: valueLabel; anchors.right: parent.right
                font.pixelSize: Theme.calloutSize; color: Theme.secondary
            }
        }
        PanelSlider {
            id: slider
            objectName: "slider" + group.label.replace(/ /g, "")
            width: parent.width
            value: group.value
            snapMode: Slider.SnapAlways
            activeFocusOnTab: true
            // By the slider's name: a bare `value` here would be a sibling's id.
            onMoved: group.moved(slider.value)
        }
    }

    Item {
        id: header
        width: parent.width
        height: saveButton.implicitHeight + 2 * Theme.sheetHeaderInsetY
        Button {
            objectName: "editorCancel"
            x: Theme.margin; anchors.verticalCenter: parent.verticalCenter
            text: qsTr("Cancel")
            onClicked: editor.cancel()
        }
        Text {
            anchors.centerIn: parent
            text: editor.title
            font.pixelSize: Theme.headlineSize; font.weight: Font.DemiBold; color: Theme.text
        }
        ProminentButton {
            id: saveButton
            objectName: "editorSave"
            anchors.right: parent.right; anchors.rightMargin: Theme.margin; anchors.verticalCenter: parent.verticalCenter
            text: qsTr("Save")
            enabled: editor.canSave
            onClicked: editor.save()
        }
    }
    Rectangle {
        id: divider
        y: header.height; width: parent.width; height: Theme.separatorHeight
        color: Theme.fade(Theme.secondary, Theme.separator)
    }

    Flickable {
        id: scroller
        y: header.height + divider.height
        width: parent.width; height: parent.height - y
        clip: true
        contentHeight: form.height + 2 * Theme.sheetInsetY
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: OverlayScrollBar {}

        // A field Tab reaches scrolls into view (the sliders lie below the fold).
        readonly property Item focusedItem: sheet.Window.activeFocusItem
        onFocusedItemChanged: {
            let inside = focusedItem
            while (inside && inside !== form) inside = inside.parent
            if (!inside) return
            const top = focusedItem.mapToItem(form, 0, 0).y + form.y
            const bottom = top + focusedItem.height
            // Near the top the section's header shows too.
            if (top - Theme.sheetInsetY < contentY) contentY = top < height / 2 ? 0 : top - Theme.sheetInsetY
            else if (bottom + Theme.sheetInsetY > contentY + height)
                contentY = Math.min(contentHeight - height, bottom + Theme.sheetInsetY - height)
        }

        Column {
            id: form
            x: Theme.sheetInsetX; y: Theme.sheetInsetY
            width: scroller.width - 2 * Theme.sheetInsetX
            spacing: Theme.sectionSpacing

            Text {
                visible: editor.errorText !== ""
                width: parent.width; wrapMode: Text.Wrap
                text: editor.errorText
                font.pixelSize: Theme.captionSize; color: Theme.red
            }

            // A catalog station: its name and chosen stream, read-only.
            Column {
                objectName: "editorCatalogBlock"
                visible: editor.isCatalog
                width: parent.width
                spacing: Theme.streamSectionSpacing
                SectionHeader { text: qsTr("Stream") }
                Row {
                    width: parent.width
                    spacing: Theme.wideSpacing
                    Glyph {
                        id: seal
                        y: Theme.smallSpacing
                        symbol: "checkmark.seal.fill"; color: Theme.accent
                        font.pixelSize: Theme.headlineSize
                    }
                    Column {
                        width: parent.width - seal.width - parent.spacing
                        spacing: Theme.smallSpacing
                        Text {
                            width: parent.width
                            bottomPadding: Theme.smallSpacing
                            elide: Text.ElideRight
                            text: editor.catalogName
                            font.pixelSize: Theme.headlineSize; font.weight: Font.DemiBold; color: Theme.text
                        }
                        DetailsLine { details: editor.catalogDetails }
                        Text {
                            width: parent.width
                            wrapMode: Text.Wrap
                            text: qsTr("Station from catalog")
                            font.pixelSize: Theme.captionSize; font.weight: Font.Medium
                            color: Theme.fade(Theme.text, Theme.detailsOpacity)
                        }
                    }
                }
            }

            Column {
                width: parent.width
                spacing: Theme.sectionHeaderSpacing
                SectionHeader { text: editor.isCatalog ? qsTr("Your Streams") : qsTr("Stream Info") }
                Column {
                    width: parent.width
                    spacing: Theme.fieldStackSpacing
                    Column {
                        visible: !editor.isCatalog
                        width: parent.width; spacing: Theme.labelSpacing
                        FieldLabel { text: qsTr("Name") }
                        EditorField {
                            id: nameField
                            objectName: "editorName"
                            width: parent.width
                            text: editor.name
                            // The editor bounds the name: a longer paste shows what is kept.
                            onTextEdited: {
                                editor.name = text
                                if (text !== editor.name) text = Qt.binding(function() { return editor.name })
                            }
                            focus: true
                        }
                        Text {
                            objectName: "editorNameNotice"
                            visible: editor.nameNotice !== ""
                            width: parent.width; wrapMode: Text.Wrap
                            text: editor.nameNotice
                            font.pixelSize: Theme.captionSize; color: Theme.red
                        }
                    }
                    Column {
                        width: parent.width; spacing: Theme.sectionHeaderSpacing
                        // Rows are made only where they show: past a few rows
                        // the list scrolls within the form (a station may hold thousands).
                        ListView {
                            id: rowList
                            objectName: "editorStreamRows"
                            width: parent.width
                            height: Math.min(contentHeight, Theme.streamRowsMaxHeight)
                            model: editor.streams
                            spacing: Theme.sectionHeaderSpacing
                            clip: true
                            interactive: contentHeight > height
                            boundsBehavior: Flickable.StopAtBounds
                            reuseItems: true
                            // Wholly out of the form's view it draws nothing: where
                            // the form's clip and the list's had nothing in common,
                            // the software renderer let a field's own clip stand
                            // alone, and a focused field drew over the header.
                            // Faded, not hidden: a hidden field would lose the focus.
                            // Read again as the form scrolls, resizes or grows.
                            readonly property bool inView: {
                                const top = mapToItem(form, 0, 0).y + form.y
                                const shown = scroller.contentY, bottom = shown + scroller.height
                                return form.height > 0 && top + height > shown + 1 && top < bottom - 1
                            }
                            opacity: inView ? 1 : 0
                            ScrollBar.vertical: OverlayScrollBar { id: rowScroller }
                            delegate: Column {
                                required property int index
                                required property string url
                                required property string label
                                required property bool removable
                                required property var details
                                property alias field: urlField
                                // Clear of the scroller while the list scrolls: it
                                // lay over the remove buttons' right part.
                                width: rowList.width - (rowList.interactive ? rowScroller.width : 0)
                                spacing: Theme.labelSpacing
                                FieldLabel { text: qsTr(label) }
                                Row {
                                    width: parent.width; spacing: Theme.itemSpacing
                                    EditorField {
                                        id: urlField
                                        objectName: "editorStreamURL" + index
                                        width: parent.width - (removable ? Theme.removeSize + Theme.itemSpacing : 0)
                                        text: url
                                        onTextEdited: editor.setStreamURL(index, text)
                                    }
                                    IconButton {
                                        visible: removable
                                        anchors.verticalCenter: parent.verticalCenter
                                        symbol: "minus.circle.fill"; tint: Theme.red
                                        size: Theme.removeSize
                                        tip: qsTr("Remove Stream URL")
                                        onClicked: editor.removeStreamURL(index)
                                    }
                                }
                                DetailsLine { details: parent.details }
                            }
                        }
                        AddStreamURLButton {
                            objectName: "editorAddStreamURL"
                            // The new row's field takes what is typed next.
                            onClicked: {
                                editor.addStreamURL()
                                rowList.positionViewAtEnd()
                                const row = rowList.itemAtIndex(rowList.count - 1)
                                if (row) row.field.forceActiveFocus(Qt.OtherFocusReason)
                            }
                        }
                    }
                    Text {
                        visible: editor.isCatalog
                        width: parent.width
                        wrapMode: Text.Wrap
                        text: qsTr("Add your own streams for this station")
                        font.pixelSize: Theme.captionSize; color: Theme.secondary
                    }
                    Column {
                        visible: !editor.isCatalog
                        width: parent.width; spacing: Theme.labelSpacing
                        FieldLabel { text: qsTr("Logo URL") }
                        EditorField {
                            objectName: "editorLogoURL"
                            width: parent.width
                            text: editor.faviconURL
                            onTextEdited: editor.faviconURL = text
                        }
                        Text {
                            objectName: "editorLogoNotice"
                            visible: editor.logoNotice !== ""
                            width: parent.width; wrapMode: Text.Wrap
                            text: editor.logoNotice
                            font.pixelSize: Theme.captionSize; color: Theme.red
                        }
                    }
                    // The logo the field's URL gives, whole within the square, or the placeholder.
                    Item {
                        objectName: "editorLogoPreview"
                        visible: !editor.isCatalog
                        anchors.horizontalCenter: parent.horizontalCenter
                        width: Theme.logoPreviewSize; height: Theme.logoPreviewSize
                        Rectangle {
                            objectName: "editorLogoPlaceholder"
                            anchors.fill: parent
                            visible: editor.logoSource === ""
                            radius: Theme.logoPreviewRadius
                            color: Theme.fade(Theme.secondary, Theme.artworkWell)
                            Glyph {
                                anchors.centerIn: parent
                                symbol: "photo"; color: Theme.tertiary
                                font.pixelSize: Theme.title2Size
                            }
                        }
                        RoundedImageItem {
                            objectName: "editorLogoImage"
                            anchors.fill: parent
                            visible: editor.logoSource !== ""
                            source: editor.logoSource
                            radius: Theme.logoPreviewRadius
                            fit: true
                        }
                    }
                }
            }

            Column {
                width: parent.width
                spacing: Theme.sectionHeaderSpacing
                SectionHeader { text: qsTr("Advanced") }
                Column {
                    width: parent.width
                    spacing: Theme.advancedSpacing
                    SliderGroup {
                        label: qsTr("Volume"); valueText: editor.volumeText
                        from: 0; to: 100; stepSize: 1
                        value: editor.volumePercent
                        onMoved: function(v) { editor.volumePercent = v }
                    }
                    PanelSwitch {
                        objectName: "editorExcludeFromHistory"
                        text: qsTr("Exclude from History")
                        checked: editor.excludeFromHistory
                        onToggled: editor.excludeFromHistory = checked
                    }
                    PanelSwitch {
                        objectName: "editorAutoShazam"
                        text: qsTr("Auto Shazam")
                        checked: editor.autoShazam
                        onToggled: editor.autoShazam = checked
                    }
                    SliderGroup {
                        label: qsTr("WiFi Buffer"); valueText: editor.bufferText
                        from: 0; to: 30; stepSize: 1
                        value: editor.bufferSeconds
                        onMoved: function(v) { editor.bufferSeconds = v }
                    }
                    SliderGroup {
                        label: qsTr("Connect at Start"); valueText: editor.attemptsText
                        from: 0; to: 20; stepSize: 1
                        value: editor.warmupAttempts
                        onMoved: function(v) { editor.warmupAttempts = v }
                    }
                    SliderGroup {
                        visible: editor.showsWarmupDetails
                        label: qsTr("Wait Each"); valueText: editor.delayText
                        from: 0.2; to: 10; stepSize: 0.1
                        value: editor.warmupDelay
                        onMoved: function(v) { editor.warmupDelay = v }
                    }
                    SliderGroup {
                        visible: editor.showsWarmupDetails
                        label: qsTr("Cooldown"); valueText: editor.cooldownText
                        from: 0; to: 30; stepSize: 1
                        value: editor.warmupCooldown
                        onMoved: function(v) { editor.warmupCooldown = v }
                    }
                }
            }
        }
    }
}
