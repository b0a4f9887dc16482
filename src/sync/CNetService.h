// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QMap>
#include <QObject>
#include <QString>

#include <chrono>
#include <memory>

// DNS-SD publication of one service through the Avahi daemon. publish() returns at
// once: the registration happens on the main loop, and when the daemon (or the system
// bus) is not there yet the service waits, unadvertised, and is published as soon as
// it appears. An empty instance name stands for the host's own name; a name that is
// already taken on the network gives way to Avahi's alternative name, which name()
// then reports. stop() withdraws the service; destroying the object stops it.
class CNetService : public QObject {
    Q_OBJECT
public:
    // `domain` and `type` are written the DNS-SD way ("local.", "_murmosync._tcp.");
    // the trailing dots are optional.
    CNetService(
        const QString& domain, const QString& type, const QString& name, quint16 port, QObject* parent = nullptr);
    ~CNetService() override;

    // How long the service waits before it tries again.
    struct Timeouts {
        // Without a system bus Avahi cannot even wait for its daemon, so the bus is tried
        // again this often. (A missing daemon on a working bus is waited for by Avahi
        // itself.)
        std::chrono::milliseconds busRetry = std::chrono::seconds(5);
    };
    // For tests: a bus that is missing is tried again sooner. Takes effect from the next
    // retry on.
    void setTimeouts(const Timeouts& timeouts);

    // Key=value strings of the TXT record; takes effect at the next registration
    // (at once when the service is already published).
    void setTXTRecord(const QMap<QString, QString>& txt);
    void publish();
    void stop();

    // The instance name: the one asked for until the service is registered, then the
    // name the network knows it by (the host name for an empty one, or the alternative
    // after a collision).
    QString name() const;
    bool isPublished() const;

signals:
    void didPublish(const QString& name);
    // The registration failed for a reason other than a missing daemon or bus (those
    // are waited out); the service stays unpublished until publish() is called again.
    void didNotPublish(const QString& reason);

private:
    struct Private;
    std::unique_ptr<Private> d;
};
