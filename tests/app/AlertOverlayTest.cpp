// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/MurmoAppDelegate.h"
#include "gui/AlertQueue.h"
#include "gui/ScreenHost.h"
#include "gui/SyncScreenView.h"
#include "platform/AlertPresenter.h"
#include "platform/EventNames.h"
#include "platform/NotificationCenter.h"

#include "QuickTestSupport.h"
#include "TestSupport.h"

#include <QDir>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTcpServer>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using TestSupport::findItem;

// These tests drive the alert overlay inside a complete application running in this process. A
// connection request or AlertPresenter::show() raises an alert, its items are looked up by name in
// the window's tree, and mouse clicks or AlertQueue::answer() answer it. The fixture launches the
// application and waits until its window is exposed before a test body runs. One test builds its
// own delegate instead, because its presenter has to be installed before the launch.
QQuickItem* item(QQuickWindow* window, const char* name)
{
    return findItem(window->contentItem(), QString::fromLatin1(name));
}

// Clicks the item's centre without waiting or checking that it is visible, so the caller must have
// made sure of that.
void tap(QQuickWindow* window, QQuickItem* target)
{
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, TestSupport::centreOf(target));
}

// Taps the alert's button `index` once the overlay shows it. A new alert makes the
// button row anew; until the old row has gone, its buttons are still in the tree.
void tapAlertButton(QQuickWindow* window, int index)
{
    const QString name = QStringLiteral("alertButton%1").arg(index);
    QQuickItem* button = nullptr;
    // The lookup is repeated on every poll, because an item found earlier may belong to the row
    // that is going away. A visible item can still lie outside the window, where a click would
    // miss it, hence the test of its centre.
    const bool shown = QTest::qWaitFor([&] {
        button = findItem(window->contentItem(), name);
        return button && button->isVisible()
            && QRect(QPoint(0, 0), window->size()).contains(TestSupport::centreOf(button));
    });
    ASSERT_TRUE(shown) << name.toStdString();
    tap(window, button);
}

class AlertOverlayFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(delegate.applicationDidFinishLaunching());
        window = delegate.window();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    }

    // The delegate is declared after the home folder and the network guard, so it starts with both
    // in place and is destroyed before either. `window` is borrowed from it.
    TestSupport::TemporaryHome home;
    TestSupport::NoLocalNetwork noNetwork;
    MurmoAppDelegate delegate;
    QQuickWindow* window = nullptr;
};

} // namespace

TEST_F(AlertOverlayFixture, ThePermissionPromptIsAnsweredInTheWindow)
{
    int starting = 0;
    auto token = NotificationCenter::defaultCenter().addObserver(
        EventNames::SyncStarting, nullptr, [&](const Notification&) { ++starting; });
    ASSERT_TRUE(AlertPresenter::hasPresenter()) << "the window presents the alerts";
    // The box is in the tree even while no alert shows, so its visibility, not its presence, tells
    // whether one is up.
    QQuickItem* box = item(window, "alertBox");
    ASSERT_NE(box, nullptr);
    EXPECT_FALSE(box->isVisible());

    delegate.authorizeConnection(QStringLiteral("Studio iMac"));
    QTRY_VERIFY(box->isVisible());
    EXPECT_EQ(item(window, "alertTitle")->property("text").toString(), QStringLiteral("Murmo Sync"));
    EXPECT_EQ(item(window, "alertMessage")->property("text").toString(),
        QStringLiteral("Studio iMac is attempting to connect to sync recordings."));
    QTest::qWait(50);
    EXPECT_TRUE(window->grabWindow().save(TestSupport::artifactPath("sync-prompt.png")));

    // Button names count from 0, so this is the second button, the one that allows the connection.
    QQuickItem* allow = item(window, "alertButton1");
    ASSERT_NE(allow, nullptr);
    tap(window, allow);
    QTRY_COMPARE(starting, 1);
    EXPECT_EQ(delegate.getAuthStatus(), 1);
    // Allowed, the sync screen comes up over the list, and with it (the first time) the
    // alert about the other way to the recordings.
    ASSERT_NE(qobject_cast<SyncScreenView*>(delegate.screens()->topViewController()), nullptr);
    QTRY_COMPARE(item(window, "alertTitle")->property("text").toString(), QStringLiteral("Desktop Companion"));
    // The observer writes to the local counter, and the notification center outlives this test.
    NotificationCenter::defaultCenter().removeObserver(token);
}

TEST_F(AlertOverlayFixture, AlertsComeOneAfterAnotherAndEachAnswerGoesToItsOwner)
{
    std::vector<std::pair<QString, int>> answers;
    // The handler runs long after its turn of the loop, so it holds its own copy of the title;
    // `answers` lives until the test ends and can be captured by reference.
    for (const QString& title : { QStringLiteral("First"), QStringLiteral("Second") })
        AlertPresenter::show({ title, QStringLiteral("Message"), { QStringLiteral("Cancel"), QStringLiteral("OK") },
            [&answers, title](int index) { answers.emplace_back(title, index); } });
    AlertQueue* alerts = delegate.alerts();
    ASSERT_NE(alerts, nullptr);
    QTRY_COMPARE(item(window, "alertTitle")->property("text").toString(), QStringLiteral("First"));

    // Two buttons make 0 and 1 the valid indices, so 2 and -1 lie just past either end. The first
    // alert must stay up, as the tap below relies on it.
    alerts->answer(2);
    alerts->answer(-1);
    EXPECT_TRUE(answers.empty()) << "an index outside the buttons is no answer";

    // A failed ASSERT_ inside the helper leaves only the helper; this wrapper ends the test as
    // well.
    ASSERT_NO_FATAL_FAILURE(tapAlertButton(window, 0));
    // Both alerts have buttons of the same names, so the second title must show before the next
    // tap, or that tap could answer the first alert.
    QTRY_COMPARE(item(window, "alertTitle")->property("text").toString(), QStringLiteral("Second"));
    ASSERT_NO_FATAL_FAILURE(tapAlertButton(window, 1));
    QTRY_VERIFY(!item(window, "alertBox")->isVisible());
    ASSERT_EQ(answers.size(), 2u);
    // The two alerts get different indices, so answers delivered to the wrong owner would show.
    EXPECT_EQ(answers[0], std::make_pair(QStringLiteral("First"), 0));
    EXPECT_EQ(answers[1], std::make_pair(QStringLiteral("Second"), 1));

    alerts->answer(0);
    EXPECT_EQ(answers.size(), 2u) << "no alert, no answer";
}

TEST(AlertOverlay, TheWindowLeavesAPresenterInstalledBeforeIt)
{
    TestSupport::TemporaryHome home;
    TestSupport::NoLocalNetwork noNetwork;
    int seen = 0;
    AlertPresenter::setPresenter([&seen](const Alert&) { ++seen; });
    {
        // The inner scope destroys the delegate while the test still runs, so the check after it
        // sees what the destruction left behind.
        MurmoAppDelegate delegate;
        ASSERT_TRUE(delegate.applicationDidFinishLaunching());
        AlertPresenter::show({ QStringLiteral("T"), QStringLiteral("M"), { QStringLiteral("OK") } });
        // No waiting is needed: show() calls this presenter before it returns.
        EXPECT_EQ(seen, 1);
    }
    EXPECT_TRUE(AlertPresenter::hasPresenter()) << "the controller removes only the presenter it installed";
    // The presenter refers to the local `seen` and would otherwise stay installed after the test.
    AlertPresenter::setPresenter({});
}

// Texts from outside (a companion's computer name, a recording's name, a server's
// error) are shown as they are: markup in them is neither drawn nor followed. An image
// tag would otherwise make the window fetch its address.
TEST_F(AlertOverlayFixture, MarkupInATextIsShownNotFetched)
{
    QTcpServer tracker;
    // Port 0 lets the system pick a free port, which serverPort() then reports for the address.
    ASSERT_TRUE(tracker.listen(QHostAddress::LocalHost, 0));
    int fetched = 0;
    QObject::connect(&tracker, &QTcpServer::newConnection, [&] { ++fetched; });
    const QString name = QStringLiteral("<img src=\"http://127.0.0.1:%1/leak.png\">Studio").arg(tracker.serverPort());

    delegate.authorizeConnection(name);
    QQuickItem* box = item(window, "alertBox");
    QTRY_VERIFY(box->isVisible());
    // That nothing happens cannot be polled for, so the event loop turns for a fixed half second,
    // in which a fetch could reach the server and be counted.
    QTest::qWait(500);
    EXPECT_EQ(fetched, 0) << "the image address was fetched";
    EXPECT_TRUE(item(window, "alertMessage")->property("text").toString().startsWith(name));
    QQuickItem* message = item(window, "alertMessage");
    EXPECT_GT(message->property("implicitWidth").toReal(), 100) << "the tag is drawn as text";
}
