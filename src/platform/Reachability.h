// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QHostAddress>
#include <QList>
#include <QNetworkInterface>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>

// The network reachability monitor of the process: whether a local network is there for
// the sync server. Its local Wi-Fi status is 2 while a LAN is reachable and 0 otherwise;
// a LAN of any medium counts (Ethernet as much as Wi-Fi), a mobile data link does not.
//
// Where NetworkManager answers on the system bus, its view (through QNetworkInformation)
// decides and its change signals drive the notifications. Elsewhere the monitor scans the
// interfaces every few seconds: a LAN is an interface that is up and running, is neither
// loopback nor point-to-point, and has an IPv4 address (a link-local one will do).
// (Qt's other Linux backend, GLib's monitor, cannot tell a LAN without a router from no
// network at all, so it is not used.)
//
// With its notifications enabled the monitor posts "kNetworkReachabilityChangedNotification"
// (no object, no user info) whenever the status changes.
class Reachability : public QObject {
    Q_OBJECT
public:
    static constexpr int kNotReachable = 0;
    static constexpr int kReachableViaWiFiNetwork = 2;
    static constexpr std::chrono::milliseconds kDefaultPollInterval { 3000 };

    struct Interface {
        QString name;
        QNetworkInterface::InterfaceFlags flags;
        QList<QHostAddress> addresses;
    };
    using InterfaceScanner = std::function<QList<Interface>()>;

    static Reachability& sharedReachability();

    void setNetworkStatusNotificationsEnabled(bool enabled);
    bool networkStatusNotificationsEnabled() const { return m_notificationsEnabled; }

    // 2 (kReachableViaWiFiNetwork) or 0 (kNotReachable), as of now. A scan that lists
    // no interface at all, not even loopback, failed (the process is out of descriptors,
    // say) and tells nothing about the network: the last scan's status stands.
    int localWiFiConnectionStatus() const;

    // The rule of the interface scan.
    static int statusForInterfaces(const QList<Interface>& interfaces);
    static QList<Interface> systemInterfaces();

    // For tests, where the machine's own network must not decide. A status override
    // answers in place of every source until it is reset with nullopt; a scanner
    // replaces the system's interface list and makes the monitor scan. Both take effect
    // at once and post the notification when the status changes.
    static void setStatusOverride(std::optional<int> status);
    void setInterfaceScanner(InterfaceScanner scanner);
    void setPollInterval(std::chrono::milliseconds interval);

    // Which source decides: "override", "networkmanager" or "interfaces".
    QString source() const;

private:
    Reachability();

    void chooseSource();
    void reevaluate();
    int backendStatus() const;
    int scannedStatus(const QList<Interface>& interfaces) const;

    bool m_notificationsEnabled = false;
    bool m_sourceChosen = false;
    bool m_useBackend = false;
    std::optional<int> m_override;
    InterfaceScanner m_scanner;
    QTimer m_poll;
    int m_lastStatus = kNotReachable;
    mutable int m_lastScanStatus = kNotReachable;
};
