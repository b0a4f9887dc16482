// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/ScreenHost.h"
#include "gui/SyncScreenView.h"
#include "library/RecordingFileInfo.h"
#include "platform/AlertPresenter.h"
#include "platform/EventNames.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"

#include "QuickTestSupport.h"
#include "TestSupport.h"

#include <QDir>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using TestSupport::findItem;

// Runs the sync screen in a real window without a server behind it. The view is presented on a
// host and handed to the QML item as its `view` property; tests then post the notifications a
// server would send, or click in the window, and read the result from the named items. Alerts,
// opened pages and disconnects are recorded by call-backs.
class SyncScreenTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        AlertPresenter::setPresenter([this](const Alert& alert) { alerts << alert.title; });
        // Marks the file sharing alert as already shown, so that the alert list holds only what a
        // test provokes.
        UserDefaults::standardUserDefaults().setBool(QStringLiteral("HAVE_SHOWN_FILE_SHARING_ALERT"), true);
        view = new SyncScreenView(&host, { [] { return QStringLiteral("Studio iMac"); }, [this] { ++disconnects; } });
        // Returning false reports that the page could not be opened, which leads to the error
        // alert the second test expects.
        view->setPageOpener([this](const QUrl& url) {
            pages << url;
            return false;
        });
        host.presentModalViewController(view, QStringLiteral("SyncScreen.qml"), false);

        QString error;
        screen = TestSupport::loadItem(engine, window, QStringLiteral("SyncScreen.qml"),
            { { QStringLiteral("view"), QVariant::fromValue(view) } }, &error);
        ASSERT_TRUE(screen) << error.toStdString();
        window.resize(320, 480);
        window.show();
        // Clicks and the grabbed picture need a window that is really on screen.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    void TearDown() override
    {
        // The items are bound to the view, so they go first, while the view, the engine and the
        // window still exist.
        screen.reset();
        AlertPresenter::setPresenter({});
    }

    QString text(const char* name) { return item(name)->property("text").toString(); }
    QQuickItem* item(const char* name)
    {
        QQuickItem* found = findItem(window.contentItem(), QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    // Clicks through the window at the item's centre instead of calling the item, so a disabled
    // button ignores the tap as it would for a user.
    void tap(const char* name)
    {
        QQuickItem* target = item(name);
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(&window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    }
    // The tests read labels straight after posting, so they count on observers having run by the
    // time this returns.
    static void post(QLatin1StringView name, const QVariantMap& info = {})
    {
        NotificationCenter::defaultCenter().postNotification(name, nullptr, info);
    }

    TestSupport::TemporaryHome home;
    ScreenHost host;
    QQmlEngine engine;
    QQuickWindow window;
    std::unique_ptr<QQuickItem> screen;
    SyncScreenView* view = nullptr;
    QStringList alerts;
    QList<QUrl> pages;
    int disconnects = 0;
};

} // namespace

TEST_F(SyncScreenTest, ShowsTheConnectionAndATransferAsTheServerReportsThem)
{
    EXPECT_EQ(text("syncStatusLabel"), QStringLiteral("Connecting to:"));
    EXPECT_EQ(text("syncComputerNameLabel"), QStringLiteral("Studio iMac"));
    EXPECT_FALSE(item("syncDownloadingLabel")->isVisible());
    EXPECT_FALSE(item("syncProgressView")->isVisible());
    EXPECT_FALSE(item("syncDisconnectButton")->isEnabled());
    const QRectF frame(item("syncProgressLabel")->position(), item("syncProgressLabel")->size());
    EXPECT_EQ(frame, QRectF(274, 363, 44, 30));

    post(EventNames::HTTPRequest, { { QStringLiteral("action"), 1 } });
    EXPECT_EQ(text("syncStatusLabel"), QStringLiteral("Connected to:"));
    EXPECT_TRUE(item("syncDisconnectButton")->isEnabled());

    auto record = RecordingFileInfo::createEmpty();
    record->recordingName = QStringLiteral("Interview – Café");
    record->fileSize = 1000;
    post(EventNames::HTTPRequest,
        { { QStringLiteral("action"), 4 }, { QStringLiteral("recording"), QVariant::fromValue(record) } });
    // 425 of 1000 bytes is 42.5 %, which is shown as 42%, not 43%.
    post(EventNames::DownloadProgress, { { QStringLiteral("byteswritten"), 425 } });
    EXPECT_TRUE(item("syncDownloadingLabel")->isVisible());
    EXPECT_EQ(text("syncRecordingNameLabel"), QStringLiteral("Interview – Café"));
    EXPECT_EQ(text("syncProgressLabel"), QStringLiteral("42%"));
    EXPECT_FALSE(item("syncDisconnectButton")->isEnabled()) << "no disconnect in the middle of a transfer";
    QTest::qWait(50);
    window.grabWindow().save(TestSupport::artifactPath(QStringLiteral("sync-screen.png")));

    // Finishing sets the label to 100% by itself, although the last progress reported was 425 of
    // 1000 bytes. The progress view goes away only later, hence the polling below.
    post(EventNames::DownloadFinished);
    EXPECT_EQ(text("syncDownloadingLabel"), QStringLiteral("Transfer Complete:"));
    EXPECT_EQ(text("syncProgressLabel"), QStringLiteral("100%"));
    QTRY_VERIFY(!item("syncProgressView")->isVisible());
}

TEST_F(SyncScreenTest, DisconnectLeavesAndTheHelpPageThatFailsSaysSo)
{
    tap("syncFileSharingButton");
    ASSERT_EQ(pages.size(), 1);
    EXPECT_EQ(alerts, QStringList({ QStringLiteral("Error") }));

    tap("syncDisconnectButton");
    EXPECT_EQ(disconnects, 0) << "disabled until the companion is connected";
    post(EventNames::HTTPRequest, { { QStringLiteral("action"), 1 } });
    int endings = 0;
    // The observer captures a local counter by reference, so it has to be removed before the test
    // returns.
    const auto token = NotificationCenter::defaultCenter().addObserver(
        EventNames::SyncEnding, nullptr, [&](const Notification&) { ++endings; });
    QPointer<SyncScreenView> alive(view);
    tap("syncDisconnectButton");
    EXPECT_EQ(disconnects, 1);
    EXPECT_EQ(endings, 1);
    EXPECT_TRUE(host.modalViewControllers().isEmpty());
    // Letting go of the items before the event loop runs matters: the loop deletes the dismissed
    // view, and the items are still bound to it.
    screen.reset();
    QTRY_VERIFY(alive.isNull());
    // Counted again after the deletion, to show that destroying the view does not announce the
    // ending a second time.
    EXPECT_EQ(endings, 1) << "SyncEnding once, as the screen leaves";
    NotificationCenter::defaultCenter().removeObserver(token);
}
