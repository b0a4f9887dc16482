// SPDX-License-Identifier: GPL-3.0-or-later
#include "sync/CTCPSocketListener.h"

#include "sync/CListeningSocket.h"
#include "sync/CNetService.h"
#include "sync/CSocketStreamPair.h"
#include "sync/CTCPConnection.h"
#include "sync/CTCPSocketListenerDelegate.h"
#include "sync/Logging.h"

#include <QHash>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Connections taken per accept event, so that a burst of peers cannot hold up the
// connections already being served.
constexpr int kAcceptsPerEvent = 64;

// Drains the backlog until accept() has nothing left or the cap is reached: with 100 peers
// waiting, one event takes 64 and leaves 36 waiting.
void TCPSocketListenerAcceptCallBack(CListeningSocket* socket, CTCPSocketListener* listener)
{
    for (int i = 0; i < kAcceptsPerEvent; ++i) {
        auto accepted = socket->accept();
        if (!accepted)
            return;
        // The accepted handle passes to the listener here, so this loop doesn't close it. stop()
        // destroys `socket` through setIPV4Socket(nullptr), which is why isListening() is checked
        // before the next accept().
        listener->handleNewConnectionFromAddress(accepted->address, accepted->nativeHandle);
        // A hook may have stopped the listener.
        if (!listener->isListening())
            return;
    }
}

// Must stay on the steady clock that CTCPConnection uses for lastActivityMs(), because makeRoom()
// compares the two directly.
qint64 monotonicMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

CTCPSocketListener::CTCPSocketListener(QObject* parent)
    : QObject(parent)
    , m_connectionClass([](CTCPSocketListener* listener, const std::optional<QByteArray>& address,
                            std::unique_ptr<CSocketStreamPair> streams) {
        return std::make_unique<CTCPConnection>(listener, address, std::move(streams));
    })
{
}

CTCPSocketListener::~CTCPSocketListener()
{
    stop();
    // The connections end with the listener. They are closed now and disposed of by the
    // event loop, since one of them may be the caller that is destroying the listener.
    const auto open = _connections;
    // Emptying the list and detaching each connection first keeps close() from calling back into a
    // listener that is being destroyed.
    _connections.clear();
    for (CTCPConnection* connection : open) {
        connection->detachFromListener();
        connection->close();
        connection->deleteLater();
    }
}

// The record is kept even while nothing is published; publish() hands it to the service later.
void CTCPSocketListener::setTXTRecord(const QMap<QString, QString>& txtRecord)
{
    m_txtRecord = txtRecord;
    if (m_netService)
        m_netService->setTXTRecord(m_txtRecord);
}

// Replacing the socket destroys the previous one and its signal connection with it, so the
// captured raw pointer never outlives its sender. A null socket ends accepting.
void CTCPSocketListener::setIPV4Socket(std::unique_ptr<CListeningSocket> socket)
{
    m_IPV4Socket = std::move(socket);
    if (m_IPV4Socket) {
        CListeningSocket* raw = m_IPV4Socket.get();
        connect(raw, &CListeningSocket::acceptReady, this, [raw, this] { TCPSocketListenerAcceptCallBack(raw, this); });
    }
}

bool CTCPSocketListener::start(Error* error)
{
    if (m_listening)
        return true;
    auto socket = CListeningSocket::create(m_port);
    if (!socket) {
        // errno is saved before the message is built, since the calls that build it may overwrite
        // it.
        const int reason = errno;
        const QString description = QStringLiteral("%1 %2: %3")
                                        .arg(QString::fromLatin1(CListeningSocket::describe(socket.error())))
                                        .arg(m_port)
                                        .arg(QString::fromLocal8Bit(std::strerror(reason)));
        qCWarning(lcSync).noquote() << "sync server cannot listen:" << description;
        if (error)
            *error = { 1, description };
        return false;
    }
    // The port is read back from the socket, so the log and the published service name the one
    // really bound. A later start() asks for that port again.
    m_port = socket.value()->port();
    setIPV4Socket(std::move(socket.value()));
    qCInfo(lcSync) << "listening on port" << m_port;
    // Without a service type the server listens unannounced. A failed publication is only logged
    // and doesn't make start() fail.
    if (!m_type.isEmpty())
        publish();
    m_listening = true;
    return true;
}

void CTCPSocketListener::publish()
{
    if (!m_netService) {
        m_netService = std::make_unique<CNetService>(QStringLiteral("local."), m_type, QString(), m_port);
        connect(m_netService.get(), &CNetService::didPublish, this,
            [](const QString& name) { qCInfo(lcSync) << "published the sync service as" << name; });
        connect(m_netService.get(), &CNetService::didNotPublish, this,
            [](const QString& reason) { qCWarning(lcSync) << "could not publish the sync service:" << reason; });
    }
    // Set before publishing so that the first announcement already carries the record.
    m_netService->setTXTRecord(m_txtRecord);
    m_netService->publish();
}

// Ends accepting and the announcement only: connections already open carry on until they close or
// the listener is destroyed.
void CTCPSocketListener::stop()
{
    m_listening = false;
    if (m_netService) {
        m_netService->stop();
        m_netService.reset();
    }
    setIPV4Socket(nullptr);
}

bool CTCPSocketListener::shouldHandleNewConnectionFromAddress(const std::optional<QByteArray>&)
{
    return true;
}

void CTCPSocketListener::connectionWillOpen(CTCPConnection*) { }

void CTCPSocketListener::connectionDidOpen(CTCPConnection* connection)
{
    // connectionDidClose() removes a single entry, so a duplicate would leave a dangling pointer
    // in the list.
    if (!_connections.contains(connection))
        _connections.append(connection);
}

void CTCPSocketListener::connectionWillClose(CTCPConnection*) { }

void CTCPSocketListener::connectionDidClose(CTCPConnection* connection)
{
    // Deletion is deferred because the connection is still inside its own close() when it calls
    // this.
    if (_connections.removeOne(connection))
        connection->deleteLater();
}

// Closes the longest idle connection of `host` or, when `host` is empty, of the host with the most
// connections that may give way. If A has 3 idle ones and B has 5 of which 4 are sending, A counts
// 3 and B 1, so A loses one.
bool CTCPSocketListener::makeRoom(const QByteArray& host)
{
    // With a minimum idle time of 5000 ms and the clock at 60000, a connection last active at
    // 54000 may go and one at 56000 may not.
    const qint64 idleSince = monotonicMs() - m_minIdleBeforeEviction.count();
    auto mayGiveWay = [idleSince](const CTCPConnection* connection) {
        return !connection->isSendingResponse() && connection->lastActivityMs() <= idleSince;
    };
    QByteArray from = host;
    if (from.isEmpty()) {
        QHash<QByteArray, int> counts;
        int most = 0;
        for (const CTCPConnection* connection : std::as_const(_connections)) {
            if (!mayGiveWay(connection))
                continue;
            const int count = ++counts[CTCPConnection::hostOf(connection->address())];
            // On a tie, the host that reaches the count first is kept.
            if (count > most) {
                most = count;
                from = CTCPConnection::hostOf(connection->address());
            }
        }
        if (most == 0)
            return false;
    }
    CTCPConnection* oldest = nullptr;
    for (CTCPConnection* connection : std::as_const(_connections)) {
        if (!mayGiveWay(connection) || CTCPConnection::hostOf(connection->address()) != from)
            continue;
        if (!oldest || connection->lastActivityMs() < oldest->lastActivityMs())
            oldest = connection;
    }
    if (!oldest)
        return false;
    qCDebug(lcSync) << "closing the connection that waited longest for its peer, to make room";
    // Closed only after the loop, as close() removes the connection from _connections through
    // connectionDidClose().
    oldest->close();
    return true;
}

std::unique_ptr<CTCPConnection> CTCPSocketListener::createTCPConnectionWithAddress(
    const std::optional<QByteArray>& address, std::unique_ptr<CSocketStreamPair> streams)
{
    if (m_delegate) {
        if (auto connection = m_delegate->TCPSocketListenerCreateTCPConnectionWithAddress(this, address, streams))
            return connection;
    }
    // The streams are gone if the delegate took them and still returned nothing.
    if (!streams)
        return nullptr;
    return m_connectionClass ? m_connectionClass(this, address, std::move(streams)) : nullptr;
}

void CTCPSocketListener::handleNewConnectionFromAddress(const std::optional<QByteArray>& address, int nativeHandle)
{
    if (!shouldHandleNewConnectionFromAddress(address)) {
        ::close(nativeHandle);
        return;
    }
    const QByteArray host = CTCPConnection::hostOf(address);
    const auto fromHost = std::count_if(_connections.cbegin(), _connections.cend(),
        [&host](const CTCPConnection* connection) { return CTCPConnection::hostOf(connection->address()) == host; });
    // The host's own limit comes first, since making room there also lowers the total. With limits
    // of 4 and 10, a host holding 4 of 10 gives up one of its own, and the total check then sees
    // 9.
    const bool roomForHost = fromHost < m_maxConnectionsPerAddress || makeRoom(host);
    if (!roomForHost || (_connections.size() >= m_maxConnections && !makeRoom({}))) {
        qCDebug(lcSync) << "turning a peer away: the connections it could take the place of are sending";
        ::close(nativeHandle);
        return;
    }
    auto streams = CSocketStreamPair::create(nativeHandle);
    if (!streams) {
        qCWarning(lcSync) << "cannot set up the streams of an accepted socket";
        return;
    }
    auto connection = createTCPConnectionWithAddress(address, std::move(streams.value()));
    if (!connection)
        return;
    // From here the listener's _connections own the connection (connectionDidOpen).
    CTCPConnection* raw = connection.release();
    raw->open();
    // A connection missing from the list after open() has no owner, so it is disposed of here. If
    // it closed while opening, deletion was already scheduled, and Qt still deletes it only once.
    if (!_connections.contains(raw))
        raw->deleteLater();
}
