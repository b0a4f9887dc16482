// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import QtQuick.Window
import Murmo

// The recordings list: the navigation bar with Edit and Record, the search bar (fixed
// above the list), the recordings with a last row leading to the deleted ones, the
// progress bar strip and the transport bar. During a search the navigation bar slides
// away, the search bar takes its place and the results cover everything below it.
// Everything it shows comes from the view; every tap goes back to it.
Rectangle {
    id: screen
    required property var view

    width: 320
    height: 480
    color: "white"

    // The window scales the whole layout; the painted rows draw at that scale to stay sharp.
    // Only the application's window has a layout scale (a bare window has none), so the
    // window is held untyped.
    readonly property var layoutWindow: Window.window
    readonly property real renderScale: layoutWindow && layoutWindow.layoutScale !== undefined
        ? layoutWindow.layoutScale : 1

    NavigationBar {
        id: navigationBar
        objectName: "recordingsNavigationBar"
        x: 0
        y: screen.view.searching ? -44 : 0
        width: 320
        z: 2
        Behavior on y { NumberAnimation { duration: 250; easing.type: Easing.InOutCubic } }
        // The logo with the upload queue's pulsing cloud; a tap shows the queue while
        // uploads run.
        titleItem: Component {
            UploadQueueTitle {
                id: queueTitle
                objectName: "navigationLogo"
                uploadStatus: screen.view.uploadStatus
                onTapped: screen.view.uploadQueueTitleTapped()
                Connections {
                    target: screen.view
                    function onTitleShouldStartUploadAnimation() { queueTitle.startUploadAnimationIfNeeded() }
                }
            }
        }
        leftButtonText: screen.view.editing ? "Done" : "Edit"
        leftButtonEnabled: screen.view.editing || screen.view.editEnabled
        rightButtonText: "Record"
        rightButtonEnabled: screen.view.recordEnabled
        onLeftClicked: screen.view.toggleEditing()
        onRightClicked: screen.view.recordClicked()
    }

    // Whether this screen is the one in front: the window gives the keyboard to the front
    // screen, and the search bar keeps it on this one when its field lets go.
    readonly property bool inFront: {
        for (let item = Window.activeFocusItem; item; item = item.parent)
            if (item === screen)
                return true
        return false
    }
    // Escape ends a search also once Return has taken the keyboard from the field, but
    // not while another screen covers the list.
    Shortcut {
        sequence: "Esc"
        enabled: screen.view.searching && screen.inFront
        onActivated: screen.view.cancelSearch()
    }

    SearchBar {
        id: searchBar
        objectName: "searchBar"
        view: screen.view
        x: 0
        y: screen.view.searching ? 0 : 44
        width: 320
        z: 4
        Behavior on y { NumberAnimation { duration: 250; easing.type: Easing.InOutCubic } }
    }

    SearchResults {
        objectName: "searchResults"
        view: screen.view
        x: 0
        y: searchBar.y + 44
        width: 320
        height: screen.height - y
        z: 3
    }

    ListView {
        id: list
        objectName: "recordingsList"
        activeFocusOnTab: true
        Accessible.role: Accessible.List
        Accessible.name: "Recordings"
        x: 0
        y: 88
        width: 320
        height: screen.height - 88 - 46 - 44
        clip: true
        model: screen.view
        // The row showing its Delete button, while in edit mode. Any change of the rows
        // takes it away, so that Delete never lands on another recording.
        property int confirmingRow: -1

        // A deleted row slides out to the right; the rows below close the gap.
        remove: Transition {
            NumberAnimation { property: "x"; to: 320; duration: 250; easing.type: Easing.InCubic }
        }
        displaced: Transition {
            NumberAnimation { property: "y"; duration: 250; easing.type: Easing.OutCubic }
        }
        move: Transition {
            NumberAnimation { property: "y"; duration: 250; easing.type: Easing.OutCubic }
        }
        // Scrolling to a row the controller chose, animated when it asks.
        NumberAnimation {
            id: scrollAnimation
            target: list
            property: "contentY"
            duration: 250
            easing.type: Easing.InOutCubic
        }
        function scrollTo(row, animated) {
            const from = contentY
            positionViewAtIndex(row, ListView.Center)
            if (!animated || from === contentY)
                return
            const to = contentY
            contentY = from
            scrollAnimation.from = from
            scrollAnimation.to = to
            scrollAnimation.restart()
        }

        header: Item {
            width: 320
            height: emptyLibraryLabel.visible ? 30 + emptyLibraryLabel.height + 16 : 30
            Text {
                textFormat: Text.PlainText
                objectName: "totalRecordingsLabel"
                width: 320
                height: 22
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                color: "#808080"
                font.pixelSize: 14
                text: screen.view.totalRecordingsText
            }
            // How a new user starts, while there is nothing to list.
            Text {
                id: emptyLibraryLabel
                textFormat: Text.PlainText
                objectName: "emptyLibraryLabel"
                x: 30
                y: 38
                width: 260
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                color: "#505050"
                font.pixelSize: 16
                text: screen.view.emptyLibraryText
                visible: text.length > 0
            }
        }

        delegate: Item {
            id: entry
            required property int index
            required property string kind
            required property string text
            readonly property bool isRecording: kind === "recording"
            readonly property bool editing: screen.view.editing
            readonly property bool confirming: editing && list.confirmingRow === index
            readonly property bool editable: editing && isRecording && screen.view.canEditRow(index)
            readonly property bool movable: editing && isRecording && screen.view.canMoveRow(index)
            property real dragOffset: 0

            width: 320
            height: 44
            z: dragOffset !== 0 ? 10 : 1
            Accessible.role: Accessible.ListItem
            Accessible.name: text

            function configure() {
                screen.view.configureRow(rowItem, index)
            }
            onIndexChanged: configure()
            onIsRecordingChanged: configure()
            onConfirmingChanged: screen.view.setShowingDeleteConfirmation(rowItem, confirming)
            Component.onCompleted: configure()
            Component.onDestruction: screen.view.forgetRow(rowItem)

            Item {
                id: content
                y: entry.dragOffset
                width: 320
                height: 44

                Rectangle {
                    anchors.fill: parent
                    color: "white"
                }
                Rectangle {
                    width: 320
                    height: 1
                    y: 43
                    color: "#e0e0e0"
                }

                MouseArea {
                    objectName: "rowTapArea" + entry.index
                    anchors.fill: parent
                    onClicked: {
                        if (entry.editing)
                            list.confirmingRow = -1
                        else
                            screen.view.selectRow(entry.index)
                    }
                }

                RecordingRowItem {
                    id: rowItem
                    objectName: "recordingRow" + entry.index
                    visible: entry.isRecording
                    // The detail button at the row's right end.
                    onAccessoryTapped: screen.view.accessoryTapped(entry.index)
                    row: entry.index
                    renderScale: screen.renderScale
                    x: entry.editing ? 32 : 0
                    width: 320 - x
                    height: 44
                    Behavior on x { NumberAnimation { duration: 200 } }
                }

                // The row leading to the deleted recordings: bold text indented one level.
                Item {
                    visible: !entry.isRecording
                    anchors.fill: parent
                    Text {
                        textFormat: Text.PlainText
                        objectName: entry.isRecording ? "" : "deletedRecordingsRow"
                        x: 10 + 26
                        width: 250
                        anchors.verticalCenter: parent.verticalCenter
                        text: entry.text
                        font.pixelSize: 18
                        font.bold: true
                        color: "black"
                        elide: Text.ElideRight
                    }
                    Text {
                        textFormat: Text.PlainText
                        x: 296
                        anchors.verticalCenter: parent.verticalCenter
                        anchors.verticalCenterOffset: -2
                        text: "\u203A"
                        font.pixelSize: 30
                        color: "#8c8c8c"
                    }
                }

                // Edit mode: the round minus that asks for the Delete button.
                Rectangle {
                    objectName: "deleteControl" + entry.index
                    visible: entry.editable
                    x: 5
                    y: 11
                    width: 22
                    height: 22
                    radius: 11
                    color: "#e0262b"
                    border.color: "white"
                    border.width: 2
                    rotation: entry.confirming ? 90 : 0
                    Behavior on rotation { NumberAnimation { duration: 150 } }
                    Rectangle {
                        anchors.centerIn: parent
                        width: 12
                        height: 3
                        color: "white"
                    }
                    MouseArea {
                        anchors.fill: parent
                        anchors.margins: -6
                        onClicked: list.confirmingRow = entry.confirming ? -1 : entry.index
                    }
                }

                DeleteButton {
                    objectName: "deleteButton" + entry.index
                    visible: entry.confirming
                    x: 248
                    y: 7
                    onClicked: {
                        const doomed = entry.index
                        list.confirmingRow = -1
                        screen.view.commitDelete(doomed)
                    }
                }

                // Edit mode: the handle that drags the row to a new place.
                Item {
                    objectName: "reorderHandle" + entry.index
                    visible: entry.movable && !entry.confirming
                    x: 288
                    width: 32
                    height: 44
                    Column {
                        anchors.centerIn: parent
                        spacing: 3
                        Repeater {
                            model: 3
                            Rectangle {
                                width: 18
                                height: 2
                                color: "#a0a0a0"
                            }
                        }
                    }
                    MouseArea {
                        id: drag
                        anchors.fill: parent
                        preventStealing: true
                        property real startY: 0
                        function contentY(mouse) {
                            return mapToItem(list.contentItem, mouse.x, mouse.y).y
                        }
                        onPressed: mouse => {
                            list.confirmingRow = -1
                            startY = contentY(mouse)
                        }
                        onPositionChanged: mouse => {
                            const lowest = -entry.index * 44
                            const highest = (list.count - 1 - entry.index) * 44
                            entry.dragOffset = Math.max(lowest, Math.min(highest, contentY(mouse) - startY))
                        }
                        onReleased: {
                            const target = entry.index + Math.round(entry.dragOffset / 44)
                            entry.dragOffset = 0
                            if (target !== entry.index)
                                screen.view.moveRow(entry.index, target)
                        }
                        onCanceled: entry.dragOffset = 0
                    }
                }
            }
        }

        Connections {
            target: screen.view
            function onPositionViewAtRow(row, animated) {
                list.scrollTo(row, animated)
            }
            function onPositionViewAtEnd(animated) {
                list.positionViewAtEnd()
            }
            function onEditingChanged() {
                list.confirmingRow = -1
            }
            function onRowsMoved() { list.confirmingRow = -1 }
            function onRowsRemoved() { list.confirmingRow = -1 }
            function onRowsInserted() { list.confirmingRow = -1 }
            function onModelReset() { list.confirmingRow = -1 }
        }
    }

    ProgressBar {
        objectName: "progressBar"
        view: screen.view
        x: 0
        y: screen.height - 44 - 46
    }

    TransportBar {
        objectName: "transportBar"
        view: screen.view
        x: 0
        y: screen.height - 44
    }
}
