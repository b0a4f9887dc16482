// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import QtQuick.Window

// The main window: the 320-point portrait layout, scaled uniformly to the window and
// centred on black, so it keeps its aspect at any window size.
Window {
    id: window
    required property var recordingsModel
    required property var alerts

    readonly property real layoutWidth: 320
    readonly property real layoutHeight: 480

    width: Math.min(layoutWidth * 2, Screen.desktopAvailableWidth > 0 ? Screen.desktopAvailableWidth : layoutWidth * 2)
    height: width * layoutHeight / layoutWidth
    minimumWidth: layoutWidth / 2
    minimumHeight: layoutHeight / 2
    visible: true
    color: "black"
    title: "Murmo"

    Item {
        id: layout
        width: window.layoutWidth
        height: window.layoutHeight
        anchors.centerIn: parent
        scale: Math.min(window.width / window.layoutWidth, window.height / window.layoutHeight)

        Rectangle {
            anchors.fill: parent
            color: "white"
        }

        NavigationBar {
            id: navigationBar
            anchors { left: parent.left; right: parent.right; top: parent.top }
            title: "Recordings"
        }

        ListView {
            id: list
            objectName: "recordingsList"
            anchors { left: parent.left; right: parent.right; top: navigationBar.bottom; bottom: parent.bottom }
            clip: true
            model: window.recordingsModel
            delegate: Item {
                required property string name
                required property string date
                required property string length
                width: ListView.view.width
                height: 54
                Text {
                    x: 10; y: 7
                    width: parent.width - 80
                    text: name
                    font.pixelSize: 17
                    font.bold: true
                    elide: Text.ElideRight
                }
                Text {
                    x: 10; y: 31
                    width: parent.width - 80
                    text: date
                    font.pixelSize: 13
                    color: "#707070"
                    elide: Text.ElideRight
                }
                Text {
                    anchors { right: parent.right; rightMargin: 10; verticalCenter: parent.verticalCenter }
                    text: length
                    font.pixelSize: 15
                    color: "#305090"
                }
                Rectangle {
                    anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
                    height: 1
                    color: "#d9d9d9"
                }
            }
            Text {
                anchors.centerIn: parent
                visible: list.count === 0
                text: "No Recordings"
                color: "#a0a0a0"
                font.pixelSize: 18
            }
        }

        AlertOverlay {
            anchors.fill: parent
            alerts: window.alerts
        }
    }
}
