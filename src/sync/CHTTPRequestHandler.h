// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "sync/CHTTPMessage.h"

#include <QObject>
#include <QString>

#include <optional>

class CHTTPConnection;

// One link of a server's handler chain. The connection offers each complete request
// to the handlers in order; the first that handles it ends the chain.
class CHTTPRequestHandler : public QObject {
    Q_OBJECT
public:
    explicit CHTTPRequestHandler(QObject* parent = nullptr);
    ~CHTTPRequestHandler() override;

    // True: handled; a response put into `response` is sent. False: not handled, the
    // next handler is asked. The base handles nothing.
    virtual bool handleRequest(const CHTTPMessage& request, CHTTPConnection* connection,
        std::optional<CHTTPMessage>& response, QString* error);
};
