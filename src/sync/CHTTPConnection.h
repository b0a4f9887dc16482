// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "sync/CHTTPMessage.h"
#include "sync/CProtocol.h"

#include <QByteArray>
#include <QList>

#include <chrono>
#include <memory>
#include <optional>

class CHTTPRequestHandler;
class QTimer;

// The HTTP layer above a streaming TCP connection. It assembles requests from the
// peer's bytes, offers each complete request to the handler chain and sends the first
// response a handler gives.
//
// Requests on one connection are served one after the other: bytes of a next request
// wait until the response before it has gone out completely, so a response being sent
// is never disturbed. When the peer did not ask to keep the connection, it closes once
// the response has gone out. A request the parser refuses gets its 4xx answer and the
// connection closes; so does a connection whose request head, or whose request body
// once the head is complete, does not arrive in time. A request that asks with
// "Expect: 100-continue" gets the interim answer when its head is complete.
//
// What a connection holds of a peer's request is bounded by the limits (one head and
// one body of at most Limits::maxBody, kept as it arrives, never reserved ahead) and
// by kMaxPendingWhileBusy.
class CHTTPConnection : public CProtocol {
    Q_OBJECT
public:
    using HandlerList = QList<std::shared_ptr<CHTTPRequestHandler>>;

    struct Settings {
        CHTTPMessage::Limits limits;
        // From the moment the connection waits for a request until its head is complete.
        std::chrono::milliseconds headTimeout { 20000 };
        // From the moment the head is complete until the whole body is there.
        std::chrono::milliseconds bodyTimeout { 30000 };
    };

    // Bytes kept from the peer while a response is still going out; beyond them the
    // connection stops reading until the response is done.
    static constexpr qsizetype kMaxPendingWhileBusy = 16 * 1024;

    CHTTPConnection(std::shared_ptr<const HandlerList> requestHandlers, const Settings& settings);
    ~CHTTPConnection() override;

    void dataReceived(const QByteArray& data) override;
    void sendDidFinish() override;

    // The chain's answer to a complete request is sent from here.
    void requestReceived(const CHTTPMessage& request);
    void sendResponse(CHTTPMessage response);

    // Whether the peer may send another request on the connection after this one
    // (HTTP/1.1 unless "Connection: close"; HTTP/1.0 only with "keep-alive").
    static bool wantsKeepAlive(const CHTTPMessage& request);

    // The request being assembled, if any bytes of it have arrived.
    const CHTTPMessage* request() const { return m_request ? &*m_request : nullptr; }

private:
    void processPending();
    bool isLowerLinkClosed() const;
    void rejectRequest(int statusCode, const char* why);
    void headTimedOut();
    void bodyTimedOut();
    void waitForHead();
    void headCompleted();

    std::shared_ptr<const HandlerList> m_requestHandlers;
    Settings m_settings;
    std::optional<CHTTPMessage> m_request;
    QByteArray m_pending;
    QTimer* m_headTimer = nullptr;
    QTimer* m_bodyTimer = nullptr;
    // The head of the request being assembled has been seen (and answered with
    // "100 Continue" when it asked for that).
    bool m_headSeen = false;
    bool m_responseInFlight = false;
    // No handler answered: the peer still waits for that answer, so nothing later on
    // this connection may be answered before it.
    bool m_unanswered = false;
    bool m_closing = false;
    bool m_processing = false;
};
