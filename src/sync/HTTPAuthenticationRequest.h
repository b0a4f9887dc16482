// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringView>

#include <optional>

class CHTTPMessage;

// The parameters of a request's "Authorization: Digest ..." header, each absent when
// the header does not carry it.
class HTTPAuthenticationRequest {
public:
    explicit HTTPAuthenticationRequest(const CHTTPMessage& request);
    // The same, from a header value.
    explicit HTTPAuthenticationRequest(const std::optional<QString>& headerValue);

    const std::optional<QString>& username() const { return m_username; }
    const std::optional<QString>& realm() const { return m_realm; }
    const std::optional<QString>& nonce() const { return m_nonce; }
    const std::optional<QString>& uri() const { return m_uri; }
    const std::optional<QString>& qop() const { return m_qop; }
    const std::optional<QString>& nc() const { return m_nc; }
    const std::optional<QString>& cnonce() const { return m_cnonce; }
    const std::optional<QString>& response() const { return m_response; }

    // A parameter is found by its whole name: at the start of the value or after a
    // space or a comma, so "nonce" never matches the end of "cnonce".
    // name="value": the value up to the next double quote.
    static std::optional<QString> quotedSubHeaderFieldValue(QStringView param, QStringView headerValue);
    // name=value: the value up to the next comma; without one, the rest of the header
    // when no space follows (absent when one does).
    static std::optional<QString> nonquotedSubHeaderFieldValue(QStringView param, QStringView headerValue);

private:
    std::optional<QString> m_username;
    std::optional<QString> m_realm;
    std::optional<QString> m_nonce;
    std::optional<QString> m_uri;
    std::optional<QString> m_qop;
    std::optional<QString> m_nc;
    std::optional<QString> m_cnonce;
    std::optional<QString> m_response;
};
