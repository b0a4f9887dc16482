// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Fusion
import Murmo

// The recordings list in a wide window, on the same screen view as the phone's: a header
// bar (Record, the search field, the menu), the list and the chosen recording's facts side
// by side, then the progress bar and the transport across the whole width. Text is in the
// desktop's font at its own size, colours come from the platform's palette and the glyphs
// are drawn as shapes, so nothing here scales with the window. Every tap and key goes back
// to the view, as the phone's controls do.
Pane {
    id: desktop
    required property var view
    required property var host
    // The Rename entry of a row's menu; the window gives the name field the keyboard.
    signal renameRequested(int row)

    padding: 0

    // The recording the detail pane and the context menu are about.
    readonly property int currentRow: view.currentRow
    readonly property var facts: currentRow >= 0 ? view.rowFacts(currentRow, view.revision) : ({})

    function takeFocus() {
        if (!searchField.activeFocus)
            list.forceActiveFocus()
    }
    function focusSearch() {
        searchField.forceActiveFocus()
        searchField.selectAll()
    }

    // A button of the header bar or the transport: a glyph or a text, its name for
    // assistive technology and a tooltip, Return and Space take it.
    component BarAction: ToolButton {
        id: action
        property string glyph
        property string tip
        Accessible.name: tip.length > 0 ? tip : text
        Accessible.role: Accessible.Button
        ToolTip.visible: hovered && tip.length > 0
        ToolTip.delay: 600
        ToolTip.text: tip
        focusPolicy: Qt.StrongFocus
        Keys.onReturnPressed: clicked()
        Keys.onEnterPressed: clicked()
        // The glyph and the label are the button's own children, laid over an empty
        // content item that only gives their size.
        contentItem: Item {
            implicitWidth: action.glyph.length > 0 ? 24 + (action.text.length > 0 ? action.labelWidth + 6 : 0) : action.labelWidth
            implicitHeight: 24
        }
        readonly property real labelWidth: label.implicitWidth
        GlyphItem {
            visible: action.glyph.length > 0
            glyph: action.glyph
            color: action.palette.buttonText
            x: action.leftPadding
            width: 24
            height: 24
            anchors.verticalCenter: parent.verticalCenter
            opacity: action.enabled ? 1 : 0.4
        }
        Text {
            id: label
            text: action.text
            font: action.font
            color: action.palette.buttonText
            opacity: action.enabled ? 1 : 0.4
            x: action.leftPadding + (action.glyph.length > 0 ? 30 : 0)
            anchors.verticalCenter: parent.verticalCenter
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        ToolBar {
            id: header
            objectName: "desktopHeader"
            Layout.fillWidth: true
            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 6
                anchors.rightMargin: 6
                spacing: 6
                BarAction {
                    objectName: "desktopRecordButton"
                    glyph: "record"
                    text: "Record"
                    tip: "Record (Ctrl+R)"
                    Accessible.name: "Record"
                    enabled: desktop.view.recordEnabled
                    onClicked: desktop.view.recordClicked()
                }
                Item { Layout.fillWidth: true }
                TextField {
                    id: searchField
                    objectName: "desktopSearchField"
                    Layout.preferredWidth: Math.min(360, desktop.width / 3)
                    placeholderText: "Search"
                    Accessible.name: "Search"
                    enabled: desktop.view.searchBarEnabled
                    text: desktop.view.searchText
                    selectByMouse: true
                    // The search begins with the first letter typed, not with the keyboard
                    // passing through (Tab), and an empty one ends when the keyboard leaves.
                    onTextEdited: {
                        if (!desktop.view.searching)
                            desktop.view.beginSearch()
                        desktop.view.searchTextEdited(text)
                    }
                    onActiveFocusChanged: {
                        if (!activeFocus && desktop.view.searching && text.length === 0 && !results.activeFocus)
                            desktop.view.cancelSearch()
                    }
                    Keys.onEscapePressed: {
                        desktop.view.cancelSearch()
                        list.forceActiveFocus()
                    }
                    // Down goes to the results.
                    Keys.onDownPressed: if (desktop.view.searching) results.forceActiveFocus()
                    Keys.onReturnPressed: if (desktop.view.searching && results.count > 0) results.forceActiveFocus()
                }
                BarAction {
                    id: menuButton
                    objectName: "desktopMenuButton"
                    glyph: "menu"
                    tip: "Menu"
                    onClicked: mainMenu.open()
                    Menu {
                        id: mainMenu
                        objectName: "desktopMenu"
                        y: menuButton.height
                        MenuItem {
                            objectName: "menuSettings"
                            text: "Settings"
                            onTriggered: desktop.view.infoClicked()
                        }
                        MenuItem {
                            objectName: "menuDeletedRecordings"
                            text: "Deleted Recordings"
                            enabled: desktop.view.canOpenDeletedRecordings(desktop.view.revision)
                            onTriggered: desktop.view.openDeletedRecordings()
                        }
                        MenuItem {
                            objectName: "menuOpenFolder"
                            text: "Open Recordings Folder"
                            onTriggered: desktop.view.showInFolder(-1)
                        }
                        MenuSeparator { }
                        MenuItem {
                            objectName: "menuAbout"
                            text: "About Murmo"
                            onTriggered: about.open()
                        }
                    }
                }
            }
        }

        SplitView {
            Layout.fillWidth: true
            Layout.fillHeight: true
            orientation: Qt.Horizontal

            // The list, or while searching the matches.
            Item {
                SplitView.preferredWidth: desktop.width * 0.45
                SplitView.minimumWidth: 240

                ListView {
                    id: list
                    objectName: "desktopRecordingsList"
                    anchors.fill: parent
                    visible: !desktop.view.searching
                    clip: true
                    focus: true
                    activeFocusOnTab: true
                    keyNavigationEnabled: false
                    model: desktop.view
                    currentIndex: desktop.currentRow
                    highlightFollowsCurrentItem: false
                    boundsBehavior: Flickable.StopAtBounds
                    Accessible.role: Accessible.List
                    Accessible.name: "Recordings"
                    ScrollBar.vertical: ScrollBar { }

                    header: Label {
                        objectName: "desktopTotalLabel"
                        width: ListView.view.width
                        padding: 6
                        horizontalAlignment: Text.AlignHCenter
                        color: desktop.palette.placeholderText
                        text: desktop.view.totalRecordingsText
                    }

                    // Up and Down choose the row above or below.
                    function step(by) {
                        const recordings = count - (count > 0 && desktop.view.rowFacts(count - 1).name === undefined ? 1 : 0)
                        if (recordings <= 0)
                            return
                        const from = desktop.currentRow < 0 ? (by > 0 ? -1 : recordings) : desktop.currentRow
                        const to = Math.max(0, Math.min(recordings - 1, from + by))
                        if (to !== desktop.currentRow)
                            desktop.view.selectRow(to)
                    }
                    Keys.onUpPressed: step(-1)
                    Keys.onDownPressed: step(1)
                    Keys.onReturnPressed: {
                        if (currentIndex >= 0)
                            desktop.view.playRow(currentIndex)
                    }
                    Keys.onMenuPressed: if (desktop.currentRow >= 0) rowMenu.openFor(desktop.currentRow, null, Qt.point(0, 0))

                    Connections {
                        target: desktop.view
                        function onPositionViewAtRow(row, animated) { list.positionViewAtIndex(row, ListView.Contain) }
                        function onPositionViewAtEnd(animated) { list.positionViewAtEnd() }
                        function onSelectionChanged() {
                            if (desktop.currentRow >= 0)
                                list.positionViewAtIndex(desktop.currentRow, ListView.Contain)
                        }
                    }

                    delegate: ItemDelegate {
                        id: row
                        required property int index
                        required property string kind
                        required property string name
                        required property string dateText
                        required property string lengthText
                        required property url fileUrl
                        readonly property bool isRecording: kind === "recording"
                        readonly property bool chosen: index === desktop.currentRow

                        objectName: "desktopRow" + index
                        width: ListView.view.width
                        focusPolicy: Qt.NoFocus
                        highlighted: chosen
                        Accessible.role: Accessible.ListItem
                        Accessible.name: isRecording ? name + ", " + dateText + ", " + lengthText : name
                        Accessible.selected: chosen
                        // A name too long for the row shows whole in a tooltip.
                        ToolTip.visible: hovered && nameLabel.truncated
                        ToolTip.delay: 600
                        ToolTip.text: name

                        // The row's texts are its own children over an empty content item.
                        contentItem: Item {
                            implicitHeight: rowContent.implicitHeight
                        }
                        RowLayout {
                            id: rowContent
                            anchors.fill: parent
                            anchors.leftMargin: row.leftPadding
                            anchors.rightMargin: row.rightPadding
                            anchors.topMargin: row.topPadding
                            anchors.bottomMargin: row.bottomPadding
                            spacing: 8
                            GlyphItem {
                                Layout.preferredWidth: 16
                                Layout.preferredHeight: 16
                                visible: row.isRecording
                                glyph: row.chosen ? (desktop.view.playing ? "pause" : "play") : ""
                                color: row.highlighted ? row.palette.highlightedText : row.palette.text
                            }
                            ColumnLayout {
                                Layout.fillWidth: true
                                spacing: 0
                                Label {
                                    id: nameLabel
                                    objectName: "desktopRowName" + row.index
                                    Layout.fillWidth: true
                                    text: row.name
                                    font.bold: true
                                    elide: Text.ElideRight
                                    color: row.highlighted ? row.palette.highlightedText : row.palette.text
                                }
                                Label {
                                    visible: row.isRecording
                                    Layout.fillWidth: true
                                    text: row.dateText
                                    elide: Text.ElideRight
                                    font.pointSize: desktop.font.pointSize > 0 ? desktop.font.pointSize * 0.9 : 9
                                    color: row.highlighted ? row.palette.highlightedText : row.palette.placeholderText
                                }
                            }
                            Label {
                                visible: row.isRecording
                                text: row.lengthText
                                color: row.highlighted ? row.palette.highlightedText : row.palette.text
                            }
                        }

                        onClicked: {
                            list.forceActiveFocus()
                            desktop.view.selectRow(index)
                        }
                        onDoubleClicked: if (isRecording) desktop.view.playRow(index)
                        TapHandler {
                            acceptedButtons: Qt.RightButton
                            enabled: row.isRecording
                            onTapped: function(eventPoint) {
                                list.forceActiveFocus()
                                rowMenu.openFor(row.index, row, eventPoint.position)
                            }
                        }

                        // Dragged out of the window, a recording row is its file.
                        Drag.dragType: Drag.Automatic
                        Drag.supportedActions: Qt.CopyAction
                        readonly property var dragMimeData: row.isRecording ? { "text/uri-list": String(row.fileUrl) } : ({})
                        Drag.mimeData: dragMimeData
                        Drag.active: rowDrag.active && row.isRecording
                        DragHandler {
                            id: rowDrag
                            target: null
                            enabled: row.isRecording
                        }
                    }
                }

                ListView {
                    id: results
                    objectName: "desktopSearchResults"
                    anchors.fill: parent
                    visible: desktop.view.searching
                    clip: true
                    model: desktop.view.searchResults
                    activeFocusOnTab: visible
                    Accessible.role: Accessible.List
                    Accessible.name: "Search Results"
                    keyNavigationEnabled: true
                    highlightMoveDuration: 0
                    ScrollBar.vertical: ScrollBar { }
                    Keys.onReturnPressed: if (currentIndex >= 0) desktop.view.selectSearchResult(currentIndex)
                    Keys.onEscapePressed: {
                        desktop.view.cancelSearch()
                        list.forceActiveFocus()
                    }
                    delegate: ItemDelegate {
                        id: result
                        required property int index
                        required property string name
                        required property string date
                        required property string length
                        objectName: "desktopSearchResult" + index
                        width: ListView.view.width
                        focusPolicy: Qt.NoFocus
                        highlighted: ListView.isCurrentItem && results.activeFocus
                        text: name.replace(/[\r\n]/g, " ")
                        Accessible.name: text + ", " + date + ", " + length
                        Accessible.role: Accessible.ListItem
                        onClicked: desktop.view.selectSearchResult(index)
                    }
                    Label {
                        anchors.centerIn: parent
                        visible: results.count === 0 && desktop.view.searchText.length > 0
                        text: "No Results"
                        color: desktop.palette.placeholderText
                    }
                }
            }

            // The chosen recording.
            Pane {
                objectName: "desktopDetailPane"
                SplitView.fillWidth: true
                SplitView.minimumWidth: 240
                padding: 16

                Label {
                    anchors.centerIn: parent
                    visible: desktop.currentRow < 0
                    text: "No Recording Selected"
                    color: desktop.palette.placeholderText
                }

                ColumnLayout {
                    visible: desktop.currentRow >= 0
                    anchors.left: parent.left
                    anchors.right: parent.right
                    spacing: 8
                    Label {
                        objectName: "desktopDetailName"
                        Layout.fillWidth: true
                        text: desktop.facts.name !== undefined ? desktop.facts.name : ""
                        font.bold: true
                        font.pointSize: desktop.font.pointSize > 0 ? desktop.font.pointSize * 1.5 : 15
                        elide: Text.ElideRight
                        Accessible.name: text
                    }
                    GridLayout {
                        columns: 2
                        columnSpacing: 12
                        rowSpacing: 4
                        Label { text: "Date"; color: desktop.palette.placeholderText }
                        Label { objectName: "desktopDetailDate"; text: desktop.facts.date !== undefined ? desktop.facts.date : "" }
                        Label { text: "Length"; color: desktop.palette.placeholderText }
                        Label { objectName: "desktopDetailLength"; text: desktop.facts.length !== undefined ? desktop.facts.length : "" }
                        Label { text: "Size"; color: desktop.palette.placeholderText }
                        Label { objectName: "desktopDetailSize"; text: desktop.facts.size !== undefined ? desktop.facts.size : "" }
                    }
                    Label {
                        text: "Notes"
                        color: desktop.palette.placeholderText
                    }
                    Label {
                        objectName: "desktopDetailNotes"
                        Layout.fillWidth: true
                        wrapMode: Text.Wrap
                        maximumLineCount: 12
                        elide: Text.ElideRight
                        text: desktop.facts.notes !== undefined && desktop.facts.notes.length > 0 ? desktop.facts.notes : "No notes"
                    }
                    RowLayout {
                        spacing: 8
                        Button {
                            objectName: "desktopDetailsButton"
                            text: "Rename and Notes\u2026"
                            Accessible.name: "Rename and Notes"
                            Keys.onReturnPressed: clicked()
                            onClicked: desktop.view.accessoryTapped(desktop.currentRow)
                        }
                        Button {
                            objectName: "desktopShareButton"
                            text: "Share\u2026"
                            Accessible.name: "Share"
                            enabled: desktop.view.uploadEnabled
                            Keys.onReturnPressed: clicked()
                            onClicked: desktop.view.shareRow(desktop.currentRow)
                        }
                        Button {
                            objectName: "desktopSaveCopyButton"
                            text: "Save a Copy\u2026"
                            Accessible.name: "Save a Copy"
                            enabled: desktop.view.uploadEnabled
                            Keys.onReturnPressed: clicked()
                            onClicked: desktop.view.saveCopyOfRow(desktop.currentRow)
                        }
                    }
                }
            }
        }

        // The progress bar: time played, the slider, time left.
        Pane {
            Layout.fillWidth: true
            padding: 6
            RowLayout {
                anchors.fill: parent
                spacing: 8
                Label {
                    objectName: "desktopCountUp"
                    text: desktop.view.countUpText
                    Accessible.name: "Time Played " + text
                }
                Slider {
                    id: slider
                    objectName: "desktopSlider"
                    Layout.fillWidth: true
                    from: desktop.view.sliderMinimum
                    to: Math.max(desktop.view.sliderMinimum, desktop.view.sliderMaximum)
                    value: desktop.view.sliderValue
                    enabled: desktop.currentRow >= 0
                    // The arrows seek through the window's own keys, 5 s at a time.
                    focusPolicy: Qt.NoFocus
                    Accessible.name: "Position"
                    onPressedChanged: pressed ? desktop.view.sliderPressed() : desktop.view.sliderReleased()
                    onMoved: desktop.view.sliderMoved(value)
                }
                Label {
                    objectName: "desktopCountDown"
                    text: desktop.view.countDownText
                    Accessible.name: "Time Left " + text
                }
            }
        }

        // The transport.
        ToolBar {
            Layout.fillWidth: true
            position: ToolBar.Footer
            RowLayout {
                anchors.centerIn: parent
                spacing: 12
                BarAction {
                    objectName: "desktopSkipBackButton"
                    glyph: "skipBack"
                    tip: "Back 30 Seconds"
                    enabled: desktop.view.skipBackEnabled
                    onClicked: desktop.view.skipBackClicked()
                }
                BarAction {
                    objectName: "desktopRewindButton"
                    glyph: "rewind"
                    tip: "Rewind"
                    enabled: desktop.view.backEnabled
                    onPressed: desktop.view.backPressed()
                    onReleased: desktop.view.backReleased()
                    onCanceled: desktop.view.backReleased()
                    Keys.onReturnPressed: desktop.view.seekBy(-desktop.view.keyboardSeekSeconds)
                }
                BarAction {
                    objectName: "desktopPlayPauseButton"
                    glyph: desktop.view.playing ? "pause" : "play"
                    tip: desktop.view.playing ? "Pause" : "Play"
                    enabled: desktop.view.playPauseEnabled
                    onClicked: desktop.view.playPauseClicked()
                }
                BarAction {
                    objectName: "desktopFastForwardButton"
                    glyph: "fastForward"
                    tip: "Fast Forward"
                    enabled: desktop.view.forwardEnabled
                    onPressed: desktop.view.forwardPressed()
                    onReleased: desktop.view.forwardReleased()
                    onCanceled: desktop.view.forwardReleased()
                    Keys.onReturnPressed: desktop.view.seekBy(desktop.view.keyboardSeekSeconds)
                }
                BarAction {
                    objectName: "desktopTransportShareButton"
                    glyph: "share"
                    tip: "Share"
                    enabled: desktop.view.uploadEnabled
                    onClicked: desktop.view.uploadClicked()
                }
            }
        }
    }

    // The menu of a recording row (a right click, or the Menu key on the chosen row).
    Menu {
        id: rowMenu
        objectName: "desktopRowMenu"
        property int row: -1
        // At the click, or for the keyboard near the top of the list.
        function openFor(row, item, at) {
            rowMenu.row = row
            if (item)
                popup(item, at.x, at.y)
            else
                popup(list, list.width / 3, 40)
        }
        MenuItem {
            objectName: "rowMenuPlay"
            text: rowMenu.row === desktop.currentRow && desktop.view.playing ? "Pause" : "Play"
            onTriggered: desktop.view.playRow(rowMenu.row)
        }
        MenuItem {
            objectName: "rowMenuRename"
            text: "Rename\u2026"
            onTriggered: desktop.renameRequested(rowMenu.row)
        }
        MenuItem {
            objectName: "rowMenuShare"
            text: "Share\u2026"
            onTriggered: desktop.view.shareRow(rowMenu.row)
        }
        MenuItem {
            objectName: "rowMenuSaveCopy"
            text: "Save a Copy\u2026"
            onTriggered: desktop.view.saveCopyOfRow(rowMenu.row)
        }
        MenuItem {
            objectName: "rowMenuShowInFolder"
            text: "Show in Folder"
            onTriggered: desktop.view.showInFolder(rowMenu.row)
        }
        MenuSeparator { }
        MenuItem {
            objectName: "rowMenuMoveToDeleted"
            text: "Move to Deleted"
            onTriggered: desktop.view.moveToDeleted(rowMenu.row)
        }
    }

    Dialog {
        id: about
        objectName: "aboutDialog"
        title: "About Murmo"
        modal: true
        anchors.centerIn: parent
        standardButtons: Dialog.Close
        Label {
            text: "Murmo " + Qt.application.version + "\nA voice recorder.\nGPL-3.0-or-later"
        }
    }

    // While searching, Escape ends the search wherever the keyboard is in this form.
    Shortcut {
        sequence: "Esc"
        enabled: desktop.visible && desktop.view.searching && !searchField.activeFocus && !results.activeFocus
        onActivated: {
            desktop.view.cancelSearch()
            list.forceActiveFocus()
        }
    }
}
