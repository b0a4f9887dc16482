// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/ScreenHost.h"
#include "gui/AlertQueue.h"

#include "QuickTestSupport.h"
#include "TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace {

// A screen that writes down when the host tells it it comes and goes.
class TestScreen : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString name READ name CONSTANT)
public:
    TestScreen(QString name, QStringList* log)
        : m_name(std::move(name))
        , m_log(log)
    {
    }
    QString name() const { return m_name; }
    Q_INVOKABLE void viewWillAppear() { *m_log << m_name + ".willAppear"; }
    Q_INVOKABLE void viewDidAppear() { *m_log << m_name + ".didAppear"; }
    Q_INVOKABLE void viewWillDisappear() { *m_log << m_name + ".willDisappear"; }
    Q_INVOKABLE void viewDidDisappear() { *m_log << m_name + ".didDisappear"; }

private:
    QString m_name;
    QStringList* m_log;
};

using TestSupport::findItem;

void saveArtifact(QQuickWindow* window, const QString& name)
{
    window->grabWindow().save(TestSupport::artifactPath(name));
}

} // namespace

TEST(ScreenHost, TellsScreensWhenTheyComeAndGoInOrder)
{
    QStringList log;
    ScreenHost host;
    auto* list = new TestScreen(QStringLiteral("list"), &log);
    host.setRootViewController(list, QStringLiteral("List.qml"));
    auto* record = new TestScreen(QStringLiteral("record"), &log);
    host.presentModalViewController(record, QStringLiteral("Record.qml"), false);
    auto* sync = new TestScreen(QStringLiteral("sync"), &log);
    host.presentModalViewController(sync, QStringLiteral("Sync.qml"), false);
    EXPECT_EQ(host.topViewController(), sync);
    EXPECT_TRUE(host.hasModalViewControllerOver(list));
    EXPECT_TRUE(host.hasModalViewControllerOver(record));
    EXPECT_FALSE(host.hasModalViewControllerOver(sync));

    log.clear();
    QPointer<TestScreen> recordGone(record), syncGone(sync);
    // Dismissing the record screen takes the sync screen over it along.
    host.dismissModalViewController(record, false);
    EXPECT_EQ(log,
        QStringList({ "sync.willDisappear", "record.willDisappear", "list.willAppear", "sync.didDisappear",
            "record.didDisappear", "list.didAppear" }));
    EXPECT_FALSE(host.hasModalViewControllerOver(list));
    QTRY_VERIFY(recordGone.isNull() && syncGone.isNull());
    EXPECT_EQ(host.topViewController(), list);
}

TEST(ScreenHost, PushAndPopKeepTheRoot)
{
    QStringList log;
    ScreenHost host;
    auto* list = new TestScreen(QStringLiteral("list"), &log);
    host.setRootViewController(list, QStringLiteral("List.qml"));
    auto* detail = new TestScreen(QStringLiteral("detail"), &log);
    host.pushViewController(detail, QStringLiteral("Detail.qml"), false);
    EXPECT_EQ(host.navigationViewControllers(), QList<QObject*>({ list, detail }));
    host.popViewController(false);
    host.popViewController(false); // the root stays
    EXPECT_EQ(host.navigationViewControllers(), QList<QObject*>({ list }));
}

TEST(ScreenHost, AnActionSheetIsAnsweredOnceAndAReplacedOneOnlyWithItsCancelButton)
{
    ScreenHost host;
    QList<int> first, second;
    host.showActionSheet({ {}, { "A", "B" }, -1, -1, [&](int i) { first << i; } });
    host.showActionSheet(
        { {}, { "New Recording", "Continue Recording", "Cancel" }, 2, -1, [&](int i) { second << i; } });
    EXPECT_EQ(host.actionSheetDestructiveIndex(), 2);
    host.answerActionSheet(3); // out of range: still showing
    EXPECT_TRUE(host.showingActionSheet());
    host.answerActionSheet(1);
    host.answerActionSheet(1);
    EXPECT_FALSE(host.showingActionSheet());
    EXPECT_TRUE(first.isEmpty());
    EXPECT_EQ(second, QList<int>({ 1 }));

    // A sheet with a cancel button hears it when another takes its place, so the flow
    // waiting on it ends.
    QList<int> chooser;
    host.showActionSheet(
        { "Send Murmo recording using:", { "Email", "Dropbox", "Cancel" }, -1, 2, [&](int i) { chooser << i; } });
    host.showActionSheet({ {}, { "A" }, -1, -1, {} });
    EXPECT_EQ(chooser, QList<int>({ 2 }));
    EXPECT_EQ(host.actionSheetButtons(), QStringList({ "A" }));
}

// A modal navigation stack (the cloud browser: one screen per folder level): only the
// front screen comes into view; pushes and pops stay on that stack; dismissing any of
// its screens takes the whole stack away.
TEST(ScreenHost, AModalNavigationStackMovesAsOne)
{
    QStringList log;
    ScreenHost host;
    auto* list = new TestScreen(QStringLiteral("list"), &log);
    host.setRootViewController(list, QStringLiteral("List.qml"));
    auto* top = new TestScreen(QStringLiteral("top"), &log);
    auto* music = new TestScreen(QStringLiteral("music"), &log);
    auto* work = new TestScreen(QStringLiteral("work"), &log);
    QStringList stacked;
    QObject::connect(&host, &ScreenHost::modalScreenStacked,
        [&](QObject* s, const QString&) { stacked << static_cast<TestScreen*>(s)->name(); });
    log.clear();
    host.presentModalNavigationController({ { top, "B.qml" }, { music, "B.qml" }, { work, "B.qml" } }, false);
    EXPECT_EQ(log, QStringList({ "list.willDisappear", "work.willAppear", "list.didDisappear", "work.didAppear" }));
    EXPECT_EQ(stacked, QStringList({ "top", "music" }));
    EXPECT_EQ(host.navigationStackOf(music), QList<QObject*>({ top, music, work }));
    EXPECT_EQ(host.navigationStackOf(list), QList<QObject*>({ list }));
    EXPECT_FALSE(host.hasModalViewControllerOver(top)) << "its own stack is not modal over it";
    EXPECT_TRUE(host.hasModalViewControllerOver(list));

    log.clear();
    host.popViewController(false, work);
    EXPECT_EQ(log, QStringList({ "work.willDisappear", "music.willAppear", "work.didDisappear", "music.didAppear" }));
    auto* created = new TestScreen(QStringLiteral("created"), &log);
    host.pushViewController(created, QStringLiteral("B.qml"), false, music);
    EXPECT_EQ(host.navigationStackOf(top), QList<QObject*>({ top, music, created }));
    EXPECT_EQ(host.navigationViewControllers(), QList<QObject*>({ list })) << "the main stack is untouched";

    log.clear();
    host.popToRootViewController(false, created);
    EXPECT_EQ(log, QStringList({ "created.willDisappear", "top.willAppear", "created.didDisappear", "top.didAppear" }));
    EXPECT_EQ(host.navigationStackOf(top), QList<QObject*>({ top }));
    host.popViewController(false, top); // the root stays
    EXPECT_EQ(host.topViewController(), top);

    // A modal screen over the stack goes with it.
    auto* sync = new TestScreen(QStringLiteral("sync"), &log);
    host.presentModalViewController(sync, QStringLiteral("Sync.qml"), false);
    EXPECT_TRUE(host.hasModalViewControllerOver(top));
    host.pushViewController(new TestScreen(QStringLiteral("deeper"), &log), QStringLiteral("B.qml"), false, top);
    QPointer<TestScreen> topGone(top), syncGone(sync);
    host.dismissModalViewController(top, false);
    EXPECT_TRUE(host.modalViewControllers().isEmpty());
    EXPECT_EQ(host.topViewController(), list);
    QTRY_VERIFY(topGone.isNull() && syncGone.isNull());
}

// The window of the application's QML (Main.qml) over a host whose screens are plain
// rectangles named after their screen, white for the list and dark red for the others,
// counting the taps they get.
class ScreenHostWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(TestSupport::writeFile(dir.filePath("Screen.qml"),
            "import QtQuick\nRectangle { required property var view; objectName: 'screen-' + view.name;"
            " property int taps: 0; width: 320; height: 480; color: view.name === 'list' ? 'white' : 'darkred';"
            " MouseArea { anchors.fill: parent; onClicked: parent.taps++ } }\n"));
        url = QUrl::fromLocalFile(dir.filePath("Screen.qml")).toString();
        engine.setInitialProperties(
            { { "host", QVariant::fromValue(&host) }, { "alerts", QVariant::fromValue(&alerts) } });
        host.setRootViewController(new TestScreen(QStringLiteral("list"), &log), url);
        routeQmlWarnings(engine);
        engine.load(QUrl(QStringLiteral("qrc:/murmo/Murmo/qml/Main.qml")));
        ASSERT_FALSE(engine.rootObjects().isEmpty());
        window = qobject_cast<QQuickWindow*>(engine.rootObjects().first());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    }
    QTemporaryDir dir;
    QString url;
    QStringList log;
    ScreenHost host;
    AlertQueue alerts;
    QQmlApplicationEngine engine;
    QQuickWindow* window = nullptr;
};

// The window slides modal screens up and down, keeps a leaving screen alive until its
// QML has gone, and draws the action sheet.
TEST_F(ScreenHostWindow, ModalScreensSlideAndTheSheetAnswers)
{
    ASSERT_NE(findItem(window->contentItem(), "screen-list"), nullptr) << "a root set before the window shows in it";

    auto* record = new TestScreen(QStringLiteral("record"), &log);
    QPointer<TestScreen> recordAlive(record);
    log.clear();
    host.presentModalViewController(record, url, true);
    QQuickItem* item = findItem(window->contentItem(), "screen-record");
    ASSERT_NE(item, nullptr);
    EXPECT_GT(item->y(), 0) << "it starts below the window";
    EXPECT_FALSE(log.contains("record.didAppear"));
    QTRY_COMPARE(item->y(), 0.0);
    QTRY_VERIFY(log.contains("record.didAppear"));

    int answer = -1;
    host.showActionSheet(
        { {}, { "New Recording", "Continue Recording", "Cancel" }, 2, -1, [&](int i) { answer = i; } });
    QQuickItem* sheet = findItem(window->contentItem(), "actionSheet");
    ASSERT_NE(sheet, nullptr);
    QTest::qWait(400);
    saveArtifact(window, QStringLiteral("action-sheet.png"));
    QQuickItem* cancel = findItem(window->contentItem(), "actionSheetButton2");
    ASSERT_NE(cancel, nullptr);
    const QPointF centre = cancel->mapToScene(QPointF(cancel->width() / 2, cancel->height() / 2));
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    QTRY_COMPARE(answer, 2);

    host.dismissModalViewController(record, true);
    QTest::qWait(50);
    EXPECT_FALSE(recordAlive.isNull()) << "kept while it slides out";
    QTRY_VERIFY(recordAlive.isNull());
    QTRY_VERIFY(findItem(window->contentItem(), "screen-record") == nullptr);
    QQuickItem* list = findItem(window->contentItem(), "screen-list");
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(list->isVisible());
}

// In the window, the screens under the front one of a modal stack stay hidden until the
// user goes back; a push slides in from the right, a pop shows the screen under it.
TEST_F(ScreenHostWindow, AModalStackShowsItsFrontScreen)
{
    auto* top = new TestScreen(QStringLiteral("top"), &log);
    auto* music = new TestScreen(QStringLiteral("music"), &log);
    host.presentModalNavigationController({ { top, url }, { music, url } }, true);
    QQuickItem* topItem = findItem(window->contentItem(), "screen-top");
    QQuickItem* musicItem = findItem(window->contentItem(), "screen-music");
    ASSERT_NE(topItem, nullptr);
    ASSERT_NE(musicItem, nullptr);
    EXPECT_FALSE(topItem->isVisible());
    QTRY_COMPARE(musicItem->y(), 0.0);
    QTRY_VERIFY(!findItem(window->contentItem(), "screen-list")->isVisible());

    auto* work = new TestScreen(QStringLiteral("work"), &log);
    host.pushViewController(work, url, true, music);
    QQuickItem* workItem = findItem(window->contentItem(), "screen-work");
    ASSERT_NE(workItem, nullptr);
    EXPECT_GT(workItem->x(), 0) << "it starts at the right";
    EXPECT_EQ(workItem->y(), 0);
    QTRY_COMPARE(workItem->x(), 0.0);
    QTRY_VERIFY(!musicItem->isVisible());

    host.popToRootViewController(true, work);
    QTRY_VERIFY(findItem(window->contentItem(), "screen-work") == nullptr);
    EXPECT_EQ(findItem(window->contentItem(), "screen-music"), nullptr);
    EXPECT_TRUE(topItem->isVisible());

    host.dismissModalViewController(top, true);
    QTRY_VERIFY(findItem(window->contentItem(), "screen-top") == nullptr);
    EXPECT_TRUE(findItem(window->contentItem(), "screen-list")->isVisible());
}

#include "ScreenHostTest.moc"

// A tap while a screen slides in waits for nothing: it is dropped, so a double click
// on a control that opens a screen opens it once. Once the slide is over, taps count.
TEST_F(ScreenHostWindow, TapsDuringASlideAreDropped)
{
    QQuickItem* list = findItem(window->contentItem(), "screen-list");
    ASSERT_NE(list, nullptr);
    const QPoint top = list->mapToScene(QPointF(160, 20)).toPoint();

    host.pushViewController(new TestScreen(QStringLiteral("detail"), &log), url, true);
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, top);
    EXPECT_EQ(list->property("taps").toInt(), 0) << "the list under the sliding screen hears nothing";
    QQuickItem* detail = findItem(window->contentItem(), "screen-detail");
    ASSERT_NE(detail, nullptr);
    QTRY_VERIFY(!window->property("inputGuarded").toBool());
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, top);
    EXPECT_EQ(detail->property("taps").toInt(), 1);
}

// A stack presented with the horizontal flip keeps that style for every screen on it,
// pushed ones included, and until each has gone: the window asks while it takes a
// screen away. Other screens slide.
TEST(ScreenHost, AFlippingStackKeepsItsStyleUntilItsScreensHaveGone)
{
    QStringList log;
    ScreenHost host;
    using Style = ScreenHost::ModalTransitionStyle;
    auto* list = new TestScreen(QStringLiteral("list"), &log);
    host.setRootViewController(list, QStringLiteral("List.qml"));
    auto* settings = new TestScreen(QStringLiteral("settings"), &log);
    QStringList shown;
    QObject::connect(&host, &ScreenHost::screenShown, [&](QObject* s, const QString&, bool modal, bool animated) {
        shown << QStringLiteral("%1 %2 %3").arg(static_cast<TestScreen*>(s)->name()).arg(modal).arg(animated);
    });
    host.presentModalNavigationController({ { settings, "S.qml" } }, true, Style::FlipHorizontal);
    EXPECT_EQ(shown, QStringList({ "settings 1 1" })) << "shown as any modal screen is";
    EXPECT_EQ(host.modalTransitionStyleOf(settings), Style::FlipHorizontal);
    EXPECT_TRUE(host.flipsHorizontally(settings));
    EXPECT_FALSE(host.flipsHorizontally(list));

    auto* account = new TestScreen(QStringLiteral("account"), &log);
    host.pushViewController(account, QStringLiteral("A.qml"), false, settings);
    EXPECT_TRUE(host.flipsHorizontally(account)) << "a pushed screen leaves with its stack";
    auto* link = new TestScreen(QStringLiteral("link"), &log);
    host.presentModalViewController(link, QStringLiteral("L.qml"), false);
    EXPECT_EQ(host.modalTransitionStyleOf(link), Style::CoverVertical);

    QStringList styleWhileHidden;
    QObject::connect(&host, &ScreenHost::screenHidden, [&](QObject* s, bool, bool) {
        styleWhileHidden
            << QStringLiteral("%1 %2").arg(static_cast<TestScreen*>(s)->name()).arg(host.flipsHorizontally(s));
    });
    QPointer<TestScreen> settingsGone(settings), accountGone(account), linkGone(link);
    host.dismissModalViewController(settings, true);
    EXPECT_EQ(styleWhileHidden, QStringList({ "link 0", "account 1", "settings 1" }));
    QTRY_VERIFY(settingsGone.isNull() && accountGone.isNull() && linkGone.isNull());
    EXPECT_EQ(host.topViewController(), list);
}

namespace {

// How wide `item` is drawn, in the window's layout points: a screen turning around its
// vertical axis narrows towards the half-way point.
qreal drawnWidth(QQuickItem* item, QQuickItem* layout)
{
    const qreal middle = item->height() / 2;
    return std::abs(
        item->mapToItem(layout, QPointF(item->width(), middle)).x() - item->mapToItem(layout, QPointF(0, middle)).x());
}

struct FlipWatch {
    qreal narrowestOut = 1e9; // while it still shows
    qreal narrowestIn = 1e9;
    bool bothShown = false;
    bool inLeftItsPlace = false; // the incoming screen was ever off (0, 0)
};

// Samples a turn from `out` to `in` until `done` holds (or two seconds pass). Either may
// go while it turns.
FlipWatch watchFlip(
    QPointer<QQuickItem> out, QPointer<QQuickItem> in, QQuickItem* layout, const std::function<bool()>& done)
{
    FlipWatch watch;
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < 2000) {
        const bool outShown = out && out->isVisible() && out->opacity() > 0;
        const bool inShown = in && in->isVisible();
        if (outShown)
            watch.narrowestOut = std::min(watch.narrowestOut, drawnWidth(out, layout));
        if (inShown)
            watch.narrowestIn = std::min(watch.narrowestIn, drawnWidth(in, layout));
        if (in && (in->x() != 0 || in->y() != 0))
            watch.inLeftItsPlace = true;
        watch.bothShown |= outShown && inShown;
        QTest::qWait(5);
    }
    return watch;
}

} // namespace

// Presented with the flip, the screen under turns over around the vertical axis and the
// new screen turns in, in place; dismissing turns back to the screen under it.
TEST_F(ScreenHostWindow, AFlippingStackTurnsInAndBack)
{
    QQuickItem* layout = findItem(window->contentItem(), "layout");
    QQuickItem* list = findItem(window->contentItem(), "screen-list");
    ASSERT_TRUE(layout && list);

    auto* settings = new TestScreen(QStringLiteral("settings"), &log);
    QPointer<TestScreen> settingsAlive(settings);
    log.clear();
    host.presentModalNavigationController(
        { { settings, url } }, true, ScreenHost::ModalTransitionStyle::FlipHorizontal);
    QQuickItem* item = findItem(window->contentItem(), "screen-settings");
    ASSERT_NE(item, nullptr);
    EXPECT_FALSE(item->isVisible()) << "it waits until the list has turned away";
    EXPECT_TRUE(list->isVisible());
    EXPECT_TRUE(window->property("inputGuarded").toBool());
    FlipWatch in = watchFlip(list, item, layout, [&] { return log.contains("settings.didAppear"); });
    ASSERT_TRUE(log.contains("settings.didAppear"));
    EXPECT_LT(in.narrowestOut, 160) << "the list turned over";
    EXPECT_LT(in.narrowestIn, 160) << "the new screen turned in";
    EXPECT_FALSE(in.bothShown) << "one side of the turn shows at a time";
    EXPECT_FALSE(in.inLeftItsPlace) << "it turns in place, it does not slide";
    EXPECT_NEAR(drawnWidth(item, layout), 320, 0.5);
    EXPECT_FALSE(list->isVisible());
    saveArtifact(window, QStringLiteral("flip-presented.png"));

    // A screen pushed on the flipping stack still slides in from the right.
    auto* account = new TestScreen(QStringLiteral("account"), &log);
    host.pushViewController(account, url, true, settings);
    QQuickItem* accountItem = findItem(window->contentItem(), "screen-account");
    ASSERT_NE(accountItem, nullptr);
    EXPECT_GT(accountItem->x(), 0);
    QTRY_VERIFY(!item->isVisible());

    // Done on the pushed screen: the whole stack turns back to the list.
    log.clear();
    host.dismissModalViewController(settings, true);
    EXPECT_FALSE(list->isVisible()) << "the list waits until the stack has turned away";
    QPointer<QQuickItem> accountShown(accountItem);
    FlipWatch back = watchFlip(accountItem, list, layout, [&] { return accountShown.isNull(); });
    EXPECT_TRUE(accountShown.isNull());
    QTRY_VERIFY(settingsAlive.isNull());
    EXPECT_LT(back.narrowestOut, 160);
    EXPECT_LT(back.narrowestIn, 160);
    EXPECT_FALSE(back.bothShown);
    QTRY_VERIFY(findItem(window->contentItem(), "screen-account") == nullptr);
    EXPECT_EQ(findItem(window->contentItem(), "screen-settings"), nullptr);
    EXPECT_TRUE(list->isVisible());
    EXPECT_NEAR(drawnWidth(list, layout), 320, 0.5) << "nothing stays turned";
    EXPECT_FALSE(findItem(window->contentItem(), "flipBackdrop")->isVisible());

    // The list takes taps again once the turn is over.
    QTRY_VERIFY(!window->property("inputGuarded").toBool());
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, list->mapToScene(QPointF(160, 200)).toPoint());
    EXPECT_EQ(list->property("taps").toInt(), 1);
}

// The keyboard follows the screen in front: a presented or pushed screen takes it at
// once, and the screen it uncovers takes it back when it goes, so keys never reach a
// covered screen.
TEST_F(ScreenHostWindow, TheFrontScreenHasTheKeyboard)
{
    auto holdsFocus = [this](const QString& name) {
        QQuickItem* screen = findItem(window->contentItem(), name);
        for (QQuickItem* item = window->activeFocusItem(); screen && item; item = item->parentItem())
            if (item == screen)
                return true;
        return false;
    };
    EXPECT_TRUE(holdsFocus("screen-list")) << "the root screen, shown as the window opens";

    auto* record = new TestScreen(QStringLiteral("record"), &log);
    host.presentModalViewController(record, url, true);
    EXPECT_TRUE(holdsFocus("screen-record")) << "as soon as it starts to slide in";
    auto* detail = new TestScreen(QStringLiteral("detail"), &log);
    host.pushViewController(detail, url, true, record);
    EXPECT_TRUE(holdsFocus("screen-detail"));
    EXPECT_FALSE(holdsFocus("screen-record"));

    host.popViewController(true, record);
    EXPECT_TRUE(holdsFocus("screen-record"));
    host.dismissModalViewController(record, true);
    EXPECT_TRUE(holdsFocus("screen-list"));
    QTRY_VERIFY(findItem(window->contentItem(), "screen-record") == nullptr);
    EXPECT_TRUE(holdsFocus("screen-list"));
}
