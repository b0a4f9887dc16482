// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick

// The action sheet: the screen dims and a dark sheet slides up from the bottom with
// one wide button per choice, the destructive one red, the cancel one set apart at the
// bottom. Only a button answers it.
Item {
    id: overlay
    required property var host

    readonly property bool open: host.showingActionSheet
    // The sheet slides only once it has been opened: its first layout is no slide and
    // must not cover the screens.
    property bool everOpened: false
    onOpenChanged: if (open) everOpened = true
    visible: open || (everOpened && slide.running)
    z: 900

    Rectangle {
        anchors.fill: parent
        color: "black"
        opacity: overlay.open ? 0.45 : 0.0
        Behavior on opacity { NumberAnimation { duration: 250 } }
        MouseArea { anchors.fill: parent }
    }

    Rectangle {
        id: sheet
        objectName: "actionSheet"
        width: parent.width
        height: column.height + 28
        y: overlay.open ? overlay.height - height : overlay.height
        Behavior on y {
            enabled: overlay.everOpened
            NumberAnimation { id: slide; duration: 250; easing.type: Easing.OutCubic }
        }
        gradient: Gradient {
            GradientStop { position: 0.0; color: "#5c5c5c" }
            GradientStop { position: 0.08; color: "#262626" }
            GradientStop { position: 1.0; color: "#121212" }
        }

        Column {
            id: column
            x: 20; y: 14
            width: parent.width - 40
            spacing: 10

            Text {
                textFormat: Text.PlainText
                width: parent.width
                visible: text.length > 0
                text: overlay.host.actionSheetTitle
                color: "#d0d0d0"
                font.pixelSize: 14
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
            }
            Repeater {
                model: overlay.host.actionSheetButtons
                delegate: Rectangle {
                    id: button
                    required property int index
                    required property string modelData
                    readonly property bool destructive: index === overlay.host.actionSheetDestructiveIndex
                    readonly property bool cancel: index === overlay.host.actionSheetCancelIndex
                    objectName: "actionSheetButton" + index
                    activeFocusOnTab: overlay.open
                    Accessible.role: Accessible.Button
                    Accessible.name: modelData
                    Accessible.onPressAction: overlay.host.answerActionSheet(button.index)
                    Keys.onSpacePressed: overlay.host.answerActionSheet(button.index)
                    Keys.onReturnPressed: overlay.host.answerActionSheet(button.index)
                    FocusRing { anchors.topMargin: button.cancel ? 6 : -2 }
                    width: column.width
                    height: cancel ? 52 : 44
                    color: "transparent"
                    Rectangle {
                        anchors { fill: parent; topMargin: button.cancel ? 8 : 0 }
                        radius: 8
                        border.color: "#101010"
                        gradient: Gradient {
                            GradientStop { position: 0.0; color: button.destructive ? "#e8665f" : (button.cancel ? "#6a6a6a" : "#fdfdfd") }
                            GradientStop { position: 0.5; color: button.destructive ? "#c9241b" : (button.cancel ? "#3c3c3c" : "#e4e4e4") }
                            GradientStop { position: 1.0; color: button.destructive ? "#b01810" : (button.cancel ? "#2a2a2a" : "#d2d2d2") }
                        }
                        opacity: tap.pressed ? 0.7 : 1.0
                        Text {
                            textFormat: Text.PlainText
                            anchors.centerIn: parent
                            text: button.modelData
                            font.pixelSize: 19
                            font.bold: true
                            color: button.destructive || button.cancel ? "white" : "#1c1c1c"
                        }
                    }
                    MouseArea {
                        id: tap
                        anchors.fill: parent
                        onClicked: overlay.host.answerActionSheet(button.index)
                    }
                }
            }
        }
    }
}
