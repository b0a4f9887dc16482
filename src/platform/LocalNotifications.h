// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QTimeZone>

#include <functional>
#include <memory>
#include <vector>

// A reminder that the application schedules for itself: at its fire date it is shown as
// a desktop notification and its sound is played.
struct LocalNotification {
    QDateTime fireDate;
    // The zone the fire date was given in; the default zone unless told otherwise.
    QTimeZone timeZone;
    // A sound resource of the application ("alarmsound.caf"); empty for silence.
    QString soundName;
    QString alertBody;
};
Q_DECLARE_METATYPE(LocalNotification)

// Schedules, lists and cancels local notifications. Each scheduled notification fires
// once, from the event loop, at its fire date (a date already past fires at once) and is
// then no longer scheduled. Firing shows it through the desktop's notification server
// (org.freedesktop.Notifications on the session bus) and hands its sound name to the
// sound player, which the application sets; the server is told not to make a sound of
// its own then. Without a notification server the failure is logged and the sound still
// plays. Main thread.
class LocalNotifications : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kApplicationName = "Murmo";

    static LocalNotifications& shared();

    void schedule(const QDateTime& fireDate, const QString& soundName, const QString& alertBody);
    // Waiting notifications, earliest first.
    QList<LocalNotification> scheduledNotifications() const;
    void cancelAllLocalNotifications();

    // Plays a sound by its resource name; called when a notification with a sound fires.
    using SoundPlayer = std::function<void(const QString& soundName)>;
    void setSoundPlayer(SoundPlayer player);

signals:
    // A notification has fired (after it was handed to the notification server).
    void notificationFired(const LocalNotification& notification);

private:
    struct Pending;

    LocalNotifications();
    ~LocalNotifications() override;
    void arm(Pending& pending);
    void fire(quint64 identifier);
    void show(const LocalNotification& notification);

    std::vector<std::unique_ptr<Pending>> m_pending;
    quint64 m_nextIdentifier = 1;
    SoundPlayer m_soundPlayer;
};
