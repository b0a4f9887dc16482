// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/LocalNotifications.h"

#include "platform/Logging.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QTimer>
#include <QVariantMap>

#include <algorithm>

namespace {

// The timer is armed for at most this long at a time and the clock read again when it
// fires, so a fire date is kept even when the wall clock jumps (a suspended machine, a
// clock set by hand) while the timer runs on the monotonic clock.
constexpr qint64 kLongestWaitMs = 60 * 1000;

const QString kNotificationsService = QStringLiteral("org.freedesktop.Notifications");
const QString kNotificationsPath = QStringLiteral("/org/freedesktop/Notifications");

} // namespace

struct LocalNotifications::Pending {
    quint64 identifier = 0;
    LocalNotification notification;
    // Stopped at once but deleted later: the pending notification may be dropped from
    // inside its own timer's timeout.
    QTimer* timer = nullptr;

    ~Pending()
    {
        timer->stop();
        timer->deleteLater();
    }
};

LocalNotifications& LocalNotifications::shared()
{
    // Lives as long as the process: a notification may fire at any time.
    static LocalNotifications* center = new LocalNotifications;
    return *center;
}

LocalNotifications::LocalNotifications() = default;
LocalNotifications::~LocalNotifications() = default;

void LocalNotifications::schedule(const QDateTime& fireDate, const QString& soundName, const QString& alertBody)
{
    auto pending = std::make_unique<Pending>();
    pending->identifier = m_nextIdentifier++;
    pending->notification = { fireDate, QTimeZone::systemTimeZone(), soundName, alertBody };
    pending->timer = new QTimer(this);
    pending->timer->setSingleShot(true);
    pending->timer->setTimerType(Qt::PreciseTimer);
    const quint64 identifier = pending->identifier;
    connect(pending->timer, &QTimer::timeout, this, [this, identifier] { fire(identifier); });
    qCDebug(lcPlatform) << "Local notification scheduled for" << fireDate.toString(Qt::ISODate);
    Pending& armed = *pending;
    m_pending.push_back(std::move(pending));
    arm(armed);
}

QList<LocalNotification> LocalNotifications::scheduledNotifications() const
{
    QList<LocalNotification> list;
    for (const auto& pending : m_pending)
        list << pending->notification;
    std::stable_sort(list.begin(), list.end(),
        [](const LocalNotification& a, const LocalNotification& b) { return a.fireDate < b.fireDate; });
    return list;
}

void LocalNotifications::cancelAllLocalNotifications()
{
    if (!m_pending.empty())
        qCDebug(lcPlatform) << "Cancelling" << m_pending.size() << "local notifications";
    m_pending.clear();
}

void LocalNotifications::setSoundPlayer(SoundPlayer player)
{
    m_soundPlayer = std::move(player);
}

void LocalNotifications::arm(Pending& pending)
{
    const qint64 left = QDateTime::currentDateTimeUtc().msecsTo(pending.notification.fireDate);
    // A date already past still fires from the event loop, never inside schedule().
    pending.timer->start(static_cast<int>(std::clamp<qint64>(left, 0, kLongestWaitMs)));
}

void LocalNotifications::fire(quint64 identifier)
{
    const auto it = std::find_if(m_pending.begin(), m_pending.end(),
        [identifier](const auto& pending) { return pending->identifier == identifier; });
    if (it == m_pending.end())
        return;
    if (QDateTime::currentDateTimeUtc() < (*it)->notification.fireDate) {
        arm(**it);
        return;
    }
    // Out of the list before anything is shown or played, so that a handler that lists,
    // schedules or cancels sees this one gone.
    const LocalNotification notification = (*it)->notification;
    m_pending.erase(it);
    show(notification);
    emit notificationFired(notification);
}

void LocalNotifications::show(const LocalNotification& notification)
{
    const bool weMakeTheSound = !notification.soundName.isEmpty() && m_soundPlayer;
    QVariantMap hints {
        { QStringLiteral("desktop-entry"), QStringLiteral("org.murmo.Murmo") },
        { QStringLiteral("urgency"), QVariant::fromValue<uchar>(1) },
    };
    if (weMakeTheSound)
        hints.insert(QStringLiteral("suppress-sound"), true);

    QDBusMessage call = QDBusMessage::createMethodCall(
        kNotificationsService, kNotificationsPath, kNotificationsService, QStringLiteral("Notify"));
    call << QString::fromLatin1(kApplicationName) // app_name
         << quint32(0) // replaces_id: always a new notification
         << QStringLiteral("org.murmo.Murmo") // app_icon
         << QString::fromLatin1(kApplicationName) // summary
         << notification.alertBody // body
         << QStringList() // actions
         << hints << qint32(-1); // expire_timeout: the server's default
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        qCWarning(lcPlatform) << "No session bus; the notification is not shown:" << notification.alertBody;
    } else {
        auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [](QDBusPendingCallWatcher* w) {
            const QDBusPendingReply<quint32> reply = *w;
            if (reply.isError())
                qCWarning(lcPlatform) << "The notification server did not show the notification:"
                                      << reply.error().message();
            w->deleteLater();
        });
    }
    // The sound does not wait for the server, and does not depend on it.
    if (weMakeTheSound)
        m_soundPlayer(notification.soundName);
}
