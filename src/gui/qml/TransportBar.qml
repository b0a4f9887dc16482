// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick

// The transport under the progress bar: skip back, rewind and fast-forward while held,
// play/pause, and share. A hold ends however the touch ends: lifted, moved off the
// button or cancelled.
Item {
    id: transport
    required property var view

    width: 320
    height: 44

    component TransportButton: Item {
        id: button
        property string image
        property string name
        signal pressedDown()
        signal releasedUp()
        signal clicked()

        width: 44
        height: 44
        opacity: enabled ? 1.0 : 0.35
        activeFocusOnTab: enabled
        Accessible.role: Accessible.Button
        Accessible.name: name
        Accessible.onPressAction: if (enabled) clicked()
        Keys.onSpacePressed: clicked()
        Keys.onReturnPressed: clicked()

        Rectangle {
            anchors.centerIn: parent
            width: 36
            height: 36
            radius: 18
            color: "white"
            opacity: area.pressed ? 0.25 : 0.0
        }
        Image {
            anchors.fill: parent
            source: button.image
            smooth: true
        }
        FocusRing { }
        MouseArea {
            id: area
            anchors.fill: parent
            onPressed: button.pressedDown()
            onReleased: button.releasedUp()
            onCanceled: button.releasedUp()
            onExited: if (pressed) button.releasedUp()
            onClicked: button.clicked()
        }
    }

    Image {
        anchors.fill: parent
        source: "qrc:/murmo/images/murmo_transport_bg.png"
        smooth: true
    }

    TransportButton {
        objectName: "skipBackButton"
        name: "Back 30 Seconds"
        x: 10
        image: "qrc:/murmo/images/murmo_control_skipback.png"
        enabled: transport.view.skipBackEnabled
        onClicked: transport.view.skipBackClicked()
    }
    TransportButton {
        objectName: "rewindButton"
        name: "Rewind"
        x: 74
        image: "qrc:/murmo/images/murmo_control_rewind.png"
        enabled: transport.view.backEnabled
        onPressedDown: transport.view.backPressed()
        onReleasedUp: transport.view.backReleased()
    }
    TransportButton {
        objectName: "playPauseButton"
        name: transport.view.playing ? "Pause" : "Play"
        x: 138
        image: transport.view.playPauseImage
        enabled: transport.view.playPauseEnabled
        onClicked: transport.view.playPauseClicked()
    }
    TransportButton {
        objectName: "fastForwardButton"
        name: "Fast Forward"
        x: 202
        image: "qrc:/murmo/images/murmo_control_fastforward.png"
        enabled: transport.view.forwardEnabled
        onPressedDown: transport.view.forwardPressed()
        onReleasedUp: transport.view.forwardReleased()
    }
    // Share: e-mail or Dropbox.
    TransportButton {
        objectName: "shareButton"
        name: "Share"
        x: 266
        image: "qrc:/murmo/images/murmo_control_share.png"
        enabled: transport.view.uploadEnabled
        onClicked: transport.view.uploadClicked()
    }
}
