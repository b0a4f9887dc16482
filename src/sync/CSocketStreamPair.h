// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/Result.h"

#include <QObject>

#include <memory>

class QSocketNotifier;

// The pair of non-blocking streams over one accepted TCP socket: bytes from the peer
// (input) and bytes to the peer (output), each announced by a QSocketNotifier on the
// main loop. Closing the pair closes the socket.
//
// The output notifier is level-triggered: the owner enables it only while it has bytes
// to send, or the loop would wake for every turn on an idle, writable socket.
class CSocketStreamPair : public QObject {
    Q_OBJECT
public:
    enum class Error {
        InvalidHandle,
        NonBlocking,
    };

    // The outcome of one read or write.
    struct IOResult {
        enum class Kind {
            Bytes, // `count` bytes moved (a read never reports 0 this way)
            WouldBlock, // nothing to read now, or no space to write
            End, // the peer closed its side (reads only)
            Failed, // the socket failed; `error` holds errno
        };
        Kind kind;
        qsizetype count = 0;
        int error = 0;
    };

    // Takes over `nativeHandle` (a connected TCP socket) and makes it non-blocking.
    // On failure the handle is closed.
    static Result<std::unique_ptr<CSocketStreamPair>, Error> create(int nativeHandle);
    ~CSocketStreamPair() override;

    int nativeHandle() const { return m_fd; }
    bool isOpen() const { return m_fd >= 0; }

    IOResult read(char* buffer, qsizetype maxLength);
    // Never raises SIGPIPE: a peer that went away shows as Failed (EPIPE).
    IOResult write(const char* data, qsizetype length);
    // Sends up to `length` bytes of the open file `fileHandle` from `*offset` straight
    // from the file to the socket (sendfile(2)), advancing `*offset` by what went out.
    // Bytes with a count of 0 means the file ends at `*offset`. Failed with EINVAL or
    // ENOSYS means the system will not send this file that way (write() still can).
    // Never raises SIGPIPE either.
    IOResult sendFile(int fileHandle, qint64* offset, qsizetype length);

    void setInputEnabled(bool enabled);
    void setOutputEnabled(bool enabled);
    bool isOutputEnabled() const;
    // Sends FIN after what is queued, keeping the input side open.
    void shutdownOutput();
    // Closes the socket; no events follow.
    void close();

signals:
    void hasBytesAvailable();
    void canAcceptBytes();

private:
    explicit CSocketStreamPair(int nativeHandle);

    int m_fd = -1;
    QSocketNotifier* m_input = nullptr;
    QSocketNotifier* m_output = nullptr;
};
