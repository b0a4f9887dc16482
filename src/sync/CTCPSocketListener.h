// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class CListeningSocket;
class CNetService;
class CSocketStreamPair;
class CTCPConnection;
class CTCPSocketListenerDelegate;

// Owns one listening IPv4 TCP socket, advertises it by DNS-SD while it listens, and
// wraps every accepted socket in a connection, which it owns until the connection
// closes. Stopping ends accepting and withdraws the service; connections that are
// open stay open. Destroying the listener closes them.
class CTCPSocketListener : public QObject {
    Q_OBJECT
public:
    using ConnectionClass = std::function<std::unique_ptr<CTCPConnection>(CTCPSocketListener* listener,
        const std::optional<QByteArray>& address, std::unique_ptr<CSocketStreamPair> streams)>;

    struct Error {
        int code = 0;
        QString description;
    };

    explicit CTCPSocketListener(QObject* parent = nullptr);
    ~CTCPSocketListener() override;

    CTCPSocketListenerDelegate* delegate() const { return m_delegate; }
    void setDelegate(CTCPSocketListenerDelegate* delegate) { m_delegate = delegate; }

    // 0 asks the system for a free port; after start() the port holds the one it chose.
    quint16 port() const { return m_port; }
    void setPort(quint16 port) { m_port = port; }
    // DNS-SD service type such as "_murmosync._tcp."; empty: nothing is published.
    QString type() const { return m_type; }
    void setType(const QString& type) { m_type = type; }
    QMap<QString, QString> txtRecord() const { return m_txtRecord; }
    void setTXTRecord(const QMap<QString, QString>& txtRecord);

    // Makes the connections when the delegate makes none; plain CTCPConnection at first.
    void setConnectionClass(ConnectionClass connectionClass) { m_connectionClass = std::move(connectionClass); }

    // Open connections at most, in all and from one peer address (the host, whatever
    // its port). A peer that comes when its address holds its share takes the place of
    // that address's connection that has waited longest for its peer; one that comes
    // when all are taken takes the place of such a connection of the address holding
    // the most. When none of those can give way (each is sending a response), the new
    // peer is turned away. So one host flooding the server churns through its own share
    // and leaves the others' connections alone. Only a connection whose peer has sent
    // nothing for kDefaultMinIdleBeforeEviction gives way: a host opening connections
    // faster than it uses them is turned away instead of pushing out its own fresh ones
    // (or another host's) before they could send their requests.
    static constexpr int kDefaultMaxConnections = 64;
    static constexpr int kDefaultMaxConnectionsPerAddress = 16;
    static constexpr std::chrono::milliseconds kDefaultMinIdleBeforeEviction { 2000 };
    int maxConnections() const { return m_maxConnections; }
    void setMaxConnections(int maxConnections) { m_maxConnections = std::max(1, maxConnections); }
    int maxConnectionsPerAddress() const { return m_maxConnectionsPerAddress; }
    void setMaxConnectionsPerAddress(int maxConnections) { m_maxConnectionsPerAddress = std::max(1, maxConnections); }
    void setMinIdleBeforeEviction(std::chrono::milliseconds idle) { m_minIdleBeforeEviction = idle; }

    const QList<CTCPConnection*>& connections() const { return _connections; }
    bool isListening() const { return m_listening; }
    // The registration, once the listener has published.
    CNetService* netService() const { return m_netService.get(); }

    // Binds and listens; on failure fills `error` with code 1 and publishes nothing.
    bool start(Error* error = nullptr);
    void stop();

    // Hooks of the accept, open and close paths.
    virtual bool shouldHandleNewConnectionFromAddress(const std::optional<QByteArray>& address);
    virtual void connectionWillOpen(CTCPConnection* connection);
    virtual void connectionDidOpen(CTCPConnection* connection);
    virtual void connectionWillClose(CTCPConnection* connection);
    virtual void connectionDidClose(CTCPConnection* connection);

    std::unique_ptr<CTCPConnection> createTCPConnectionWithAddress(
        const std::optional<QByteArray>& address, std::unique_ptr<CSocketStreamPair> streams);
    // Takes over the accepted socket `nativeHandke` (the native handle).
    void handleNewConnectionFromAddress(const std::optional<QByteArray>& address, int nativeHandke);

private:
    void publish();
    // Closes the connection of `host` (or, when it is empty, of the host holding the
    // most) that waited longest for its peer; false when every one of them is sending.
    bool makeRoom(const QByteArray& host);
    void setIPV4Socket(std::unique_ptr<CListeningSocket> socket);

    CTCPSocketListenerDelegate* m_delegate = nullptr;
    quint16 m_port = 0;
    QString m_type;
    QMap<QString, QString> m_txtRecord;
    std::unique_ptr<CListeningSocket> m_IPV4Socket;
    std::unique_ptr<CNetService> m_netService;
    ConnectionClass m_connectionClass;
    QList<CTCPConnection*> _connections;
    bool m_listening = false;
    int m_maxConnections = kDefaultMaxConnections;
    int m_maxConnectionsPerAddress = kDefaultMaxConnectionsPerAddress;
    std::chrono::milliseconds m_minIdleBeforeEviction = kDefaultMinIdleBeforeEviction;
};
