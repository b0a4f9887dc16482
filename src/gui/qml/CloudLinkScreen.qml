// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import QtQuick.Controls

// The account-link screen: Dropbox's logo, what linking does, the button that opens
// Dropbox in the browser, the field for a pasted code with "Link", and a status line.
Rectangle {
    id: screen
    required property var view

    width: 320
    height: 480
    color: "#eef1f5"

    component WideButton: Item {
        id: button
        property string title
        signal clicked()
        width: 280
        height: 40
        opacity: enabled ? 1.0 : 0.45
        Rectangle {
            anchors.fill: parent
            radius: 8
            color: tap.pressed ? "#0a4fc4" : "#1f6fe5"
            border.color: "#0b4aa8"
        }
        Text {
            textFormat: Text.PlainText
            anchors.centerIn: parent
            text: button.title
            color: "white"
            font.pixelSize: 15
            font.bold: true
        }
        MouseArea {
            id: tap
            anchors.fill: parent
            onClicked: button.clicked()
        }
    }

    NavigationBar {
        id: bar
        objectName: "cloudLinkNavigationBar"
        x: 0; y: 0; width: parent.width
        title: "Link Dropbox"
        leftButtonText: "Cancel"
        onLeftClicked: screen.view.cancelClicked()
    }

    Image {
        objectName: "cloudLinkLogo"
        x: (parent.width - width) / 2; y: 62; width: 146; height: 40
        source: "qrc:/murmo/images/db_logo.png"
        fillMode: Image.PreserveAspectFit
        smooth: true
    }

    Text {
        textFormat: Text.PlainText
        objectName: "cloudLinkExplanation"
        x: 20; y: 114; width: 280
        wrapMode: Text.WordWrap
        horizontalAlignment: Text.AlignHCenter
        color: "#333333"
        font.pixelSize: 13
        text: "Murmo uploads your recordings to a folder in your Dropbox. Allow it on the Dropbox page in your browser."
    }

    WideButton {
        objectName: "cloudLinkOpenButton"
        x: 20; y: 168
        title: "Open Dropbox in the browser"
        enabled: screen.view.linkingAvailable
        onClicked: screen.view.openDropboxClicked()
    }

    Text {
        textFormat: Text.PlainText
        x: 20; y: 228; width: 280
        color: "#555555"
        font.pixelSize: 13
        text: "Or paste the code"
    }

    TextField {
        id: codeField
        objectName: "cloudLinkCodeField"
        x: 20; y: 248; width: 280; height: 36
        enabled: screen.view.linkingAvailable && !screen.view.busy
        placeholderText: "Code from the Dropbox page"
        font.pixelSize: 14
        inputMethodHints: Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText
        background: Rectangle {
            radius: 6
            color: "white"
            border.color: codeField.activeFocus ? "#1f6fe5" : "#b8bec8"
        }
        onAccepted: screen.view.linkClicked(text)
    }

    WideButton {
        objectName: "cloudLinkLinkButton"
        x: 20; y: 294
        title: "Link"
        enabled: screen.view.linkingAvailable && !screen.view.busy
        onClicked: screen.view.linkClicked(codeField.text)
    }

    Text {
        textFormat: Text.PlainText
        objectName: "cloudLinkShowCodeButton"
        x: 20; y: 344; width: 280; height: 24
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        color: enabled ? "#1f6fe5" : "#9aa3af"
        font.pixelSize: 13
        font.underline: true
        text: "Browser elsewhere? Get a code to paste"
        enabled: screen.view.linkingAvailable
        MouseArea {
            anchors.fill: parent
            enabled: parent.enabled
            onClicked: screen.view.showCodeClicked()
        }
    }

    Text {
        textFormat: Text.PlainText
        objectName: "cloudLinkStatusText"
        x: 20; y: 384; width: 280; height: 86
        wrapMode: Text.WrapAtWordBoundaryOrAnywhere
        horizontalAlignment: Text.AlignHCenter
        elide: Text.ElideRight
        color: "#222222"
        font.pixelSize: 13
        text: screen.view.statusText
    }
}
