// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/Result.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QIODevice>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

// What one request may hold at most.
struct HTTPLimits {
    qsizetype maxRequestLine = 8 * 1024;
    qsizetype maxHeaderLine = 8 * 1024;
    int maxHeaderCount = 64;
    qsizetype maxHead = 16 * 1024;
    qsizetype maxBody = 1024 * 1024;
};

// One HTTP/1.x request or response. A request is filled from raw bytes by appendData(),
// an incremental parser that takes any split of the bytes and needs no socket; a
// response is built in memory and turned into bytes by serializedMessage(), with an
// optional body streamed after the head from a device.
//
// The parser keeps to fixed limits, so a peer cannot make it hold more than one small
// head and one bounded body, and it refuses what it cannot read unambiguously.
class CHTTPMessage {
public:
    enum class Version {
        Http10,
        Http11,
    };

    using Limits = HTTPLimits;

    enum class ParseError {
        BadRequest, // 400: not a request this parser can read
        RequestLineTooLong, // 414
        HeaderFieldsTooLarge, // 431: a header line, the number of headers or the head
        BodyTooLarge, // 413
        NotImplemented, // 501: a transfer coding (the body length would be unknown)
    };
    static int statusCodeForError(ParseError error);
    // The failure text: "HTTP ERROR" and, in parentheses, which limit or rule failed.
    static const char* describe(ParseError error);

    // The standard reason phrase of a status code ("Unknown" for codes without one).
    static QString reasonPhrase(int statusCode);

    // A new, empty request for appendData().
    static CHTTPMessage HTTPMessageRequest(const Limits& limits = {});
    // A response; without a description the status line carries the standard phrase.
    static CHTTPMessage HTTPMessageResponseWithStatusCode(
        int statusCode, const std::optional<QString>& statusDescription, Version httpVersion);
    // The sync protocol's plain answer: HTTP/1.0, "WHOOPS", a text/plain UTF-8 body.
    static CHTTPMessage HTTPMessageResponseWithStatusCode(int statusCode, const QString& bodyString);

    CHTTPMessage();
    ~CHTTPMessage();
    CHTTPMessage(CHTTPMessage&&) noexcept;
    CHTTPMessage& operator=(CHTTPMessage&&) noexcept;

    bool isRequest() const { return m_isRequest; }
    QString requestMethod() const { return m_method; }
    // The request target as the request line gives it (path and query).
    QString requestURL() const { return m_url; }
    // The target without its query.
    QString requestPath() const;
    Version httpVersion() const { return m_version; }
    int statusCode() const { return m_statusCode; }
    QString statusDescription() const { return m_statusDescription; }

    // Feeds request bytes. Returns how many it took: all of them until the message is
    // complete, then only those that belong to it; the rest start the next request.
    // After an error every further call fails the same way.
    Result<qsizetype, ParseError> appendData(QByteArrayView bytes);
    bool isHeaderComplete() const;
    // The head is complete and "Content-Length" bytes of body are there.
    bool isComplete() const { return m_state == State::Complete; }
    // Bytes of the request taken so far (zero for a fresh request).
    qsizetype bytesReceived() const { return m_received; }
    // The body length the head announced (0 when it announced none).
    qsizetype contentLength() const { return m_contentLength; }

    // Case-insensitive; repeated fields are joined by ", ". Values are read as UTF-8
    // when they are valid UTF-8, else as Latin-1.
    std::optional<QString> headerForKey(QStringView key) const;
    // Replaces the field (keeping its place) or appends it.
    void setHeader(const QString& value, const QString& key);
    QList<std::pair<QByteArray, QByteArray>> allHeaders() const { return m_headers; }

    QByteArray body() const { return m_body; }
    void setBody(const QByteArray& body) { m_body = body; }
    // "Content-Type" = type, "Content-Length" = the body's size, and the body.
    void setContentType(const QString& type, const QByteArray& body);

    // Status line (or request line), the headers, an empty line and the in-memory body;
    // every line ends in CR LF.
    QByteArray serializedMessage() const;

    void setInputStream(std::unique_ptr<QIODevice> stream, quint32 length);
    QIODevice* getInputStream() const { return m_inputStream.get(); }
    std::unique_ptr<QIODevice> takeInputStream() { return std::move(m_inputStream); }
    quint32 getStreamLength() const { return _streamLength; }

private:
    enum class State {
        RequestLine,
        Headers,
        Body,
        Complete,
        Failed,
    };
    Result<qsizetype, ParseError> fail(ParseError error);
    std::optional<ParseError> takeLine(QByteArrayView line);
    std::optional<ParseError> parseRequestLine(QByteArrayView line);
    std::optional<ParseError> parseHeaderLine(QByteArrayView line);
    std::optional<ParseError> finishHead();
    qsizetype lineLimit() const;
    ParseError lineTooLongError() const;

    bool m_isRequest = true;
    Limits m_limits;
    State m_state = State::RequestLine;
    ParseError m_error = ParseError::BadRequest;
    QByteArray m_line;
    qsizetype m_headSize = 0;
    qsizetype m_received = 0;
    qsizetype m_contentLength = 0;

    QString m_method;
    QString m_url;
    Version m_version = Version::Http11;
    int m_statusCode = 0;
    QString m_statusDescription;
    QList<std::pair<QByteArray, QByteArray>> m_headers;
    QByteArray m_body;

    std::unique_ptr<QIODevice> m_inputStream;
    quint32 _streamLength = 0;
};
