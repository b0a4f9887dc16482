// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ui/common/ActionSheet.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>
#include <vector>

// The window's screens: a navigation stack at the bottom (the recordings list is its
// root), modal screens over it, each full screen and sliding up from the bottom (or, for
// a stack presented with the horizontal flip, turning the screen under it over), and one
// action sheet at a time. A modal screen may itself be a navigation stack (the cloud
// folder browser is one screen per folder level): screens pushed on it slide in from the
// right, and dismissing any of them takes the whole stack away. A screen is a view adapter (a QObject that implements
// its controller's view interface) shown by a QML file of the Murmo module whose root item takes the adapter as its
// `required property var view`.
//
// The host owns the screens it is given and deletes them once they have left the
// window. It tells a screen when it comes into view and goes out of it by calling its
// Q_INVOKABLE viewWillAppear(), viewDidAppear(), viewWillDisappear() and
// viewDidDisappear() where the adapter has them.
class ScreenHost : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application controller")
    Q_PROPERTY(bool showingActionSheet READ showingActionSheet NOTIFY actionSheetChanged)
    Q_PROPERTY(QString actionSheetTitle READ actionSheetTitle NOTIFY actionSheetChanged)
    Q_PROPERTY(QStringList actionSheetButtons READ actionSheetButtons NOTIFY actionSheetChanged)
    Q_PROPERTY(int actionSheetDestructiveIndex READ actionSheetDestructiveIndex NOTIFY actionSheetChanged)
    Q_PROPERTY(int actionSheetCancelIndex READ actionSheetCancelIndex NOTIFY actionSheetChanged)
public:
    // How a modal stack comes and goes: sliding up from the bottom and back down, or
    // turning the screen under it over around the vertical axis and back.
    enum class ModalTransitionStyle { CoverVertical, FlipHorizontal };
    Q_ENUM(ModalTransitionStyle)

    // Makes the sync screen's adapter when a screen asks for one.
    using SyncScreenFactory = std::function<QObject*()>;

    explicit ScreenHost(QObject* parent = nullptr);
    ~ScreenHost() override;

    // The root of the navigation stack.
    void setRootViewController(QObject* screen, const QString& qmlFile);
    void pushViewController(QObject* screen, const QString& qmlFile, bool animated);
    void popViewController(bool animated);
    // The same on the navigation stack that holds `onStackOf`: the main stack or a modal
    // one. Nothing happens when no stack holds it.
    void pushViewController(QObject* screen, const QString& qmlFile, bool animated, QObject* onStackOf);
    void popViewController(bool animated, QObject* onStackOf);
    void popToRootViewController(bool animated, QObject* onStackOf);
    // The screens of the navigation stack that holds `screen`, root first (empty when none
    // does).
    QList<QObject*> navigationStackOf(const QObject* screen) const;

    // Shows `screen` modally over everything shown so far.
    void presentModalViewController(QObject* screen, const QString& qmlFile, bool animated,
        ModalTransitionStyle style = ModalTransitionStyle::CoverVertical);
    // Shows a navigation stack of screens (adapter, QML file), root first, modally over
    // everything shown so far; the last one is in front. The stack leaves again the way
    // it came, whichever of its screens is in front then.
    void presentModalNavigationController(const QList<QPair<QObject*, QString>>& stack, bool animated,
        ModalTransitionStyle style = ModalTransitionStyle::CoverVertical);
    // Takes `screen` away, with the rest of its navigation stack and every modal screen
    // over it.
    void dismissModalViewController(QObject* screen, bool animated);
    // Whether a modal screen is shown over `screen` (a screen of the navigation stack or
    // a modal one).
    bool hasModalViewControllerOver(const QObject* screen) const;
    // The modal screens, bottom first, and the navigation stack, root first.
    QList<QObject*> modalViewControllers() const;
    QList<QObject*> navigationViewControllers() const;
    // The screen in front: the top modal screen, else the top of the navigation stack.
    QObject* topViewController() const;
    // How the modal stack holding `screen` was presented; CoverVertical for any other
    // screen. A screen that is leaving answers until it has gone, so the window can ask
    // while it takes the screen away.
    ModalTransitionStyle modalTransitionStyleOf(const QObject* screen) const;
    // For the window: whether `screen` comes and goes with the horizontal flip.
    Q_INVOKABLE bool flipsHorizontally(QObject* screen) const;

    void setSyncScreenFactory(SyncScreenFactory factory) { m_syncScreenFactory = std::move(factory); }
    // A new sync screen, modally and animated, over everything shown.
    void presentSyncScreen();

    // One sheet at a time: a new one replaces one still showing, which is answered with
    // its cancel button if it has one, and not at all otherwise.
    void showActionSheet(const ActionSheet& sheet);
    bool showingActionSheet() const { return m_sheet.has_value(); }
    QString actionSheetTitle() const { return m_sheet ? m_sheet->title : QString(); }
    QStringList actionSheetButtons() const { return m_sheet ? m_sheet->buttons : QStringList(); }
    int actionSheetDestructiveIndex() const { return m_sheet ? m_sheet->destructiveButtonIndex : -1; }
    int actionSheetCancelIndex() const { return m_sheet ? m_sheet->cancelButtonIndex : -1; }
    // The user tapped button `index` of the sheet (ignored when out of range).
    Q_INVOKABLE void answerActionSheet(int index);

    // For the window. Once a window shows the screens, a screen that leaves is deleted
    // only when the window says its QML has gone (it may still slide out).
    Q_INVOKABLE void attachWindow();
    Q_INVOKABLE QVariantList shownScreens() const;
    // A screen's QML has finished sliding in, or has gone from the window.
    Q_INVOKABLE void screenDidAppear(QObject* screen);
    Q_INVOKABLE void screenDidDisappear(QObject* screen);

signals:
    // For the window's QML: show or take away a screen's QML item.
    void screenShown(QObject* screen, const QString& qmlUrl, bool modal, bool animated);
    void screenHidden(QObject* screen, bool modal, bool animated);
    // A screen pushed on or popped off a modal navigation stack: it slides in from the
    // right or out to the right, in the modal layer.
    void modalScreenPushed(QObject* screen, const QString& qmlUrl, bool animated);
    void modalScreenPopped(QObject* screen, bool animated);
    // A screen of a modal navigation stack under its front screen: made, but not shown
    // until the user goes back to it.
    void modalScreenStacked(QObject* screen, const QString& qmlUrl);
    void actionSheetChanged();

private:
    struct Entry {
        QPointer<QObject> screen;
        QString qmlUrl;
        int stack = 0; // modal screens: which modal navigation stack holds them
    };
    // The index range [first, end) of the modal stack that holds `screen`, or nothing.
    std::optional<std::pair<size_t, size_t>> modalStackRange(const QObject* screen) const;
    static QString urlFor(const QString& qmlFile);
    void adopt(QObject* screen);
    void call(QObject* screen, const char* method);
    void retire(QObject* screen);

    std::vector<Entry> m_navigation;
    std::vector<Entry> m_modal;
    std::optional<ActionSheet> m_sheet;
    bool m_windowAttached = false;
    std::vector<QPointer<QObject>> m_leaving;
    std::vector<QPointer<QObject>> m_goneFromWindow;
    int m_nextStack = 1;
    // Screens of flipping stacks, kept until they are retired so that the window still
    // learns the style while a screen leaves (it has left the stack by then).
    QHash<const QObject*, ModalTransitionStyle> m_transitions;
    SyncScreenFactory m_syncScreenFactory;
};
