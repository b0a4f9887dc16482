// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick

// What covers the list during a search: a dimmed list until something is typed (a tap
// on it ends the search), then the results table, one row per result with the row
// layout of the results cell (name, date and length; white on the selection while
// pressed).
Item {
    id: results
    required property var view
    readonly property var model: view.searchResults
    readonly property var layout: model.labelLayout

    visible: view.searching

    // One label of a result row, laid out as the results cell says.
    component Label: Text {
        required property var look
        property bool highlighted: false
        textFormat: Text.PlainText
        x: look.x
        y: look.y
        width: look.width
        height: look.height
        font.pixelSize: look.fontSize
        font.bold: look.bold
        color: highlighted ? look.highlightedColor : look.color
        horizontalAlignment: look.alignRight ? Text.AlignRight : Text.AlignLeft
        verticalAlignment: Text.AlignVCenter
        elide: look.shrinkToFit ? Text.ElideNone : Text.ElideRight
        fontSizeMode: look.shrinkToFit ? Text.HorizontalFit : Text.FixedSize
        minimumPixelSize: 8
        maximumLineCount: 1
    }

    Rectangle {
        objectName: "searchDimming"
        anchors.fill: parent
        visible: results.view.searchText.length === 0
        color: "#cc000000"
        MouseArea {
            anchors.fill: parent
            onClicked: results.view.cancelSearch()
        }
    }

    Rectangle {
        anchors.fill: parent
        visible: results.view.searchText.length > 0
        color: "white"

        ListView {
            id: table
            objectName: "searchResultsList"
            anchors.fill: parent
            clip: true
            model: results.model
            boundsBehavior: Flickable.StopAtBounds

            delegate: Item {
                id: row
                required property int index
                required property string name
                required property string date
                required property string length
                readonly property bool highlighted: tap.pressed

                width: ListView.view.width
                height: 44

                Rectangle {
                    anchors.fill: parent
                    visible: !row.highlighted
                    color: "white"
                }
                Rectangle {
                    anchors.fill: parent
                    visible: row.highlighted
                    gradient: Gradient {
                        GradientStop { position: 0.0; color: "#5a9ae8" }
                        GradientStop { position: 1.0; color: "#2a66c9" }
                    }
                }
                Rectangle {
                    width: parent.width
                    height: 1
                    y: 43
                    color: "#e0e0e0"
                }

                Label {
                    objectName: "searchResultName" + row.index
                    look: results.layout.name
                    highlighted: row.highlighted
                    text: row.name.replace(/[\r\n]/g, " ")
                }
                Label {
                    objectName: "searchResultDate" + row.index
                    look: results.layout.date
                    highlighted: row.highlighted
                    text: row.date
                }
                Label {
                    objectName: "searchResultLength" + row.index
                    look: results.layout.length
                    highlighted: row.highlighted
                    text: row.length
                }

                MouseArea {
                    id: tap
                    objectName: "searchResultTapArea" + row.index
                    anchors.fill: parent
                    onClicked: results.view.selectSearchResult(row.index)
                }
            }
        }

        Text {
            objectName: "searchNoResults"
            textFormat: Text.PlainText
            visible: table.count === 0
            anchors.horizontalCenter: parent.horizontalCenter
            y: 130
            text: "No Results"
            color: "#808080"
            font.pixelSize: 20
            font.bold: true
        }
    }
}
