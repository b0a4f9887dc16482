// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/Result.h"

#include <QByteArray>
#include <QObject>

#include <memory>
#include <optional>

class QSocketNotifier;
class QTimer;

// A listening IPv4 TCP socket on every local address, with address reuse, whose
// incoming connections are announced on the main loop by acceptReady().
class CListeningSocket : public QObject {
    Q_OBJECT
public:
    enum class Error {
        Create,
        Option,
        Bind,
        Listen,
        LocalAddress,
    };
    static const char* describe(Error error);

    // Port 0 lets the system choose; port() then tells which port it chose.
    static Result<std::unique_ptr<CListeningSocket>, Error> create(quint16 port);
    ~CListeningSocket() override;

    quint16 port() const { return m_port; }
    int nativeHandle() const { return m_fd; }

    struct Accepted {
        int nativeHandle = -1;
        // The peer's socket address as the system gave it; absent when unreadable.
        std::optional<QByteArray> address;
    };
    // One pending connection, or none when nobody waits. When the process is out of
    // descriptors the socket stops announcing for a moment instead of waking the loop
    // for a connection it cannot take.
    std::optional<Accepted> accept();

signals:
    void acceptReady();

private:
    CListeningSocket(int fd, quint16 port);

    int m_fd = -1;
    quint16 m_port = 0;
    QSocketNotifier* m_notifier = nullptr;
    QTimer* m_backoff = nullptr;
};
