// SPDX-License-Identifier: GPL-3.0-or-later
// Uploads that are running when the application goes to the background keep a
// background task, with a reminder a minute before the allowed time runs out; the task
// and the reminder go when the uploads end or the application comes back.
#include "app/MurmoAppDelegate.h"
#include "library/RecordingController.h"
#include "platform/AlertPresenter.h"
#include "platform/BackgroundTask.h"
#include "platform/EventNames.h"
#include "platform/LocalNotifications.h"
#include "platform/NetworkActivityIndicator.h"
#include "platform/NotificationCenter.h"
#include "share/CloudClient.h"
#include "share/CloudService.h"
#include "share/UploadQueue.h"

#include "SessionBusSupport.h"
#include "TestSupport.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>

namespace {

const QString kReminderText
    = QStringLiteral("There are pending uploads that will be be stopped unless you bring Murmo to the foreground.");

struct PutCall {
    QString fileName;
    QString folderPath;
    QString localPath;
};

// A cloud client that takes every upload and never answers on its own; the test finishes
// the upload by giving the queue the client's call-back.
class SilentClient : public CloudClient {
public:
    explicit SilentClient(std::vector<PutCall>& puts)
        : m_puts(puts)
    {
    }
    void listFolder(const QString&) override { }
    void makeFolder(const QString&) override { }
    void putFile(const QString& fileName, const QString& folderPath, const QString& localPath) override
    {
        m_puts.push_back({ fileName, folderPath, localPath });
    }

private:
    std::vector<PutCall>& m_puts;
};

class LinkedCloudService : public CloudService {
public:
    LinkedCloudService()
        : CloudService(QStringLiteral("testkey"), QStringLiteral("testsecret"))
    {
    }
    bool hasLinkedAccount() const override { return true; }
    std::unique_ptr<CloudClient> createClient() override
    {
        auto client = std::make_unique<SilentClient>(puts);
        lastClient = client.get();
        return client;
    }

    std::vector<PutCall> puts;
    CloudClient* lastClient = nullptr;
};

class BackgroundUploads : public ::testing::Test {
protected:
    void SetUp() override
    {
        AlertPresenter::setPresenter([this](const Alert& alert) { alerts.push_back(alert); });
        ASSERT_TRUE(delegate.applicationDidFinishLaunching());
        // The window becomes active once the event loop turns, and the controller follows
        // the application's state: let that happen first, so that it does not bring the
        // application back to the foreground in the middle of a case.
        QElapsedTimer settling;
        settling.start();
        while (QGuiApplication::applicationState() != Qt::ApplicationActive && settling.elapsed() < 2000)
            QTest::qWait(10);
        // After start-up, which makes the process's own (unlinked) service.
        auto service = std::make_unique<LinkedCloudService>();
        cloud = service.get();
        delegate.setCloudService(std::move(service));
        observers << center().addObserver(EventNames::ApplicationDidEnterBackground, nullptr,
            [this](const Notification&) { events << "background"; });
        observers << center().addObserver(EventNames::ApplicationWillEnterForeground, nullptr,
            [this](const Notification&) { events << "foreground"; });
    }
    void TearDown() override
    {
        for (auto token : observers)
            center().removeObserver(token);
        AlertPresenter::setPresenter({});
    }

    static NotificationCenter& center() { return NotificationCenter::defaultCenter(); }
    static LocalNotifications& reminders() { return LocalNotifications::shared(); }

    void startUploading()
    {
        recording = RecordingFileInfo::createEmpty();
        recording->fileName = QStringLiteral("Interview.aiff");
        recording->recordingName = QStringLiteral("Interview");
        ASSERT_TRUE(TestSupport::writeFile(home.documents() + "/Interview.aiff", QByteArray(4096, 'a')));
        UploadQueue::sharedInstance()->queueRecordingWithDropboxPath(recording, QStringLiteral("/Murmo"));
        ASSERT_TRUE(UploadQueue::sharedInstance()->uploading());
        ASSERT_EQ(cloud->puts.size(), 1u);
    }

    // The client reports the upload done, as it would from the event loop.
    void finishUploads()
    {
        ASSERT_NE(cloud->lastClient, nullptr);
        ASSERT_NE(cloud->lastClient->delegate(), nullptr);
        const PutCall put = cloud->puts.back();
        cloud->lastClient->delegate()->didPutFile(put.folderPath + "/" + put.fileName, put.localPath);
    }

    // Nothing is held and nothing will remind.
    void expectNoBackgroundWork()
    {
        EXPECT_EQ(delegate.bgTask, MurmoAppDelegate::kInvalidBackgroundTask);
        EXPECT_EQ(BackgroundTask::heldTaskCount(), 0);
        EXPECT_TRUE(reminders().scheduledNotifications().isEmpty());
    }

    // The reminder fires, when it fires, on a bus of the test's own.
    TestSupport::PrivateSessionBus bus;
    TestSupport::TemporaryHome home;
    TestSupport::NoLocalNetwork noNetwork;
    MurmoAppDelegate delegate;
    LinkedCloudService* cloud = nullptr;
    RecordingRef recording;
    std::vector<Alert> alerts;
    QStringList events;
    QList<NotificationCenter::ObserverToken> observers;
};

} // namespace

TEST_F(BackgroundUploads, TenMinutesLeftSchedulesTheReminderNineMinutesAheadUntilTheUploadsEnd)
{
    BackgroundTask::setBackgroundTimeAllowance(600);
    startUploading();
    EXPECT_TRUE(NetworkActivityIndicator::isVisible());

    const QDateTime before = QDateTime::currentDateTime();
    delegate.applicationDidEnterBackground();
    ASSERT_NE(delegate.bgTask, MurmoAppDelegate::kInvalidBackgroundTask);
    EXPECT_EQ(BackgroundTask::heldTaskCount(), 1);
    EXPECT_EQ(events, QStringList { "background" });

    const QList<LocalNotification> scheduled = reminders().scheduledNotifications();
    ASSERT_EQ(scheduled.size(), 1);
    EXPECT_LE(std::abs(before.addSecs(540).msecsTo(scheduled[0].fireDate)), 1000)
        << "fires at " << scheduled[0].fireDate.toString(Qt::ISODateWithMs).toStdString();
    EXPECT_EQ(scheduled[0].soundName, "alarmsound.caf");
    EXPECT_EQ(scheduled[0].alertBody, kReminderText);

    finishUploads();
    QTRY_VERIFY_WITH_TIMEOUT(!UploadQueue::sharedInstance()->uploading(), 5000);
    expectNoBackgroundWork();
    EXPECT_FALSE(NetworkActivityIndicator::isVisible());
    EXPECT_TRUE(alerts.empty());
}

TEST_F(BackgroundUploads, EnteringTheBackgroundWhileNotUploadingHoldsNothing)
{
    BackgroundTask::setBackgroundTimeAllowance(600);
    delegate.applicationDidEnterBackground();
    expectNoBackgroundWork();
    EXPECT_EQ(events, QStringList { "background" });
}

TEST_F(BackgroundUploads, UnlimitedTimeHoldsTheTaskWithoutAReminder)
{
    if (!qEnvironmentVariableIsEmpty("MURMO_BACKGROUND_TIME"))
        GTEST_SKIP() << "MURMO_BACKGROUND_TIME is set for this run";
    startUploading();
    delegate.applicationDidEnterBackground();
    EXPECT_NE(delegate.bgTask, MurmoAppDelegate::kInvalidBackgroundTask);
    EXPECT_EQ(BackgroundTask::heldTaskCount(), 1);
    EXPECT_TRUE(reminders().scheduledNotifications().isEmpty()) << "no deadline, nothing to remind of";

    finishUploads();
    QTRY_VERIFY_WITH_TIMEOUT(!UploadQueue::sharedInstance()->uploading(), 5000);
    expectNoBackgroundWork();
}

TEST_F(BackgroundUploads, ReturningToTheForegroundCancelsTheReminderAndEndsTheTask)
{
    BackgroundTask::setBackgroundTimeAllowance(600);
    startUploading();
    delegate.applicationDidEnterBackground();
    const quint32 firstTask = delegate.bgTask;
    ASSERT_NE(firstTask, MurmoAppDelegate::kInvalidBackgroundTask);
    ASSERT_EQ(reminders().scheduledNotifications().size(), 1);

    delegate.applicationWillEnterForeground();
    expectNoBackgroundWork();
    EXPECT_EQ(events, (QStringList { "background", "foreground" }));
    EXPECT_TRUE(UploadQueue::sharedInstance()->uploading()) << "the uploads go on in the foreground";
    EXPECT_TRUE(NetworkActivityIndicator::isVisible());

    // A second trip to the background starts over with a new task.
    delegate.applicationDidEnterBackground();
    EXPECT_NE(delegate.bgTask, MurmoAppDelegate::kInvalidBackgroundTask);
    EXPECT_NE(delegate.bgTask, firstTask);
    EXPECT_EQ(BackgroundTask::heldTaskCount(), 1);
    EXPECT_EQ(reminders().scheduledNotifications().size(), 1);
}

// Less than a minute allowed: the reminder is due at once, and when the time is up the
// task is given back while the upload itself goes on.
TEST_F(BackgroundUploads, WhenTheAllowedTimeRunsOutTheTaskIsGivenBack)
{
    BackgroundTask::setBackgroundTimeAllowance(1.5);
    startUploading();
    QSignalSpy fired(&reminders(), &LocalNotifications::notificationFired);
    delegate.applicationDidEnterBackground();
    ASSERT_NE(delegate.bgTask, MurmoAppDelegate::kInvalidBackgroundTask);
    ASSERT_EQ(reminders().scheduledNotifications().size(), 1);
    EXPECT_LT(reminders().scheduledNotifications()[0].fireDate, QDateTime::currentDateTime());

    QTRY_COMPARE_WITH_TIMEOUT(fired.count(), 1, 3000);
    EXPECT_EQ(fired.at(0).at(0).value<LocalNotification>().alertBody, kReminderText);
    QTRY_COMPARE_WITH_TIMEOUT(delegate.bgTask, MurmoAppDelegate::kInvalidBackgroundTask, 5000);
    EXPECT_EQ(BackgroundTask::heldTaskCount(), 0);
    EXPECT_TRUE(UploadQueue::sharedInstance()->uploading());
}

TEST_F(BackgroundUploads, SchedulingAnAlarmReplacesTheOneScheduled)
{
    const QDateTime first = QDateTime::currentDateTime().addSecs(300);
    const QDateTime second = QDateTime::currentDateTime().addSecs(120);
    delegate.scheduleAlarmForDate(first);
    delegate.scheduleAlarmForDate(second);
    const QList<LocalNotification> scheduled = reminders().scheduledNotifications();
    ASSERT_EQ(scheduled.size(), 1);
    EXPECT_EQ(scheduled[0].fireDate, second);
    EXPECT_EQ(scheduled[0].soundName, "alarmsound.caf");
    EXPECT_EQ(scheduled[0].alertBody, kReminderText);
}

struct ObservationRow {
    const char* name;
    const char* keyPath;
    const char* context;
    bool handled;
};

class UploadingObservation : public BackgroundUploads, public ::testing::WithParamInterface<ObservationRow> { };

// With the queue idle but a task still held, only the controller's own observation of
// `uploading` gives the task back.
TEST_P(UploadingObservation, OnlyTheControllersOwnContextIsHandled)
{
    const ObservationRow& row = GetParam();
    delegate.bgTask = BackgroundTask::beginBackgroundTask({});
    delegate.scheduleAlarmForDate(QDateTime::currentDateTime().addSecs(300));
    NetworkActivityIndicator::setVisible(true);

    delegate.observeValueForKeyPath(QString::fromLatin1(row.keyPath), UploadQueue::sharedInstance(),
        { { "new", false } }, QString::fromLatin1(row.context));
    if (row.handled) {
        expectNoBackgroundWork();
        EXPECT_FALSE(NetworkActivityIndicator::isVisible());
    } else {
        EXPECT_NE(delegate.bgTask, MurmoAppDelegate::kInvalidBackgroundTask);
        EXPECT_EQ(BackgroundTask::heldTaskCount(), 1);
        EXPECT_EQ(reminders().scheduledNotifications().size(), 1);
        EXPECT_TRUE(NetworkActivityIndicator::isVisible());
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, UploadingObservation,
    ::testing::Values(ObservationRow { "Ours", "uploading", "MurmoAppDelegateContext", true },
        ObservationRow { "AnotherContext", "uploading", "SomeoneElsesContext", false },
        ObservationRow { "AnotherKeyPath", "queue", "MurmoAppDelegateContext", false }),
    [](const auto& info) { return std::string(info.param.name); });

// On a desktop the window manager's minimise is the trip to the background: the upload
// keeps its task, and restoring the window gives the task back.
TEST_F(BackgroundUploads, MinimisingTheWindowIsTheBackground)
{
    startUploading();
    QWindow* window = delegate.window();
    ASSERT_NE(window, nullptr);
    window->showMinimized();
    ASSERT_TRUE(QTest::qWaitFor([&] { return events.contains("background"); }, 5000)) << "the background is entered";
    EXPECT_NE(delegate.bgTask, MurmoAppDelegate::kInvalidBackgroundTask);
    EXPECT_EQ(BackgroundTask::heldTaskCount(), 1);
    EXPECT_TRUE(delegate.applicationIsInactive);

    window->showNormal();
    ASSERT_TRUE(QTest::qWaitFor([&] { return events.contains("foreground"); }, 5000));
    EXPECT_EQ(events, QStringList({ "background", "foreground" })) << "once each";
    expectNoBackgroundWork();
    EXPECT_FALSE(delegate.applicationIsInactive);
}
