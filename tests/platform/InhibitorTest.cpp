// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/Inhibitor.h"

#include "TestSupport.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QMutex>
#include <QMutexLocker>
#include <QProcess>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

namespace {

// A screen-saver service of our own on a private session bus. It lives on a thread of
// its own so that it can answer while the test's thread waits in a blocking call.
class FakeScreenSaver : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
public:
    QStringList calls() const
    {
        QMutexLocker lock(&m_mutex);
        return m_calls;
    }

public slots:
    uint Inhibit(const QString& application, const QString& reason)
    {
        QMutexLocker lock(&m_mutex);
        m_calls << QStringLiteral("Inhibit %1 %2").arg(application, reason);
        return 42;
    }
    void UnInhibit(uint cookie)
    {
        QMutexLocker lock(&m_mutex);
        m_calls << QStringLiteral("UnInhibit %1").arg(cookie);
    }

private:
    mutable QMutex m_mutex;
    QStringList m_calls;
};

class PrivateSessionBus {
public:
    PrivateSessionBus()
    {
        m_daemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                      QStringLiteral("--print-address=1")});
        if (!m_daemon.waitForStarted(5000))
            return;
        while (!m_daemon.canReadLine() && m_daemon.waitForReadyRead(5000)) {
        }
        m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    }
    ~PrivateSessionBus()
    {
        if (m_daemon.state() != QProcess::NotRunning) {
            m_daemon.terminate();
            m_daemon.waitForFinished(5000);
        }
    }
    QString address() const { return m_address; }

private:
    QProcess m_daemon;
    QString m_address;
};

} // namespace

TEST(Inhibitor, SleepWithoutLogindHoldsNothingAndDoesNotFail)
{
    QDBusConnection bus = QDBusConnection::systemBus();
    if (bus.isConnected() && bus.interface()
        && bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.login1")).value())
        GTEST_SKIP() << "logind runs here; this case is about machines without it";
    auto inhibitor = Inhibitor::hold(Inhibitor::Kind::Sleep, QStringLiteral("Recording"));
    ASSERT_TRUE(inhibitor);
    EXPECT_FALSE(inhibitor->isHeld());
    inhibitor->release();
}

TEST(Inhibitor, IdleIsHeldThroughTheScreenSaverAndReleasedWithItsCookie)
{
    PrivateSessionBus bus;
    if (bus.address().isEmpty())
        GTEST_SKIP() << "dbus-daemon is not available";
    // Qt's session bus reads the address the first time it is used, which is below.
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address().toUtf8());

    QThread serviceThread;
    serviceThread.start();
    FakeScreenSaver screenSaver;
    screenSaver.moveToThread(&serviceThread);
    QDBusConnection service = QDBusConnection::connectToBus(bus.address(), QStringLiteral("fake-screensaver"));
    ASSERT_TRUE(service.isConnected());
    ASSERT_TRUE(service.registerObject(QStringLiteral("/org/freedesktop/ScreenSaver"), &screenSaver,
                                       QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.ScreenSaver")));

    auto inhibitor = Inhibitor::hold(Inhibitor::Kind::Idle, QStringLiteral("Syncing recordings"));
    ASSERT_TRUE(inhibitor);
    EXPECT_TRUE(inhibitor->isHeld());
    ASSERT_EQ(screenSaver.calls().size(), 1);
    EXPECT_TRUE(screenSaver.calls().at(0).startsWith(QStringLiteral("Inhibit ")));
    EXPECT_TRUE(screenSaver.calls().at(0).endsWith(QStringLiteral(" Syncing recordings")));

    inhibitor.reset();
    QTRY_COMPARE_WITH_TIMEOUT(screenSaver.calls().size(), 2, 5000);
    EXPECT_EQ(screenSaver.calls().at(1), QStringLiteral("UnInhibit 42"));

    QDBusConnection::disconnectFromBus(QStringLiteral("fake-screensaver"));
    serviceThread.quit();
    serviceThread.wait();
}

TEST(Inhibitor, IdleWithoutAScreenSaverHoldsNothing)
{
    PrivateSessionBus bus;
    if (bus.address().isEmpty())
        GTEST_SKIP() << "dbus-daemon is not available";
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address().toUtf8());
    auto inhibitor = Inhibitor::hold(Inhibitor::Kind::Idle, QStringLiteral("Syncing recordings"));
    ASSERT_TRUE(inhibitor);
    EXPECT_FALSE(inhibitor->isHeld());
}

#include "InhibitorTest.moc"
