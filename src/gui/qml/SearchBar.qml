// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick

// The search bar over the recordings list: a 44-point grey bar with a rounded text field
// and a magnifier. Focusing the field begins a search; while one is under way a Cancel
// button ends it (so does Escape). It shows the view's text and hands every edit back,
// and casts a thin shadow on the list or results under it.
Rectangle {
    id: bar
    required property var view

    height: 44
    gradient: Gradient {
        GradientStop { position: 0.0; color: "#d6dce3" }
        GradientStop { position: 1.0; color: "#a9b4c0" }
    }
    Rectangle {
        width: parent.width
        height: 1
        y: parent.height - 1
        color: "#8a96a3"
    }
    // The bar's shadow on whatever lies under it: 2 points, fading from black, at half
    // strength.
    Rectangle {
        objectName: "searchBarShadow"
        y: parent.height
        width: parent.width
        height: 2
        opacity: 0.5
        gradient: Gradient {
            GradientStop { position: 0.0; color: "black" }
            GradientStop { position: 1.0; color: "transparent" }
        }
    }

    // Puts the keyboard away. The keyboard stays on this screen (with the bar), so the
    // screen's own keys, Escape among them, still reach it.
    function leaveField() {
        if (field.activeFocus)
            bar.forceActiveFocus()
        Qt.inputMethod.hide()
    }

    // The field leaves the keyboard when the search ends, however it ends.
    Connections {
        target: bar.view
        function onSearchingChanged() {
            if (!bar.view.searching) {
                bar.leaveField()
                field.focus = false
            }
        }
    }

    Rectangle {
        id: frame
        objectName: "searchFieldFrame"
        x: 6
        y: 7
        width: (bar.view.searching ? cancelButton.x - 6 : bar.width - 6) - x
        height: 30
        radius: 15
        color: "white"
        border.color: "#8e99a5"
        border.width: 1
        Behavior on width { NumberAnimation { duration: 200; easing.type: Easing.OutCubic } }

        // The magnifier: a ring and a handle, drawn as shapes so they stay sharp when
        // the window scales the layout.
        Item {
            id: magnifier
            x: 9
            y: 8
            width: 14
            height: 14
            Rectangle {
                width: 10
                height: 10
                radius: 5
                color: "transparent"
                border.color: "#7d7d7d"
                border.width: 1.8
            }
            Rectangle {
                x: 8.2
                y: 9.4
                width: 5.5
                height: 2
                radius: 1
                color: "#7d7d7d"
                rotation: 45
                transformOrigin: Item.Left
            }
        }

        TextInput {
            id: field
            objectName: "searchField"
            activeFocusOnTab: enabled
            Accessible.role: Accessible.EditableText
            Accessible.name: "Search"
            anchors.left: magnifier.right
            anchors.leftMargin: 5
            anchors.right: parent.right
            anchors.rightMargin: 10
            anchors.verticalCenter: parent.verticalCenter
            height: 24
            clip: true
            // While the library is empty the bar does not respond at all.
            enabled: bar.view.searchBarEnabled
            color: "black"
            font.pixelSize: 15
            verticalAlignment: TextInput.AlignVCenter
            selectByMouse: true
            inputMethodHints: Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
            EnterKey.type: Qt.EnterKeySearch
            text: bar.view.searchText
            onTextChanged: bar.view.searchTextEdited(text)
            onActiveFocusChanged: if (activeFocus) bar.view.beginSearch()
            // Return only puts the keyboard away; the results stay.
            onAccepted: bar.leaveField()
            Keys.onEscapePressed: bar.view.cancelSearch()
            // A field out of sight (its screen covered or hidden) takes no more keys.
            onVisibleChanged: if (!visible) focus = false
        }
        // Taps anywhere on the field, the magnifier included, focus it.
        MouseArea {
            anchors.fill: parent
            enabled: bar.view.searchBarEnabled && !field.activeFocus
            onPressed: mouse => {
                field.forceActiveFocus()
                mouse.accepted = false
            }
        }
    }

    BarButton {
        id: cancelButton
        objectName: "searchCancelButton"
        text: "Cancel"
        anchors.verticalCenter: parent.verticalCenter
        x: bar.view.searching ? bar.width - width - 6 : bar.width + 6
        visible: bar.view.searching
        onClicked: bar.view.cancelSearch()
    }
}
