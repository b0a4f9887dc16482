// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/Inhibitor.h"

#include "platform/Logging.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusUnixFileDescriptor>

#include <unistd.h>

namespace {

// Ties a D-Bus inhibitor to the life of an object: hold() asks logind or the screen saver and
// stores the descriptor or cookie it gets, and release(), which the destructor also runs, gives it
// back. hold() returns an object even when the request fails, so isHeld() is the only way to learn
// the outcome. The requests block the calling thread, each Inhibit call for at most this timeout.
constexpr int kCallTimeoutMs = 2000;

QString applicationName()
{
    const QString name = QCoreApplication::applicationName();
    return name.isEmpty() ? QStringLiteral("Murmo") : name;
}

// Asks the bus whether the name has an owner now. A failed query counts as no service, and so does
// a service that could be started on demand but is not running.
bool serviceAnswers(QDBusConnection& bus, const QString& service)
{
    if (!bus.isConnected() || !bus.interface())
        return false;
    const QDBusReply<bool> registered = bus.interface()->isServiceRegistered(service);
    return registered.isValid() && registered.value();
}

} // namespace

std::unique_ptr<Inhibitor> Inhibitor::hold(Kind kind, const QString& why)
{
    // The constructor is private, which rules out std::make_unique here.
    std::unique_ptr<Inhibitor> inhibitor(new Inhibitor(kind));
    switch (kind) {
    case Kind::Sleep: {
        QDBusConnection bus = QDBusConnection::systemBus();
        const QString service = QStringLiteral("org.freedesktop.login1");
        if (!serviceAnswers(bus, service)) {
            qCDebug(lcPlatform) << "No logind on the system bus; sleep is not inhibited";
            break;
        }
        QDBusMessage call = QDBusMessage::createMethodCall(service, QStringLiteral("/org/freedesktop/login1"),
            QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
        // logind's argument order is what, who, why, mode.
        call << QStringLiteral("sleep") << applicationName() << why << QStringLiteral("block");
        const QDBusReply<QDBusUnixFileDescriptor> reply = bus.call(call, QDBus::Block, kCallTimeoutMs);
        if (!reply.isValid()) {
            qCWarning(lcPlatform) << "logind refused the sleep inhibitor:" << reply.error().message();
            break;
        }
        // The descriptor in the reply closes with it, so keep a duplicate of our own.
        inhibitor->m_fd = ::dup(reply.value().fileDescriptor());
        break;
    }
    case Kind::Idle: {
        QDBusConnection bus = QDBusConnection::sessionBus();
        const QString service = QStringLiteral("org.freedesktop.ScreenSaver");
        if (!serviceAnswers(bus, service)) {
            qCDebug(lcPlatform) << "No screen-saver service on the session bus; idle is not inhibited";
            break;
        }
        QDBusMessage call = QDBusMessage::createMethodCall(
            service, QStringLiteral("/org/freedesktop/ScreenSaver"), service, QStringLiteral("Inhibit"));
        call << applicationName() << why;
        const QDBusReply<quint32> reply = bus.call(call, QDBus::Block, kCallTimeoutMs);
        if (!reply.isValid()) {
            qCWarning(lcPlatform) << "The screen saver refused the idle inhibitor:" << reply.error().message();
            break;
        }
        inhibitor->m_cookie = reply.value();
        // The flag marks the inhibitor as held, not the cookie's value, so a cookie of 0 would
        // still be released.
        inhibitor->m_haveCookie = true;
        break;
    }
    }
    return inhibitor;
}

Inhibitor::~Inhibitor()
{
    release();
}

bool Inhibitor::isHeld() const
{
    // A failed dup() leaves -1 in m_fd and therefore reads as not held.
    return m_fd >= 0 || m_haveCookie;
}

void Inhibitor::release()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        // Resetting the member makes a second call harmless, such as the destructor's after an
        // explicit release().
        m_fd = -1;
    }
    if (m_haveCookie) {
        m_haveCookie = false;
        QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.ScreenSaver"),
            QStringLiteral("/org/freedesktop/ScreenSaver"), QStringLiteral("org.freedesktop.ScreenSaver"),
            QStringLiteral("UnInhibit"));
        call << m_cookie;
        // Sent without waiting for an answer, so destroying the object does not stall on the
        // screen saver.
        QDBusConnection::sessionBus().call(call, QDBus::NoBlock);
    }
}
