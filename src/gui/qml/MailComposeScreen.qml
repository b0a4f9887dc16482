// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick

// The mail compose screen: Cancel, the subject as title and Send in the black bar; the
// To and Subject fields, the attached recording, the message text, and a status line
// while the message goes out.
Rectangle {
    id: screen
    required property var view

    width: 320
    height: 480
    color: "white"

    component FieldLabel: Text {
        textFormat: Text.PlainText
        color: "#8e8e93"
        font.pixelSize: 15
        verticalAlignment: Text.AlignVCenter
    }
    component Separator: Rectangle {
        x: 0; width: 320; height: 1
        color: "#c8c7cc"
    }
    component FieldInput: TextInput {
        clip: true
        color: enabled ? "black" : "#8e8e93"
        font.pixelSize: 15
        verticalAlignment: TextInput.AlignVCenter
        selectByMouse: true
    }

    NavigationBar {
        id: bar
        objectName: "mailNavigationBar"
        x: 0; y: 0; width: 320
        z: 2
        title: screen.view.title
        leftButtonText: "Cancel"
        leftButtonEnabled: screen.view.cancelEnabled
        rightButtonText: "Send"
        rightButtonEnabled: screen.view.sendEnabled
        onLeftClicked: screen.view.cancelClicked()
        onRightClicked: screen.view.sendClicked()
    }

    Item {
        objectName: "mailToRow"
        x: 0; y: 44; width: 320; height: 44
        FieldLabel {
            id: toLabel
            x: 10; width: 30; height: parent.height
            text: "To:"
        }
        FieldInput {
            objectName: "mailToField"
            anchors { left: toLabel.right; leftMargin: 4; right: parent.right; rightMargin: 10 }
            height: parent.height
            enabled: screen.view.toEnabled
            inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText
            text: screen.view.toText
            onTextEdited: screen.view.toText = text
            Component.onCompleted: forceActiveFocus()
        }
    }
    Separator { y: 88 }

    Item {
        objectName: "mailSubjectRow"
        x: 0; y: 89; width: 320; height: 44
        FieldLabel {
            id: subjectLabel
            x: 10; width: 60; height: parent.height
            text: "Subject:"
        }
        FieldInput {
            objectName: "mailSubjectField"
            anchors { left: subjectLabel.right; leftMargin: 4; right: parent.right; rightMargin: 10 }
            height: parent.height
            enabled: screen.view.subjectEnabled
            text: screen.view.subject
            onTextEdited: screen.view.subject = text
        }
    }
    Separator { y: 133 }

    Rectangle {
        objectName: "mailAttachmentRow"
        x: 0; y: 134; width: 320; height: 50
        visible: screen.view.hasAttachment
        color: "#f4f4f6"
        Image {
            id: attachmentIcon
            objectName: "mailAttachmentIcon"
            x: 10; y: 10; width: 36; height: 30
            source: "qrc:/murmo/images/Murmo_logo_sm.png"
            fillMode: Image.PreserveAspectFit
            smooth: true
        }
        Text {
            textFormat: Text.PlainText
            objectName: "mailAttachmentName"
            anchors { left: attachmentIcon.right; leftMargin: 10; right: parent.right; rightMargin: 10 }
            y: 7; height: 20
            text: screen.view.attachmentName
            font.pixelSize: 15
            font.bold: true
            color: "black"
            elide: Text.ElideMiddle
            verticalAlignment: Text.AlignVCenter
        }
        Text {
            textFormat: Text.PlainText
            objectName: "mailAttachmentSize"
            anchors { left: attachmentIcon.right; leftMargin: 10; right: parent.right; rightMargin: 10 }
            y: 27; height: 16
            text: screen.view.attachmentSize
            font.pixelSize: 12
            color: "#6d6d72"
            verticalAlignment: Text.AlignVCenter
        }
        Separator { y: 49 }
    }

    Flickable {
        id: bodyScroll
        objectName: "mailBodyScroll"
        x: 0
        y: screen.view.hasAttachment ? 184 : 134
        width: 320
        height: 480 - y - (status.visible ? status.height : 0)
        contentWidth: width
        contentHeight: Math.max(height, bodyField.contentHeight + 20)
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        flickableDirection: Flickable.VerticalFlick

        // Keeps the line with the cursor in view as the user types or moves through it.
        function ensureVisible(rectangle) {
            const top = rectangle.y + bodyField.y
            const bottom = top + rectangle.height
            if (top < contentY)
                contentY = top
            else if (bottom > contentY + height)
                contentY = bottom - height
        }

        TextEdit {
            id: bodyField
            objectName: "mailBodyField"
            x: 10; y: 10
            width: bodyScroll.width - 20
            enabled: screen.view.bodyEnabled
            color: enabled ? "black" : "#8e8e93"
            font.pixelSize: 15
            wrapMode: TextEdit.Wrap
            selectByMouse: true
            textFormat: TextEdit.PlainText
            text: screen.view.body
            onTextChanged: if (text !== screen.view.body) screen.view.body = text
            onCursorRectangleChanged: bodyScroll.ensureVisible(cursorRectangle)
        }
        MouseArea {
            // A tap below the text puts the cursor at its end.
            y: bodyField.y + bodyField.contentHeight
            width: parent.width
            height: Math.max(0, bodyScroll.contentHeight - y)
            enabled: bodyField.enabled
            onClicked: {
                bodyField.forceActiveFocus()
                bodyField.cursorPosition = bodyField.length
            }
        }
    }

    Rectangle {
        id: status
        objectName: "mailStatusBar"
        x: 0; y: 480 - height; width: 320; height: 28
        visible: screen.view.statusText.length > 0
        color: "#1c1c1e"
        Text {
            textFormat: Text.PlainText
            objectName: "mailStatusLabel"
            anchors.fill: parent
            anchors.margins: 4
            text: screen.view.statusText
            color: "white"
            font.pixelSize: 13
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
        }
    }
}
