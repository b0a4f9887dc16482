// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick

// The red button a row shows to confirm its removal ("Delete", "Delete Forever!").
// `clicked` fires when it is tapped while `active`.
Rectangle {
    id: button
    property alias text: label.text
    property alias labelObjectName: label.objectName
    property bool active: true
    signal clicked()

    width: 64
    height: 30
    radius: 5
    border.color: "#8a1014"
    gradient: Gradient {
        GradientStop { position: 0.0; color: "#ee5a5e" }
        GradientStop { position: 1.0; color: "#c4161c" }
    }
    // As wide as its text needs, for a caller that sizes the button by its label.
    readonly property real fittingWidth: label.implicitWidth + 20

    Text {
        id: label
        textFormat: Text.PlainText
        anchors.centerIn: parent
        text: "Delete"
        color: "white"
        font.pixelSize: 14
        font.bold: true
    }
    MouseArea {
        anchors.fill: parent
        enabled: button.active
        onClicked: button.clicked()
    }
}
