// SPDX-License-Identifier: GPL-3.0-or-later
#include "sync/CHTTPConnection.h"

#include "sync/CHTTPRequestHandler.h"
#include "sync/CTCPConnection.h"
#include "sync/Logging.h"

#include <QIODevice>
#include <QTimer>

CHTTPConnection::CHTTPConnection(std::shared_ptr<const HandlerList> requestHandlers, const Settings& settings)
    : m_requestHandlers(std::move(requestHandlers))
    , m_settings(settings)
    , m_headTimer(new QTimer(this))
    , m_bodyTimer(new QTimer(this))
{
    m_headTimer->setSingleShot(true);
    connect(m_headTimer, &QTimer::timeout, this, &CHTTPConnection::headTimedOut);
    m_bodyTimer->setSingleShot(true);
    connect(m_bodyTimer, &QTimer::timeout, this, &CHTTPConnection::bodyTimedOut);
    waitForHead();
}

CHTTPConnection::~CHTTPConnection() = default;

void CHTTPConnection::waitForHead()
{
    if (!m_headTimer->isActive())
        m_headTimer->start(m_settings.headTimeout);
}

void CHTTPConnection::dataReceived(const QByteArray& data)
{
    if (m_closing)
        return;
    if (m_unanswered)
        return; // nothing after an unanswered request can be answered
    m_pending.append(data);
    if (m_responseInFlight) {
        if (m_pending.size() > kMaxPendingWhileBusy)
            setReadingPaused(true);
        return;
    }
    processPending();
}

bool CHTTPConnection::isLowerLinkClosed() const
{
    const auto* tcp = qobject_cast<const CTCPConnection*>(lowerLink());
    return tcp && !tcp->isOpen();
}

void CHTTPConnection::processPending()
{
    // A call queued by sendDidFinish() may come after the connection closed in the same
    // turn: a request dispatched now could not be answered, and its handler would wait
    // for a response that never goes out.
    if (m_processing || isLowerLinkClosed())
        return;
    m_processing = true;
    while (!m_closing && !m_responseInFlight && !m_unanswered && !m_pending.isEmpty() && !isLowerLinkClosed()) {
        if (!m_request)
            m_request = CHTTPMessage::HTTPMessageRequest(m_settings.limits);
        const auto taken = m_request->appendData(m_pending);
        if (!taken) {
            const auto error = taken.error();
            rejectRequest(CHTTPMessage::statusCodeForError(error), CHTTPMessage::describe(error));
            break;
        }
        m_pending.remove(0, taken.value());
        if (m_request->isHeaderComplete() && !m_headSeen)
            headCompleted();
        if (m_closing || isLowerLinkClosed())
            break;
        if (!m_request->isComplete())
            break;
        m_bodyTimer->stop();
        m_headSeen = false;
        const CHTTPMessage request = std::move(*m_request);
        m_request.reset();
        requestReceived(request);
    }
    m_processing = false;
    if (m_closing || m_responseInFlight || m_unanswered || isLowerLinkClosed())
        return;
    setReadingPaused(false);
    if (!m_request || !m_request->isHeaderComplete())
        waitForHead();
}

void CHTTPConnection::headCompleted()
{
    m_headSeen = true;
    m_headTimer->stop();
    if (m_request->isComplete())
        return;
    // The body must follow in its own time, or a peer that stops short would hold the
    // connection and its buffer for as long as it likes.
    m_bodyTimer->start(m_settings.bodyTimeout);
    // A client that waits for leave to send its body gets it at once; the final answer
    // follows once the body is there.
    const auto expect = m_request->headerForKey(u"Expect");
    if (expect && m_request->httpVersion() == CHTTPMessage::Version::Http11
        && expect->trimmed().compare(QLatin1String("100-continue"), Qt::CaseInsensitive) == 0)
        sendData(QByteArrayLiteral("HTTP/1.1 100 Continue\r\n\r\n"), nullptr, 0);
}

void CHTTPConnection::requestReceived(const CHTTPMessage& request)
{
    // The list stays alive for the dispatch even if the server goes away meanwhile.
    const auto handlers = m_requestHandlers;
    std::optional<CHTTPMessage> response;
    QString error;
    if (handlers) {
        for (const auto& handler : *handlers) {
            if (handler && handler->handleRequest(request, this, response, &error))
                break;
        }
    }
    if (response) {
        const bool keepAlive = wantsKeepAlive(request);
        sendResponse(std::move(*response));
        if (!keepAlive) {
            // The peer asked to close after this response (or, with HTTP/1.0, did not
            // ask to keep the connection); a peer that waits for the close to end its
            // read must not wait in vain.
            m_closing = true;
            closeAfterSending();
        }
        return;
    }
    qCWarning(lcSync) << "no handler answered" << request.requestMethod() << request.requestPath();
    m_unanswered = true;
    m_headTimer->stop();
}

bool CHTTPConnection::wantsKeepAlive(const CHTTPMessage& request)
{
    bool close = false;
    bool keepAlive = false;
    for (const QString& option : request.headerForKey(u"Connection").value_or(QString()).split(u',')) {
        const QString token = option.trimmed();
        close = close || token.compare(QLatin1String("close"), Qt::CaseInsensitive) == 0;
        keepAlive = keepAlive || token.compare(QLatin1String("keep-alive"), Qt::CaseInsensitive) == 0;
    }
    if (close)
        return false;
    return request.httpVersion() == CHTTPMessage::Version::Http11 || keepAlive;
}

void CHTTPConnection::sendResponse(CHTTPMessage response)
{
    m_responseInFlight = true;
    m_headTimer->stop();
    const QByteArray head = response.serializedMessage();
    const quint32 length = response.getStreamLength();
    sendData(head, response.takeInputStream(), length);
}

void CHTTPConnection::sendDidFinish()
{
    if (!m_responseInFlight)
        return;
    m_responseInFlight = false;
    if (m_processing)
        return; // the loop in processPending() goes on with the next request
    // Later, from the event loop: the layer below is still inside its send call.
    QMetaObject::invokeMethod(this, &CHTTPConnection::processPending, Qt::QueuedConnection);
}

void CHTTPConnection::rejectRequest(int statusCode, const char* why)
{
    qCInfo(lcSync) << "refusing a request:" << why << "- answering" << statusCode << "and closing";
    m_closing = true;
    m_headTimer->stop();
    m_bodyTimer->stop();
    m_pending.clear();
    m_request.reset();
    CHTTPMessage response
        = CHTTPMessage::HTTPMessageResponseWithStatusCode(statusCode, std::nullopt, CHTTPMessage::Version::Http11);
    response.setContentType(QStringLiteral("text/plain"), CHTTPMessage::reasonPhrase(statusCode).toUtf8() + '\n');
    response.setHeader(QStringLiteral("close"), QStringLiteral("Connection"));
    sendData(response.serializedMessage(), nullptr, 0);
    closeAfterSending();
}

void CHTTPConnection::bodyTimedOut()
{
    if (m_closing || m_responseInFlight || m_unanswered || !m_request)
        return;
    rejectRequest(408, "request body not complete in time");
}

void CHTTPConnection::headTimedOut()
{
    if (m_closing || m_responseInFlight || m_unanswered)
        return;
    const bool partial = (m_request && m_request->bytesReceived() > 0) || !m_pending.isEmpty();
    if (partial) {
        rejectRequest(408, "request head not complete in time");
        return;
    }
    // An idle connection between requests: nothing was asked, so nothing is answered.
    qCDebug(lcSync) << "closing an idle connection";
    m_closing = true;
    close();
}
