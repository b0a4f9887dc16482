// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick

// A bordered button of a navigation bar or toolbar: white bold text on a dark rounded
// plate, dimmed when disabled. A back button has a pointed left end.
Item {
    id: button
    property string text
    property bool back: false
    signal clicked()

    width: Math.max(label.implicitWidth + 20, 50)
    height: 30
    opacity: enabled ? 1.0 : 0.45
    activeFocusOnTab: visible && enabled
    Accessible.role: Accessible.Button
    Accessible.name: text
    Accessible.onPressAction: if (enabled) clicked()
    Keys.onSpacePressed: clicked()
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()

    Rectangle {
        anchors.fill: parent
        anchors.leftMargin: button.back ? 8 : 0
        radius: 5
        color: tap.pressed ? "#5a5a5a" : "#262626"
        border.color: "#707070"
    }
    Rectangle {
        visible: button.back
        width: 21; height: 21
        x: 1.5; y: (parent.height - height) / 2
        rotation: 45
        color: tap.pressed ? "#5a5a5a" : "#262626"
        border.color: "#707070"
    }
    Text {
        textFormat: Text.PlainText
        id: label
        anchors.centerIn: parent
        anchors.horizontalCenterOffset: button.back ? 4 : 0
        text: button.text
        color: "white"
        font.pixelSize: 13
        font.bold: true
    }
    FocusRing { }
    MouseArea {
        id: tap
        anchors.fill: parent
        onClicked: button.clicked()
    }
}
