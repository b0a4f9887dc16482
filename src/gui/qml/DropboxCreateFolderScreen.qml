// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import Murmo

// The create-folder dialog: the black bar with Cancel, the title and Create, and the
// name field in its framed box, holding the keyboard focus. The view decides when
// Create is enabled and what Return does.
Rectangle {
    id: screen
    required property var view

    width: 320
    height: 480
    color: "#c5ccd4"

    NavigationBar {
        id: navigationBar
        objectName: "createFolderNavigationBar"
        x: 0
        y: 0
        width: 320
        // The title shrinks rather than run under the two buttons.
        titleItem: Component {
            Text {
                textFormat: Text.PlainText
                width: 170
                horizontalAlignment: Text.AlignHCenter
                text: screen.view.title
                color: "white"
                font.pixelSize: 20
                font.bold: true
                fontSizeMode: Text.HorizontalFit
                minimumPixelSize: 12
            }
        }
        title: screen.view.title
        leftButtonText: screen.view.cancelTitle
        onLeftClicked: screen.view.cancelClicked()

        // "Create" in the done style.
        Item {
            id: createButton
            objectName: "createFolderCreateButton"
            anchors { right: parent.right; rightMargin: 5; verticalCenter: parent.verticalCenter }
            width: Math.max(createLabel.implicitWidth + 20, 50)
            height: 30
            visible: screen.view.createTitle.length > 0
            enabled: screen.view.createEnabled
            opacity: enabled ? 1.0 : 0.45
            Rectangle {
                anchors.fill: parent
                radius: 5
                border.color: "#1d3b6e"
                gradient: Gradient {
                    GradientStop { position: 0.0; color: createTap.pressed ? "#3a66b0" : "#6f9ee6" }
                    GradientStop { position: 1.0; color: createTap.pressed ? "#1f4587" : "#2f64c4" }
                }
            }
            Text {
                textFormat: Text.PlainText
                id: createLabel
                anchors.centerIn: parent
                text: screen.view.createTitle
                color: "white"
                font.pixelSize: 13
                font.bold: true
            }
            MouseArea {
                id: createTap
                anchors.fill: parent
                onClicked: screen.view.createClicked()
            }
        }
    }

    Rectangle {
        objectName: "createFolderContainer"
        x: 10
        y: 64
        width: 300
        height: 44
        radius: 10
        color: "white"
        border.width: 1
        border.color: "#c8c8c8"

        TextInput {
            id: field
            objectName: "createFolderNameField"
            anchors { fill: parent; leftMargin: 10; rightMargin: 10 }
            verticalAlignment: TextInput.AlignVCenter
            clip: true
            font.pixelSize: 18
            color: "black"
            selectByMouse: true
            onTextChanged: screen.view.textEdited(text)
            Keys.onReturnPressed: screen.view.returnPressed()
            Keys.onEnterPressed: screen.view.returnPressed()
        }
    }

    Connections {
        target: screen.view
        function onFieldFocusedChanged() {
            if (screen.view.fieldFocused)
                field.forceActiveFocus()
        }
    }
    Component.onCompleted: {
        if (screen.view.fieldFocused)
            field.forceActiveFocus()
    }
}
