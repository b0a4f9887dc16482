// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/Reachability.h"

#include "platform/EventNames.h"
#include "platform/Logging.h"
#include "platform/NotificationCenter.h"

#include <QCoreApplication>
#include <QNetworkInformation>
#include <QPointer>

namespace {

// Answers whether a local network is present and posts a notification when that answer changes. A
// status query tries the override first, then either the NetworkManager backend or an interface
// scan, a choice made once on first need. Backend signals or the poll timer lead to reevaluate,
// which compares a fresh answer with the last one announced. The single instance sits in a guarded
// pointer that turns null when the application deletes it.
QPointer<Reachability>& sharedInstance()
{
    static QPointer<Reachability> instance;
    return instance;
}

bool isLanAddress(const QHostAddress& address)
{
    return address.protocol() == QAbstractSocket::IPv4Protocol && !address.isLoopback() && !address.isNull();
}

} // namespace

Reachability& Reachability::sharedReachability()
{
    QPointer<Reachability>& instance = sharedInstance();
    if (!instance) {
        instance = new Reachability;
        // The application owns it, so its timer goes before the event loop does.
        if (auto* app = QCoreApplication::instance())
            instance->setParent(app);
    }
    return *instance;
}

Reachability::Reachability()
{
    m_poll.setInterval(kDefaultPollInterval);
    connect(&m_poll, &QTimer::timeout, this, &Reachability::reevaluate);
}

void Reachability::chooseSource()
{
    if (m_sourceChosen)
        return;
    m_sourceChosen = true;
    if (m_scanner)
        return;
    // The NetworkManager backend loads only when NetworkManager answers on the system bus.
    if (QNetworkInformation::loadBackendByName(u"networkmanager") && QNetworkInformation::instance()) {
        m_useBackend = true;
        QNetworkInformation* info = QNetworkInformation::instance();
        connect(info, &QNetworkInformation::reachabilityChanged, this, &Reachability::reevaluate);
        // The medium matters by itself: a switch to mobile data changes the answer even when the
        // reachability level stays the same.
        connect(info, &QNetworkInformation::transportMediumChanged, this, &Reachability::reevaluate);
        qCDebug(lcPlatform) << "Reachability follows NetworkManager";
    } else {
        qCDebug(lcPlatform) << "Reachability scans the network interfaces every" << m_poll.interval() << "ms";
    }
}

QString Reachability::source() const
{
    if (m_override)
        return QStringLiteral("override");
    // The source is settled lazily, so even this const query may load the backend and connect its
    // signals.
    const_cast<Reachability*>(this)->chooseSource();
    return m_useBackend ? QStringLiteral("networkmanager") : QStringLiteral("interfaces");
}

void Reachability::setNetworkStatusNotificationsEnabled(bool enabled)
{
    if (enabled == m_notificationsEnabled)
        return;
    m_notificationsEnabled = enabled;
    if (!enabled) {
        m_poll.stop();
        return;
    }
    // Called directly because a status query under an override returns before choosing a source,
    // and the timer decision below depends on m_useBackend.
    chooseSource();
    // Takes the present status as the baseline, so enabling posts nothing by itself and changes
    // missed while disabled go unannounced.
    m_lastStatus = localWiFiConnectionStatus();
    if (!m_useBackend)
        m_poll.start();
}

int Reachability::backendStatus() const
{
    const QNetworkInformation* info = QNetworkInformation::instance();
    if (!info)
        return scannedStatus(systemInterfaces());
    // Checked before the reachability level, since a mobile link can report Online and would
    // otherwise count as a LAN.
    if (info->transportMedium() == QNetworkInformation::TransportMedium::Cellular)
        return kNotReachable;
    switch (info->reachability()) {
    // Internet access isn't required; reaching the local network is enough.
    case QNetworkInformation::Reachability::Local:
    case QNetworkInformation::Reachability::Site:
    case QNetworkInformation::Reachability::Online:
        return kReachableViaWiFiNetwork;
    case QNetworkInformation::Reachability::Disconnected:
        return kNotReachable;
    case QNetworkInformation::Reachability::Unknown:
        break;
    }
    // NetworkManager has no opinion yet: look for ourselves.
    return scannedStatus(systemInterfaces());
}

int Reachability::localWiFiConnectionStatus() const
{
    if (m_override)
        return *m_override;
    const_cast<Reachability*>(this)->chooseSource();
    if (m_useBackend)
        return backendStatus();
    return scannedStatus(m_scanner ? m_scanner() : systemInterfaces());
}

int Reachability::scannedStatus(const QList<Interface>& interfaces) const
{
    // With no successful scan yet, the remembered status is still its initial kNotReachable. After
    // a scan that gave 2, an empty list gives 2 again.
    if (interfaces.isEmpty()) {
        qCWarning(lcPlatform) << "the network interfaces could not be listed; keeping the last known state";
        return m_lastScanStatus;
    }
    m_lastScanStatus = statusForInterfaces(interfaces);
    return m_lastScanStatus;
}

void Reachability::reevaluate()
{
    // Backend signals stay connected while notifications are off, so this check is what keeps them
    // silent.
    if (!m_notificationsEnabled)
        return;
    const int status = localWiFiConnectionStatus();
    if (status == m_lastStatus)
        return;
    qCInfo(lcPlatform) << "Local network" << (status == kReachableViaWiFiNetwork ? "available" : "gone");
    // Stored before posting, because observers on the main thread run inside the post; one that
    // causes another evaluation then finds the status already current.
    m_lastStatus = status;
    NotificationCenter::defaultCenter().postNotification(EventNames::NetworkReachabilityChanged);
}

int Reachability::statusForInterfaces(const QList<Interface>& interfaces)
{
    for (const Interface& interface : interfaces) {
        const auto flags = interface.flags;
        // Both flags are needed: an interface that is enabled but has no carrier is up without
        // running. One that passes the flag tests with only IPv6 addresses still doesn't count,
        // and the search goes on to the next.
        if (!(flags & QNetworkInterface::IsUp) || !(flags & QNetworkInterface::IsRunning))
            continue;
        if (flags & (QNetworkInterface::IsLoopBack | QNetworkInterface::IsPointToPoint))
            continue;
        if (std::any_of(interface.addresses.begin(), interface.addresses.end(), isLanAddress))
            return kReachableViaWiFiNetwork;
    }
    return kNotReachable;
}

QList<Reachability::Interface> Reachability::systemInterfaces()
{
    QList<Interface> result;
    const auto all = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface& system : all) {
        Interface interface {
            system.name(), system.flags(), { }
        };
        // Interface carries no type, so a loopback known only by its type must be marked in the
        // flags that statusForInterfaces tests.
        if (system.type() == QNetworkInterface::Loopback)
            interface.flags |= QNetworkInterface::IsLoopBack;
        for (const QNetworkAddressEntry& entry : system.addressEntries())
            interface.addresses << entry.ip();
        result << interface;
    }
    return result;
}

void Reachability::setStatusOverride(std::optional<int> status)
{
    Reachability& self = sharedReachability();
    self.m_override = status;
    // With notifications off this posts nothing, though status queries already give the override.
    self.reevaluate();
}

void Reachability::setInterfaceScanner(InterfaceScanner scanner)
{
    m_scanner = std::move(scanner);
    // Dropping the backend also cuts its signals, leaving the timer as the only periodic trigger.
    if (m_scanner && m_useBackend) {
        m_useBackend = false;
        if (QNetworkInformation* info = QNetworkInformation::instance())
            info->disconnect(this);
    }
    // Keeps a later chooseSource from loading the backend over the scanner.
    m_sourceChosen = true;
    // Notifications enabled under the backend never started the timer, so scanning has to start it
    // here.
    if (m_notificationsEnabled && !m_poll.isActive())
        m_poll.start();
    reevaluate();
}

void Reachability::setPollInterval(std::chrono::milliseconds interval)
{
    // A running timer goes on with the new interval; a stopped one stays stopped.
    m_poll.setInterval(interval);
}
