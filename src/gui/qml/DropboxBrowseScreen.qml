// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import Murmo

// One folder of the user's cloud storage: the black bar with the folder's name, Back
// (below the top of the stack) and the add button; the folder's entries, subfolders
// first; the loading overlay; the black toolbar with Cancel and Upload. Everything it
// shows comes from the view; every tap goes back to it.
Rectangle {
    id: screen
    required property var view

    width: 320
    height: 480
    color: "white"

    // A done-style bar button: the bordered plate in blue.
    component DoneButton: Item {
        id: done
        property string text
        signal clicked()
        width: Math.max(doneLabel.implicitWidth + 20, 50)
        height: 30
        opacity: enabled ? 1.0 : 0.45
        Rectangle {
            anchors.fill: parent
            radius: 5
            border.color: "#1d3b6e"
            gradient: Gradient {
                GradientStop { position: 0.0; color: doneTap.pressed ? "#3a66b0" : "#6f9ee6" }
                GradientStop { position: 1.0; color: doneTap.pressed ? "#1f4587" : "#2f64c4" }
            }
        }
        Text {
            textFormat: Text.PlainText
            id: doneLabel
            anchors.centerIn: parent
            text: done.text
            color: "white"
            font.pixelSize: 13
            font.bold: true
        }
        MouseArea {
            id: doneTap
            anchors.fill: parent
            onClicked: done.clicked()
        }
    }

    ListView {
        id: list
        objectName: "browserList"
        x: 0
        y: 44
        width: 320
        height: screen.height - 44 - 44
        clip: true
        model: screen.view
        interactive: screen.view.listInteractive

        // Above the first row, seen when the list is pulled down.
        Text {
            textFormat: Text.PlainText
            objectName: "browserPathLabel"
            x: 10
            y: -30
            width: 300
            height: 20
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            color: "#808080"
            font.pixelSize: 15
            fontSizeMode: Text.HorizontalFit
            minimumPixelSize: 6
            text: screen.view.pathText
        }

        delegate: Item {
            id: row
            required property int index
            required property string text
            required property string imageSource
            required property bool isFolder
            readonly property bool highlighted: isFolder && (rowTap.pressed || screen.view.selectedRow === index)

            objectName: "browserRow" + index
            width: 320
            height: 44

            Rectangle {
                anchors.fill: parent
                color: "white"
                visible: !row.highlighted
            }
            Image {
                anchors.fill: parent
                visible: row.highlighted
                source: "qrc:/murmo/images/murmo_cell_selected_bg.png"
                smooth: true
            }
            Image {
                objectName: "browserRowIcon"
                x: 4
                y: 4
                width: 36
                height: 36
                visible: row.imageSource.length > 0
                source: row.imageSource
                smooth: true
            }
            Text {
                textFormat: Text.PlainText
                objectName: "browserRowText"
                x: row.imageSource.length > 0 ? 48 : 10
                width: 320 - x - (row.isFolder ? 30 : 10)
                height: 44
                verticalAlignment: Text.AlignVCenter
                elide: Text.ElideRight
                font.pixelSize: 20
                font.bold: true
                color: row.isFolder ? (row.highlighted ? "white" : "black") : "#808080"
                text: row.text
            }
            // The disclosure chevron of a folder.
            Item {
                visible: row.isFolder
                x: 296
                y: 22
                Rectangle {
                    x: -7; y: -5
                    width: 9; height: 3; radius: 1.5
                    rotation: 45
                    color: row.highlighted ? "white" : "#8c8c8c"
                }
                Rectangle {
                    x: -7; y: 0.5
                    width: 9; height: 3; radius: 1.5
                    rotation: -45
                    color: row.highlighted ? "white" : "#8c8c8c"
                }
            }
            Rectangle {
                x: 0
                y: 43
                width: 320
                height: 1
                color: "#e0e0e0"
            }
            MouseArea {
                id: rowTap
                anchors.fill: parent
                enabled: screen.view.listInteractive && row.isFolder
                onClicked: screen.view.selectRow(row.index)
            }
        }
    }

    // The loading overlay: a rotating arc and "Loading..." over the list, which it keeps
    // from being touched.
    Item {
        id: overlay
        objectName: "browserLoadingOverlay"
        x: 0
        y: 44
        width: 320
        height: list.height
        visible: screen.view.loadingVisible

        Rectangle {
            anchors.fill: parent
            color: "white"
            opacity: 0.6
        }
        MouseArea {
            anchors.fill: parent
        }
        Rectangle {
            x: 100
            y: (parent.height - height) / 2
            width: 120
            height: 100
            radius: 10
            color: "#000000"
            opacity: 0.8
        }
        Canvas {
            id: spinner
            objectName: "browserSpinner"
            x: 142
            y: (parent.height - 100) / 2 + 16
            width: 36
            height: 36
            onPaint: {
                const ctx = getContext("2d")
                ctx.reset()
                ctx.lineWidth = 4
                ctx.lineCap = "round"
                ctx.strokeStyle = "white"
                ctx.beginPath()
                ctx.arc(width / 2, height / 2, width / 2 - 3, 0, Math.PI * 1.5)
                ctx.stroke()
            }
            RotationAnimator on rotation {
                from: 0
                to: 360
                duration: 900
                loops: Animation.Infinite
                running: overlay.visible
            }
        }
        Text {
            textFormat: Text.PlainText
            objectName: "browserLoadingLabel"
            x: 100
            y: (parent.height - 100) / 2 + 64
            width: 120
            horizontalAlignment: Text.AlignHCenter
            color: "white"
            font.pixelSize: 16
            font.bold: true
            text: "Loading..."
        }
    }

    NavigationBar {
        id: navigationBar
        objectName: "browserNavigationBar"
        x: 0
        y: 0
        width: 320
        z: 2
        title: screen.view.title
        leftButtonText: screen.view.backVisible ? "Back" : ""
        leftButtonIsBack: true
        onLeftClicked: screen.view.backClicked()

        // The add button: a plus sign on the bar's bordered plate.
        Item {
            id: addButton
            objectName: "browserAddButton"
            anchors { right: parent.right; rightMargin: 5; verticalCenter: parent.verticalCenter }
            width: 36
            height: 30
            enabled: screen.view.addEnabled
            opacity: enabled ? 1.0 : 0.45
            Rectangle {
                anchors.fill: parent
                radius: 5
                color: addTap.pressed ? "#5a5a5a" : "#262626"
                border.color: "#707070"
            }
            Rectangle { anchors.centerIn: parent; width: 14; height: 3; radius: 1; color: "white" }
            Rectangle { anchors.centerIn: parent; width: 3; height: 14; radius: 1; color: "white" }
            MouseArea {
                id: addTap
                anchors.fill: parent
                onClicked: screen.view.addClicked()
            }
        }
    }

    Rectangle {
        objectName: "browserToolbar"
        x: 0
        y: screen.height - 44
        width: 320
        height: 44
        gradient: Gradient {
            GradientStop { position: 0.0; color: "#3a3a3a" }
            GradientStop { position: 1.0; color: "#050505" }
        }
        BarButton {
            objectName: "browserCancelButton"
            anchors { left: parent.left; leftMargin: 5; verticalCenter: parent.verticalCenter }
            text: screen.view.cancelTitle
            onClicked: screen.view.cancelClicked()
        }
        DoneButton {
            objectName: "browserUploadButton"
            anchors { right: parent.right; rightMargin: 5; verticalCenter: parent.verticalCenter }
            text: screen.view.uploadTitle
            enabled: screen.view.uploadEnabled
            onClicked: screen.view.uploadClicked()
        }
    }
}
