// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import QtQuick.Window
import Murmo

// The deleted recordings: the navigation bar with the logo and Back, one row per deleted
// recording, and the black toolbar with Undelete and Clear All. Dragging a row to the
// left brings in its "Delete Forever!" button; a tap anywhere else puts it away.
// Everything it shows comes from the view; every tap goes back to it.
Rectangle {
    id: screen
    objectName: "deletedRecordingsScreen"
    required property var view

    width: 320
    height: 480
    color: "black"

    readonly property real toolbarHeight: 50
    // The window scales the whole layout; the painted rows draw at that scale to stay sharp.
    // Only the application's window has a layout scale (a bare window has none), so the
    // window is held untyped.
    readonly property var layoutWindow: Window.window
    readonly property real renderScale: layoutWindow && layoutWindow.layoutScale !== undefined
        ? layoutWindow.layoutScale : 1

    NavigationBar {
        id: navigationBar
        objectName: "deletedRecordingsNavigationBar"
        x: 0
        y: 0
        width: 320
        z: 2
        titleItem: Component {
            Image {
                objectName: "deletedRecordingsLogo"
                width: screen.view.titleImageSize.width
                height: screen.view.titleImageSize.height
                source: screen.view.titleImage
                smooth: true
            }
        }
        leftButtonText: "Back"
        leftButtonIsBack: true
        onLeftClicked: screen.view.backClicked()
    }

    // The plain table: white under its rows, also where it has none.
    Rectangle {
        x: list.x
        y: list.y
        width: list.width
        height: list.height
        color: "white"
    }

    ListView {
        id: list
        objectName: "deletedRecordingsList"
        x: 0
        y: 44
        width: 320
        // The table takes what the bars leave; with the layout's 480 points that is
        // 366 points and the 20 of the status bar this window does not have.
        height: screen.height - 44 - screen.toolbarHeight
        clip: true
        model: screen.view
        // The row showing its Delete Forever! button. Any change of the rows takes it
        // away, so that the button never lands on another recording.
        property int confirmingRow: -1

        // Restored rows slide out to the left, rows deleted for good to the right; the
        // rows below close the gap.
        remove: Transition {
            NumberAnimation {
                property: "x"
                to: screen.view.removalDirection * 320
                duration: 250
                easing.type: Easing.InCubic
            }
        }
        displaced: Transition {
            NumberAnimation { property: "y"; duration: 250; easing.type: Easing.OutCubic }
        }

        Connections {
            target: screen.view
            function onRowsReloaded() { list.confirmingRow = -1 }
            function onRowsRemoved() { list.confirmingRow = -1 }
            function onRowsInserted() { list.confirmingRow = -1 }
            function onModelReset() { list.confirmingRow = -1 }
        }

        delegate: Item {
            id: entry
            required property int index
            readonly property bool confirming: list.confirmingRow === index
            // How far the Delete Forever! button has come in from the right edge: it
            // follows the finger while the row is dragged, then settles.
            readonly property real fullReveal: deleteButton.width + 8
            property real reveal: confirming ? fullReveal : 0
            Behavior on reveal {
                enabled: !rowArea.swiping
                NumberAnimation { duration: 150; easing.type: Easing.OutCubic }
            }

            width: 320
            height: 44
            clip: true

            // The row's cell is made on the first configure, once the row item has its
            // reuse identifier: the index arrives before that.
            property bool made: false
            function configure() {
                if (made)
                    screen.view.configureRow(rowItem, index)
            }
            onIndexChanged: configure()
            onConfirmingChanged: screen.view.setShowingDeleteConfirmation(rowItem, confirming)
            Component.onCompleted: {
                made = true
                configure()
            }
            Component.onDestruction: screen.view.forgetRow(rowItem)

            RecordingRowItem {
                id: rowItem
                objectName: "deletedRecordingRow" + entry.index
                reuseIdentifier: screen.view.cellIdentifier
                row: entry.index
                renderScale: screen.renderScale
                width: 320
                height: 44
            }

            MouseArea {
                id: rowArea
                objectName: "deletedRowArea" + entry.index
                anchors.fill: parent
                property real startX: 0
                property real startY: 0
                property real startReveal: 0
                property bool swiping: false

                function settle() {
                    entry.reveal = Qt.binding(function() { return entry.confirming ? entry.fullReveal : 0 })
                }
                onPressed: mouse => {
                    startX = mouse.x
                    startY = mouse.y
                    startReveal = entry.reveal
                    swiping = false
                    preventStealing = false
                }
                onPositionChanged: mouse => {
                    const dx = mouse.x - startX
                    const dy = mouse.y - startY
                    if (!swiping) {
                        if (Math.abs(dx) < 10 || Math.abs(dx) <= Math.abs(dy) || !screen.view.canEditRow(entry.index))
                            return
                        // A sideways drag is this row's: the list must not take it for a
                        // scroll, and another row's button goes away.
                        swiping = true
                        preventStealing = true
                        if (list.confirmingRow !== entry.index)
                            list.confirmingRow = -1
                    }
                    entry.reveal = Math.max(0, Math.min(entry.fullReveal, startReveal - dx))
                }
                onReleased: {
                    if (swiping) {
                        const open = entry.reveal > entry.fullReveal / 2
                        swiping = false
                        list.confirmingRow = open ? entry.index : -1
                        settle()
                        return
                    }
                    // A tap while a button shows only puts the button away.
                    if (list.confirmingRow >= 0) {
                        list.confirmingRow = -1
                        return
                    }
                    screen.view.selectRow(entry.index)
                }
                onCanceled: {
                    swiping = false
                    settle()
                }
            }

            DeleteButton {
                id: deleteButton
                objectName: "deleteForeverButton" + entry.index
                labelObjectName: "deleteForeverLabel" + entry.index
                visible: entry.reveal > 0
                x: 320 - entry.reveal
                y: 7
                width: deleteButton.fittingWidth
                text: screen.view.deleteConfirmationButtonTitle(entry.index)
                active: entry.confirming
                onClicked: {
                    const doomed = entry.index
                    list.confirmingRow = -1
                    screen.view.commitDelete(doomed)
                }
            }
        }
    }

    // The black toolbar: flexible spaces around and between its three buttons. Delete
    // Forever and Undelete act on the selected recording.
    Rectangle {
        id: toolbar
        objectName: "deletedRecordingsToolbar"
        x: 0
        y: screen.height - screen.toolbarHeight
        width: 320
        height: screen.toolbarHeight
        gradient: Gradient {
            GradientStop { position: 0.0; color: "#3a3a3a" }
            GradientStop { position: 1.0; color: "#050505" }
        }
        readonly property real space: (width - undeleteButton.width - deleteForeverToolbarButton.width
                                       - clearAllButton.width) / 4

        BarButton {
            id: undeleteButton
            objectName: "undeleteButton"
            x: toolbar.space
            anchors.verticalCenter: parent.verticalCenter
            text: "Undelete"
            enabled: screen.view.undeleteEnabled
            onClicked: screen.view.undeleteClicked()
        }
        BarButton {
            id: deleteForeverToolbarButton
            objectName: "deleteForeverToolbarButton"
            x: 2 * toolbar.space + undeleteButton.width
            anchors.verticalCenter: parent.verticalCenter
            text: "Delete Forever"
            enabled: screen.view.undeleteEnabled
            onClicked: screen.view.deleteForeverClicked()
        }
        BarButton {
            id: clearAllButton
            objectName: "clearAllButton"
            x: 3 * toolbar.space + undeleteButton.width + deleteForeverToolbarButton.width
            anchors.verticalCenter: parent.verticalCenter
            text: "Clear All"
            onClicked: screen.view.clearAllClicked()
        }
    }
}
