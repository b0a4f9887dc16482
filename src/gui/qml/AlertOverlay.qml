// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick

// The alert on top of every screen: the rest of the window is dimmed and takes no
// touches; a rounded box holds the title, the message and the buttons side by side
// (one under the other when there are more than two).
Item {
    id: overlay
    required property var alerts
    // Whether it dims what is under it; off where the window dims already.
    property bool dims: true

    visible: alerts.showing
    z: 1000

    Rectangle {
        anchors.fill: parent
        color: overlay.dims ? "#80000000" : "transparent"
        MouseArea { anchors.fill: parent }
    }

    Rectangle {
        id: box
        objectName: "alertBox"
        Accessible.role: Accessible.AlertMessage
        Accessible.name: overlay.alerts.title
        Accessible.description: overlay.alerts.message
        width: 270
        height: content.height + 16
        anchors.centerIn: parent
        radius: 10
        color: "#f2f2f2"
        border.color: "#c8c8c8"

        Column {
            id: content
            x: 8; y: 12
            width: box.width - 16
            spacing: 8

            Text {
                textFormat: Text.PlainText
                objectName: "alertTitle"
                width: parent.width
                text: overlay.alerts.title
                font.pixelSize: 17
                font.bold: true
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
            }
            Text {
                textFormat: Text.PlainText
                objectName: "alertMessage"
                width: parent.width
                text: overlay.alerts.message
                font.pixelSize: 13
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
            }
            Grid {
                id: buttonRow
                width: parent.width
                columns: overlay.alerts.buttons.length === 2 ? 2 : 1
                spacing: 6
                Repeater {
                    model: overlay.alerts.buttons
                    delegate: Rectangle {
                        id: alertButton
                        required property int index
                        required property string modelData
                        objectName: "alertButton" + index
                        activeFocusOnTab: overlay.visible
                        Accessible.role: Accessible.Button
                        Accessible.name: modelData
                        Accessible.onPressAction: overlay.alerts.answer(alertButton.index)
                        Keys.onSpacePressed: overlay.alerts.answer(alertButton.index)
                        Keys.onReturnPressed: overlay.alerts.answer(alertButton.index)
                        FocusRing { }
                        width: (buttonRow.width - buttonRow.spacing * (buttonRow.columns - 1)) / buttonRow.columns
                        height: 40
                        radius: 6
                        color: tap.pressed ? "#d0d8e8" : "white"
                        border.color: "#c8c8c8"
                        Text {
                            textFormat: Text.PlainText
                            anchors.centerIn: parent
                            // A long answer shrinks to its button rather than running over.
                            width: parent.width - 10
                            horizontalAlignment: Text.AlignHCenter
                            fontSizeMode: Text.HorizontalFit
                            minimumPixelSize: 11
                            text: alertButton.modelData
                            font.pixelSize: 16
                            // The cancel button reads plain, the others bold.
                            font.bold: alertButton.index > 0
                            color: "#1a5fb4"
                        }
                        MouseArea {
                            id: tap
                            anchors.fill: parent
                            onClicked: overlay.alerts.answer(alertButton.index)
                        }
                    }
                }
            }
        }
    }
}
