// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "sync/CHTTPRequestHandler.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <chrono>
#include <deque>
#include <memory>
#include <optional>

class CHTTPDigestAuthHandlerDelegate;
class QTimer;

// HTTP digest authentication (quality of protection "auth", RFC 7616 with MD5) in
// front of a child handler. Requests the delegate exempts, and requests with valid
// credentials, go to the child; every other request is answered 401 with a fresh
// challenge.
//
// Nonces: each challenge hands out one, which may be taken up within 300 seconds. A
// response counts only when its "uri" is the request's own target, for a nonce this
// handler handed out that has not expired, with a nonce count higher than any accepted
// before for that nonce: so a captured request is never accepted twice, nor for
// another target, whichever nonce the client has moved on to. The nonce a client
// last used stays valid for as long as it uses it; one it has left expires 300 seconds
// after its last use. Nothing of this changes for a request that did not prove the
// password. The handler's state is shared by every connection of the server.
//
// While the secret store cannot be read (SyncPassword::current() gives nothing), no
// password is in force and every request that needs one is refused; the store is asked
// again at a challenge once kUnavailableRetry has passed.
class CHTTPDigestAuthHandler : public CHTTPRequestHandler {
    Q_OBJECT
public:
    static constexpr std::chrono::seconds kNonceLifetime { 300 };
    // Nonces that may be taken up at once at most. Anyone on the network can ask for
    // challenges; past this many the oldest one not taken up gives way, so a flood of
    // requests cannot make the list grow without end.
    static constexpr int kMaxRecentNonces = 10000;
    // How long a store that could not be read is left alone before it is asked again: a
    // keyring that times out must not be waited for at every challenge.
    static constexpr std::chrono::seconds kUnavailableRetry { 3 };
    // The settings key earlier versions kept the shared secret under (see SyncPassword),
    // and the companion's value, used while the user has set none of their own.
    static const QString kPasswordSettingsKey;
    static const QString kDefaultSyncDigestPassword;

    // Reads the shared secret (SyncPassword), and again whenever it has been changed.
    explicit CHTTPDigestAuthHandler(QObject* parent = nullptr);
    ~CHTTPDigestAuthHandler() override;

    CHTTPRequestHandler* childHandler() const { return m_childHandler.get(); }
    void setChildHandler(std::shared_ptr<CHTTPRequestHandler> child) { m_childHandler = std::move(child); }
    CHTTPDigestAuthHandlerDelegate* delegate() const { return m_delegate; }
    void setDelegate(CHTTPDigestAuthHandlerDelegate* delegate) { m_delegate = delegate; }
    QString realm() const { return m_realm; }
    void setRealm(const QString& realm) { m_realm = realm; }

    bool handleRequest(const CHTTPMessage& request, CHTTPConnection* connection, std::optional<CHTTPMessage>& response,
        QString* error) override;

    // Checks the request's credentials; on success tells the delegate the user name.
    bool isAuthenticated(const CHTTPMessage& request);
    // A new nonce (a UUID's text form) that may be taken up until it expires.
    QString generateNonce();
    void removeRecentNonce(const QString& nonce);

    // Nonces handed out, not yet taken up and not expired, oldest first.
    QStringList recentNonces() const;
    // The nonce of the last accepted request, and the highest count accepted for it.
    std::optional<QString> nonce() const { return m_nonce; }
    quint32 lastNC() const;
    // Nonces that have been taken up and are still valid.
    int takenUpNonces() const;

    // Tests shorten the time a nonce may be taken up in, and the wait before an
    // unreadable store is asked again.
    void setNonceLifetime(std::chrono::milliseconds lifetime) { m_nonceLifetime = lifetime; }
    void setUnavailableRetry(std::chrono::milliseconds wait) { m_unavailableRetry = wait; }

    // Handlers alive in the process. The sync server holds one exactly while it runs.
    static int liveInstances();

    // 32 lower-case hexadecimal digits of the MD5 of the text's UTF-8 bytes.
    static QString md5(const QString& text);
    // The "response" a client computes for the given parameters.
    static QString digestResponse(const QString& username, const QString& realm, const QString& password,
        const QString& method, const QString& uri, const QString& nonce, const QString& nc, const QString& cnonce,
        const QString& qop);
    // The shared secret in force: SyncPassword::current(), empty while there is none.
    static QString syncDigestPassword();

private:
    // The shared secret, read again when SyncPassword says it changed, or while there
    // is none once kUnavailableRetry has passed. Nothing: none is in force.
    const std::optional<QString>& password();
    void scheduleExpiry();
    void expireNonces();

    std::shared_ptr<CHTTPRequestHandler> m_childHandler;
    CHTTPDigestAuthHandlerDelegate* m_delegate = nullptr;
    QString m_realm = QStringLiteral("Default Realm");
    std::optional<QString> m_password;
    quint64 m_passwordGeneration = 0;
    qint64 m_passwordReadAtMs = 0;
    std::chrono::milliseconds m_unavailableRetry = kUnavailableRetry;

    struct NonceState {
        qint64 expiresAtMs = 0;
        // Highest count accepted under the nonce; 0 while it has not been taken up.
        quint32 lastNC = 0;
        bool takenUp = false;
    };
    // Every nonce that is still valid. The current one never expires.
    QHash<QString, NonceState> m_nonces;
    // The order nonces were handed out in, for giving way past kMaxRecentNonces; an
    // entry taken up or expired stays in the queue until its turn and is skipped.
    std::deque<QString> m_handedOut;
    int m_untakenCount = 0;
    QTimer* m_expiryTimer = nullptr;
    std::chrono::milliseconds m_nonceLifetime = kNonceLifetime;

    std::optional<QString> m_nonce;
};
