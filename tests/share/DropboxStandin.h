// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QProcess>
#include <QString>

class UserDefaults;

// The Dropbox stand-in (tests/share/dropbox_standin.py) run for one test: a child
// process on a free loopback port, storing under the folder given to start(). Every
// call to it here is a blocking request on its own socket, so a test may steer the
// stand-in while a client under test has requests outstanding on the event loop,
// without that loop turning underneath it.
class DropboxStandin {
public:
    struct Response {
        int status = 0; // 0: no answer
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;
        QByteArray header(const QByteArray& name) const;
        QJsonObject json() const;
    };

    struct Tokens {
        QString accessToken;
        QString refreshToken;
        QString accountId;
    };

    DropboxStandin() = default;
    ~DropboxStandin();
    DropboxStandin(const DropboxStandin&) = delete;
    DropboxStandin& operator=(const DropboxStandin&) = delete;

    // Starts the stand-in over `root` (made when missing) and waits for it to listen.
    bool start(const QString& root);
    // Ends the stand-in (only the process this object started).
    void stop();
    bool isRunning() const;

    quint16 port() const { return m_port; }
    // "http://127.0.0.1:<port>": the API and the content base address at once.
    QString baseUrl() const;
    QString authorizeUrl() const;
    QString root() const { return m_root; }
    // Where the stand-in keeps the file stored under `remotePath` ("/Folder/name.aif").
    // Names are as the first upload spelled them.
    QString storedFilePath(const QString& remotePath) const;
    // Points Cloud/ApiBaseUrl, Cloud/ContentBaseUrl and Cloud/AuthorizeUrl at the stand-in.
    void configure(UserDefaults& defaults) const;

    // POST /_control: page_size, fail (with "drop": true the connection is cut instead of
    // answered), rate_limit, redirect ({"endpoint", "location", "status" = 307}),
    // expire_tokens, single_upload_limit, deleted, delay_ms, expires_in,
    // deny_authorization, redirect_uris (the registered ones; null: any), clear_log.
    // False when refused.
    bool control(const QJsonObject& request) const;
    // Every request seen (not the control ones): {method, path, query, headers,
    // body_length, json?, form?, status}.
    QJsonArray log() const;
    // {remote path: {"size", "sha256"}} of every stored file.
    QJsonObject files() const;

    // Links the way an application does (authorisation with PKCE, then the code for
    // tokens) and returns the tokens; empty on failure.
    Tokens grantTokens(const QString& clientId = QStringLiteral("test-app-key")) const;

    // One blocking HTTP/1.1 request to the stand-in; `path` includes any query.
    Response request(const QByteArray& method, const QByteArray& path,
        const QList<QPair<QByteArray, QByteArray>>& headers = {}, const QByteArray& body = {},
        int timeoutMs = 30000) const;

    static QString scriptPath();

private:
    QProcess m_process;
    QString m_root;
    quint16 m_port = 0;
};
