// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

class CHTTPDigestAuthHandler;
class CHTTPMessage;

// Decides which requests need credentials and hears of the ones that passed.
class CHTTPDigestAuthHandlerDelegate {
public:
    virtual ~CHTTPDigestAuthHandlerDelegate() = default;

    // False lets the request through without credentials.
    virtual bool HTTPAuthHandlerShouldAuthenticateCredentials(
        CHTTPDigestAuthHandler* handler, const CHTTPMessage& request)
        = 0;
    // Called after a request passed authentication, with the user name it gave.
    virtual void HTTPAuthHandlerAuthenticated(CHTTPDigestAuthHandler* handler, const QString& username) = 0;
};
