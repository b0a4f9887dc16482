// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick

// The sync screen: which computer is connected, the recording in transfer with its
// progress, the file-sharing help and the Disconnect button.
Rectangle {
    id: screen
    required property var view

    width: 320
    height: 480
    color: "black"

    component SyncLabel: Text {
        textFormat: Text.PlainText
        color: "white"
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        fontSizeMode: Text.HorizontalFit
        minimumPixelSize: 10
        elide: Text.ElideNone
    }

    component PlateButton: Item {
        id: plate
        property string title
        signal clicked()
        opacity: enabled ? 1.0 : 0.5
        // The plate is drawn at twice its size: laid out at that size and scaled down,
        // its 5-point caps (10 pixels of the image) stay 5 points wide.
        BorderImage {
            width: plate.width * 2
            height: plate.height * 2
            scale: 0.5
            transformOrigin: Item.TopLeft
            source: tap.pressed ? "qrc:/murmo/images/murmo_btn_black_hi.png" : "qrc:/murmo/images/murmo_btn_black.png"
            border { left: 10; right: 10; top: 10; bottom: 10 }
            smooth: true
        }
        Text {
            textFormat: Text.PlainText
            anchors.centerIn: parent
            text: plate.title
            color: "white"
            font.pixelSize: 12
            font.bold: true
        }
        MouseArea {
            id: tap
            anchors.fill: parent
            onClicked: plate.clicked()
        }
    }

    Image {
        objectName: "syncMakerLogo"
        x: 10; y: 12; width: 65; height: 16
        source: "qrc:/murmo/images/logo_korvath.png"
        fillMode: Image.PreserveAspectFit
        smooth: true
    }
    Image {
        objectName: "syncArtwork"
        x: 60; y: 30; width: 200; height: 200
        source: "qrc:/murmo/images/murmosync_icon.png"
        smooth: true
    }
    SyncLabel {
        objectName: "syncStatusLabel"
        x: 10; y: 230; width: 300; height: 30
        font.pixelSize: 22
        text: screen.view.statusText
    }
    SyncLabel {
        objectName: "syncComputerNameLabel"
        x: 10; y: 260; width: 300; height: 30
        font.pixelSize: 24
        font.bold: true
        text: screen.view.computerName
    }
    SyncLabel {
        objectName: "syncDownloadingLabel"
        x: 10; y: 300; width: 300; height: 30
        font.pixelSize: 22
        text: screen.view.downloadingText
        visible: screen.view.downloadingVisible
    }
    SyncLabel {
        objectName: "syncRecordingNameLabel"
        x: 10; y: 330; width: 300; height: 30
        font.pixelSize: 24
        font.bold: true
        text: screen.view.recordingName
        visible: screen.view.recordingNameVisible
    }
    Rectangle {
        objectName: "syncProgressView"
        x: 10; y: 375; width: 260; height: 20
        visible: screen.view.progressVisible
        radius: 10
        color: "#303030"
        border.color: "#8a8a8a"
        Rectangle {
            x: 2; y: 2
            height: parent.height - 4
            width: (parent.width - 4) * Math.max(0, Math.min(1, screen.view.progress))
            radius: 8
            gradient: Gradient {
                GradientStop { position: 0.0; color: "#7fb2ec" }
                GradientStop { position: 1.0; color: "#4383d1" }
            }
        }
    }
    Text {
        textFormat: Text.PlainText
        objectName: "syncProgressLabel"
        x: 274; y: 363; width: 44; height: 30
        color: "white"
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        font.pixelSize: 16
        font.bold: true
        text: screen.view.progressText
        visible: screen.view.progressTextVisible
    }
    PlateButton {
        objectName: "syncFileSharingButton"
        x: 10; y: 420; width: 160; height: 30
        title: screen.view.fileSharingTitle
        onClicked: screen.view.fileSharingClicked()
    }
    PlateButton {
        objectName: "syncDisconnectButton"
        x: 220; y: 420; width: 90; height: 30
        title: screen.view.disconnectTitle
        enabled: screen.view.disconnectEnabled
        onClicked: screen.view.disconnectClicked()
    }
}
