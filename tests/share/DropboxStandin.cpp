// SPDX-License-Identifier: GPL-3.0-or-later
#include "DropboxStandin.h"

#include "TestSupport.h"
#include "platform/UserDefaults.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QUrlQuery>

namespace {

// Runs a Python HTTP server as a child process and talks to it over blocking loopback sockets.
// start() must succeed first, because it learns the port from the child's output, and the
// addresses and requests are built from that port. control(), log(), files() and grantTokens() all
// go through request(), which opens a new connection per call and parses the raw answer. A call
// that gets no answer comes back with status 0, which those callers turn into false or an empty
// result.
QByteArray base64Url(const QByteArray& bytes)
{
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

} // namespace

// Ignores case, as HTTP header names do, and returns the first match. A missing header and an
// empty one both give an empty array.
QByteArray DropboxStandin::Response::header(const QByteArray& name) const
{
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

// A body that is not a JSON object, or no body at all, gives an empty object.
QJsonObject DropboxStandin::Response::json() const
{
    return QJsonDocument::fromJson(body).object();
}

DropboxStandin::~DropboxStandin()
{
    stop();
}

QString DropboxStandin::scriptPath()
{
    return QStringLiteral(MURMO_SOURCE_DIR "/tests/share/dropbox_standin.py");
}

bool DropboxStandin::start(const QString& root)
{
    // Ends a child left from an earlier start(), so the same object can be started again.
    stop();
    m_root = QDir(root).absolutePath();
    QDir().mkpath(m_root);
    // Its diagnostics go to the test's own stderr, where a failing case shows them.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(TestSupport::python(),
        { scriptPath(), QStringLiteral("--root"), m_root, QStringLiteral("--port"), QStringLiteral("0") });
    if (!m_process.waitForStarted(10000))
        return false;
    // One deadline covers the whole wait for the first line, however many partial reads arrive. A
    // child that exits early also ends the loop.
    QDeadlineTimer deadline(15000);
    while (!m_process.canReadLine()) {
        if (m_process.state() != QProcess::Running || deadline.hasExpired())
            break;
        m_process.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
    }
    const QByteArray line = m_process.readLine().trimmed();
    if (!line.startsWith("READY ")) {
        stop();
        return false;
    }
    // "READY 54321" leaves "54321" after the six characters of the prefix. Text that is not a
    // number becomes 0 and makes start() fail.
    m_port = quint16(line.mid(6).toUInt());
    return m_port != 0;
}

// Asks the child to end, then kills it if it is still there after three seconds. Calling it with
// nothing running just clears the port.
void DropboxStandin::stop()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(3000)) {
            m_process.kill();
            m_process.waitForFinished(3000);
        }
    }
    // m_root is kept, so storedFilePath() still points at the stored files after the process has
    // ended.
    m_port = 0;
}

bool DropboxStandin::isRunning() const
{
    return m_process.state() == QProcess::Running && m_port != 0;
}

QString DropboxStandin::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

QString DropboxStandin::authorizeUrl() const
{
    return baseUrl() + QStringLiteral("/oauth2/authorize");
}

// Plain concatenation: `remotePath` must begin with a slash, and its case is used as given.
QString DropboxStandin::storedFilePath(const QString& remotePath) const
{
    return m_root + QStringLiteral("/files") + remotePath;
}

void DropboxStandin::configure(UserDefaults& defaults) const
{
    defaults.setObject(QStringLiteral("Cloud/ApiBaseUrl"), baseUrl());
    defaults.setObject(QStringLiteral("Cloud/ContentBaseUrl"), baseUrl());
    defaults.setObject(QStringLiteral("Cloud/AuthorizeUrl"), authorizeUrl());
}

DropboxStandin::Response DropboxStandin::request(const QByteArray& method, const QByteArray& path,
    const QList<QPair<QByteArray, QByteArray>>& headers, const QByteArray& body, int timeoutMs) const
{
    Response response;
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), m_port);
    if (!socket.waitForConnected(timeoutMs))
        return response;
    QByteArray head = method + ' ' + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(m_port)
        + "\r\nConnection: close\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n";
    for (const auto& [name, value] : headers)
        head += name + ": " + value + "\r\n";
    socket.write(head + "\r\n" + body);
    // The stand-in closes the connection after answering (Connection: close), so the
    // answer is everything up to the end of the stream.
    QByteArray raw;
    // Starts after connecting, so a call may take up to about twice `timeoutMs`.
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime()))))
            break;
        raw += socket.readAll();
    }
    raw += socket.readAll();

    const qsizetype end = raw.indexOf("\r\n\r\n");
    if (end < 0)
        return response;
    const QList<QByteArray> lines = raw.left(end).split('\n');
    const QList<QByteArray> status = lines.value(0).trimmed().split(' ');
    // "HTTP/1.1 200 OK" split at spaces has "200" at index 1; value() gives an empty array, hence
    // status 0, when the line is shorter.
    response.status = status.value(1).toInt();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        // The split was at '\n' alone, so trimming also removes the '\r' left at the end of the
        // value.
        if (colon > 0)
            response.headers.append({ lines[i].left(colon).trimmed(), lines[i].mid(colon + 1).trimmed() });
    }
    response.body = raw.mid(end + 4);
    const QByteArray length = response.header("Content-Length");
    if (!length.isEmpty())
        response.body.truncate(length.toLongLong());
    return response;
}

bool DropboxStandin::control(const QJsonObject& request) const
{
    // The parameter `request` hides the method of that name, hence `this->`.
    const Response answer = this->request("POST", "/_control", { { "Content-Type", "application/json" } },
        QJsonDocument(request).toJson(QJsonDocument::Compact));
    return answer.status == 200;
}

QJsonArray DropboxStandin::log() const
{
    return QJsonDocument::fromJson(request("GET", "/_control/log").body).array();
}

QJsonObject DropboxStandin::files() const
{
    return request("GET", "/_control/files").json();
}

DropboxStandin::Tokens DropboxStandin::grantTokens(const QString& clientId) const
{
    QByteArray verifier;
    // Four 64-bit numbers in hex are up to 64 characters, which base64 turns into at most 86,
    // within the 43 to 128 that PKCE allows.
    for (int i = 0; i < 4; ++i)
        verifier += QByteArray::number(QRandomGenerator::global()->generate64(), 16);
    verifier = base64Url(verifier);
    // The hash is taken over the encoded verifier, the same text sent later as code_verifier, or
    // the two would not match.
    const QByteArray challenge = base64Url(QCryptographicHash::hash(verifier, QCryptographicHash::Sha256));

    QUrlQuery authorize;
    authorize.addQueryItem(QStringLiteral("client_id"), clientId);
    authorize.addQueryItem(QStringLiteral("response_type"), QStringLiteral("code"));
    authorize.addQueryItem(QStringLiteral("code_challenge"), QString::fromLatin1(challenge));
    authorize.addQueryItem(QStringLiteral("code_challenge_method"), QStringLiteral("S256"));
    authorize.addQueryItem(QStringLiteral("token_access_type"), QStringLiteral("offline"));
    const Response page = request("GET", "/oauth2/authorize?" + authorize.toString(QUrl::FullyEncoded).toLatin1());
    // No redirect_uri was sent, so the code is read from the page itself.
    const QRegularExpressionMatch code
        = QRegularExpression(QStringLiteral("<code id=\"code\">([^<]+)</code>")).match(QString::fromUtf8(page.body));
    if (!code.hasMatch())
        return {};

    QUrlQuery form;
    form.addQueryItem(QStringLiteral("grant_type"), QStringLiteral("authorization_code"));
    form.addQueryItem(QStringLiteral("code"), code.captured(1));
    form.addQueryItem(QStringLiteral("client_id"), clientId);
    form.addQueryItem(QStringLiteral("code_verifier"), QString::fromLatin1(verifier));
    const Response token = request("POST", "/oauth2/token", { { "Content-Type", "application/x-www-form-urlencoded" } },
        form.toString(QUrl::FullyEncoded).toLatin1());
    const QJsonObject json = token.json();
    return { json.value(QLatin1String("access_token")).toString(),
        json.value(QLatin1String("refresh_token")).toString(), json.value(QLatin1String("account_id")).toString() };
}
