// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import Murmo

// The settings screen: the product and version in a black navigation bar with Done, one
// grouped row per section with its centred title, and the product logo under them. A
// tap on the logo asks for a turn; the logo turns over around its vertical axis and
// shows what the view says from the half-way point on (the back with the credits, or
// the front again).
Rectangle {
    id: screen
    required property var view

    width: 320
    height: 480
    color: "#c5ccd4"

    readonly property real rowHeight: 44
    readonly property real sectionPitch: 54
    readonly property real firstRowY: 54

    NavigationBar {
        objectName: "settingsNavigationBar"
        x: 0
        y: 0
        width: 320
        z: 2
        titleItem: Component {
            Text {
                textFormat: Text.PlainText
                objectName: "settingsTitle"
                // Clear of Done on the right, and as far from the left edge.
                width: 176
                text: screen.view.title
                color: "white"
                font.pixelSize: 20
                font.bold: true
                fontSizeMode: Text.HorizontalFit
                minimumPixelSize: 13
                horizontalAlignment: Text.AlignHCenter
                elide: Text.ElideRight
            }
        }
        rightButtonText: "Done"
        onRightClicked: screen.view.doneClicked()
    }

    Repeater {
        model: screen.view.rowTitles
        delegate: Rectangle {
            id: row
            required property int index
            required property string modelData
            // Lit while the finger is on it (and while the view holds it selected); the
            // controller selects and deselects in one go on release, so the highlight
            // shows from the press and fades out after the release.
            readonly property bool highlighted: tap.pressed || screen.view.selectedSection === index

            objectName: "settingsRow" + index
            x: 10
            y: screen.firstRowY + index * screen.sectionPitch
            width: 300
            height: screen.rowHeight
            radius: 9
            border.color: "#a6abb3"
            color: "white"
            states: State {
                name: "highlighted"
                when: row.highlighted
                PropertyChanges { target: row; color: "#2f6fd8" }
                PropertyChanges { target: rowTitle; color: "white" }
            }
            // At once on the press, fading on the way out.
            transitions: Transition {
                from: "highlighted"
                to: ""
                ColorAnimation { duration: 250 }
            }

            Text {
                id: rowTitle
                textFormat: Text.PlainText
                objectName: "settingsRowTitle" + row.index
                anchors.fill: parent
                anchors.leftMargin: 10
                anchors.rightMargin: 10
                text: row.modelData
                color: "black"
                font.pixelSize: 17
                font.bold: true
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                elide: Text.ElideRight
            }
            MouseArea {
                id: tap
                anchors.fill: parent
                onClicked: screen.view.selectRow(row.index)
            }
        }
    }

    // The logo, centred under the table. What it shows is its own copy of the view's
    // logo: while a turn is under way, the view already holds the far side.
    Item {
        id: logo
        objectName: "settingsLogo"
        x: (screen.width - width) / 2
        y: 280
        width: 200
        height: 180

        property string shownImage: ""
        property var shownLabels: []
        property var turns: []
        property bool turning: turnAnimation.running
        property var next: null

        function showCurrent() {
            shownImage = screen.view.logoImage
            shownLabels = screen.view.logoLabels
        }
        function startNextTurn() {
            if (turns.length === 0) {
                if (!screen.view.logoFlipPending)
                    showCurrent()
                return
            }
            next = turns.shift()
            halfTurnOut.duration = next.milliseconds / 2
            halfTurnIn.duration = next.milliseconds / 2
            turnAnimation.start()
        }

        Component.onCompleted: showCurrent()
        Connections {
            target: screen.view
            function onLogoChanged() {
                if (!screen.view.logoFlipPending && !logo.turning && logo.turns.length === 0)
                    logo.showCurrent()
            }
            function onLogoFlipRequested(milliseconds, image, labels) {
                logo.turns.push({ milliseconds: milliseconds, image: image, labels: labels })
                if (!logo.turning)
                    logo.startNextTurn()
            }
        }

        transform: Rotation {
            id: logoTurn
            origin.x: logo.width / 2
            origin.y: logo.height / 2
            axis { x: 0; y: 1; z: 0 }
            angle: 0
        }

        SequentialAnimation {
            id: turnAnimation
            // From the right: the right edge comes forward and over to the left.
            NumberAnimation { id: halfTurnOut; target: logoTurn; property: "angle"; from: 0; to: -90; easing.type: Easing.InQuad }
            ScriptAction {
                script: {
                    logo.shownImage = logo.next.image
                    logo.shownLabels = logo.next.labels
                }
            }
            NumberAnimation { id: halfTurnIn; target: logoTurn; property: "angle"; from: 90; to: 0; easing.type: Easing.OutQuad }
            onFinished: logo.startNextTurn()
        }

        Image {
            objectName: "settingsLogoImage"
            x: 0
            y: 0
            width: 200
            height: 180
            source: logo.shownImage
            smooth: true
        }
        Repeater {
            model: logo.shownLabels
            delegate: Text {
                required property int index
                required property var modelData
                textFormat: Text.PlainText
                objectName: "creditsLabel" + index
                x: modelData.x
                y: modelData.y
                width: modelData.width
                height: modelData.height
                text: modelData.text
                color: "white"
                font.pixelSize: modelData.fontSize
                font.bold: modelData.bold
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }
        }
        MouseArea {
            objectName: "settingsLogoTapArea"
            anchors.fill: parent
            onClicked: screen.view.logoTapped()
        }
    }
}
