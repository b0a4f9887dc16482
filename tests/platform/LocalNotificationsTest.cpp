// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/LocalNotifications.h"

#include "SessionBusSupport.h"
#include "TestSupport.h"

#include <QDBusConnection>
#include <QDBusMetaType>
#include <QMutex>
#include <QMutexLocker>
#include <QSignalSpy>
#include <QThread>

#include <gtest/gtest.h>

namespace {

// Tests LocalNotifications from scheduling, through the event loop, to the D-Bus call and the
// sound. The fixture gives each test a private session bus; where the call itself matters,
// FakeNotificationServer records it there on another thread and the test polls the record. The
// LocalNotifications object is shared by the whole process, so a test must leave nothing
// scheduled, and the fixture clears the sound player. Notifications fire only while an event loop
// runs, which the QTest waits take care of.
struct NotifyCall {
    QString appName;
    uint replacesId = 0;
    QString appIcon;
    QString summary;
    QString body;
    QStringList actions;
    QVariantMap hints;
    int expireTimeout = 0;
};

// The desktop's notification server, played on a private session bus on a thread of
// its own; it records every Notify call.
class NotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    QList<NotifyCall> calls() const
    {
        // The test's thread reads while the server's thread may be appending, so the list is
        // copied under the lock.
        QMutexLocker lock(&m_mutex);
        return m_calls;
    }

public slots:
    // QtDBus derives the D-Bus signature from these parameters, here susssasa{sv}i. Changing a
    // type or the order makes a standard Notify call miss this slot, and the slot's name is the
    // D-Bus method name, capital included.
    uint Notify(const QString& appName, uint replacesId, const QString& appIcon, const QString& summary,
        const QString& body, const QStringList& actions, const QVariantMap& hints, int expireTimeout)
    {
        QMutexLocker lock(&m_mutex);
        m_calls << NotifyCall { appName, replacesId, appIcon, summary, body, actions, hints, expireTimeout };
        // The new size serves as the notification's id: 1 for the first call, 2 for the second,
        // and so not 0.
        return static_cast<uint>(m_calls.size());
    }

private:
    // Mutable so that calls() can lock it although it is const.
    mutable QMutex m_mutex;
    QList<NotifyCall> m_calls;
};

// Runs a NotificationServer on its own thread and bus connection for as long as the object lives.
// With its own thread, the server can answer even while the test's thread is busy.
class FakeNotificationServer {
public:
    explicit FakeNotificationServer(const QString& busAddress)
    {
        m_thread.start();
        // Moved before it is registered, because QtDBus runs the slots in the thread the object
        // belongs to.
        m_server.moveToThread(&m_thread);
        QDBusConnection connection = QDBusConnection::connectToBus(busAddress, m_connectionName);
        // Each step runs only if the one before it worked. The name is claimed last, so a client
        // that finds the name also finds the object.
        m_registered = connection.isConnected()
            && connection.registerObject(
                QStringLiteral("/org/freedesktop/Notifications"), &m_server, QDBusConnection::ExportAllSlots)
            && connection.registerService(QStringLiteral("org.freedesktop.Notifications"));
    }
    // The connection goes first, so that no new call is handed to m_server. The thread must then
    // be finished before its QThread is destroyed, which is why wait() follows quit().
    ~FakeNotificationServer()
    {
        QDBusConnection::disconnectFromBus(m_connectionName);
        m_thread.quit();
        m_thread.wait();
    }
    bool isRegistered() const { return m_registered; }
    QList<NotifyCall> calls() const { return m_server.calls(); }

private:
    QThread m_thread;
    NotificationServer m_server;
    // QtDBus keeps connections by name for the whole process, so two of these objects alive at
    // once would share one connection.
    QString m_connectionName = QStringLiteral("fake-notifications");
    bool m_registered = false;
};

const QString kBody
    = QStringLiteral("There are pending uploads that will be be stopped unless you bring Murmo to the foreground.");

// Every case fires on a session bus of its own, so nothing shows on the desktop of
// whoever runs the tests.
class LocalNotificationsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Skipping in SetUp() also keeps the test body from running, so the tests can rely on
        // having a bus.
        if (bus.address().isEmpty())
            GTEST_SKIP() << "dbus-daemon is not available";
    }
    // The shared object outlives the test, while the sound players set here capture a list on the
    // test's stack, so the player is taken out before the next test.
    void TearDown() override { LocalNotifications::shared().setSoundPlayer({}); }

    TestSupport::PrivateSessionBus bus;
};

} // namespace

TEST_F(LocalNotificationsTest, ScheduledNotificationsAreListedEarliestFirstAndCancelledTogether)
{
    LocalNotifications& center = LocalNotifications::shared();
    QSignalSpy fired(&center, &LocalNotifications::notificationFired);
    const QDateTime now = QDateTime::currentDateTime();
    const QDateTime later = now.addSecs(540);
    const QDateTime sooner = now.addMSecs(400);
    // Scheduled with the later date first, so a list kept in order of insertion would fail the
    // checks below.
    center.schedule(later, QStringLiteral("alarmsound.caf"), kBody);
    center.schedule(sooner, QString(), QStringLiteral("Second"));

    const QList<LocalNotification> listed = center.scheduledNotifications();
    ASSERT_EQ(listed.size(), 2);
    EXPECT_EQ(listed[0].fireDate, sooner);
    EXPECT_EQ(listed[0].alertBody, "Second");
    EXPECT_TRUE(listed[0].soundName.isEmpty());
    EXPECT_EQ(listed[1].fireDate, later);
    EXPECT_EQ(listed[1].soundName, "alarmsound.caf");
    EXPECT_EQ(listed[1].alertBody, kBody);
    EXPECT_EQ(listed[1].timeZone, QTimeZone::systemTimeZone()) << "the default time zone";

    center.cancelAllLocalNotifications();
    EXPECT_TRUE(center.scheduledNotifications().isEmpty());
    // What was cancelled never fires, not even the one that was due soon.
    QTest::qWait(800);
    EXPECT_EQ(fired.count(), 0);
}

TEST_F(LocalNotificationsTest, ADateInThePastFiresAtOnceFromTheEventLoop)
{
    LocalNotifications& center = LocalNotifications::shared();
    QSignalSpy fired(&center, &LocalNotifications::notificationFired);
    center.schedule(QDateTime::currentDateTime().addSecs(-30), QString(), QStringLiteral("Late"));
    // Checked before the event loop has run: even an overdue notification waits for the loop, and
    // it counts as scheduled until then.
    EXPECT_EQ(fired.count(), 0) << "never from inside schedule()";
    EXPECT_EQ(center.scheduledNotifications().size(), 1);

    QTRY_COMPARE_WITH_TIMEOUT(fired.count(), 1, 2000);
    EXPECT_EQ(fired.at(0).at(0).value<LocalNotification>().alertBody, "Late");
    EXPECT_TRUE(center.scheduledNotifications().isEmpty()) << "a fired notification is no longer scheduled";
}

TEST_F(LocalNotificationsTest, AFutureNotificationFiresAtItsDateAndNotBefore)
{
    LocalNotifications& center = LocalNotifications::shared();
    QDateTime firedAt;
    QObject::connect(
        &center, &LocalNotifications::notificationFired, [&] { firedAt = QDateTime::currentDateTimeUtc(); });
    const QDateTime fireDate = QDateTime::currentDateTime().addMSecs(700);
    center.schedule(fireDate, QString(), QStringLiteral("On time"));
    // Waits 300 of the 700 ms, to catch a notification that fires far too early; the comparison
    // with fireDate below catches one that is early by a few milliseconds.
    QTest::qWait(300);
    EXPECT_FALSE(firedAt.isValid());
    QTRY_VERIFY_WITH_TIMEOUT(firedAt.isValid(), 5000);
    EXPECT_GE(firedAt, fireDate.toUTC());
}

TEST_F(LocalNotificationsTest, ANotificationMayBeScheduledFromTheOneFiring)
{
    LocalNotifications& center = LocalNotifications::shared();
    int fired = 0;
    QObject::connect(&center, &LocalNotifications::notificationFired, [&](const LocalNotification& n) {
        ++fired;
        // The reminder is replaced the way the application does it: cancel all, schedule one.
        if (n.alertBody == "First") {
            // Both calls change the schedule while "First" is still being delivered. "Second" is
            // due at once and must fire on its own afterwards, which brings fired to 2.
            center.cancelAllLocalNotifications();
            center.schedule(QDateTime::currentDateTime(), QString(), QStringLiteral("Second"));
        }
    });
    center.schedule(QDateTime::currentDateTime(), QString(), QStringLiteral("First"));
    QTRY_COMPARE_WITH_TIMEOUT(fired, 2, 3000);
    EXPECT_TRUE(center.scheduledNotifications().isEmpty());
}

// What the notification server is told, and who makes the sound.
struct FiringRow {
    const char* name;
    bool soundPlayerSet;
    const char* soundName;
    // Whether the server must be told to stay silent because the application plays the sound
    // itself.
    bool expectSuppressSound;
    QStringList expectPlayed;
};

// Uses WithParamInterface because LocalNotificationsTest already derives from ::testing::Test;
// TestWithParam would bring in that base a second time.
class FiringANotification : public LocalNotificationsTest, public ::testing::WithParamInterface<FiringRow> { };

TEST_P(FiringANotification, ShowsItOnTheSessionBusAndPlaysItsSound)
{
    const FiringRow& row = GetParam();
    FakeNotificationServer server(bus.address());
    ASSERT_TRUE(server.isRegistered());

    LocalNotifications& center = LocalNotifications::shared();
    QStringList played;
    if (row.soundPlayerSet)
        center.setSoundPlayer([&](const QString& name) { played << name; });
    center.schedule(QDateTime::currentDateTime().addSecs(-1), QString::fromLatin1(row.soundName), kBody);

    // Polling runs the event loop, which lets the overdue notification fire, while the server
    // records the call on its own thread.
    QTRY_COMPARE_WITH_TIMEOUT(server.calls().size(), 1, 5000);
    const NotifyCall call = server.calls().first();
    EXPECT_EQ(call.appName, "Murmo");
    EXPECT_EQ(call.summary, "Murmo");
    EXPECT_EQ(call.body, kBody);
    // Zero asks for a new notification instead of replacing one already shown.
    EXPECT_EQ(call.replacesId, 0u);
    EXPECT_TRUE(call.actions.isEmpty());
    EXPECT_EQ(call.hints.value("desktop-entry").toString(), "org.murmo.Murmo");
    EXPECT_EQ(call.hints.contains("suppress-sound"), row.expectSuppressSound);
    if (row.expectSuppressSound) {
        EXPECT_TRUE(call.hints.value("suppress-sound").toBool());
    }
    EXPECT_EQ(played, row.expectPlayed);
}

// Only OurSound has both a player and a sound name, and only there are the hint and a played sound
// expected. Taking away either one, as the other two rows do, gives neither.
INSTANTIATE_TEST_SUITE_P(Rows, FiringANotification,
    ::testing::Values(FiringRow { "OurSound", true, "alarmsound.caf", true, { "alarmsound.caf" } },
        FiringRow { "NoSoundPlayer", false, "alarmsound.caf", false, {} }, FiringRow { "Silent", true, "", false, {} }),
    [](const auto& info) { return std::string(info.param.name); });

// No server is created here, so the Notify call goes to a name nobody owns; the signal and the
// sound must not depend on its reply.
TEST_F(LocalNotificationsTest, WithoutANotificationServerTheSoundStillPlays)
{
    LocalNotifications& center = LocalNotifications::shared();
    QSignalSpy fired(&center, &LocalNotifications::notificationFired);
    QStringList played;
    center.setSoundPlayer([&](const QString& name) { played << name; });
    center.schedule(QDateTime::currentDateTime(), QStringLiteral("alarmsound.caf"), kBody);
    QTRY_COMPARE_WITH_TIMEOUT(fired.count(), 1, 5000);
    EXPECT_EQ(played, QStringList { "alarmsound.caf" });
    // The failed call is answered later; nothing breaks when it comes.
    QTest::qWait(300);
}

#include "LocalNotificationsTest.moc"
