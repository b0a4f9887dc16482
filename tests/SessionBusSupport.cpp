// SPDX-License-Identifier: GPL-3.0-or-later
#include "SessionBusSupport.h"

#include <QDBusConnection>
#include <QMutex>
#include <QMutexLocker>

namespace TestSupport {

// Gives a test a D-Bus session bus of its own and a fake screen-saver service to put on it.
// PrivateSessionBus starts the daemon and exports its address; FakeScreenSaver connects to the
// address it is given and registers this object there. The slots run on FakeScreenSaver's thread
// while the test reads calls() from another, so the mutex guards the list they share.
class ScreenSaverService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
public:
    explicit ScreenSaverService(uint cookie)
        : m_cookie(cookie)
    {
    }

    QStringList calls() const
    {
        QMutexLocker lock(&m_mutex);
        return m_calls;
    }

public slots:
    uint Inhibit(const QString& application, const QString& reason)
    {
        Q_UNUSED(application);
        QMutexLocker lock(&m_mutex);
        m_calls << QStringLiteral("Inhibit %1").arg(reason);
        return m_cookie;
    }
    void UnInhibit(uint cookie)
    {
        QMutexLocker lock(&m_mutex);
        m_calls << QStringLiteral("UnInhibit %1").arg(cookie);
    }

private:
    const uint m_cookie;
    mutable QMutex m_mutex;
    QStringList m_calls;
};

PrivateSessionBus::PrivateSessionBus()
{
    m_daemon.start(QStringLiteral("dbus-daemon"),
        { QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1") });
    if (!m_daemon.waitForStarted(5000))
        return;
    // Waits for the whole address line, which may arrive in pieces. The loop gives up when five
    // seconds pass without new output or the daemon exits.
    while (!m_daemon.canReadLine() && m_daemon.waitForReadyRead(5000)) { }
    m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    if (!m_address.isEmpty())
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_address.toUtf8());
}

PrivateSessionBus::~PrivateSessionBus()
{
    if (m_daemon.state() != QProcess::NotRunning) {
        m_daemon.terminate();
        m_daemon.waitForFinished(5000);
    }
}

FakeScreenSaver::FakeScreenSaver(const QString& busAddress, uint cookie)
    : m_service(std::make_unique<ScreenSaverService>(cookie))
    , m_connectionName(QStringLiteral("fake-screensaver"))
{
    m_thread.start();
    // Moved before it is registered, because Qt delivers exported slot calls in the thread the
    // object belongs to.
    m_service->moveToThread(&m_thread);
    QDBusConnection connection = QDBusConnection::connectToBus(busAddress, m_connectionName);
    m_registered = connection.isConnected()
        && connection.registerObject(
            QStringLiteral("/org/freedesktop/ScreenSaver"), m_service.get(), QDBusConnection::ExportAllSlots)
        && connection.registerService(QStringLiteral("org.freedesktop.ScreenSaver"));
}

FakeScreenSaver::~FakeScreenSaver()
{
    // The bus goes first, so no new call is sent to the service. The thread must have ended before
    // the members are destroyed: destroying a running QThread aborts the program.
    QDBusConnection::disconnectFromBus(m_connectionName);
    m_thread.quit();
    m_thread.wait();
}

QStringList FakeScreenSaver::calls() const
{
    return m_service->calls();
}

} // namespace TestSupport

#include "SessionBusSupport.moc"
