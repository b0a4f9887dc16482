// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import QtQuick.Window

// The main window. A narrow or portrait window (a phone) shows the 320-point portrait
// layout, scaled uniformly to the window and centred on black, so it keeps its aspect at
// any window size. A wide window shows the desktop form of the recordings list
// (DesktopLayout) on the same screen, and every other screen in the same layout as a
// dialog over it, at a size of its own rather than the window's. The form follows the
// window's size as it changes; the screens stay as they are. It shows the screen
// host's screens: the navigation stack (pushed screens slide in from the right),
// modal screens over it (sliding up from the bottom, or turning the screen under them
// over when their stack was presented with the horizontal flip), the action sheet and
// the alerts.
Window {
    id: window
    required property var host
    required property var alerts

    readonly property real layoutWidth: 320
    readonly property real layoutHeight: 480
    // Wide (in logical pixels) and not portrait: the desktop form.
    readonly property real desktopMinimumWidth: 600
    readonly property bool desktopForm: width >= desktopMinimumWidth && width >= height
    // A dialog keeps its size whatever the window's, unless the window is too small for it.
    readonly property real dialogScale: Math.max(0.5, Math.min(1.25, (height - 32) / layoutHeight, (width - 32) / layoutWidth))
    readonly property real layoutScale: desktopForm ? dialogScale : Math.min(width / layoutWidth, height / layoutHeight)
    readonly property int slideDuration: 300
    readonly property int flipDuration: 500

    // Twice the layout; the application controller makes it smaller where the screen
    // has no room for that, or gives it the size it had last, before the window shows.
    // Below the layout's own size the phone form's text would be too small to read.
    width: layoutWidth * 2
    height: layoutHeight * 2
    minimumWidth: layoutWidth
    minimumHeight: layoutHeight
    visible: true
    color: "black"
    title: "Murmo"

    // Each shown screen: {screen, item, modal}.
    property var shown: []
    // How many screens are shown (a list's changes go unnoticed by bindings).
    property int shownCount: 0
    // The root of the navigation stack: the recordings list's screen.
    property var rootView: null
    // Something covers the recordings list: a screen over it, an alert, an action sheet,
    // or a turn under way.
    readonly property bool dialogShowing: shownCount > 1 || alerts.showing || host.showingActionSheet || flipBackdrop.turns > 0
    // The list takes the keys meant for it.
    readonly property bool rootInFront: shownCount === 1 && !alerts.showing && !host.showingActionSheet
    // The keyboard is in a text field: keys type rather than act.
    // (Held untyped: any item may have the keyboard, and only text fields have a cursor.)
    readonly property var keyboardItem: activeFocusItem
    readonly property bool typing: keyboardItem !== null && keyboardItem.cursorPosition !== undefined
    // F2 opened the detail screen to rename: its name field takes the keyboard.
    property bool renamePending: false
    // The desktop form, while it shows.
    readonly property var desktop: desktopLoader.item

    function frontScreen() {
        return shown.length > 0 ? shown[shown.length - 1].screen : null
    }
    function frontItem() {
        return shown.length > 0 ? shown[shown.length - 1].item : null
    }
    // The first visible item named `name` under `item`.
    function findNamed(item, name) {
        if (!item)
            return null
        if (item.objectName === name && item.visible)
            return item
        for (let i = 0; i < item.children.length; ++i) {
            const found = findNamed(item.children[i], name)
            if (found)
                return found
        }
        return null
    }
    // Gives the keyboard to what is in front: the desktop form when nothing covers it,
    // else the front screen.
    function focusFront() {
        if (desktopForm && !dialogShowing && desktop)
            desktop.takeFocus()
        else if (frontItem())
            frontItem().forceActiveFocus()
    }
    // Once the form's items are made and the screens have taken the keyboard.
    Timer {
        id: refocus
        interval: 0
        onTriggered: window.focusFront()
    }
    onDesktopFormChanged: {
        if (desktopForm)
            desktopFormMade = true
        refocus.restart()
    }
    onDialogShowingChanged: if (!dialogShowing) refocus.restart()
    // While a screen slides in or out, taps wait until it is done, so that a double
    // click or an impatient second tap cannot open a screen twice. A timer ends the
    // wait, so no slide that is cut short can leave the window deaf.
    property bool inputGuarded: false
    function guardInput(duration) {
        inputGuardTimer.interval = (duration === undefined ? window.slideDuration : duration) + 50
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
        const flips = modal && animated && !sideways && !stacked && window.host.flipsHorizontally(screen)
        const fromRight = animated && (!modal || sideways)
        // A flipping screen waits, in place, until the one under it has turned away.
        const item = component.createObject(layer, {
            view: screen,
            x: fromRight ? window.layoutWidth : 0,
            y: modal && animated && !sideways && !flips ? window.layoutHeight : 0,
            z: shown.length,
            visible: !stacked && !flips
        })
        if (!item) {
            console.warn("Screen", url, "could not be made")
            return
        }
        let covered = null
        for (let i = shown.length - 1; i >= 0 && !covered; --i)
            if (shown[i].item.visible)
                covered = shown[i].item
        if (shown.length === 0 && !modal) {
            rootView = screen
            // The desktop form draws the list itself; the phone's stays, unseen, so that
            // going back to a narrow window finds it as it was.
            item.opacity = Qt.binding(function() { return window.desktopForm ? 0 : 1 })
        }
        shown.push({ screen: screen, item: item, modal: modal })
        shownCount = shown.length
        if (stacked)
            return
        // The keyboard goes with the screen in front: a covered screen must not go on
        // taking keys (a focused text field under a modal screen would still be typed in).
        item.forceActiveFocus()
        if (renamePending) {
            renamePending = false
            const nameField = findNamed(item, "detailNameInput")
            if (nameField) {
                nameField.forceActiveFocus()
                nameField.selectAll()
            }
        }
        // The screen under the new one stops drawing once it is covered.
        if (!animated) {
            if (covered)
                covered.visible = false
            return
        }
        if (flips) {
            // Made on the new screen, so that it goes with the screen if that is taken
            // away before the turn is over.
            const flip = flipTurn.createObject(item, { outgoing: covered, incoming: item, direction: 1, hidesOutgoing: true, screen: screen })
            window.guardInput(window.flipDuration)
            flip.finished.connect(function() {
                window.host.screenDidAppear(screen)
                flip.destroy()
            })
            flip.start()
            return
        }
        const slide = (fromRight ? slideIn : slideUp).createObject(item, { target: item, covered: covered })
        window.guardInput()
        slide.finished.connect(function() {
            // Taken away again before it was all in: the screen under it stays.
            if (slide.covered && window.itemFor(screen) === item)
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
        shownCount = shown.length
        const onTop = index === shown.length
        // The screen that comes to the front takes the keyboard back.
        if (onTop && shown.length > 0)
            shown[shown.length - 1].item.forceActiveFocus()
        if (modal && animated && !sideways && window.host.flipsHorizontally(screen)) {
            // The front screen turns away and the one it uncovers turns in; the rest of
            // its stack, already out of sight, goes at once. What shows at the end is
            // only known once every screen of the stack has been taken away, so the
            // turn picks it at its half-way point.
            if (!onTop || !item.visible) {
                item.destroy()
                window.host.screenDidDisappear(screen)
                return
            }
            const flip = flipTurn.createObject(window, { outgoing: item, direction: -1, hidesOutgoing: false })
            flip.reveal = function() {
                return window.shown.length > 0 ? window.shown[window.shown.length - 1].item : null
            }
            window.guardInput(window.flipDuration)
            flip.finished.connect(function() {
                item.destroy()
                window.host.screenDidDisappear(screen)
                flip.destroy()
            })
            flip.start()
            return
        }
        // The screen under the leaving one shows again.
        if (onTop && shown.length > 0)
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

    // The horizontal flip: `outgoing` turns away around the vertical axis over the first
    // half, `incoming` (or what `reveal()` names at the half-way point) turns in over the
    // second. `direction` 1 turns to the left (presenting), -1 back to the right.
    Component {
        id: flipTurn
        Item {
            id: flip
            property Item outgoing: null
            property Item incoming: null
            // Presenting: the screen turning in, which may be taken away again mid-turn.
            property var screen: null
            property var reveal: null
            property real direction: 1
            // Presenting keeps the covered screen and only hides it; dismissing destroys
            // the leaving one when the turn ends.
            property bool hidesOutgoing: true
            property real progress: 0
            property bool swapped: false
            property bool turning: false
            signal finished()

            readonly property Rotation outgoingTurn: Rotation {
                origin.x: window.layoutWidth / 2
                origin.y: window.layoutHeight / 2
                axis { x: 0; y: 1; z: 0 }
                angle: -flip.direction * 90 * Math.min(1, flip.progress * 2)
            }
            readonly property Rotation incomingTurn: Rotation {
                origin.x: window.layoutWidth / 2
                origin.y: window.layoutHeight / 2
                axis { x: 0; y: 1; z: 0 }
                angle: flip.direction * 90 * (1 - Math.max(0, flip.progress * 2 - 1))
            }

            // Puts a turn on a screen, or with null takes it off. The screen comes untyped
            // because Qt 6.4's qmllint takes a list property for read-only, although an
            // assignment replaces the list.
            function setTurn(item, rotation) {
                item.transform = rotation ? [rotation] : []
            }
            function start() {
                turning = true
                flipBackdrop.turns++
                if (outgoing)
                    setTurn(outgoing, outgoingTurn)
                else
                    swap()
                turn.start()
            }
            function swap() {
                if (swapped)
                    return
                swapped = true
                if (outgoing) {
                    setTurn(outgoing, null)
                    if (!hidesOutgoing)
                        outgoing.opacity = 0
                    else if (window.itemFor(screen) === incoming)
                        outgoing.visible = false
                }
                if (!incoming && reveal)
                    incoming = reveal()
                if (incoming) {
                    setTurn(incoming, incomingTurn)
                    incoming.visible = true
                }
            }
            function end() {
                if (!turning)
                    return
                turning = false
                if (outgoing)
                    setTurn(outgoing, null)
                if (incoming)
                    setTurn(incoming, null)
                flipBackdrop.turns--
            }

            onProgressChanged: if (progress >= 0.5) swap()
            // Cut short (the new screen was taken away under it): nothing stays turned.
            Component.onDestruction: end()

            NumberAnimation {
                id: turn
                target: flip
                property: "progress"
                from: 0
                to: 1
                duration: window.flipDuration
                easing.type: Easing.InOutSine
                onFinished: {
                    flip.swap()
                    flip.end()
                    flip.finished()
                }
            }
        }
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

    // The keys of the whole window. The screens' own fields and buttons take theirs
    // first (a text field keeps Space, Delete and the arrows).
    Shortcut {
        sequence: "Space"
        enabled: window.rootInFront && window.rootView !== null && window.rootView.playPauseEnabled
        onActivated: window.rootView.playPauseClicked()
    }
    // Space on the record screen is its big button.
    Shortcut {
        sequence: "Space"
        enabled: !window.rootInFront && !window.alerts.showing && !window.host.showingActionSheet && window.shownCount > 1
            && window.frontScreen() !== null && window.frontScreen().recordButtonEnabled === true
        onActivated: window.frontScreen().recordClick()
    }
    Shortcut {
        sequence: "Ctrl+R"
        enabled: window.rootInFront && window.rootView !== null && window.rootView.recordEnabled
        onActivated: window.rootView.recordClicked()
    }
    Shortcut {
        sequence: "Ctrl+F"
        enabled: window.rootInFront && window.rootView !== null && window.rootView.searchBarEnabled
        onActivated: {
            if (window.desktopForm && window.desktop) {
                window.desktop.focusSearch()
                return
            }
            const field = window.findNamed(window.frontItem(), "searchField")
            if (field)
                field.forceActiveFocus()
        }
    }
    Shortcut {
        sequence: "F2"
        enabled: window.rootInFront && window.rootView !== null && window.rootView.currentRow >= 0
        onActivated: window.rename(window.rootView.currentRow)
    }
    Shortcut {
        sequence: "Del"
        enabled: window.rootInFront && !window.typing && window.rootView !== null && window.rootView.currentRow >= 0
        onActivated: window.rootView.moveToDeleted(window.rootView.currentRow)
    }
    Shortcut {
        sequence: "Left"
        enabled: window.rootInFront && !window.typing && window.rootView !== null && window.rootView.currentRow >= 0
        onActivated: window.rootView.seekBy(-window.rootView.keyboardSeekSeconds)
    }
    Shortcut {
        sequence: "Right"
        enabled: window.rootInFront && !window.typing && window.rootView !== null && window.rootView.currentRow >= 0
        onActivated: window.rootView.seekBy(window.rootView.keyboardSeekSeconds)
    }
    // Escape answers an alert with its cancel button (the first) and an action sheet with
    // its own; over the list it closes the front screen as its bar's Back, Cancel or Done
    // would. A search is ended by the list's own Escape.
    Shortcut {
        sequence: "Esc"
        enabled: !window.rootInFront
        onActivated: window.closeFront()
    }
    // Return takes the default answer: an alert's bold button, an action sheet's first
    // plain choice (never the destructive one).
    Shortcut {
        sequences: ["Return", "Enter"]
        enabled: window.alerts.showing || window.host.showingActionSheet
        onActivated: window.acceptDefault()
    }
    // Opens the row's detail screen with its name field ready to type over.
    function rename(row) {
        renamePending = true
        rootView.accessoryTapped(row)
    }
    function closeFront() {
        if (alerts.showing) {
            alerts.answer(0)
            return
        }
        if (host.showingActionSheet) {
            if (host.actionSheetCancelIndex >= 0)
                host.answerActionSheet(host.actionSheetCancelIndex)
            return
        }
        if (inputGuarded || shownCount < 2)
            return
        const screen = frontScreen()
        if (screen && typeof screen.doneClicked === "function" && screen.recordButtonEnabled !== undefined) {
            screen.doneClicked()
            return
        }
        const item = frontItem()
        const left = findNamed(item, "navigationLeftButton")
        if (left && left.enabled) {
            left.clicked()
            return
        }
        const right = findNamed(item, "navigationRightButton")
        if (right && right.enabled && (right.text === "Done" || right.text === "Cancel"))
            right.clicked()
    }
    function acceptDefault() {
        if (alerts.showing) {
            if (alerts.buttons.length > 0)
                alerts.answer(alerts.buttons.length > 1 ? 1 : 0)
            return
        }
        if (host.showingActionSheet) {
            for (let i = 0; i < host.actionSheetButtons.length; ++i) {
                if (i !== host.actionSheetCancelIndex && i !== host.actionSheetDestructiveIndex) {
                    host.answerActionSheet(i)
                    return
                }
            }
        }
    }

    // The desktop form of the recordings list, made while the window is wide.
    // Named by its file rather than its type, so that a narrow window (a phone) never
    // loads it nor the controls it is made of. Once made it stays, hidden while the
    // window is narrow, so that going back and forth across the forms makes nothing anew.
    property bool desktopFormMade: false
    Loader {
        id: desktopLoader
        objectName: "desktopLoader"
        anchors.fill: parent
        visible: window.desktopForm
        active: (window.desktopForm || window.desktopFormMade) && window.rootView !== null
        function load() {
            if (active)
                setSource("DesktopLayout.qml", { view: window.rootView, host: window.host })
        }
        onActiveChanged: load()
        Component.onCompleted: load()
    }
    Connections {
        target: window.desktop
        ignoreUnknownSignals: true
        function onRenameRequested(row) { window.rename(row) }
    }
    // Under a dialog the desktop form takes no input.
    Rectangle {
        objectName: "dialogDimming"
        anchors.fill: parent
        visible: window.desktopForm && window.dialogShowing
        color: "#80000000"
        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.AllButtons
            onWheel: function(wheel) { wheel.accepted = true }
        }
    }
    // The dialog's frame.
    Rectangle {
        visible: layout.visible && window.desktopForm && window.shownCount > 1
        anchors.centerIn: parent
        width: window.layoutWidth * window.layoutScale + 2
        height: window.layoutHeight * window.layoutScale + 2
        color: "transparent"
        border.color: "#60000000"
        radius: 2
    }

    Item {
        id: layout
        objectName: "layout"
        width: window.layoutWidth
        height: window.layoutHeight
        anchors.centerIn: parent
        scale: window.layoutScale
        clip: true
        // In the desktop form only a screen over the list, an alert or a sheet shows here.
        visible: !window.desktopForm || window.dialogShowing

        Rectangle {
            anchors.fill: parent
            color: "white"
            visible: !window.desktopForm || window.shownCount > 1
        }
        // Behind screens while they turn over.
        Rectangle {
            id: flipBackdrop
            objectName: "flipBackdrop"
            property int turns: 0
            anchors.fill: parent
            color: "black"
            visible: turns > 0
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
            // Over the desktop form alone the window's own dimming is enough.
            dims: !window.desktopForm || window.shownCount > 1
        }
    }
}
