// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/NotificationCenter.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <algorithm>

// Keeps a list of shared observer records and hands each posted notification to those whose name
// and object filters match. Posts made on the application's thread, or with no application object,
// run the handlers before returning; others go through the event loop first. Removal both flags
// and erases a record, which is how a running delivery learns of it.
struct NotificationCenter::Observer {
    ObserverToken token;
    QString name;
    QObject* object;
    Handler handler;
    bool removed = false;
};

NotificationCenter& NotificationCenter::defaultCenter()
{
    static NotificationCenter center;
    return center;
}

NotificationCenter::NotificationCenter() = default;
NotificationCenter::~NotificationCenter() = default;

NotificationCenter::ObserverToken NotificationCenter::addObserver(const QString& name, QObject* object, Handler handler)
{
    auto observer = std::make_shared<Observer>(Observer { m_nextToken++, name, object, std::move(handler) });
    m_observers.push_back(observer);
    return observer->token;
}

void NotificationCenter::removeObserver(ObserverToken token)
{
    auto it
        = std::find_if(m_observers.begin(), m_observers.end(), [token](const auto& o) { return o->token == token; });
    if (it == m_observers.end())
        return;
    // A delivery in progress holds its own snapshot; the flag tells it to skip this one.
    (*it)->removed = true;
    m_observers.erase(it);
}

void NotificationCenter::postNotification(const QString& name, QObject* object, const QVariantMap& userInfo)
{
    Notification notification { name, object, userInfo };
    auto* app = QCoreApplication::instance();
    if (app && QThread::currentThread() != app->thread()) {
        QMetaObject::invokeMethod(
            app, [this, notification] { deliver(notification); }, Qt::QueuedConnection);
        return;
    }
    deliver(notification);
}

void NotificationCenter::deliver(const Notification& notification)
{
    // The copied pointers keep a record alive while its own handler removes it, and let handlers
    // add observers without upsetting the loop; those added first hear the next notification.
    const auto snapshot = m_observers;
    for (const auto& observer : snapshot) {
        if (observer->removed)
            continue;
        if (!observer->name.isEmpty() && observer->name != notification.name)
            continue;
        // A filter on an object also rejects notifications posted with a null object.
        if (observer->object && observer->object != notification.object)
            continue;
        observer->handler(notification);
    }
}
