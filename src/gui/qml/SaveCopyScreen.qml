// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import QtQuick.Dialogs
import Murmo

// "Save a Copy…": the file dialog with one filter per format, then, while the copy is
// made, the title, a progress bar and "Cancel".
Rectangle {
    id: screen
    required property var view

    width: 320
    height: 480
    color: "#c5ccd4"

    NavigationBar {
        id: navigationBar
        objectName: "saveCopyNavigationBar"
        x: 0
        y: 0
        width: 320
        title: screen.view.title
    }

    FileDialog {
        id: dialog
        objectName: "saveCopyDialog"
        title: "Save a Copy"
        fileMode: FileDialog.SaveFile
        nameFilters: screen.view.nameFilters
        currentFolder: screen.view.folder
        selectedFile: screen.view.suggestedFile
        onAccepted: screen.view.fileChosen(dialog.selectedFile, dialog.selectedNameFilter.index)
        onRejected: screen.view.dialogCancelled()
    }

    Component.onCompleted: {
        if (screen.view.choosing)
            dialog.open()
    }

    Column {
        objectName: "saveCopyProgressPanel"
        visible: !screen.view.choosing
        anchors.centerIn: parent
        spacing: 16
        width: 260

        Text {
            objectName: "saveCopyTitle"
            textFormat: Text.PlainText
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: screen.view.title
            font.pixelSize: 17
            font.bold: true
            color: "#202020"
        }
        Rectangle {
            objectName: "saveCopyProgressTrack"
            width: parent.width
            height: 10
            radius: 5
            color: "#8e98a6"
            Rectangle {
                objectName: "saveCopyProgressFill"
                width: parent.width * Math.max(0, Math.min(1, screen.view.progress))
                height: parent.height
                radius: 5
                color: "#2f64c4"
            }
        }
        BarButton {
            objectName: "saveCopyCancelButton"
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Cancel"
            onClicked: screen.view.cancelClicked()
        }
    }
}
