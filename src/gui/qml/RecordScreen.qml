// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import QtQuick.Window

// The record screen: the big record button with its labels and animation, the
// recording's facts, the name field, the level meter while recording, the quality
// choice of a new recording, Done and the maker's logo. Everything it shows comes from
// the view adapter; every press, edit and choice goes back to it.
Rectangle {
    id: screen
    required property var view

    readonly property string images: "qrc:/murmo/images/"

    width: 320
    height: 480
    color: "black"

    component ButtonLabel: Text {
        textFormat: Text.PlainText
        x: 2
        width: 190
        color: "white"
        font.bold: true
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        fontSizeMode: Text.HorizontalFit
        minimumPixelSize: 8
    }

    component FactLabel: Text {
        textFormat: Text.PlainText
        color: "white"
        font.bold: true
        verticalAlignment: Text.AlignVCenter
        fontSizeMode: Text.HorizontalFit
        minimumPixelSize: 8
    }

    component Caption: Text {
        textFormat: Text.PlainText
        x: 19
        width: 282
        height: 18
        color: "white"
        font.pixelSize: 14
        font.bold: true
        horizontalAlignment: Text.AlignLeft
        verticalAlignment: Text.AlignVCenter
    }

    // The whole content slides up while the name is typed, so the field stays above
    // an on-screen keyboard.
    Item {
        id: content
        objectName: "recordContent"
        width: 320
        height: 480
        y: -screen.view.contentOffset

        Image {
            objectName: "recordBackground"
            width: 320
            height: 480
            source: screen.images + "murmo_recordview_bg.png"
            smooth: true
        }

        Item {
            id: recordButton
            objectName: "recordButton"
            x: 63
            y: 16
            width: 194
            height: 194
            visible: screen.view.recordButtonVisible

            property int frame: 0

            Image {
                objectName: "recordButtonImage"
                anchors.fill: parent
                smooth: true
                visible: !(screen.view.animating && screen.view.animationFrames.length > 0)
                source: screen.images + (press.pressed && press.containsMouse ? "murmo_record_hi.png" : "murmo_record.png")
            }
            // Every frame of the animation stays loaded, one item each, and only the
            // current one shows: switching frames then costs no image decoding.
            Repeater {
                model: screen.view.animationFrames
                delegate: Image {
                    required property int index
                    required property string modelData
                    objectName: "recordAnimationFrame" + index
                    anchors.fill: parent
                    smooth: true
                    source: screen.images + modelData
                    visible: screen.view.animating && index === recordButton.frame
                }
            }

            Timer {
                objectName: "recordAnimationTimer"
                interval: screen.view.animationFrames.length > 0
                          ? screen.view.animationDuration * 1000 / screen.view.animationFrames.length : 1000
                repeat: true
                // Not while nobody can see it.
                running: screen.view.animating && screen.Window.visibility !== Window.Hidden
                         && screen.Window.visibility !== Window.Minimized
                onRunningChanged: if (running) recordButton.frame = 0
                onTriggered: recordButton.frame = (recordButton.frame + 1) % Math.max(1, screen.view.animationFrames.length)
            }

            ButtonLabel {
                objectName: "recordingStatusLabel"
                y: screen.view.statusTop
                height: 20
                font.pixelSize: 16
                text: screen.view.statusText
                visible: screen.view.statusVisible
            }
            ButtonLabel {
                objectName: "countUpLabel"
                y: screen.view.countUpTop
                height: 40
                font.pixelSize: 50
                text: screen.view.countUpText
                visible: screen.view.countUpVisible
            }
            ButtonLabel {
                objectName: "pressToRecordLabel"
                y: screen.view.pressToRecordTop
                height: 20
                font.pixelSize: 16
                text: screen.view.pressToRecordText
                visible: screen.view.pressToRecordVisible
            }
            ButtonLabel {
                objectName: "recordingActionLabel"
                y: screen.view.actionTop
                height: 16
                font.pixelSize: 12
                text: screen.view.actionText
                visible: screen.view.actionVisible
            }

            MouseArea {
                id: press
                objectName: "recordButtonArea"
                anchors.fill: parent
                enabled: screen.view.recordButtonEnabled
                Accessible.role: Accessible.Button
                Accessible.name: screen.view.actionText.length > 0 ? screen.view.actionText : "Record"
                Accessible.onPressAction: screen.view.recordClick()
                onPressed: screen.view.recordTouchDown()
                // Dragging off the button lets go of it, dragging back presses again.
                onContainsMouseChanged: {
                    if (!pressed)
                        return
                    if (containsMouse)
                        screen.view.recordTouchDown()
                    else
                        screen.view.recordTouchUp()
                }
                onReleased: screen.view.recordTouchUp()
                onCanceled: screen.view.recordTouchUp()
                onClicked: screen.view.recordClick()
            }
        }

        FactLabel {
            objectName: "dateLabel"
            x: 19
            y: 214
            width: 282
            height: 22
            font.pixelSize: 17
            horizontalAlignment: Text.AlignHCenter
            text: screen.view.dateText
            visible: screen.view.dateVisible
        }
        FactLabel {
            objectName: "fileSizeLabel"
            x: 19
            y: 238
            width: 136
            height: 22
            font.pixelSize: 18
            horizontalAlignment: Text.AlignLeft
            text: screen.view.fileSizeText
            visible: screen.view.fileSizeVisible
        }
        FactLabel {
            objectName: "qualityLabel"
            x: 165
            y: 238
            width: 136
            height: 22
            font.pixelSize: 18
            horizontalAlignment: Text.AlignRight
            text: screen.view.qualityText
            visible: screen.view.qualityVisible
        }

        Caption {
            objectName: "recordingNameLabel"
            y: 268
            text: screen.view.nameCaptionText
            visible: screen.view.nameCaptionVisible
        }

        Rectangle {
            id: nameBox
            objectName: "recordingNameField"
            x: 19
            y: 288
            width: 282
            height: 36
            radius: 8
            color: "white"
            border.color: "#7a7a7a"
            border.width: 1
            visible: screen.view.nameVisible
            // A hidden field takes no more keys.
            onVisibleChanged: if (!visible) nameField.focus = false

            TextInput {
                id: nameField
                objectName: "recordingNameInput"
                Accessible.role: Accessible.EditableText
                Accessible.name: "Name"
                anchors.left: parent.left
                anchors.leftMargin: 8
                anchors.right: clearButton.visible ? clearButton.left : parent.right
                anchors.rightMargin: 6
                anchors.verticalCenter: parent.verticalCenter
                height: 28
                clip: true
                color: "black"
                font.pixelSize: 22
                verticalAlignment: TextInput.AlignVCenter
                selectByMouse: true
                inputMethodHints: Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase | Qt.ImhPreferLatin
                EnterKey.type: Qt.EnterKeyDone
                validator: screen.view.nameValidator
                text: screen.view.nameText
                onTextChanged: screen.view.nameFieldEdited(text)
                // The screen slides up only for a keyboard that is really on the screen.
                onActiveFocusChanged: if (activeFocus) screen.view.nameEditingBegan(Qt.inputMethod.visible)
                onAccepted: screen.view.nameReturnPressed()

                Connections {
                    target: Qt.inputMethod
                    enabled: nameField.activeFocus
                    function onVisibleChanged() {
                        screen.view.onScreenKeyboardVisibleChanged(Qt.inputMethod.visible)
                    }
                }

                Connections {
                    target: screen.view
                    function onKeyboardDismissed() {
                        nameField.focus = false
                        Qt.inputMethod.hide()
                    }
                }
            }

            Text {
                textFormat: Text.PlainText
                objectName: "recordingNamePlaceholder"
                anchors.fill: nameField
                verticalAlignment: Text.AlignVCenter
                color: "#b3b3b3"
                font.pixelSize: 22
                elide: Text.ElideRight
                text: screen.view.namePlaceholder
                visible: nameField.text.length === 0
            }

            // Clears the field while it is being edited.
            Rectangle {
                id: clearButton
                objectName: "recordingNameClearButton"
                anchors.right: parent.right
                anchors.rightMargin: 7
                anchors.verticalCenter: parent.verticalCenter
                width: 19
                height: 19
                radius: 9.5
                color: "#b3b3b3"
                visible: nameField.activeFocus && nameField.text.length > 0
                Text {
                    textFormat: Text.PlainText
                    anchors.centerIn: parent
                    text: "\u00d7"
                    color: "white"
                    font.pixelSize: 16
                    font.bold: true
                }
                MouseArea {
                    anchors.fill: parent
                    anchors.margins: -6
                    onClicked: nameField.clear()
                }
            }
        }

        Image {
            objectName: "meterWell"
            x: 19
            y: 284
            width: 282
            height: 42
            source: screen.images + "murmo_meter_bg.png"
            smooth: true
            visible: screen.view.meterWellVisible
        }
        // The lit bar is revealed from the left, never stretched: a clipping window of
        // the meter's width over the full-width image.
        Item {
            objectName: "levelMeter"
            x: 19
            y: 284
            width: Math.max(0, Math.min(282, screen.view.meterWidth))
            height: 42
            clip: true
            visible: screen.view.levelMeterVisible
            Image {
                width: 282
                height: 42
                source: screen.images + "murmo_meter_hi.png"
                smooth: true
            }
        }

        Caption {
            objectName: "qualityControlLabel"
            y: 334
            text: screen.view.qualityCaptionText
            visible: screen.view.qualityCaptionVisible
        }

        Rectangle {
            objectName: "qualitySegmentedControl"
            x: 19
            y: 354
            width: 282
            height: 40
            radius: 6
            clip: true
            color: Qt.rgba(0.25, 0.25, 0.25, 1)
            border.color: Qt.rgba(0.12, 0.12, 0.12, 1)
            visible: screen.view.qualityControlVisible

            Row {
                anchors.fill: parent
                Repeater {
                    model: screen.view.segmentTitles
                    delegate: Item {
                        id: segment
                        required property int index
                        required property string modelData
                        objectName: "qualitySegment" + index
                        width: 282 / Math.max(1, screen.view.segmentTitles.length)
                        height: 40
                        readonly property bool selected: screen.view.selectedQuality === index

                        Rectangle {
                            anchors.fill: parent
                            anchors.margins: 1
                            radius: 5
                            gradient: Gradient {
                                GradientStop { position: 0.0; color: segment.selected ? Qt.rgba(0.12, 0.12, 0.12, 1) : Qt.rgba(0.38, 0.38, 0.38, 1) }
                                GradientStop { position: 1.0; color: segment.selected ? Qt.rgba(0.2, 0.2, 0.2, 1) : Qt.rgba(0.25, 0.25, 0.25, 1) }
                            }
                        }
                        Rectangle {
                            visible: segment.index > 0
                            width: 1
                            height: parent.height
                            color: Qt.rgba(0.12, 0.12, 0.12, 1)
                        }
                        Text {
                            textFormat: Text.PlainText
                            anchors.centerIn: parent
                            text: segment.modelData
                            color: "white"
                            font.pixelSize: 13
                            font.bold: true
                        }
                        MouseArea {
                            anchors.fill: parent
                            onClicked: screen.view.qualitySelected(segment.index)
                        }
                    }
                }
            }
        }

        // What the chosen quality means for the file.
        Text {
            textFormat: Text.PlainText
            objectName: "qualityDescriptionLabel"
            x: 19
            y: 398
            width: 282
            horizontalAlignment: Text.AlignHCenter
            color: "white"
            font.pixelSize: 13
            font.bold: true
            fontSizeMode: Text.HorizontalFit
            minimumPixelSize: 9
            text: screen.view.qualityDescriptionText
            visible: screen.view.qualityDescriptionVisible
        }

        Item {
            objectName: "doneButton"
            x: 19
            y: 428
            width: 120
            height: 40
            visible: screen.view.doneVisible
            Image {
                anchors.fill: parent
                source: screen.images + (doneArea.pressed ? "murmo_btn_done_hi.png" : "murmo_btn_done.png")
                smooth: true
            }
            Text {
                textFormat: Text.PlainText
                anchors.centerIn: parent
                text: screen.view.doneTitle
                color: "white"
                font.pixelSize: 16
                font.bold: true
            }
            MouseArea {
                id: doneArea
                anchors.fill: parent
                Accessible.role: Accessible.Button
                Accessible.name: "Done"
                Accessible.onPressAction: screen.view.doneClicked()
                onClicked: screen.view.doneClicked()
            }
        }

        Image {
            objectName: "logoImageView"
            x: 151
            y: 430
            width: 150
            height: 36
            source: screen.images + "logo_korvath.png"
            smooth: true
            visible: screen.view.logoVisible
        }
    }
}
