// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/RemoteControlEvents.h"

#include "platform/Logging.h"
#include "platform/MprisPlayerAdaptor.h"
#include "platform/MprisRootAdaptor.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QPointer>

#include <algorithm>

#include <unistd.h>

namespace {

const QString kObjectPath = QStringLiteral("/org/mpris/MediaPlayer2");
const QString kServiceName = QStringLiteral("org.mpris.MediaPlayer2.murmo");
const QString kPlayerInterface = QStringLiteral("org.mpris.MediaPlayer2.Player");

QPointer<RemoteControlEvents>& sharedInstance()
{
    static QPointer<RemoteControlEvents> instance;
    return instance;
}

} // namespace

RemoteControlEvents& RemoteControlEvents::shared()
{
    QPointer<RemoteControlEvents>& instance = sharedInstance();
    if (!instance) {
        instance = new RemoteControlEvents;
        // Owned by the application, so the name is given back while QtDBus still runs.
        if (auto* app = QCoreApplication::instance())
            instance->setParent(app);
    }
    return *instance;
}

RemoteControlEvents::RemoteControlEvents()
{
    m_root = new MprisRootAdaptor(this);
    m_player = new MprisPlayerAdaptor(this, [this](int subtype) { receiveCommand(subtype); });
    // The receiver current at the time of the call answers; the one that began last.
    m_player->setSeeking(
        [this] {
            if (m_receivers.empty() || !m_receivers.back().seeking.position)
                return 0.0;
            return m_receivers.back().seeking.position();
        },
        [this](double seconds) {
            if (m_receivers.empty() || !m_receivers.back().seeking.seekTo)
                return;
            // A copy: the handler may end, begin or destroy receivers while it runs.
            const std::function<void(double)> seekTo = m_receivers.back().seeking.seekTo;
            seekTo(seconds);
        });
}

RemoteControlEvents::~RemoteControlEvents()
{
    for (const Receiver& receiver : m_receivers)
        disconnect(receiver.destroyedConnection);
    m_receivers.clear();
    unregisterFromBus();
}

void RemoteControlEvents::beginReceivingRemoteControlEvents(
    QObject* receiver, std::function<void(int subtype)> handler, Seeking seeking)
{
    if (!receiver)
        return;
    auto existing = std::find_if(
        m_receivers.begin(), m_receivers.end(), [receiver](const Receiver& r) { return r.object == receiver; });
    Receiver entry;
    if (existing != m_receivers.end()) {
        entry = std::move(*existing);
        m_receivers.erase(existing);
    } else {
        entry.object = receiver;
        entry.destroyedConnection
            = connect(receiver, &QObject::destroyed, this, [this, receiver] { removeReceiver(receiver); });
    }
    entry.handler = std::move(handler);
    entry.seeking = std::move(seeking);
    m_receivers.push_back(std::move(entry));
    if (!isRegistered())
        registerOnBus();
}

void RemoteControlEvents::endReceivingRemoteControlEvents(QObject* receiver)
{
    removeReceiver(receiver);
}

void RemoteControlEvents::removeReceiver(QObject* receiver)
{
    auto found = std::find_if(
        m_receivers.begin(), m_receivers.end(), [receiver](const Receiver& r) { return r.object == receiver; });
    if (found == m_receivers.end())
        return;
    disconnect(found->destroyedConnection);
    // A receiver below the current one leaves the stack too: it said it is done, so it
    // must not get events back when the current one ends.
    m_receivers.erase(found);
    if (m_receivers.empty())
        unregisterFromBus();
}

void RemoteControlEvents::setNowPlaying(const QString& title, double lengthSeconds, bool playing)
{
    announceChanges(m_player->setNowPlaying(title, lengthSeconds, playing));
}

void RemoteControlEvents::clearNowPlaying()
{
    announceChanges(m_player->clearNowPlaying());
}

void RemoteControlEvents::setRaiseHandler(std::function<void()> raise)
{
    m_root->setRaiseHandler(std::move(raise));
}

bool RemoteControlEvents::isRegistered() const
{
    return !m_serviceName.isEmpty();
}

void RemoteControlEvents::registerOnBus()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        if (!m_reportedNoBus) {
            m_reportedNoBus = true;
            qCDebug(lcPlatform) << "No session bus; media keys and headset buttons will not reach Murmo:"
                                << bus.lastError().message();
        }
        return;
    }
    // The object goes up before the name, so a desktop that sees the name appear finds
    // the player behind it.
    if (!bus.registerObject(kObjectPath, this, QDBusConnection::ExportAdaptors)) {
        qCWarning(lcPlatform) << "Could not export the MPRIS player at" << kObjectPath;
        return;
    }
    const QString instanceName = kServiceName + QStringLiteral(".instance%1").arg(::getpid());
    for (const QString& name : { kServiceName, instanceName }) {
        if (bus.registerService(name)) {
            m_serviceName = name;
            qCDebug(lcPlatform) << "Receiving remote-control events as" << name;
            return;
        }
    }
    qCWarning(lcPlatform) << "Could not take an MPRIS name on the session bus:" << bus.lastError().message();
    bus.unregisterObject(kObjectPath);
}

void RemoteControlEvents::unregisterFromBus()
{
    if (m_serviceName.isEmpty())
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.unregisterService(m_serviceName);
    bus.unregisterObject(kObjectPath);
    qCDebug(lcPlatform) << "Gave back" << m_serviceName;
    m_serviceName.clear();
}

void RemoteControlEvents::receiveCommand(int subtype)
{
    // Answer the bus call first; the handler may start playback or leave the screen,
    // which would otherwise happen inside QtDBus's dispatch of the call.
    QMetaObject::invokeMethod(
        this, [this, subtype] { deliver(subtype); }, Qt::QueuedConnection);
}

void RemoteControlEvents::deliver(int subtype)
{
    if (m_receivers.empty())
        return;
    // A copy: the handler may end, begin or destroy receivers while it runs.
    const std::function<void(int)> handler = m_receivers.back().handler;
    if (handler)
        handler(subtype);
}

void RemoteControlEvents::announceChanges(const QStringList& propertyNames)
{
    if (propertyNames.isEmpty() || !isRegistered())
        return;
    QVariantMap changed;
    for (const QString& name : propertyNames)
        changed.insert(name, m_player->property(name.toLatin1().constData()));
    QDBusMessage signal = QDBusMessage::createSignal(
        kObjectPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("PropertiesChanged"));
    signal << kPlayerInterface << changed << QStringList();
    QDBusConnection::sessionBus().send(signal);
}
