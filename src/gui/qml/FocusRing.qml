// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick

// The ring around a control that has the keyboard, drawn over its parent's bounds so
// that it shows on any background: a light inner line inside a blue outer one.
Rectangle {
    property Item control: parent
    anchors.fill: parent
    anchors.margins: -2
    visible: control && control.activeFocus
    color: "transparent"
    radius: 6
    border.width: 2
    border.color: "#3584e4"
    Rectangle {
        anchors.fill: parent
        anchors.margins: 2
        radius: 4
        color: "transparent"
        border.width: 1
        border.color: "white"
    }
}
