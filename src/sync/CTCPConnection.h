// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "sync/CProtocol.h"

#include <QByteArray>

#include <memory>
#include <optional>

class CSocketStreamPair;
class CTCPSocketListener;
class QTimer;

// The bottom layer for one accepted socket: pumps the peer's bytes up to the protocol
// stacked above it. The listener that accepted the socket owns the connection; closing
// it removes it from the listener, which disposes of it once the current event has
// been handled (never inside the connection's own call-back). When the peer's input
// ends, the connection closes as soon as nothing is left to send.
class CTCPConnection : public CProtocol {
    Q_OBJECT
public:
    enum class Stream {
        Input,
        Output,
    };
    enum class StreamEvent {
        OpenCompleted,
        HasBytesAvailable,
        CanAcceptBytes,
        ErrorOccurred,
        EndEncountered,
    };

    // Bytes taken from the peer in one go.
    static constexpr qsizetype kReadSize = 1024;
    // How long a connection that is closing after its last response waits for the peer
    // to hang up, reading and dropping what it still sends, before it closes anyway.
    static constexpr int kLingerMs = 2000;

    CTCPConnection(
        CTCPSocketListener* listener, std::optional<QByteArray> address, std::unique_ptr<CSocketStreamPair> streams);
    ~CTCPConnection() override;

    CTCPSocketListener* socketListener() const { return m_socketListener; }
    const std::optional<QByteArray>& address() const { return m_address; }
    bool isOpen() const { return m_open && !m_closed; }
    // The socket, for socket options; -1 once closed.
    int nativeHandle() const;

    // Starts watching the socket; the listener adopts the connection. Always succeeds.
    bool open(QString* error = nullptr);
    void close() override;

    void streamHandleEvent(Stream stream, StreamEvent event);
    virtual void inputStreamHandleEvent(StreamEvent event);
    virtual void outputStreamHandleEvent(StreamEvent event);

    // Without a send machine of its own, the base connection closes at once (lingering).
    void closeAfterSending() override;
    void setReadingPaused(bool paused) override;

    // The peer's host in a socket address, without its port (the address bytes); an
    // unreadable address counts as one host of its own.
    static QByteArray hostOf(const std::optional<QByteArray>& address);
    QByteArray peerHost() const { return hostOf(m_address); }

    // Whether a response is going out, and when the peer last sent bytes (or the
    // connection opened): the listener makes room among its connections by these.
    bool isSendingResponse() const { return isSending() && !m_lingering; }
    qint64 lastActivityMs() const { return m_lastActivityMs; }

    // The listener is going away: the connection no longer reports to it.
    void detachFromListener() { m_socketListener = nullptr; }

protected:
    CSocketStreamPair* streams() const { return m_streams.get(); }
    // Whether a response is still going out; the base has nothing to send.
    virtual bool isSending() const { return false; }
    // The peer has sent everything it will send (its half-close, or its full close).
    bool inputHasEnded() const { return m_inputEnded; }
    // Closes once nothing is left to send: checked from the event loop, after whatever
    // the layers above queued for this turn (a request that waited for the previous
    // response) has run and perhaps started another response.
    void closeWhenIdle();
    // Stops sending, half-closes the socket and waits for the peer to hang up, dropping
    // whatever it still sends: closing with unread bytes would reset the connection and
    // could destroy the last response before the peer has read it.
    void beginLingeringClose();
    bool isLingering() const { return m_lingering; }

private:
    void inputDidEnd();

    CTCPSocketListener* m_socketListener = nullptr;
    std::optional<QByteArray> m_address;
    std::unique_ptr<CSocketStreamPair> m_streams;
    QTimer* m_lingerTimer = nullptr;
    bool m_open = false;
    bool m_closed = false;
    bool m_lingering = false;
    bool m_readingPaused = false;
    bool m_inputEnded = false;
    qint64 m_lastActivityMs = 0;
};
