// SPDX-License-Identifier: GPL-3.0-or-later
#include "sync/CHTTPServer.h"

#include "sync/CHTTPRequestHandler.h"
#include "sync/CSocketStreamPair.h"
#include "sync/CStreamTCPConnection.h"
#include "sync/CTCPSocketListener.h"

// Joins a TCP listener to the HTTP layer, with the server as the listener's delegate. For an
// accepted socket the delegate call builds a stream connection and puts an HTTP connection on top,
// handing it the shared handler list and the current settings.
const QString CHTTPServer::kDefaultServiceType = QStringLiteral("_murmosync._tcp.");

CHTTPServer::CHTTPServer(QObject* parent)
    : QObject(parent)
    , m_defaultRequestHandlers(std::make_shared<CHTTPConnection::HandlerList>())
{
}

CHTTPServer::~CHTTPServer()
{
    // Connections first: they borrow the handler chain.
    m_socketListener.reset();
}

void CHTTPServer::createDefaultSocketListener()
{
    // A repeated call keeps the existing listener and whatever was set on it.
    if (m_socketListener)
        return;
    m_socketListener = std::make_unique<CTCPSocketListener>();
    m_socketListener->setType(kDefaultServiceType);
    m_socketListener->setPort(kDefaultPort);
    // The server owns the listener and destroys it first, so this delegate pointer stays valid
    // throughout.
    m_socketListener->setDelegate(this);
}

std::unique_ptr<CTCPConnection> CHTTPServer::TCPSocketListenerCreateTCPConnectionWithAddress(
    CTCPSocketListener* listener, const std::optional<QByteArray>& address, std::unique_ptr<CSocketStreamPair>& streams)
{
    auto connection = std::make_unique<CStreamTCPConnection>(listener, address, std::move(streams));
    connection->setUpperLink(std::make_unique<CHTTPConnection>(m_defaultRequestHandlers, m_connectionSettings));
    return connection;
}
