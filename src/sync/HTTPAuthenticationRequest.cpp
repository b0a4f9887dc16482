// SPDX-License-Identifier: GPL-3.0-or-later
#include "sync/HTTPAuthenticationRequest.h"

#include "sync/CHTTPMessage.h"

namespace {

// Where `param` followed by `suffix` starts as a whole name, or -1.
qsizetype findParameter(QStringView param, QStringView suffix, QStringView header)
{
    // The suffix joins the needle so that the name must be followed by the equals sign, and by the
    // opening quote when one is wanted.
    const QString needle = param.toString() + suffix.toString();
    for (qsizetype from = 0;;) {
        const qsizetype at = header.indexOf(needle, from);
        if (at < 0)
            return -1;
        // The result points just past the needle, where the value begins: in `a, nc=1` the match
        // is at 3 and 6 is returned.
        if (at == 0 || header[at - 1] == u' ' || header[at - 1] == u',')
            return at + needle.size();
        // In `cnonce="x", nonce="y"` the first hit for nonce, at 1, follows a "c", so the search
        // resumes at 2 and accepts the one at 12.
        from = at + 1;
    }
}

} // namespace

HTTPAuthenticationRequest::HTTPAuthenticationRequest(const CHTTPMessage& request)
    : HTTPAuthenticationRequest(request.headerForKey(u"Authorization"))
{
}

HTTPAuthenticationRequest::HTTPAuthenticationRequest(const std::optional<QString>& headerValue)
{
    // Without the header every parameter stays absent, which differs from present but empty.
    if (!headerValue)
        return;
    const QString& header = *headerValue;
    m_username = quotedSubHeaderFieldValue(u"username", header);
    m_realm = quotedSubHeaderFieldValue(u"realm", header);
    m_nonce = quotedSubHeaderFieldValue(u"nonce", header);
    m_uri = quotedSubHeaderFieldValue(u"uri", header);
    m_qop = nonquotedSubHeaderFieldValue(u"qop", header);
    // The value may come bare or quoted. The bare reading of `qop="auth"` keeps its quotes, so a
    // leading quote has it read again as a quoted one.
    if (m_qop && m_qop->startsWith(u'"'))
        m_qop = quotedSubHeaderFieldValue(u"qop", header);
    m_nc = nonquotedSubHeaderFieldValue(u"nc", header);
    m_cnonce = quotedSubHeaderFieldValue(u"cnonce", header);
    m_response = quotedSubHeaderFieldValue(u"response", header);
}

std::optional<QString> HTTPAuthenticationRequest::quotedSubHeaderFieldValue(QStringView param, QStringView headerValue)
{
    const qsizetype start = findParameter(param, u"=\"", headerValue);
    if (start < 0)
        return std::nullopt;
    // `start` is already past the opening quote, so the next quote closes the value; `realm=""`
    // gives an empty string, a missing closing quote gives nothing.
    const qsizetype end = headerValue.indexOf(u'"', start);
    if (end < 0)
        return std::nullopt;
    return headerValue.sliced(start, end - start).toString();
}

std::optional<QString> HTTPAuthenticationRequest::nonquotedSubHeaderFieldValue(
    QStringView param, QStringView headerValue)
{
    const qsizetype start = findParameter(param, u"=", headerValue);
    if (start < 0)
        return std::nullopt;
    const qsizetype comma = headerValue.indexOf(u',', start);
    if (comma >= 0)
        return headerValue.sliced(start, comma - start).toString();
    if (headerValue.indexOf(u' ', start) >= 0)
        return std::nullopt;
    return headerValue.sliced(start).toString();
}
