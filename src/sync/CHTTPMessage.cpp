// SPDX-License-Identifier: GPL-3.0-or-later
#include "sync/CHTTPMessage.h"

#include <QIODevice>

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

// RFC 9110 token characters: what a method and a field name may be made of.
bool isTokenChar(char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != '\0';
}

bool isToken(QByteArrayView text)
{
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), isTokenChar);
}

QString decodeText(QByteArrayView bytes)
{
    return bytes.isValidUtf8() ? QString::fromUtf8(bytes) : QString::fromLatin1(bytes);
}

QByteArrayView trimmed(QByteArrayView text)
{
    while (!text.isEmpty() && (text.front() == ' ' || text.front() == '\t'))
        text = text.sliced(1);
    while (!text.isEmpty() && (text.back() == ' ' || text.back() == '\t'))
        text.chop(1);
    return text;
}

bool sameName(QByteArrayView a, QByteArrayView b)
{
    return a.size() == b.size() && QByteArrayView(a).compare(b, Qt::CaseInsensitive) == 0;
}

} // namespace

int CHTTPMessage::statusCodeForError(ParseError error)
{
    switch (error) {
    case ParseError::BadRequest:
        return 400;
    case ParseError::RequestLineTooLong:
        return 414;
    case ParseError::HeaderFieldsTooLarge:
        return 431;
    case ParseError::BodyTooLarge:
        return 413;
    case ParseError::NotImplemented:
        return 501;
    }
    return 400;
}

const char* CHTTPMessage::describe(ParseError error)
{
    switch (error) {
    case ParseError::BadRequest:
        return "HTTP ERROR (malformed request)";
    case ParseError::RequestLineTooLong:
        return "HTTP ERROR (request line too long)";
    case ParseError::HeaderFieldsTooLarge:
        return "HTTP ERROR (header fields too large)";
    case ParseError::BodyTooLarge:
        return "HTTP ERROR (body too large)";
    case ParseError::NotImplemented:
        return "HTTP ERROR (transfer coding not supported)";
    }
    return "HTTP ERROR (malformed request)";
}

QString CHTTPMessage::reasonPhrase(int statusCode)
{
    switch (statusCode) {
    case 100:
        return QStringLiteral("Continue");
    case 200:
        return QStringLiteral("OK");
    case 201:
        return QStringLiteral("Created");
    case 202:
        return QStringLiteral("Accepted");
    case 204:
        return QStringLiteral("No Content");
    case 206:
        return QStringLiteral("Partial Content");
    case 301:
        return QStringLiteral("Moved Permanently");
    case 302:
        return QStringLiteral("Found");
    case 304:
        return QStringLiteral("Not Modified");
    case 400:
        return QStringLiteral("Bad Request");
    case 401:
        return QStringLiteral("Unauthorized");
    case 403:
        return QStringLiteral("Forbidden");
    case 404:
        return QStringLiteral("Not Found");
    case 405:
        return QStringLiteral("Method Not Allowed");
    case 408:
        return QStringLiteral("Request Timeout");
    case 409:
        return QStringLiteral("Conflict");
    case 411:
        return QStringLiteral("Length Required");
    case 412:
        return QStringLiteral("Precondition Failed");
    case 413:
        return QStringLiteral("Request Entity Too Large");
    case 414:
        return QStringLiteral("Request-URI Too Long");
    case 416:
        return QStringLiteral("Requested Range Not Satisfiable");
    case 431:
        return QStringLiteral("Request Header Fields Too Large");
    case 500:
        return QStringLiteral("Internal Server Error");
    case 501:
        return QStringLiteral("Not Implemented");
    case 503:
        return QStringLiteral("Service Unavailable");
    case 505:
        return QStringLiteral("HTTP Version Not Supported");
    default:
        return QStringLiteral("Unknown");
    }
}

CHTTPMessage::CHTTPMessage() = default;
CHTTPMessage::~CHTTPMessage() = default;
CHTTPMessage::CHTTPMessage(CHTTPMessage&&) noexcept = default;
CHTTPMessage& CHTTPMessage::operator=(CHTTPMessage&&) noexcept = default;

CHTTPMessage CHTTPMessage::HTTPMessageRequest(const Limits& limits)
{
    CHTTPMessage message;
    message.m_isRequest = true;
    message.m_limits = limits;
    return message;
}

CHTTPMessage CHTTPMessage::HTTPMessageResponseWithStatusCode(
    int statusCode, const std::optional<QString>& statusDescription, Version httpVersion)
{
    CHTTPMessage message;
    message.m_isRequest = false;
    message.m_state = State::Complete;
    message.m_statusCode = statusCode;
    message.m_statusDescription = statusDescription ? *statusDescription : reasonPhrase(statusCode);
    message.m_version = httpVersion;
    return message;
}

CHTTPMessage CHTTPMessage::HTTPMessageResponseWithStatusCode(int statusCode, const QString& bodyString)
{
    CHTTPMessage message = HTTPMessageResponseWithStatusCode(statusCode, QStringLiteral("WHOOPS"), Version::Http10);
    message.setContentType(QStringLiteral("text/plain"), bodyString.toUtf8());
    return message;
}

QString CHTTPMessage::requestPath() const
{
    const qsizetype query = m_url.indexOf(u'?');
    return query < 0 ? m_url : m_url.left(query);
}

bool CHTTPMessage::isHeaderComplete() const
{
    return m_state == State::Body || m_state == State::Complete;
}

Result<qsizetype, CHTTPMessage::ParseError> CHTTPMessage::fail(ParseError error)
{
    m_state = State::Failed;
    m_error = error;
    m_line.clear();
    return Result<qsizetype, ParseError>::failure(error);
}

qsizetype CHTTPMessage::lineLimit() const
{
    return m_state == State::RequestLine ? m_limits.maxRequestLine : m_limits.maxHeaderLine;
}

CHTTPMessage::ParseError CHTTPMessage::lineTooLongError() const
{
    return m_state == State::RequestLine ? ParseError::RequestLineTooLong : ParseError::HeaderFieldsTooLarge;
}

Result<qsizetype, CHTTPMessage::ParseError> CHTTPMessage::appendData(QByteArrayView bytes)
{
    if (m_state == State::Failed)
        return Result<qsizetype, ParseError>::failure(m_error);
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    while (i < n && m_state != State::Complete) {
        if (m_state == State::Body) {
            const qsizetype take = std::min(n - i, m_contentLength - m_body.size());
            m_body.append(bytes.sliced(i, take));
            i += take;
            m_received += take;
            if (m_body.size() == m_contentLength)
                m_state = State::Complete;
            continue;
        }

        const void* found = std::memchr(bytes.data() + i, '\n', size_t(n - i));
        const qsizetype end = found ? qsizetype(static_cast<const char*>(found) - bytes.data()) : n;
        const qsizetype piece = end - i;
        // Checked before anything is kept, so a peer that never ends a line cannot
        // make the parser hold more than one line's worth. One byte more than the limit
        // may be the CR of the line ending.
        if (m_line.size() + piece > lineLimit() + 1)
            return fail(lineTooLongError());
        if (m_headSize + piece + (found ? 1 : 0) > m_limits.maxHead)
            return fail(ParseError::HeaderFieldsTooLarge);
        m_line.append(bytes.sliced(i, piece));
        m_headSize += piece;
        m_received += piece;
        i = end;
        if (!found) {
            // Refuse a request line that cannot start a request without waiting for
            // its end (binary bytes, a TLS greeting).
            if (m_state == State::RequestLine) {
                QByteArrayView start = m_line;
                const qsizetype space = start.indexOf(' ');
                QByteArrayView method = space < 0 ? start : start.first(space);
                if (space < 0 && method.endsWith('\r'))
                    method.chop(1);
                if (!std::all_of(method.begin(), method.end(), isTokenChar))
                    return fail(ParseError::BadRequest);
            }
            break;
        }
        ++i;
        ++m_headSize;
        ++m_received;
        QByteArrayView line = m_line;
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.size() > lineLimit())
            return fail(lineTooLongError());
        if (auto error = takeLine(line))
            return fail(*error);
        m_line.clear();
    }
    return i;
}

std::optional<CHTTPMessage::ParseError> CHTTPMessage::takeLine(QByteArrayView line)
{
    if (m_state == State::RequestLine) {
        // Empty lines before a request are allowed (some clients end a body with CR LF).
        if (line.isEmpty())
            return std::nullopt;
        if (auto error = parseRequestLine(line))
            return error;
        m_state = State::Headers;
        return std::nullopt;
    }
    if (line.isEmpty())
        return finishHead();
    return parseHeaderLine(line);
}

std::optional<CHTTPMessage::ParseError> CHTTPMessage::parseRequestLine(QByteArrayView line)
{
    const qsizetype first = line.indexOf(' ');
    if (first <= 0)
        return ParseError::BadRequest;
    const qsizetype second = line.indexOf(' ', first + 1);
    if (second < 0 || line.indexOf(' ', second + 1) >= 0)
        return ParseError::BadRequest;
    const QByteArrayView method = line.first(first);
    const QByteArrayView target = line.sliced(first + 1, second - first - 1);
    const QByteArrayView version = line.sliced(second + 1);
    if (!isToken(method) || target.isEmpty())
        return ParseError::BadRequest;
    for (char c : target) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7f)
            return ParseError::BadRequest;
    }
    if (version == "HTTP/1.1")
        m_version = Version::Http11;
    else if (version == "HTTP/1.0")
        m_version = Version::Http10;
    else
        return ParseError::BadRequest;
    m_method = QString::fromLatin1(method);
    m_url = decodeText(target);
    return std::nullopt;
}

std::optional<CHTTPMessage::ParseError> CHTTPMessage::parseHeaderLine(QByteArrayView line)
{
    // A continuation line (obsolete folding) would make the field's value ambiguous.
    if (line.front() == ' ' || line.front() == '\t')
        return ParseError::BadRequest;
    const qsizetype colon = line.indexOf(':');
    if (colon <= 0)
        return ParseError::BadRequest;
    const QByteArrayView name = line.first(colon);
    if (!isToken(name))
        return ParseError::BadRequest;
    const QByteArrayView value = trimmed(line.sliced(colon + 1));
    for (char c : value) {
        const auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 && u != '\t') || u == 0x7f)
            return ParseError::BadRequest;
    }
    if (m_headers.size() >= m_limits.maxHeaderCount)
        return ParseError::HeaderFieldsTooLarge;
    m_headers.append({ name.toByteArray(), value.toByteArray() });
    return std::nullopt;
}

std::optional<CHTTPMessage::ParseError> CHTTPMessage::finishHead()
{
    std::optional<qint64> length;
    for (const auto& [name, value] : std::as_const(m_headers)) {
        if (sameName(name, "Transfer-Encoding"))
            return ParseError::NotImplemented;
        if (!sameName(name, "Content-Length"))
            continue;
        // Only plain digits: a length read two ways would leave the next request's
        // start in doubt.
        if (value.isEmpty() || !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return ParseError::BadRequest;
        QByteArrayView digits = value;
        while (digits.size() > 1 && digits.front() == '0')
            digits = digits.sliced(1);
        const qint64 parsed = digits.size() > 12 ? std::numeric_limits<qint64>::max() : digits.toLongLong();
        if (length && *length != parsed)
            return ParseError::BadRequest;
        length = parsed;
    }
    if (length.value_or(0) > m_limits.maxBody)
        return ParseError::BodyTooLarge;
    m_contentLength = qsizetype(length.value_or(0));
    // The body grows with the bytes that arrive; nothing is set aside for what a peer
    // only announced.
    m_state = m_contentLength == 0 ? State::Complete : State::Body;
    return std::nullopt;
}

std::optional<QString> CHTTPMessage::headerForKey(QStringView key) const
{
    const QByteArray name = key.toLatin1();
    std::optional<QByteArray> joined;
    for (const auto& [field, value] : m_headers) {
        if (!sameName(field, name))
            continue;
        if (joined)
            *joined += ", " + value;
        else
            joined = value;
    }
    if (!joined)
        return std::nullopt;
    return decodeText(*joined);
}

void CHTTPMessage::setHeader(const QString& value, const QString& key)
{
    const QByteArray name = key.toLatin1();
    const QByteArray bytes = value.toUtf8();
    for (auto& [field, existing] : m_headers) {
        if (sameName(field, name)) {
            existing = bytes;
            return;
        }
    }
    m_headers.append({ name, bytes });
}

void CHTTPMessage::setContentType(const QString& type, const QByteArray& body)
{
    setHeader(type, QStringLiteral("Content-Type"));
    setHeader(QString::number(body.size()), QStringLiteral("Content-Length"));
    m_body = body;
}

QByteArray CHTTPMessage::serializedMessage() const
{
    const QByteArray version
        = m_version == Version::Http10 ? QByteArrayLiteral("HTTP/1.0") : QByteArrayLiteral("HTTP/1.1");
    QByteArray out;
    out.reserve(256 + m_body.size());
    if (m_isRequest)
        out += m_method.toLatin1() + ' ' + m_url.toUtf8() + ' ' + version + "\r\n";
    else
        out += version + ' ' + QByteArray::number(m_statusCode) + ' ' + m_statusDescription.toUtf8() + "\r\n";
    for (const auto& [name, value] : m_headers)
        out += name + ": " + value + "\r\n";
    out += "\r\n";
    out += m_body;
    return out;
}

void CHTTPMessage::setInputStream(std::unique_ptr<QIODevice> stream, quint32 length)
{
    m_inputStream = std::move(stream);
    _streamLength = length;
}
