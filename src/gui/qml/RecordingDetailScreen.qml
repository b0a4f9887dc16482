// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import Murmo

// One recording: a grouped list with its name field and facts ("Recording Information")
// and its notes ("Notes"), under the navigation bar with Back, the upload queue title
// and the share button (Done while the notes are edited). Everything it shows comes
// from the view; every edit and tap goes back to it.
Rectangle {
    id: screen
    required property var view

    width: 320
    height: 480
    color: "#c5ccd4"

    // The list's layout in content points: a header above each group, the groups 10
    // points in from each side, rounded.
    readonly property real headerHeight: 46
    readonly property real groupWidth: 300
    readonly property real informationTop: headerHeight
    readonly property real notesHeaderTop: informationTop + 6 * view.rowHeight
    readonly property real notesTop: notesHeaderTop + headerHeight

    // The pinstripes of a grouped list's background.
    Row {
        anchors.fill: parent
        spacing: 4
        Repeater {
            model: Math.ceil(screen.width / 7)
            Rectangle { width: 3; height: screen.height; color: "#cbd2d8" }
        }
    }

    component SectionHeader: Text {
        textFormat: Text.PlainText
        x: 20
        width: 280
        height: 46
        verticalAlignment: Text.AlignBottom
        bottomPadding: 8
        color: "#4c566c"
        style: Text.Raised
        styleColor: "white"
        font.pixelSize: 17
        font.bold: true
        elide: Text.ElideRight
    }

    component Group: Rectangle {
        x: 10
        width: 300
        radius: 10
        color: "white"
        border.color: "#a9abad"
        border.width: 1
    }

    Flickable {
        id: list
        objectName: "detailList"
        x: 0
        y: 44
        width: 320
        height: screen.height - 44
        clip: true
        contentWidth: screen.view.contentWidth
        contentHeight: screen.view.contentHeight
        interactive: screen.view.scrollEnabled
        boundsBehavior: Flickable.DragOverBounds

        readonly property real maximumContentY: Math.max(0, contentHeight - height)

        NumberAnimation {
            id: scrollAnimation
            target: list
            property: "contentY"
            duration: 300
            easing.type: Easing.InOutCubic
        }
        function scrollTo(target, animated) {
            target = Math.max(0, Math.min(target, maximumContentY))
            scrollAnimation.stop()
            if (animated) {
                scrollAnimation.to = target
                scrollAnimation.start()
            } else {
                contentY = target
            }
        }
        // A shorter list does not leave its end above the bottom.
        onContentHeightChanged: if (contentY > maximumContentY) scrollTo(maximumContentY, true)

        Connections {
            target: screen.view
            function onScrollRectRequested(rect, animated) {
                let target = list.contentY
                if (rect.y < target)
                    target = rect.y
                else if (rect.y + rect.height > target + list.height)
                    target = rect.y + rect.height - list.height
                list.scrollTo(target, animated)
            }
        }

        SectionHeader {
            objectName: "sectionHeader0"
            y: 0
            text: screen.view.sectionHeaders[0]
        }

        Group {
            id: informationGroup
            objectName: "informationGroup"
            y: screen.informationTop
            height: 6 * screen.view.rowHeight

            // Rows 1 to 5 sit under the name row, each with a hairline above it.
            Repeater {
                model: 5
                Rectangle {
                    required property int index
                    x: 1
                    y: (index + 1) * screen.view.rowHeight
                    width: screen.groupWidth - 2
                    height: 1
                    color: "#e0e0e0"
                }
            }

            // Row 0: the name field.
            Item {
                objectName: "nameRow"
                width: screen.groupWidth
                height: screen.view.rowHeight

                Rectangle {
                    id: nameBox
                    objectName: "detailNameField"
                    x: 6
                    y: 6
                    width: 288
                    height: 30
                    radius: 7
                    color: "transparent"
                    border.color: nameInput.activeFocus ? "#6d89b8" : "#9a9a9a"
                    border.width: 1

                    TextInput {
                        id: nameInput
                        objectName: "detailNameInput"
                        Accessible.role: Accessible.EditableText
                        Accessible.name: "Name"
                        anchors.left: parent.left
                        anchors.leftMargin: 6
                        anchors.right: clearButton.visible ? clearButton.left : parent.right
                        anchors.rightMargin: 5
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
                        onAccepted: screen.view.nameReturnPressed()

                        Connections {
                            target: screen.view
                            function onNameEditingEnded() {
                                nameInput.focus = false
                                Qt.inputMethod.hide()
                            }
                        }
                    }

                    Text {
                        textFormat: Text.PlainText
                        objectName: "detailNamePlaceholder"
                        anchors.fill: nameInput
                        verticalAlignment: Text.AlignVCenter
                        color: "#b3b3b3"
                        font.pixelSize: 22
                        elide: Text.ElideRight
                        text: screen.view.namePlaceholder
                        visible: nameInput.text.length === 0
                    }

                    // Clears the field while it is being edited.
                    Rectangle {
                        id: clearButton
                        objectName: "detailNameClearButton"
                        anchors.right: parent.right
                        anchors.rightMargin: 6
                        anchors.verticalCenter: parent.verticalCenter
                        width: 19
                        height: 19
                        radius: 9.5
                        color: "#b3b3b3"
                        visible: nameInput.activeFocus && nameInput.text.length > 0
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
                            onClicked: nameInput.clear()
                        }
                    }
                }
            }

            // Rows 1 to 5: the facts, title at the left and value at the right. They
            // take no selection.
            Repeater {
                model: screen.view.factRows
                Item {
                    id: factRow
                    required property int index
                    required property var modelData
                    objectName: "factRow" + (index + 1)
                    y: (index + 1) * screen.view.rowHeight
                    width: screen.groupWidth
                    height: screen.view.rowHeight

                    Text {
                        id: factTitle
                        textFormat: Text.PlainText
                        objectName: "factTitle" + (factRow.index + 1)
                        x: 10
                        width: Math.min(implicitWidth, 110)
                        height: parent.height
                        verticalAlignment: Text.AlignVCenter
                        text: factRow.modelData.title
                        color: "black"
                        font.pixelSize: 17
                        font.bold: true
                        elide: Text.ElideRight
                    }
                    Text {
                        textFormat: Text.PlainText
                        objectName: "factValue" + (factRow.index + 1)
                        x: factTitle.x + factTitle.width + 8
                        width: screen.groupWidth - x - 10
                        height: parent.height
                        verticalAlignment: Text.AlignVCenter
                        horizontalAlignment: Text.AlignRight
                        text: factRow.modelData.value
                        color: "#385487"
                        font.pixelSize: 17
                        // A long date gets smaller before it loses anything.
                        fontSizeMode: Text.HorizontalFit
                        minimumPixelSize: 12
                        elide: Text.ElideRight
                    }
                }
            }
        }

        SectionHeader {
            objectName: "sectionHeader1"
            y: screen.notesHeaderTop
            text: screen.view.sectionHeaders[1]
        }

        Group {
            objectName: "notesGroup"
            y: screen.notesTop
            height: screen.view.notesRowHeight

            // The notes text view; it scrolls its own text once that outgrows it.
            Flickable {
                id: notesScroller
                objectName: "detailNotesScroller"
                x: screen.view.notesFrame.x
                y: screen.view.notesFrame.y
                width: screen.view.notesFrame.width
                height: screen.view.notesFrame.height
                clip: true
                contentWidth: width
                contentHeight: notesInput.height
                boundsBehavior: Flickable.StopAtBounds
                function ensureVisible(r) {
                    if (contentY >= r.y)
                        contentY = r.y
                    else if (contentY + height <= r.y + r.height)
                        contentY = r.y + r.height - height
                }

                TextEdit {
                    id: notesInput
                    objectName: "detailNotesInput"
                    Accessible.role: Accessible.EditableText
                    Accessible.name: "Notes"
                    width: notesScroller.width
                    height: Math.max(notesScroller.height, contentHeight)
                    color: "black"
                    font.pixelSize: 20
                    // The text view's own inset from its frame.
                    leftPadding: 6
                    rightPadding: 6
                    topPadding: 2
                    bottomPadding: 2
                    wrapMode: TextEdit.Wrap
                    textFormat: TextEdit.PlainText
                    selectByMouse: true
                    inputMethodHints: Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase | Qt.ImhPreferLatin
                    text: screen.view.notesText
                    onTextChanged: screen.view.notesFieldEdited(text)
                    onActiveFocusChanged: if (activeFocus) screen.view.notesEditingBegan()
                    onCursorRectangleChanged: notesScroller.ensureVisible(cursorRectangle)

                    Connections {
                        target: screen.view
                        function onNotesEditingEnded() {
                            notesInput.focus = false
                            Qt.inputMethod.hide()
                        }
                    }
                }
            }
        }
    }

    NavigationBar {
        id: navigationBar
        objectName: "detailNavigationBar"
        x: 0
        y: 0
        width: 320
        z: 2
        // The logo with the upload queue's pulsing cloud; a tap shows the queue while
        // uploads run.
        titleItem: Component {
            UploadQueueTitle {
                id: queueTitle
                objectName: "detailQueueTitle"
                uploadStatus: screen.view.uploadStatus
                onTapped: screen.view.uploadQueueTitleTapped()
                Connections {
                    target: screen.view
                    function onTitleShouldStartUploadAnimation() { queueTitle.startUploadAnimationIfNeeded() }
                }
            }
        }
        leftButtonText: screen.view.backVisible ? "Back" : ""
        leftButtonIsBack: true
        onLeftClicked: screen.view.backClicked()
        rightButtonText: screen.view.showsDoneButton ? "Done" : ""
        onRightClicked: screen.view.doneClicked()

        // The share button: a tray with a rising arrow on the bar's bordered plate.
        Item {
            objectName: "detailActionButton"
            anchors { right: parent.right; rightMargin: 5; verticalCenter: parent.verticalCenter }
            width: 40
            height: 30
            visible: !screen.view.showsDoneButton
            Rectangle {
                anchors.fill: parent
                radius: 5
                color: actionTap.pressed ? "#5a5a5a" : "#262626"
                border.color: "#707070"
            }
            Image {
                anchors.centerIn: parent
                width: 30
                height: 30
                source: "qrc:/murmo/images/murmo_control_share.png"
                smooth: true
            }
            MouseArea {
                id: actionTap
                anchors.fill: parent
                onClicked: screen.view.actionClicked()
            }
        }
    }
}
