// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/ScreenHost.h"
#include "gui/UploadQueueScreenView.h"
#include "gui/UploadQueueTitleItem.h"
#include "ui/common/UploadQueueStatus.h"
#include "ui/upload/UploadQueueTableViewCell.h"

#include "QuickTestSupport.h"
#include "TestSupport.h"
#include "share/UploadQueueTestSupport.h"

#include <QAbstractItemModelTester>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using TestSupport::centreOf;
using TestSupport::findItem;
using namespace UploadQueueTesting;

// Shared ground for the screen and the title tests: a queue from the base fixture, plus a window
// in which items are found by name and clicked with real mouse events. Derived fixtures load their
// own QML into the window and must release it before the base class tears down.
class UploadQueueWindowTest : public QueueFixture {
protected:
    // For items that have to exist: a missing one fails the test with its name.
    QQuickItem* item(const QString& name)
    {
        QQuickItem* found = findItem(window.contentItem(), name);
        EXPECT_NE(found, nullptr) << name.toStdString();
        return found;
    }
    // A missing item counts as not shown, without a failure. That suits parts of a row that may
    // not have been created at all, such as a Delete button nobody has swiped for.
    bool shows(const QString& name)
    {
        QQuickItem* found = findItem(window.contentItem(), name);
        return found && found->isVisible();
    }
    void tap(const QString& name)
    {
        if (QQuickItem* target = item(name))
            QTest::mouseClick(&window, Qt::LeftButton, Qt::NoModifier, centreOf(target));
    }
    void showWindow(int width, int height)
    {
        window.resize(width, height);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    QQmlEngine engine;
    QQuickWindow window;
};

// Two recordings queued; the first is sending, with its estimate in place.
class UploadQueueScreenWindowTest : public UploadQueueWindowTest {
protected:
    void SetUp() override
    {
        UploadQueueWindowTest::SetUp();
        queue->queueRecordingWithDropboxPath(recording(QStringLiteral("Field recording")), QStringLiteral("/Murmo"));
        queue->queueRecordingWithDropboxPath(recording(QStringLiteral("Interview")), QStringLiteral("/Murmo"));
        // 4.2 % a second: ten samples averaging (100 − 4.2 × 5.5) / 4.2 = 18.3 seconds.
        const double start = now;
        // The first report only sets the starting point. Each later one, one second and 4.2 % on,
        // gives a sample of 1 / 0.042 − k seconds left: 22.8 for k = 1 down to 13.8 for k = 10,
        // with a mean of 18.3. The clock and the progress stay at the last step, ten seconds and
        // 42 %.
        for (int k = 0; k <= 10; ++k) {
            now = start + k;
            report(0.042f * float(k));
        }

        // Presented after the reports, so the screen opens on an upload already under way.
        screen = UploadQueueScreenView::present(&host, { queue });
        QString error;
        root = TestSupport::loadItem(engine, window, QStringLiteral("UploadQueueScreen.qml"),
            { { QStringLiteral("view"), QVariant::fromValue(screen) } }, &error);
        ASSERT_TRUE(root) << error.toStdString();
        showWindow(320, 480);
        // With the QML loaded by hand, nothing else tells the screen that it has appeared, so the
        // test does.
        host.screenDidAppear(screen);
    }
    void TearDown() override
    {
        // The items are bound to the screen and the queue's data, so they go before the base class
        // takes its part down.
        root.reset();
        UploadQueueWindowTest::TearDown();
    }
    // Drags from the middle of a row, which lies 44 below the top for the bar plus 44 for each row
    // before it: y is 66 for row 0 and 110 for row 1. The pointer moves from x = 250 to 130 in
    // steps of 20, as a drag is recognised from a series of moves, not from one jump.
    void swipeLeft(int row)
    {
        const QPoint start(250, 44 + 44 * row + 22);
        QTest::mousePress(&window, Qt::LeftButton, Qt::NoModifier, start);
        for (int dx = 20; dx <= 120; dx += 20)
            QTest::mouseMove(&window, start - QPoint(dx, 0));
        QTest::mouseRelease(&window, Qt::LeftButton, Qt::NoModifier, start - QPoint(120, 0));
    }

    ScreenHost host;
    UploadQueueScreenView* screen = nullptr;
    std::unique_ptr<QQuickItem> root;
};

TEST_F(UploadQueueScreenWindowTest, ShowsTheSendingAndTheWaitingUpload)
{
    // Checks the model's signals and indexes for as long as it lives, and aborts at the first
    // breach of the item model's rules.
    QAbstractItemModelTester tester(screen, QAbstractItemModelTester::FailureReportingMode::Fatal);
    EXPECT_EQ(host.modalViewControllers(), QList<QObject*> { screen });
    EXPECT_EQ(host.navigationStackOf(screen), QList<QObject*> { screen }) << "the root of a stack of its own";

    QQuickItem* title = item(QStringLiteral("uploadQueueTitleImage"));
    ASSERT_TRUE(title);
    EXPECT_EQ(title->property("source").toUrl(), QUrl(QStringLiteral("qrc:/murmo/images/db_logo.png")));
    EXPECT_EQ(title->width(), 146);
    EXPECT_EQ(title->height(), 40);
    EXPECT_EQ(item(QStringLiteral("navigationRightButton"))->property("text").toString(), QStringLiteral("Hide"));

    EXPECT_EQ(item(QStringLiteral("uploadName0"))->property("text").toString(), QStringLiteral("Field recording"));
    EXPECT_EQ(item(QStringLiteral("uploadName1"))->property("text").toString(), QStringLiteral("Interview"));
    // A row shows either the waiting text or the progress bar, depending on whether its upload is
    // the one being sent.
    EXPECT_FALSE(shows(QStringLiteral("uploadWaiting0")));
    EXPECT_TRUE(shows(QStringLiteral("uploadWaiting1")));
    EXPECT_EQ(item(QStringLiteral("uploadWaiting1"))->property("text").toString(), QStringLiteral("Waiting..."));
    EXPECT_TRUE(shows(QStringLiteral("uploadProgress0")));
    EXPECT_FALSE(shows(QStringLiteral("uploadProgress1")));
    QQuickItem* bar = item(QStringLiteral("uploadProgress0"));
    EXPECT_EQ(bar->x(), 36);
    EXPECT_EQ(bar->y(), 26);
    EXPECT_EQ(bar->width(), 230);
    EXPECT_EQ(bar->height(), 9);
    // 42 % of the 230 wide bar is 96.6. The tolerance is there because progress is reported as a
    // float.
    EXPECT_NEAR(item(QStringLiteral("uploadProgressFill0"))->width(), 0.42 * 230, 0.01);

    // The time left appears at the row's next tick.
    EXPECT_EQ(item(QStringLiteral("uploadTimeRemaining0"))->property("text").toString(), QString());
    QTRY_COMPARE_WITH_TIMEOUT(
        item(QStringLiteral("uploadTimeRemaining0"))->property("text").toString(), QStringLiteral("-0:18"), 5000);
    EXPECT_EQ(item(QStringLiteral("uploadTimeRemaining1"))->property("text").toString(), QString());

    // Progress reaches the bar as it is reported.
    now += 1;
    // The fill is expected at 172.5 directly after the report, without polling, so the bar must
    // not wait for the row's tick as the time label does.
    report(0.75f);
    EXPECT_NEAR(item(QStringLiteral("uploadProgressFill0"))->width(), 0.75 * 230, 0.01);
    // Clock and progress go back to where SetUp left them, so that the saved picture shows the bar
    // at 42 %.
    now -= 1;
    report(0.42f);

    EXPECT_TRUE(window.grabWindow().save(TestSupport::artifactPath(QStringLiteral("upload-queue.png"))));
}

TEST_F(UploadQueueScreenWindowTest, SwipeOffersDeleteOnlyOnAWaitingRow)
{
    QAbstractItemModelTester tester(screen, QAbstractItemModelTester::FailureReportingMode::Fatal);
    swipeLeft(0);
    EXPECT_FALSE(shows(QStringLiteral("uploadDeleteButton0"))) << "the upload in flight stays";
    EXPECT_FALSE(screen->controller()->isEditing());

    swipeLeft(1);
    ASSERT_TRUE(shows(QStringLiteral("uploadDeleteButton1")));
    EXPECT_TRUE(screen->controller()->isEditing());
    // The time label makes room for the Delete button while the row is being edited.
    EXPECT_FALSE(shows(QStringLiteral("uploadTimeRemaining1")));

    tap(QStringLiteral("uploadDeleteButton1"));
    // Delete takes the upload out of the queue itself, not just out of the list. What remains is
    // the upload being sent; its queue entry carries the file name with its extension, while the
    // row shows the recording's name.
    ASSERT_EQ(queue->queue().size(), 1);
    EXPECT_EQ(queue->queue()[0]->name(), QStringLiteral("Field recording.aiff"));
    EXPECT_EQ(screen->rowCount(), 1);
    EXPECT_FALSE(screen->controller()->isEditing());
    auto* list = item(QStringLiteral("uploadQueueList"));
    // The model drops the row at once, but the list on screen may follow later, so its count is
    // polled.
    QTRY_COMPARE_WITH_TIMEOUT(list->property("count").toInt(), 1, 5000);
    EXPECT_EQ(host.modalViewControllers().size(), 1) << "the screen stays while an upload is left";
}

TEST_F(UploadQueueScreenWindowTest, SwipeBackPutsDeleteAway)
{
    swipeLeft(1);
    ASSERT_TRUE(shows(QStringLiteral("uploadDeleteButton1")));
    // A tap on the row outside the Delete button ends the editing and leaves both uploads queued.
    tap(QStringLiteral("uploadName1"));
    EXPECT_FALSE(shows(QStringLiteral("uploadDeleteButton1")));
    EXPECT_FALSE(screen->controller()->isEditing());
    EXPECT_EQ(queue->queue().size(), 2);
}

TEST_F(UploadQueueScreenWindowTest, HideAndTheLastFinishCloseTheScreen)
{
    struct Case {
        const char* what;
        bool hide;
    };
    // Both ways of closing run in one test. The first pass uses the screen from SetUp; the second
    // finds the host empty, so it queues another upload and builds a new screen, because a screen
    // without uploads would leave at once.
    for (const Case c : { Case { "Hide", true }, Case { "the last upload finishing", false } }) {
        SCOPED_TRACE(c.what);
        if (host.modalViewControllers().isEmpty()) {
            queue->queueRecordingWithDropboxPath(recording(QStringLiteral("Again")), QStringLiteral("/"));
            screen = UploadQueueScreenView::present(&host, { queue });
            host.screenDidAppear(screen);
            root.reset();
            root = TestSupport::loadItem(engine, window, QStringLiteral("UploadQueueScreen.qml"),
                { { QStringLiteral("view"), QVariant::fromValue(screen) } });
            ASSERT_TRUE(root);
        }
        QAbstractItemModelTester tester(screen, QAbstractItemModelTester::FailureReportingMode::Fatal);
        if (c.hide) {
            tap(QStringLiteral("navigationRightButton"));
        } else {
            // Ends the uploads one after another until none is left, however many the first pass
            // left behind.
            while (!queue->queue().isEmpty())
                finish();
        }
        EXPECT_TRUE(host.modalViewControllers().isEmpty());
        // The items are released before pending events run, as they are bound to the screen that
        // has just closed.
        root.reset();
        QCoreApplication::processEvents();
    }
}

// Nothing is queued here, as this test uses the plain window fixture. The screen notices the empty
// queue when it appears, not when it is presented, and it is deleted a little later, which the
// QPointer shows.
TEST_F(UploadQueueWindowTest, ScreenArrivingAfterTheUploadsEndedLeavesAtOnce)
{
    ScreenHost host;
    QPointer<UploadQueueScreenView> screen = UploadQueueScreenView::present(&host, { queue });
    host.screenDidAppear(screen);
    EXPECT_TRUE(host.modalViewControllers().isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(screen.isNull(), 5000);
}

// The title ------------------------------------------------------------------------------

class UploadQueueTitleWindowTest : public UploadQueueWindowTest {
protected:
    void SetUp() override
    {
        UploadQueueWindowTest::SetUp();
        window.setColor(Qt::black);
    }
    // Kept out of SetUp so that a test can queue an upload before the title exists.
    void load()
    {
        QString error;
        root = TestSupport::loadItem(engine, window, QStringLiteral("UploadQueueTitle.qml"),
            { { QStringLiteral("uploadStatus"), QVariant::fromValue<QObject*>(&status) } }, &error);
        ASSERT_TRUE(root) << error.toStdString();
        title = root->property("title").value<UploadQueueTitleItem*>();
        ASSERT_NE(title, nullptr);
        // Twice the size, so that the picture shows the detail.
        root->setScale(2.0);
        // Scaling works around the item's centre by default, which would spread the 48 × 40 title
        // from (−24, −20) to (72, 60) and cut it off. From the top left corner it fills the 96 ×
        // 80 window exactly.
        root->setTransformOrigin(QQuickItem::TopLeft);
        showWindow(96, 80);
    }
    void TearDown() override
    {
        root.reset();
        UploadQueueWindowTest::TearDown();
    }

    // Declared before the item bound to it, so that it is destroyed later.
    UploadQueueStatus status { UploadQueue::sharedInstance() };
    std::unique_ptr<QQuickItem> root;
    UploadQueueTitleItem* title = nullptr;
};

TEST_F(UploadQueueTitleWindowTest, CloudPulsesWhileUploading)
{
    load();
    QQuickItem* logo = item(QStringLiteral("uploadQueueLogo"));
    QQuickItem* cloud = item(QStringLiteral("uploadQueueCloud"));
    ASSERT_TRUE(logo && cloud);
    // Width and height do not change with the scale, so the title still measures 48 × 40 here
    // although it is drawn at twice that.
    EXPECT_EQ(root->width(), 48);
    EXPECT_EQ(root->height(), 40);
    EXPECT_EQ(QRectF(logo->x(), logo->y(), logo->width(), logo->height()), QRectF(0, 0, 48, 40));
    EXPECT_EQ(QRectF(cloud->x(), cloud->y(), cloud->width(), cloud->height()), QRectF(14, 16, 20, 12));
    EXPECT_FALSE(cloud->isVisible()) << "idle: the logo only";
    EXPECT_FALSE(title->pulsing());

    queue->queueRecordingWithDropboxPath(recording(QStringLiteral("A")), QStringLiteral("/"));
    QTRY_VERIFY_WITH_TIMEOUT(cloud->isVisible(), 5000);
    EXPECT_TRUE(title->pulsing());
    QObject* pulse = root->findChild<QObject*>(QStringLiteral("uploadQueuePulse"));
    ASSERT_NE(pulse, nullptr);
    EXPECT_TRUE(pulse->property("running").toBool());
    // The opacity moves between 0.3 and 1.
    QTRY_VERIFY_WITH_TIMEOUT(cloud->opacity() < 0.6, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(cloud->opacity() > 0.9, 5000);
    EXPECT_GE(cloud->opacity(), 0.3 - 1e-6);
    EXPECT_TRUE(window.grabWindow().save(TestSupport::artifactPath(QStringLiteral("upload-title.png"))));

    finish();
    QTRY_VERIFY_WITH_TIMEOUT(!cloud->isVisible(), 5000);
    EXPECT_FALSE(pulse->property("running").toBool());
    // The cloud ends fully opaque, not at whatever value the pulse had reached when it stopped.
    EXPECT_EQ(cloud->opacity(), 1.0);
}

// A title created in the middle of an upload has to take its state from the queue as it stands,
// since no change will be announced to it. The checks therefore do not poll.
TEST_F(UploadQueueTitleWindowTest, TitleMadeWhileUploadingPulsesAtOnce)
{
    queue->queueRecordingWithDropboxPath(recording(QStringLiteral("A")), QStringLiteral("/"));
    load();
    EXPECT_TRUE(item(QStringLiteral("uploadQueueCloud"))->isVisible());
    QObject* pulse = root->findChild<QObject*>(QStringLiteral("uploadQueuePulse"));
    ASSERT_NE(pulse, nullptr);
    EXPECT_TRUE(pulse->property("running").toBool());
}

TEST_F(UploadQueueTitleWindowTest, TapReachesTheHandlerAndTheSignal)
{
    load();
    int handled = 0;
    title->setTapHandler([&handled] { ++handled; });
    // The signal is named as text because the item is known here only as a QQuickItem, which has
    // no such member in C++.
    QSignalSpy tapped(root.get(), SIGNAL(tapped()));
    // The centre of the doubled title, which is (24, 20) in its own coordinates. One click must
    // reach the handler and the signal once each.
    QTest::mouseClick(&window, Qt::LeftButton, Qt::NoModifier, QPoint(48, 40));
    EXPECT_EQ(handled, 1);
    EXPECT_EQ(tapped.size(), 1);
    // What a tap leads to is the carrying screen's choice; the title itself stays idle.
    EXPECT_FALSE(item(QStringLiteral("uploadQueueCloud"))->isVisible());
}

} // namespace
