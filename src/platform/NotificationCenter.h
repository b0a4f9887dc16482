// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <vector>

class QObject;

// A posted event: its name, the object that posted it (may be null) and its user info.
struct Notification {
    QString name;
    QObject* object = nullptr;
    QVariantMap userInfo;
};

// Process-wide named events, delivered synchronously to every matching observer in the
// order they registered. An observer may remove itself or any other observer while a
// notification is being delivered; a removed observer is not called again, not even by
// the delivery that is under way.
class NotificationCenter {
public:
    using Handler = std::function<void(const Notification&)>;
    using ObserverToken = quint64;

    static NotificationCenter& defaultCenter();

    NotificationCenter();
    ~NotificationCenter();
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    // Observes events named `name` (every name when empty) posted by `object` (any
    // poster when null). The token removes the observer again.
    ObserverToken addObserver(const QString& name, QObject* object, Handler handler);
    void removeObserver(ObserverToken token);

    // Posts on the calling thread when it is the main thread; from any other thread the
    // delivery is queued to the main thread, where every observer expects it.
    void postNotification(const QString& name, QObject* object = nullptr, const QVariantMap& userInfo = {});

private:
    struct Observer;
    void deliver(const Notification& notification);

    std::vector<std::shared_ptr<Observer>> m_observers;
    ObserverToken m_nextToken = 1;
};
