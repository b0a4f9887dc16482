// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import QtQuick.Window

// The main window: the 320-point portrait layout, scaled uniformly to the window and
// centred on black, so it keeps its aspect at any window size. It shows the screen
// host's screens: the navigation stack (pushed screens slide in from the right),
// modal screens over it (sliding up from the bottom), the action sheet and the alerts.
Window {
    id: window
    required property var host
    required property var alerts

    readonly property real layoutWidth: 320
    readonly property real layoutHeight: 480
    readonly property real layoutScale: Math.min(width / layoutWidth, height / layoutHeight)
    readonly property int slideDuration: 300

    // Twice the layout; the application controller makes it smaller where the screen
    // has no room for that, before the window shows.
    width: layoutWidth * 2
    height: layoutHeight * 2
    minimumWidth: layoutWidth / 2
    minimumHeight: layoutHeight / 2
    visible: true
    color: "black"
    title: "Murmo"

    // Each shown screen: {screen, item, modal}.
    property var shown: []
    // While a screen slides in or out, taps wait until it is done, so that a double
    // click or an impatient second tap cannot open a screen twice. A timer ends the
    // wait, so no slide that is cut short can leave the window deaf.
    property bool inputGuarded: false
    function guardInput() {
        inputGuarded = true
        inputGuardTimer.restart()
    }
    Timer {
        id: inputGuardTimer
        interval: window.slideDuration + 50
        onTriggered: window.inputGuarded = false
    }

    function itemFor(screen) {
        for (let i = 0; i < shown.length; ++i)
            if (shown[i].screen === screen)
                return shown[i].item
        return null
    }

    // `sideways`: a screen pushed on a modal navigation stack, sliding in from the right
    // in the modal layer. `stacked`: a screen under the front one of a modal stack, made
    // but hidden until the user goes back to it.
    function showScreen(screen, url, modal, animated, sideways, stacked) {
        const component = Qt.createComponent(url)
        if (component.status !== Component.Ready) {
            console.warn("Screen", url, "could not be made:", component.errorString())
            return
        }
        const layer = modal ? modalLayer : navigationLayer
        const fromRight = animated && (!modal || sideways)
        const item = component.createObject(layer, {
            view: screen,
            x: fromRight ? window.layoutWidth : 0,
            y: modal && animated && !sideways ? window.layoutHeight : 0,
            z: shown.length,
            visible: !stacked
        })
        if (!item) {
            console.warn("Screen", url, "could not be made")
            return
        }
        let covered = null
        for (let i = shown.length - 1; i >= 0 && !covered; --i)
            if (shown[i].item.visible)
                covered = shown[i].item
        shown.push({ screen: screen, item: item, modal: modal })
        if (stacked)
            return
        // The screen under the new one stops drawing once it is covered.
        if (!animated) {
            if (covered)
                covered.visible = false
            return
        }
        const slide = (fromRight ? slideIn : slideUp).createObject(item, { target: item, covered: covered })
        window.guardInput()
        slide.finished.connect(function() {
            if (slide.covered)
                slide.covered.visible = false
            window.host.screenDidAppear(screen)
            slide.destroy()
        })
        slide.start()
    }

    function hideScreen(screen, modal, animated, sideways) {
        let index = -1
        for (let i = 0; i < shown.length; ++i)
            if (shown[i].screen === screen)
                index = i
        if (index < 0) {
            window.host.screenDidDisappear(screen)
            return
        }
        const item = shown[index].item
        shown.splice(index, 1)
        // The screen under the leaving one shows again.
        if (index === shown.length && shown.length > 0)
            shown[shown.length - 1].item.visible = true
        if (!animated) {
            item.destroy()
            window.host.screenDidDisappear(screen)
            return
        }
        const slide = modal && !sideways ? slideDown.createObject(window, { target: item })
                                         : slideOut.createObject(window, { target: item })
        window.guardInput()
        slide.finished.connect(function() {
            item.destroy()
            window.host.screenDidDisappear(screen)
            slide.destroy()
        })
        slide.start()
    }

    Component {
        id: slideUp
        NumberAnimation { property: "y"; to: 0; duration: window.slideDuration; easing.type: Easing.OutCubic; property var covered: null }
    }
    Component {
        id: slideDown
        NumberAnimation { property: "y"; to: window.layoutHeight; duration: window.slideDuration; easing.type: Easing.InCubic }
    }
    Component {
        id: slideIn
        NumberAnimation { property: "x"; to: 0; duration: window.slideDuration; easing.type: Easing.OutCubic; property var covered: null }
    }
    Component {
        id: slideOut
        NumberAnimation { property: "x"; to: window.layoutWidth; duration: window.slideDuration; easing.type: Easing.InCubic }
    }

    Connections {
        target: window.host
        function onScreenShown(screen, url, modal, animated) { window.showScreen(screen, url, modal, animated, false, false) }
        function onScreenHidden(screen, modal, animated) { window.hideScreen(screen, modal, animated, false) }
        function onModalScreenPushed(screen, url, animated) { window.showScreen(screen, url, true, animated, true, false) }
        function onModalScreenPopped(screen, animated) { window.hideScreen(screen, true, animated, true) }
        function onModalScreenStacked(screen, url) { window.showScreen(screen, url, true, false, false, true) }
    }

    Component.onCompleted: {
        host.attachWindow()
        const screens = host.shownScreens()
        for (let i = 0; i < screens.length; ++i)
            showScreen(screens[i].screen, screens[i].url, screens[i].modal, false, false, false)
    }

    Item {
        id: layout
        objectName: "layout"
        width: window.layoutWidth
        height: window.layoutHeight
        anchors.centerIn: parent
        scale: window.layoutScale
        clip: true

        Rectangle {
            anchors.fill: parent
            color: "white"
        }
        Item {
            id: navigationLayer
            objectName: "navigationLayer"
            anchors.fill: parent
        }
        Item {
            id: modalLayer
            objectName: "modalLayer"
            anchors.fill: parent
        }
        MouseArea {
            objectName: "slideInputGuard"
            anchors.fill: parent
            enabled: window.inputGuarded
            acceptedButtons: Qt.AllButtons
            onWheel: function(wheel) { wheel.accepted = true }
        }
        ActionSheetOverlay {
            anchors.fill: parent
            host: window.host
        }
        AlertOverlay {
            anchors.fill: parent
            alerts: window.alerts
        }
    }
}
