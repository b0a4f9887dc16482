// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "sync/CHTTPConnection.h"
#include "sync/CTCPSocketListenerDelegate.h"

#include <QObject>
#include <QString>

#include <memory>

class CTCPSocketListener;

// An HTTP server: a TCP listener whose every accepted socket becomes a streaming TCP
// connection with an HTTP layer on top, sharing the server's one handler chain.
//
// Typical use (the sync server):
//     auto server = std::make_unique<CHTTPServer>();
//     server->createDefaultSocketListener();
//     server->socketListener()->setTXTRecord(txt);
//     auto sync = std::make_shared<CSyncHTTPHandler>();
//     auto digest = std::make_shared<CHTTPDigestAuthHandler>();
//     digest->setDelegate(sync.get());
//     digest->setChildHandler(sync);
//     server->defaultRequestHandlers().append(digest);
//     server->socketListener()->start();
// Destroying the server stops the listener and closes its connections.
class CHTTPServer : public QObject, public CTCPSocketListenerDelegate {
    Q_OBJECT
public:
    static constexpr quint16 kDefaultPort = 50000;
    static const QString kDefaultServiceType;

    explicit CHTTPServer(QObject* parent = nullptr);
    ~CHTTPServer() override;

    CTCPSocketListener* socketListener() const { return m_socketListener.get(); }
    // When the server has no listener yet: one of type "_murmosync._tcp." on port
    // 50000 (not started), with this server as its delegate.
    void createDefaultSocketListener();

    // Empty at first; the owner fills it before starting the listener. Connections made
    // later share the same list.
    CHTTPConnection::HandlerList& defaultRequestHandlers() { return *m_defaultRequestHandlers; }

    // Limits and the head timeout of the connections made from now on.
    const CHTTPConnection::Settings& connectionSettings() const { return m_connectionSettings; }
    void setConnectionSettings(const CHTTPConnection::Settings& settings) { m_connectionSettings = settings; }

    std::unique_ptr<CTCPConnection> TCPSocketListenerCreateTCPConnectionWithAddress(CTCPSocketListener* listener,
        const std::optional<QByteArray>& address, std::unique_ptr<CSocketStreamPair>& streams) override;

private:
    std::shared_ptr<CHTTPConnection::HandlerList> m_defaultRequestHandlers;
    CHTTPConnection::Settings m_connectionSettings;
    std::unique_ptr<CTCPSocketListener> m_socketListener;
};
