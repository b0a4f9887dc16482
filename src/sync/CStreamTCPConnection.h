// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "sync/CTCPConnection.h"

#include <QByteArray>

#include <memory>

// The connection the sync server uses: sends a response head held in memory and then
// a body streamed from a file, as fast as the socket takes them. A body that is an open
// QFile goes from the file's descriptor straight to the socket (sendfile(2)), from the
// file's position on; any other body, or a file the system refuses to send that way,
// is read into a buffer in 512 KiB chunks and written from there.
// While a body flows it posts "Murmo_DownloadProgressNotification" after every write
// of body bytes, and "Murmo_DataDoneSendingNotification" once per body: when the body
// ends, or when the connection dies before it did.
//
// A body never runs past the length its head announced. When it ends short of that
// length (the file shrank, or could not be read) the connection closes after the last
// byte, the only way left to tell the peer that the body is incomplete.
class CStreamTCPConnection : public CTCPConnection {
    Q_OBJECT
public:
    static constexpr qsizetype kChunkSize = 524288;
    // Chunks sent in one turn of the event loop at most, so that one fast download
    // leaves the other connections their turns.
    static constexpr int kChunksPerTurn = 8;

    using CTCPConnection::CTCPConnection;
    ~CStreamTCPConnection() override;

    // Returns the head's length plus `length` when a body stream is given. The stream
    // arrives open and positioned at the first byte to send. A closed connection takes
    // nothing and returns 0, and a body handed to it still gets its completion notice.
    quint32 sendData(const QByteArray& data, std::unique_ptr<QIODevice> stream, quint32 length) override;
    void outputStreamHandleEvent(StreamEvent event) override;
    void closeAfterSending() override;

    void flushOutputBuffer();
    void sendMoreStreamData();
    void fillBuffer();

    // Body bytes the socket has taken for the current response, the value the progress
    // notifications report. One count serves every connection of this class.
    static qint32 sentsofar();

protected:
    bool isSending() const override { return m_sending; }

private:
    bool writeOutput(bool reportProgress);
    void sendMoreFileData();
    void endFileBody();
    void fallBackToBuffer();
    void finishSending();
    void endBody();
    void postDoneSending();

    // outputBuffer: the bytes accepted and not yet taken by the socket. They lie in
    // m_head (a response head) or in `buffer` (a body chunk); the socket takes them from
    // m_out without anything being moved or read again.
    QByteArray m_head;
    const char* m_out = nullptr;
    qsizetype m_outLength = 0;

    std::unique_ptr<QIODevice> _inputStream;
    bool bSendingStream = false;
    bool bHasStream = false;
    bool bSentDoneNotification = false;
    // Allocated for the first body and reused for every chunk after it.
    QByteArray buffer;

    // The body goes by sendfile(2) from `m_fileOffset` of the QFile in _inputStream.
    bool m_sendFile = false;
    qint64 m_fileOffset = 0;

    quint32 m_bodyLength = 0;
    quint64 m_bodyRead = 0;
    quint64 m_bodySent = 0;
    bool m_bodyEnded = false;
    bool m_sending = false;
    bool m_closeWhenSent = false;
};
