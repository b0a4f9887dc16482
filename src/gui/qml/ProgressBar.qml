// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick

// The progress bar strip of the recordings list: elapsed time, the seek slider and the
// remaining time, placed where the view's frames say. Touching the slider begins a
// slide and moves it to the touched point, dragging changes its value and lifting or
// losing the touch ends it.
Item {
    id: bar
    required property var view

    width: 320
    height: 46

    component TimeLabel: Text {
        textFormat: Text.PlainText
        color: "white"
        font.pixelSize: 13
        font.bold: true
        verticalAlignment: Text.AlignVCenter
    }

    Image {
        anchors.fill: parent
        source: "qrc:/murmo/images/murmo_progressbar_bg.png"
        smooth: true
    }

    TimeLabel {
        objectName: "countUpLabel"
        x: bar.view.countUpFrame.x
        y: bar.view.countUpFrame.y
        width: bar.view.countUpFrame.width
        height: bar.view.countUpFrame.height
        horizontalAlignment: Text.AlignRight
        text: bar.view.countUpText
    }

    Item {
        id: slider
        objectName: "timeSlider"
        Accessible.role: Accessible.Slider
        Accessible.name: "Position"
        x: bar.view.sliderFrame.x
        y: bar.view.sliderFrame.y
        width: bar.view.sliderFrame.width
        height: bar.view.sliderFrame.height

        readonly property real thumbSize: 22
        readonly property real range: bar.view.sliderMaximum - bar.view.sliderMinimum
        readonly property real fraction: range > 0
            ? Math.max(0, Math.min(1, (bar.view.sliderValue - bar.view.sliderMinimum) / range)) : 0
        readonly property real thumbX: fraction * (width - thumbSize)

        function valueAt(x) {
            const travel = width - thumbSize
            const f = travel > 0 ? Math.max(0, Math.min(1, (x - thumbSize / 2) / travel)) : 0
            return bar.view.sliderMinimum + f * range
        }

        Rectangle {
            id: track
            x: 2
            width: parent.width - 4
            height: 9
            anchors.verticalCenter: parent.verticalCenter
            radius: 4.5
            color: "#d8d8d8"
            border.color: "#303030"
        }
        Rectangle {
            x: 2
            width: Math.max(9, slider.thumbX + slider.thumbSize / 2 - 2)
            height: 9
            anchors.verticalCenter: parent.verticalCenter
            radius: 4.5
            border.color: "#1f3f6e"
            gradient: Gradient {
                GradientStop { position: 0.0; color: "#7fb2ec" }
                GradientStop { position: 1.0; color: "#2f6fc6" }
            }
        }
        Image {
            objectName: "timeSliderThumb"
            x: slider.thumbX
            width: slider.thumbSize
            height: slider.thumbSize
            anchors.verticalCenter: parent.verticalCenter
            source: "qrc:/murmo/images/murmo_slider_thumb.png"
            smooth: true
        }
        MouseArea {
            objectName: "timeSliderArea"
            anchors.fill: parent
            anchors.topMargin: -10
            anchors.bottomMargin: -10
            preventStealing: true
            // A press on the track seeks there at once, as a desktop slider does;
            // dragging goes on from that point.
            onPressed: mouse => {
                bar.view.sliderPressed()
                bar.view.sliderMoved(slider.valueAt(mouse.x))
            }
            onPositionChanged: mouse => {
                if (pressed)
                    bar.view.sliderMoved(slider.valueAt(mouse.x))
            }
            onReleased: bar.view.sliderReleased()
            onCanceled: bar.view.sliderReleased()
        }
    }

    TimeLabel {
        objectName: "countDownLabel"
        x: bar.view.countDownFrame.x
        y: bar.view.countDownFrame.y
        width: bar.view.countDownFrame.width
        height: bar.view.countDownFrame.height
        horizontalAlignment: Text.AlignLeft
        text: bar.view.countDownText
    }

    // Opens the settings screen.
    Image {
        objectName: "infoButton"
        activeFocusOnTab: true
        Accessible.role: Accessible.Button
        Accessible.name: "Settings"
        Accessible.onPressAction: bar.view.infoClicked()
        Keys.onSpacePressed: bar.view.infoClicked()
        Keys.onReturnPressed: bar.view.infoClicked()
        FocusRing { }
        x: bar.view.infoButtonFrame.x
        y: bar.view.infoButtonFrame.y
        width: 25
        height: 25
        source: "qrc:/murmo/images/murmo_info.png"
        smooth: true
        MouseArea {
            anchors.fill: parent
            onClicked: bar.view.infoClicked()
        }
    }
}
