// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick

// The black navigation bar at the top of every screen, 44 points high.
Rectangle {
    id: bar
    property string title
    height: 44
    gradient: Gradient {
        GradientStop { position: 0.0; color: "#3a3a3a" }
        GradientStop { position: 1.0; color: "#050505" }
    }
    Text {
        anchors.centerIn: parent
        text: bar.title
        color: "white"
        font.pixelSize: 20
        font.bold: true
        elide: Text.ElideRight
        width: parent.width - 120
        horizontalAlignment: Text.AlignHCenter
    }
}
