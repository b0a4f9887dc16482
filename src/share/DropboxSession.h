// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "share/CloudItem.h"

#include <QByteArray>
#include <QList>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>

class QNetworkAccessManager;

// What the Dropbox service and every client made on it share: one network access
// manager and the account's tokens. The refresh token lives in the secret store; the
// short-lived access token only in memory. When the access token has expired, one
// refresh runs and every request that needs a token waits for it. A renewal that meets a
// rate limit, a passing server failure or a dropped connection is tried again a few
// times before the waiting requests fail; only a refused grant (invalid_grant) ends the
// link here.
//
// Redirects are never followed: they would carry the bearer token or the refresh token
// to another address. Tokens never reach the log or an error text.
class DropboxSession : public QObject {
    Q_OBJECT
public:
    // Receives a usable access token, or the reason there is none.
    using TokenHandler = std::function<void(const QString& accessToken, const std::optional<CloudError>& error)>;
    using Completion = std::function<void(const std::optional<CloudError>& error)>;

    // Retries of one HTTP call after a rate limit, a server failure or a dropped
    // connection, before it fails.
    static constexpr int kMaxRetries = 3;

    // How long a call that met a rate limit or a passing failure waits before it is sent
    // again.
    struct Timeouts {
        // After the first failure; the wait doubles with every retry after it.
        std::chrono::milliseconds firstBackoff = std::chrono::milliseconds(500);
        // After a rate limit that names no time.
        std::chrono::milliseconds rateLimited = std::chrono::seconds(1);
        // The longest wait the service's Retry-After gets.
        std::chrono::milliseconds longestRetryAfter = std::chrono::seconds(60);
    };

    // `timeouts`: Timeouts() in the application, shorter ones in tests.
    DropboxSession(QString applicationKey, QString applicationSecret, const Timeouts& timeouts);
    ~DropboxSession() override;

    const QString& applicationKey() const { return m_applicationKey; }
    // Made on first use and owned by the application object, so it goes before the
    // event loop does even when the session outlives it. It follows no redirects.
    QNetworkAccessManager* network();

    // Whether a refresh token granted to this session's application key is stored (and
    // not unlinked in this run). A token stored for another key is not this session's:
    // it is neither used nor renewed nor removed here.
    bool hasRefreshToken();
    // Whether the secret store may still hold a refresh token granted to this key, even
    // one this run ignores since an unlink could not remove it.
    bool hasStoredRefreshToken() const;

    // Calls `handler` with the access token, refreshing it first when it is missing or
    // known to have expired. Nothing is called once `context` is gone. The call may come
    // at once (a token in hand) or later from the event loop.
    void withAccessToken(QObject* context, TokenHandler handler);
    // The service refused `accessToken`: forget it, so the next request refreshes, unless
    // a newer token has replaced it meanwhile.
    void accessTokenRejected(const QString& accessToken);

    // Turns an authorization code into the account's tokens and keeps them (the refresh
    // token in the secret store, the account id in the settings). `redirectUri` is the
    // one the authorization used, or empty. Aborted, without keeping anything, when
    // `context` goes first.
    void exchangeCode(const QString& code, const QString& codeVerifier, const QString& redirectUri, QObject* context,
        Completion done);

    // Forgets the account here at once and asks the service to revoke its tokens (fire
    // and forget; the outcome is only logged, and the request outlives the session).
    // Should the secret store fail to forget the refresh token, the account still counts
    // as unlinked for the rest of the run, and false says so.
    bool unlink();

    // Whether an HTTP call that ended this way is worth sending again: a rate limit, a
    // passing server failure, or a connection that dropped or stalled.
    static bool isTransientFailure(int status, QNetworkReply::NetworkError error);
    // How long to wait before retry number `retriesSoFar + 1`: the service's Retry-After
    // (capped), otherwise a backoff that doubles from the first one.
    std::chrono::milliseconds retryDelay(int retriesSoFar, int status, const QByteArray& retryAfter) const;
    // The failure text for an answer that sends the request elsewhere (HTTP 3xx).
    static QString redirectRefusedText(int status);

    // An address requests may go to: HTTPS, or plain HTTP to this machine only (a bearer
    // token must not cross a network in the clear). The error says why not.
    static std::optional<CloudError> checkAddress(const QUrl& url);
    // Appends `endpoint` ("/2/files/upload") to a base address from the settings.
    static QUrl endpointUrl(const QString& baseUrl, const QString& endpoint);
    static QString apiBaseUrl();
    static QString contentBaseUrl();
    static QString authorizeUrl();

    // The text for a failed refresh of a link that the service no longer honours.
    static QString noLongerLinkedText();

private:
    struct Waiter {
        QPointer<QObject> context;
        TokenHandler handler;
    };
    struct FormAnswer {
        int status = 0; // 0: no HTTP answer
        QByteArray body;
        QString networkError; // empty when the transfer itself went well
        bool transient = false; // worth sending again
        QByteArray retryAfter;
    };

    void startRefresh();
    void sendRefresh(int retries);
    void finishRefresh(const QString& accessToken, const std::optional<CloudError>& error);
    void keepAccessToken(const QString& accessToken, qint64 expiresInSeconds);
    bool storedTokenIsOurs() const;
    // Ends the link here; false when a token of this key stays in the store. After a
    // refused renewal (`refusedToken`) only that very token is removed.
    bool forgetLocally(const std::optional<QByteArray>& refusedToken = std::nullopt);
    void postForm(
        const QUrl& url, const QByteArray& form, QObject* context, std::function<void(const FormAnswer&)> done);

    QString m_applicationKey;
    QString m_applicationSecret;
    Timeouts m_timeouts;
    QPointer<QNetworkAccessManager> m_network;
    std::optional<QByteArray> m_refreshToken; // what the secret store holds, once looked up
    QString m_accessToken;
    qint64 m_accessTokenExpiry = 0; // ms since the epoch; 0: unknown
    bool m_refreshing = false;
    // The secret store could not forget the refresh token at an unlink: it is ignored
    // until a new link replaces it.
    bool m_unlinkedHere = false;
    QList<Waiter> m_waiters;
    // Counts links and unlinks, so the answer to a renewal that an unlink or a new link
    // has overtaken is dropped.
    quint64 m_generation = 0;
};
