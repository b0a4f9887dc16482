// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import Murmo

// The title of the screens that can show the upload queue: the product logo, with a
// cloud that pulses while recordings are being uploaded. A tap is reported as tapped();
// the carrying screen calls startUploadAnimationIfNeeded() each time it comes into view.
Item {
    id: root
    objectName: "uploadQueueTitle"
    Accessible.role: Accessible.Button
    Accessible.name: "Upload Queue"
    // What the cloud follows: the carrying screen's view of the upload queue.
    required property QtObject uploadStatus
    // For C++ wiring (setTapHandler) and tests.
    readonly property UploadQueueTitleItem title: titleItem
    signal tapped()

    function startUploadAnimationIfNeeded() {
        titleItem.startUploadAnimationIfNeeded()
    }

    width: 48
    height: 40

    UploadQueueTitleItem {
        id: titleItem
        uploadStatus: root.uploadStatus
        onTapped: root.tapped()
        // A new start replaces the running pulse.
        onPulseStarted: pulse.restart()
    }

    Image {
        objectName: "uploadQueueLogo"
        x: 0
        y: 0
        width: 48
        height: 40
        source: "qrc:/murmo/images/Murmo_logo_sm.png"
        smooth: true
    }

    Image {
        id: cloud
        objectName: "uploadQueueCloud"
        x: 14
        y: 16
        width: 20
        height: 12
        fillMode: Image.PreserveAspectFit
        source: "qrc:/murmo/images/cloud.png"
        smooth: true
        visible: titleItem.cloudVisible
    }

    SequentialAnimation {
        id: pulse
        objectName: "uploadQueuePulse"
        running: titleItem.pulsing
        loops: Animation.Infinite
        onRunningChanged: {
            if (!running)
                cloud.opacity = 1.0
        }
        NumberAnimation { target: cloud; property: "opacity"; from: 0.3; to: 1.0; duration: 1000 }
        NumberAnimation { target: cloud; property: "opacity"; from: 1.0; to: 0.3; duration: 1000 }
    }

    MouseArea {
        anchors.fill: parent
        onClicked: titleItem.tap()
    }
}
