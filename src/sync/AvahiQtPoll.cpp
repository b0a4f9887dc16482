// SPDX-License-Identifier: GPL-3.0-or-later
#include "sync/AvahiQtPoll.h"

#include <avahi-common/timeval.h>

#include <QObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <limits>
#include <memory>

// The watch and timeout types are opaque to Avahi; these are their definitions.
// Freeing one from inside its own call-back is allowed, so the Qt objects are only
// disabled there and deleted from the event loop afterwards.
struct AvahiWatch {
    int fd = -1;
    AvahiWatchCallback callback = nullptr;
    void* userdata = nullptr;
    AvahiWatchEvent happened = static_cast<AvahiWatchEvent>(0);
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
    QPointer<QObject> owner; // parent of the two notifiers
    QSocketNotifier* reader = nullptr;
    QSocketNotifier* writer = nullptr;
};

struct AvahiTimeout {
    AvahiTimeoutCallback callback = nullptr;
    void* userdata = nullptr;
    QPointer<QTimer> timer;
};

namespace {

void watchUpdate(AvahiWatch* w, AvahiWatchEvent events)
{
    w->reader->setEnabled(events & AVAHI_WATCH_IN);
    w->writer->setEnabled(events & AVAHI_WATCH_OUT);
}

void watchActivated(AvahiWatch* w, AvahiWatchEvent event)
{
    w->happened = event;
    // The call-back may free the watch: afterwards it is touched only if it lives.
    const std::shared_ptr<bool> alive = w->alive;
    w->callback(w, w->fd, event, w->userdata);
    if (*alive)
        w->happened = static_cast<AvahiWatchEvent>(0);
}

AvahiWatch* watchNew(const AvahiPoll*, int fd, AvahiWatchEvent events, AvahiWatchCallback callback, void* userdata)
{
    auto* w = new AvahiWatch;
    w->fd = fd;
    w->callback = callback;
    w->userdata = userdata;
    auto* owner = new QObject;
    w->owner = owner;
    w->reader = new QSocketNotifier(fd, QSocketNotifier::Read, owner);
    w->writer = new QSocketNotifier(fd, QSocketNotifier::Write, owner);
    QObject::connect(w->reader, &QSocketNotifier::activated, owner, [w] { watchActivated(w, AVAHI_WATCH_IN); });
    QObject::connect(w->writer, &QSocketNotifier::activated, owner, [w] { watchActivated(w, AVAHI_WATCH_OUT); });
    watchUpdate(w, events);
    return w;
}

AvahiWatchEvent watchGetEvents(AvahiWatch* w)
{
    return w->happened;
}

void watchFree(AvahiWatch* w)
{
    *w->alive = false;
    if (QObject* owner = w->owner.data()) {
        w->reader->setEnabled(false);
        w->writer->setEnabled(false);
        // Disconnecting first keeps a notification already queued from reaching `w`.
        QObject::disconnect(w->reader, nullptr, owner, nullptr);
        QObject::disconnect(w->writer, nullptr, owner, nullptr);
        owner->deleteLater();
    }
    delete w;
}

void timeoutUpdate(AvahiTimeout* t, const struct timeval* tv)
{
    if (!t->timer)
        return;
    if (!tv) {
        t->timer->stop();
        return;
    }
    // `tv` is an absolute time on Avahi's clock (gettimeofday); avahi_age is how long
    // ago it was, so its negation is how long to wait.
    const AvahiUsec ageUs = avahi_age(tv);
    const qint64 waitMs = ageUs >= 0 ? 0 : (-ageUs + 999) / 1000;
    t->timer->start(static_cast<int>(qMin<qint64>(waitMs, std::numeric_limits<int>::max())));
}

AvahiTimeout* timeoutNew(const AvahiPoll*, const struct timeval* tv, AvahiTimeoutCallback callback, void* userdata)
{
    auto* t = new AvahiTimeout;
    t->callback = callback;
    t->userdata = userdata;
    auto* timer = new QTimer;
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    t->timer = timer;
    QObject::connect(timer, &QTimer::timeout, timer, [t] { t->callback(t, t->userdata); });
    timeoutUpdate(t, tv);
    return t;
}

void timeoutFree(AvahiTimeout* t)
{
    if (QTimer* timer = t->timer.data()) {
        timer->stop();
        QObject::disconnect(timer, &QTimer::timeout, timer, nullptr);
        timer->deleteLater();
    }
    delete t;
}

} // namespace

AvahiQtPoll::AvahiQtPoll()
    : m_api {}
{
    m_api.userdata = this;
    m_api.watch_new = watchNew;
    m_api.watch_update = watchUpdate;
    m_api.watch_get_events = watchGetEvents;
    m_api.watch_free = watchFree;
    m_api.timeout_new = timeoutNew;
    m_api.timeout_update = timeoutUpdate;
    m_api.timeout_free = timeoutFree;
}

AvahiQtPoll::~AvahiQtPoll() = default;
