// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import Murmo

// "Mail and Sync": the mail account, the sync password and the Dropbox application key
// as a grouped form that scrolls under the navigation bar. Labels on the left, fields on
// the right; the passwords are masked and never filled in from the view. Back and Save
// go to the view, which saves; every edit is vetted by the field's validator first.
Rectangle {
    id: screen
    required property var view

    width: 320
    height: 480
    color: "#c5ccd4"

    readonly property color valueColor: "#385487"
    readonly property color groupTextColor: "#4c566c"

    // One row of a group: the label, and the field that fills the rest of the row. A tap
    // anywhere on the row puts the caret in its field.
    component FieldRow: Item {
        id: row
        required property int field
        required property string label
        property bool secret: false
        property alias input: input
        readonly property bool fieldEnabled: screen.view.fieldsEnabled[field] === true

        width: 300
        height: 44

        MouseArea {
            anchors.fill: parent
            enabled: row.fieldEnabled
            onClicked: input.forceActiveFocus()
        }
        Text {
            textFormat: Text.PlainText
            x: 10
            width: 100
            anchors.verticalCenter: parent.verticalCenter
            text: row.label
            color: "black"
            font.pixelSize: 15
            font.bold: true
            fontSizeMode: Text.HorizontalFit
            minimumPixelSize: 11
        }
        TextInput {
            id: input
            objectName: "accountField" + row.field
            x: 115
            width: row.width - x - 10
            height: 30
            anchors.verticalCenter: parent.verticalCenter
            verticalAlignment: TextInput.AlignVCenter
            clip: true
            enabled: row.fieldEnabled
            activeFocusOnTab: true
            selectByMouse: true
            font.pixelSize: 15
            color: enabled ? screen.valueColor : "#7f7f7f"
            echoMode: row.secret ? TextInput.Password : TextInput.Normal
            inputMethodHints: Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText
                              | (row.secret ? Qt.ImhSensitiveData | Qt.ImhHiddenText : 0)
                              | (row.field === AccountSettingsScreenView.PortField ? Qt.ImhDigitsOnly : 0)
            validator: screen.view.validator(row.field)
            // A password field starts empty and is only ever cleared from the view.
            text: row.secret ? "" : screen.view.texts[row.field]
            onTextChanged: {
                screen.view.fieldEdited(row.field, text)
                // A field not being edited shows the start of a long value.
                if (!activeFocus)
                    cursorPosition = 0
            }
            onAccepted: {
                const next = nextItemInFocusChain(true)
                if (next)
                    next.forceActiveFocus()
            }
            onActiveFocusChanged: {
                if (activeFocus)
                    form.reveal(row)
                else
                    cursorPosition = 0
            }
        }
        Text {
            textFormat: Text.PlainText
            objectName: "accountPlaceholder" + row.field
            anchors.fill: input
            verticalAlignment: Text.AlignVCenter
            visible: input.text.length === 0
            text: screen.view.placeholders[row.field]
            color: "#b3b3b3"
            font.pixelSize: 15
            elide: Text.ElideRight
        }
        Connections {
            target: screen.view
            function onPasswordFieldCleared(cleared) {
                if (cleared === row.field)
                    input.clear()
            }
        }
    }

    // A row that does something: its title centred, dimmed while it cannot.
    component ActionRow: Item {
        id: actionRow
        required property int action
        required property string title
        readonly property bool actionEnabled: screen.view.actionsEnabled[action] === true

        width: 300
        height: 44
        Text {
            textFormat: Text.PlainText
            anchors.centerIn: parent
            width: parent.width - 20
            horizontalAlignment: Text.AlignHCenter
            text: actionRow.title
            color: actionRow.actionEnabled ? screen.valueColor : "#a8a8a8"
            font.pixelSize: 15
            font.bold: true
            elide: Text.ElideRight
        }
        MouseArea {
            id: actionTap
            anchors.fill: parent
            enabled: actionRow.actionEnabled
            onClicked: screen.view.actionTapped(actionRow.action)
        }
    }

    component Separator: Rectangle {
        width: 300
        height: 1
        color: "#d9d9d9"
    }

    component GroupHeader: Text {
        textFormat: Text.PlainText
        x: 20
        width: 280
        height: 36
        verticalAlignment: Text.AlignBottom
        bottomPadding: 6
        color: screen.groupTextColor
        font.pixelSize: 17
        font.bold: true
        style: Text.Raised
        styleColor: "white"
    }

    component GroupFooter: Text {
        textFormat: Text.PlainText
        x: 20
        width: 280
        topPadding: 6
        visible: text.length > 0
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignHCenter
        color: screen.groupTextColor
        font.pixelSize: 13
        style: Text.Raised
        styleColor: "white"
    }

    component Group: Rectangle {
        default property alias rows: rowsColumn.data
        x: 10
        width: 300
        height: rowsColumn.height
        radius: 10
        color: "white"
        border.width: 1
        border.color: "#a5a9ae"
        Column {
            id: rowsColumn
            width: 300
        }
    }

    Flickable {
        id: form
        objectName: "accountSettingsForm"
        x: 0
        y: 44
        width: 320
        height: screen.height - 44
        contentWidth: 320
        contentHeight: formColumn.height + 20
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        // Scrolls just enough to show `item` (a row) whole.
        function reveal(item) {
            const top = item.mapToItem(formColumn, 0, 0).y
            const bottom = top + item.height
            if (top < contentY)
                contentY = Math.max(0, top - 10)
            else if (bottom > contentY + height)
                contentY = Math.min(contentHeight - height, bottom - height + 10)
        }

        Column {
            id: formColumn
            width: 320

            GroupHeader { text: "Mail Account" }
            Group {
                objectName: "mailAccountGroup"
                FieldRow { field: AccountSettingsScreenView.ServerField; label: "Server" }
                Separator {}
                FieldRow { field: AccountSettingsScreenView.PortField; label: "Port" }
                Separator {}
                Item {
                    width: 300
                    height: 44
                    Text {
                        textFormat: Text.PlainText
                        x: 10
                        width: 100
                        anchors.verticalCenter: parent.verticalCenter
                        text: "Security"
                        color: "black"
                        font.pixelSize: 15
                        font.bold: true
                    }
                    // The three modes as one segmented choice.
                    Row {
                        objectName: "securityChoice"
                        x: 115
                        anchors.verticalCenter: parent.verticalCenter
                        Repeater {
                            model: ["STARTTLS", "TLS", "None"]
                            delegate: Rectangle {
                                id: segment
                                required property int index
                                required property string modelData
                                readonly property bool chosen: screen.view.securityIndex === index
                                objectName: "securitySegment" + index
                                width: 58
                                height: 30
                                radius: 5
                                border.color: "#7f8897"
                                gradient: Gradient {
                                    GradientStop { position: 0.0; color: segment.chosen ? "#6f9ee6" : "#ffffff" }
                                    GradientStop { position: 1.0; color: segment.chosen ? "#2f64c4" : "#dcdcdc" }
                                }
                                Text {
                                    textFormat: Text.PlainText
                                    anchors.centerIn: parent
                                    width: parent.width - 6
                                    horizontalAlignment: Text.AlignHCenter
                                    fontSizeMode: Text.HorizontalFit
                                    minimumPixelSize: 8
                                    text: segment.modelData
                                    color: segment.chosen ? "white" : "#4c566c"
                                    font.pixelSize: 11
                                    font.bold: true
                                }
                                MouseArea {
                                    anchors.fill: parent
                                    onClicked: screen.view.chooseSecurity(segment.index)
                                }
                            }
                        }
                    }
                }
                Separator {}
                FieldRow { field: AccountSettingsScreenView.UserField; label: "User name" }
                Separator {}
                FieldRow { field: AccountSettingsScreenView.MailPasswordField; label: "Password"; secret: true }
                Separator {}
                FieldRow { field: AccountSettingsScreenView.FromField; label: "From" }
                Separator {}
                FieldRow { field: AccountSettingsScreenView.CACertificatesField; label: "CA certificates" }
                Separator {}
                ActionRow {
                    objectName: "removeMailPasswordRow"
                    action: AccountSettingsScreenView.RemoveMailPasswordAction
                    title: "Remove stored password"
                }
            }
            GroupFooter { text: "Mail is sent through this account. \"None\" is only for a server on this computer." }

            GroupHeader { text: "Sync" }
            Group {
                objectName: "syncGroup"
                FieldRow { field: AccountSettingsScreenView.SyncPasswordField; label: "Sync password"; secret: true }
                Separator {}
                ActionRow {
                    objectName: "resetSyncPasswordRow"
                    action: AccountSettingsScreenView.ResetSyncPasswordAction
                    title: "Reset to the companion's default"
                }
            }
            GroupFooter { text: "The desktop companion must use the same password." }

            GroupHeader { text: "Dropbox" }
            Group {
                objectName: "dropboxGroup"
                FieldRow { field: AccountSettingsScreenView.ApplicationKeyField; label: "Application key" }
            }
            GroupFooter {
                objectName: "applicationKeyNote"
                text: screen.view.notes[AccountSettingsScreenView.ApplicationKeyField]
            }
            GroupFooter { text: "A linked account is unlinked when the key changes." }
        }
    }

    NavigationBar {
        id: navigationBar
        objectName: "accountSettingsNavigationBar"
        x: 0
        y: 0
        width: 320
        title: "Mail and Sync"
        leftButtonText: "Back"
        leftButtonIsBack: true
        rightButtonText: "Save"
        onLeftClicked: screen.view.backClicked()
        onRightClicked: screen.view.saveClicked()
    }
}
