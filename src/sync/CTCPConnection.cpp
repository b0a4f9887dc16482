// SPDX-License-Identifier: GPL-3.0-or-later
#include "sync/CTCPConnection.h"

#include "sync/CSocketStreamPair.h"
#include "sync/CTCPSocketListener.h"
#include "sync/Logging.h"

#include <QTimer>

#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>

namespace {

qint64 monotonicMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

CTCPConnection::CTCPConnection(
    CTCPSocketListener* listener, std::optional<QByteArray> address, std::unique_ptr<CSocketStreamPair> streams)
    : m_socketListener(listener)
    , m_address(std::move(address))
    , m_streams(std::move(streams))
    , m_lastActivityMs(monotonicMs())
{
    connect(m_streams.get(), &CSocketStreamPair::hasBytesAvailable, this,
        [this] { streamHandleEvent(Stream::Input, StreamEvent::HasBytesAvailable); });
    connect(m_streams.get(), &CSocketStreamPair::canAcceptBytes, this,
        [this] { streamHandleEvent(Stream::Output, StreamEvent::CanAcceptBytes); });
}

CTCPConnection::~CTCPConnection()
{
    // The layers above go first: they may still talk to this one while they end.
    setUpperLink(nullptr);
    if (m_streams)
        m_streams->close();
}

int CTCPConnection::nativeHandle() const
{
    return m_streams ? m_streams->nativeHandle() : -1;
}

bool CTCPConnection::open(QString*)
{
    if (m_socketListener)
        m_socketListener->connectionWillOpen(this);
    m_open = true;
    m_streams->setInputEnabled(!m_readingPaused && !m_inputEnded);
    if (m_socketListener)
        m_socketListener->connectionDidOpen(this);
    return true;
}

void CTCPConnection::close()
{
    if (m_closed)
        return;
    m_closed = true;
    if (m_socketListener)
        m_socketListener->connectionWillClose(this);
    if (m_lingerTimer)
        m_lingerTimer->stop();
    m_streams->close();
    if (m_socketListener)
        m_socketListener->connectionDidClose(this);
}

void CTCPConnection::streamHandleEvent(Stream stream, StreamEvent event)
{
    if (m_closed)
        return;
    if (event == StreamEvent::EndEncountered) {
        if (stream == Stream::Input)
            inputDidEnd();
        else
            close();
        return;
    }
    if (stream == Stream::Input)
        inputStreamHandleEvent(event);
    else
        outputStreamHandleEvent(event);
}

void CTCPConnection::inputStreamHandleEvent(StreamEvent event)
{
    if (event != StreamEvent::HasBytesAvailable)
        return;
    char bytes[kReadSize];
    const auto result = m_streams->read(bytes, kReadSize);
    switch (result.kind) {
    case CSocketStreamPair::IOResult::Kind::Bytes:
        m_lastActivityMs = monotonicMs();
        if (!m_lingering)
            dataReceived(QByteArray(bytes, result.count));
        return;
    case CSocketStreamPair::IOResult::Kind::WouldBlock:
        return;
    case CSocketStreamPair::IOResult::Kind::End:
        streamHandleEvent(Stream::Input, StreamEvent::EndEncountered);
        return;
    case CSocketStreamPair::IOResult::Kind::Failed:
        // A reset peer is gone for good; keeping the socket would leave a dead
        // connection behind (or a loop that wakes for it forever).
        qCDebug(lcSync) << "connection failed:" << std::strerror(result.error);
        close();
        return;
    }
}

void CTCPConnection::inputDidEnd()
{
    if (m_lingering) {
        close(); // the peer hung up, as the lingering close waited for
        return;
    }
    if (m_inputEnded)
        return;
    // A peer that half-closes after its request still reads the answer: what it asked
    // for goes out first, then the connection closes. The socket stays readable at its
    // end, so reading stops or the loop would wake for it forever.
    m_inputEnded = true;
    m_streams->setInputEnabled(false);
    closeWhenIdle();
}

void CTCPConnection::closeWhenIdle()
{
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (!m_closed && !isSending())
                close();
        },
        Qt::QueuedConnection);
}

void CTCPConnection::outputStreamHandleEvent(StreamEvent)
{
    // Nothing to send at this level.
    m_streams->setOutputEnabled(false);
}

void CTCPConnection::closeAfterSending()
{
    beginLingeringClose();
}

void CTCPConnection::setReadingPaused(bool paused)
{
    m_readingPaused = paused;
    if (m_open && !m_closed)
        m_streams->setInputEnabled(!m_inputEnded && (!paused || m_lingering));
}

void CTCPConnection::beginLingeringClose()
{
    if (m_closed || m_lingering)
        return;
    if (m_inputEnded) {
        // Nothing more can come from the peer, so nothing is left to wait for.
        close();
        return;
    }
    m_lingering = true;
    m_streams->setOutputEnabled(false);
    m_streams->shutdownOutput();
    m_streams->setInputEnabled(true);
    if (!m_lingerTimer) {
        m_lingerTimer = new QTimer(this);
        m_lingerTimer->setSingleShot(true);
        connect(m_lingerTimer, &QTimer::timeout, this, &CTCPConnection::close);
    }
    m_lingerTimer->start(kLingerMs);
}

QByteArray CTCPConnection::hostOf(const std::optional<QByteArray>& address)
{
    if (!address || address->size() < qsizetype(sizeof(sa_family_t)))
        return QByteArrayLiteral("?");
    sa_family_t family = 0;
    std::memcpy(&family, address->constData(), sizeof family);
    if (family == AF_INET && address->size() >= qsizetype(sizeof(sockaddr_in))) {
        sockaddr_in in {};
        std::memcpy(&in, address->constData(), sizeof in);
        return QByteArray(reinterpret_cast<const char*>(&in.sin_addr), sizeof in.sin_addr);
    }
    if (family == AF_INET6 && address->size() >= qsizetype(sizeof(sockaddr_in6))) {
        sockaddr_in6 in6 {};
        std::memcpy(&in6, address->constData(), sizeof in6);
        return QByteArray(reinterpret_cast<const char*>(&in6.sin6_addr), sizeof in6.sin6_addr);
    }
    return *address;
}
