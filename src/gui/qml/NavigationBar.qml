// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick

// The black navigation bar at the top of a screen, 44 points high: a title (or a title
// item of the screen's own), and up to one bordered button on each side. A screen that
// leads back shows its left button as a back button.
Rectangle {
    id: bar
    property string title
    property Component titleItem: null
    property string leftButtonText
    property bool leftButtonEnabled: true
    property bool leftButtonIsBack: false
    property string rightButtonText
    property bool rightButtonEnabled: true
    signal leftClicked()
    signal rightClicked()

    height: 44
    gradient: Gradient {
        GradientStop { position: 0.0; color: "#3a3a3a" }
        GradientStop { position: 1.0; color: "#050505" }
    }

    Text {
        textFormat: Text.PlainText
        anchors.centerIn: parent
        visible: bar.titleItem === null
        text: bar.title
        color: "white"
        font.pixelSize: 20
        font.bold: true
        elide: Text.ElideRight
        width: parent.width - 140
        horizontalAlignment: Text.AlignHCenter
    }
    Loader {
        anchors.centerIn: parent
        sourceComponent: bar.titleItem
    }

    BarButton {
        objectName: "navigationLeftButton"
        anchors { left: parent.left; leftMargin: 5; verticalCenter: parent.verticalCenter }
        visible: bar.leftButtonText.length > 0
        text: bar.leftButtonText
        enabled: bar.leftButtonEnabled
        back: bar.leftButtonIsBack
        onClicked: bar.leftClicked()
    }
    BarButton {
        objectName: "navigationRightButton"
        anchors { right: parent.right; rightMargin: 5; verticalCenter: parent.verticalCenter }
        visible: bar.rightButtonText.length > 0
        text: bar.rightButtonText
        enabled: bar.rightButtonEnabled
        onClicked: bar.rightClicked()
    }
}
