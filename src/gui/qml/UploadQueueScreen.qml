// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import Murmo

// The upload queue: the cloud logo and "Hide" in a black navigation bar, and one row per
// queued upload with its name and "Waiting...", or its progress and the time left.
// Swiping a row to the left offers Delete where the view allows it.
Rectangle {
    id: screen
    required property var view

    width: 320
    height: 480
    color: "white"

    NavigationBar {
        id: navigationBar
        objectName: "uploadQueueNavigationBar"
        x: 0
        y: 0
        width: 320
        z: 2
        titleItem: Component {
            Image {
                objectName: "uploadQueueTitleImage"
                width: screen.view.titleImageSize.width
                height: screen.view.titleImageSize.height
                source: screen.view.titleImage
                fillMode: Image.PreserveAspectFit
                smooth: true
            }
        }
        rightButtonText: screen.view.rightButtonTitle
        onRightClicked: screen.view.doneTap()
    }

    ListView {
        id: list
        objectName: "uploadQueueList"
        x: 0
        y: 44
        width: 320
        height: screen.height - 44
        clip: true
        model: screen.view
        // The row showing its Delete button; any change of the rows takes it away, so
        // that Delete never lands on another upload.
        property int swipedRow: -1
        onSwipedRowChanged: screen.view.setSwiping(swipedRow >= 0)

        remove: Transition {
            NumberAnimation { property: "opacity"; to: 0; duration: 250 }
        }
        displaced: Transition {
            NumberAnimation { property: "y"; duration: 250; easing.type: Easing.OutCubic }
        }

        Connections {
            target: screen.view
            function onModelReset() { list.swipedRow = -1 }
            function onRowsRemoved() { list.swipedRow = -1 }
            function onRowsInserted() { list.swipedRow = -1 }
        }

        delegate: Item {
            id: entry
            required property int index
            required property string name
            required property string waitingText
            required property bool waitingVisible
            required property real progress
            required property bool progressVisible
            required property string timeRemaining
            readonly property bool swiped: list.swipedRow === index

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
                objectName: "uploadRowArea" + entry.index
                anchors.fill: parent
                property real startX: 0
                onPressed: mouse => startX = mouse.x
                onReleased: mouse => {
                    const travel = mouse.x - startX
                    if (travel < -30 && !entry.swiped && screen.view.canDeleteRow(entry.index))
                        list.swipedRow = entry.index
                    else if (entry.swiped || list.swipedRow >= 0)
                        list.swipedRow = -1
                }
            }

            Text {
                textFormat: Text.PlainText
                objectName: "uploadName" + entry.index
                x: 36
                y: 3
                width: 248
                height: 21
                text: entry.name
                font.pixelSize: 18
                font.bold: true
                color: "black"
                elide: Text.ElideRight
                verticalAlignment: Text.AlignVCenter
            }

            Text {
                textFormat: Text.PlainText
                objectName: "uploadWaiting" + entry.index
                x: 36
                y: 20
                width: 248
                height: 21
                visible: entry.waitingVisible
                text: entry.waitingText
                font.pixelSize: 14
                font.bold: true
                color: "#808080"
                verticalAlignment: Text.AlignVCenter
            }

            // The progress bar: a rounded track and its fill.
            Rectangle {
                objectName: "uploadProgress" + entry.index
                x: 36
                y: 26
                width: 230
                height: 9
                visible: entry.progressVisible
                radius: 4.5
                color: "#dcdcdc"
                border.color: "#9a9a9a"
                border.width: 1
                Rectangle {
                    objectName: "uploadProgressFill" + entry.index
                    x: 0
                    y: 0
                    height: parent.height
                    width: Math.max(0, Math.min(1, entry.progress)) * parent.width
                    visible: width >= 1
                    radius: parent.radius
                    gradient: Gradient {
                        GradientStop { position: 0.0; color: "#7fb2f0" }
                        GradientStop { position: 1.0; color: "#2a6fd0" }
                    }
                }
            }

            Text {
                textFormat: Text.PlainText
                objectName: "uploadTimeRemaining" + entry.index
                x: 268
                y: 18
                width: 50
                height: 21
                visible: !entry.swiped
                text: entry.timeRemaining
                font.pixelSize: 14
                font.bold: true
                color: "#808080"
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }

            DeleteButton {
                objectName: "uploadDeleteButton" + entry.index
                visible: entry.swiped
                x: 248
                y: 7
                onClicked: {
                    const doomed = entry.index
                    screen.view.commitDelete(doomed)
                    list.swipedRow = -1
                }
            }
        }
    }
}
