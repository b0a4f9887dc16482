// SPDX-License-Identifier: GPL-3.0-or-later
#include "sync/CStreamTCPConnection.h"

#include "platform/EventNames.h"
#include "platform/NotificationCenter.h"
#include "sync/CSocketStreamPair.h"
#include "sync/Logging.h"

#include <QFile>
#include <QIODevice>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

qint32 s_sentsofar = 0;

} // namespace

qint32 CStreamTCPConnection::sentsofar()
{
    return s_sentsofar;
}

CStreamTCPConnection::~CStreamTCPConnection()
{
    endBody();
}

quint32 CStreamTCPConnection::sendData(const QByteArray& data, std::unique_ptr<QIODevice> stream, quint32 length)
{
    if (!isOpen()) {
        if (stream) {
            // Whoever handed the body down waits for its end (a download keeps its
            // heartbeat watch stopped until then), so it ends here, unsent.
            endBody();
            NotificationCenter::defaultCenter().postNotification(EventNames::DataDoneSending, this);
        }
        return 0;
    }
    const quint32 accepted = quint32(data.size()) + (stream ? length : 0);
    endBody();
    s_sentsofar = 0;
    bSendingStream = false;
    bHasStream = false;
    bSentDoneNotification = false;

    // The head joins whatever the socket has not taken yet (nothing, when the layer
    // above waits for each response to go out before it sends the next).
    m_head = m_outLength > 0 ? QByteArray(m_out, m_outLength) + data : data;
    m_out = m_head.constData();
    m_outLength = m_head.size();

    m_bodyLength = stream ? length : 0;
    m_bodyRead = 0;
    m_bodySent = 0;
    m_bodyEnded = false;
    if (stream) {
        bHasStream = true;
        _inputStream = std::move(stream);
        const auto* file = qobject_cast<const QFile*>(_inputStream.get());
        m_sendFile = file && file->handle() >= 0;
        m_fileOffset = m_sendFile ? file->pos() : 0;
    }
    m_sending = true;
    flushOutputBuffer();
    return accepted;
}

void CStreamTCPConnection::outputStreamHandleEvent(StreamEvent event)
{
    if (event != StreamEvent::CanAcceptBytes && event != StreamEvent::HasBytesAvailable)
        return;
    if (!m_sending) {
        streams()->setOutputEnabled(false);
        return;
    }
    if (bSendingStream)
        sendMoreStreamData();
    else
        flushOutputBuffer();
}

bool CStreamTCPConnection::writeOutput(bool reportProgress)
{
    if (m_outLength == 0)
        return true;
    const auto result = streams()->write(m_out, m_outLength);
    switch (result.kind) {
    case CSocketStreamPair::IOResult::Kind::WouldBlock:
        // No space: the next space event resumes.
        streams()->setOutputEnabled(true);
        return false;
    case CSocketStreamPair::IOResult::Kind::Failed:
    case CSocketStreamPair::IOResult::Kind::End:
        if (reportProgress)
            NotificationCenter::defaultCenter().postNotification(
                EventNames::DownloadProgress, this, { { QStringLiteral("byteswritten"), s_sentsofar } });
        // The peer is gone; a socket in error stays writable, so waiting for space
        // would spin. Closing ends the body with its completion notice.
        qCDebug(lcSync) << "write failed:" << std::strerror(result.error);
        close();
        return false;
    case CSocketStreamPair::IOResult::Kind::Bytes:
        break;
    }
    m_out += result.count;
    m_outLength -= result.count;
    if (reportProgress) {
        s_sentsofar += qint32(result.count);
        m_bodySent += quint64(result.count);
        NotificationCenter::defaultCenter().postNotification(
            EventNames::DownloadProgress, this, { { QStringLiteral("byteswritten"), s_sentsofar } });
        if (!isOpen())
            return false;
    }
    if (m_outLength > 0) {
        streams()->setOutputEnabled(true);
        return false;
    }
    return true;
}

void CStreamTCPConnection::flushOutputBuffer()
{
    if (!isOpen() || !writeOutput(false))
        return;
    m_head.clear();
    m_out = nullptr;
    if (bHasStream) {
        // No progress is announced for the head.
        s_sentsofar = 0;
        bSendingStream = true;
        if (!m_sendFile)
            fillBuffer();
        sendMoreStreamData();
        return;
    }
    finishSending();
}

void CStreamTCPConnection::sendMoreStreamData()
{
    if (m_sendFile) {
        sendMoreFileData();
        return;
    }
    // While the socket takes whole chunks it still has space, so the next chunks go out
    // in this same turn, up to a few of them: every turn of the loop polls every socket
    // the process watches, and with many idle peers that would cost more than a chunk.
    for (int chunk = 0;; ++chunk) {
        if (!isOpen() || !writeOutput(true))
            return;
        fillBuffer();
        if (!isOpen())
            return;
        if (m_outLength == 0 && m_bodyEnded) {
            finishSending();
            return;
        }
        if (chunk + 1 >= kChunksPerTurn) {
            streams()->setOutputEnabled(true); // the rest on the next space event
            return;
        }
    }
}

void CStreamTCPConnection::sendMoreFileData()
{
    // As many bytes in one turn as kChunksPerTurn chunks carry, for the same fairness
    // between connections; the socket takes what fits in its buffer in each call.
    qint64 budget = qint64(kChunkSize) * kChunksPerTurn;
    while (isOpen()) {
        const quint64 remaining = m_bodyLength > m_bodySent ? m_bodyLength - m_bodySent : 0;
        if (remaining == 0 || !_inputStream) {
            endFileBody();
            finishSending();
            return;
        }
        if (budget <= 0) {
            streams()->setOutputEnabled(true); // the rest on the next space event
            return;
        }
        const auto* file = static_cast<const QFile*>(_inputStream.get());
        const auto result = streams()->sendFile(
            file->handle(), &m_fileOffset, qsizetype(std::min<quint64>(remaining, quint64(budget))));
        switch (result.kind) {
        case CSocketStreamPair::IOResult::Kind::WouldBlock:
            streams()->setOutputEnabled(true);
            return;
        case CSocketStreamPair::IOResult::Kind::Failed:
        case CSocketStreamPair::IOResult::Kind::End:
            if (result.error == EINVAL || result.error == ENOSYS) {
                fallBackToBuffer();
                return;
            }
            NotificationCenter::defaultCenter().postNotification(
                EventNames::DownloadProgress, this, { { QStringLiteral("byteswritten"), s_sentsofar } });
            // As with a failed write: the peer is gone.
            qCDebug(lcSync) << "sendfile failed:" << std::strerror(result.error);
            close();
            return;
        case CSocketStreamPair::IOResult::Kind::Bytes:
            break;
        }
        if (result.count == 0) {
            // The file ends before the announced length (it shrank since the head went
            // out): what is left of the body cannot be sent, so the connection closes.
            endFileBody();
            finishSending();
            return;
        }
        budget -= result.count;
        s_sentsofar += qint32(result.count);
        m_bodySent += quint64(result.count);
        m_bodyRead = m_bodySent;
        NotificationCenter::defaultCenter().postNotification(
            EventNames::DownloadProgress, this, { { QStringLiteral("byteswritten"), s_sentsofar } });
    }
}

void CStreamTCPConnection::fallBackToBuffer()
{
    qCDebug(lcSync) << "sendfile refused for this file; sending it through a buffer";
    m_sendFile = false;
    auto* file = static_cast<QFile*>(_inputStream.get());
    // The buffered path reads from the file's position: it goes on where sendfile stopped.
    if (!file->seek(m_fileOffset)) {
        qCWarning(lcSync) << "cannot go on reading the body at" << m_fileOffset;
        endFileBody();
        finishSending();
        return;
    }
    fillBuffer();
    sendMoreStreamData();
}

void CStreamTCPConnection::endFileBody()
{
    m_sendFile = false;
    m_bodyEnded = true;
    // The file is done with; closing it now frees its descriptor.
    _inputStream.reset();
    postDoneSending();
}

void CStreamTCPConnection::fillBuffer()
{
    const quint64 remaining = m_bodyLength > m_bodyRead ? m_bodyLength - m_bodyRead : 0;
    qint64 count = -1;
    if (_inputStream && remaining > 0) {
        if (buffer.isEmpty())
            buffer = QByteArray(kChunkSize, Qt::Uninitialized);
        count = _inputStream->read(buffer.data(), qint64(std::min<quint64>(quint64(kChunkSize), remaining)));
    }
    if (count > 0) {
        m_out = buffer.constData();
        m_outLength = qsizetype(count);
        m_bodyRead += quint64(count);
        return;
    }
    m_out = nullptr;
    m_outLength = 0;
    m_bodyEnded = true;
    // The file is done with; closing it now frees its descriptor.
    _inputStream.reset();
    postDoneSending();
}

void CStreamTCPConnection::postDoneSending()
{
    if (bSentDoneNotification)
        return;
    bSentDoneNotification = true;
    NotificationCenter::defaultCenter().postNotification(EventNames::DataDoneSending, this);
}

void CStreamTCPConnection::finishSending()
{
    m_sending = false;
    streams()->setOutputEnabled(false);
    if (bHasStream && m_bodySent < m_bodyLength) {
        qCWarning(lcSync) << "body ended after" << m_bodySent << "of" << m_bodyLength
                          << "bytes; closing the connection";
        beginLingeringClose();
        return;
    }
    if (m_closeWhenSent) {
        beginLingeringClose();
        return;
    }
    sendDidFinish();
    if (inputHasEnded())
        closeWhenIdle();
}

void CStreamTCPConnection::endBody()
{
    if (bHasStream)
        postDoneSending();
    m_sendFile = false;
    _inputStream.reset();
}

void CStreamTCPConnection::closeAfterSending()
{
    if (m_sending)
        m_closeWhenSent = true;
    else
        beginLingeringClose();
}
