// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QString>

#include <chrono>
#include <optional>

// Finds the sync servers on the local network by DNS-SD through the Avahi daemon: every
// service of type "_murmosync._tcp" that resolves within the wait, once each by name.
class ServiceBrowser {
public:
    struct Service {
        QString name;
        QString host; // the host's DNS-SD name
        QString address; // the address it resolved to
        quint16 port = 0;
        QString device; // the TXT record's "device"
        QString version; // the TXT record's "version"
    };

    // Browses until the daemon has reported everything it knows and each service has
    // been resolved, or `wait` has passed. Nothing, with `error` set, when the daemon
    // cannot be reached.
    static std::optional<QList<Service>> browse(std::chrono::milliseconds wait, QString* error);
};
