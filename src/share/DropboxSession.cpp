// SPDX-License-Identifier: GPL-3.0-or-later
#include "share/DropboxSession.h"

#include "platform/SecretStore.h"
#include "platform/UserDefaults.h"
#include "share/Logging.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrlQuery>

#include <algorithm>

namespace {

const QString kRefreshTokenName = QStringLiteral("cloud/refresh-token");
const QString kAccountIdKey = QStringLiteral("Cloud/AccountId");
// The application key the stored refresh token was granted to. Dropbox renews a token
// only for the key it was granted to, and refuses any other with invalid_grant.
const QString kLinkedApplicationKeyKey = QStringLiteral("Cloud/LinkedApplicationKey");
constexpr int kTransferTimeoutMs = 60000;

qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

QString setting(const QString& key, const QString& fallback)
{
    const QString value = UserDefaults::standardUserDefaults().stringForKey(key).trimmed();
    return value.isEmpty() ? fallback : value;
}

QByteArray formEncode(const QList<std::pair<QString, QString>>& fields)
{
    QByteArray form;
    for (const auto& [name, value] : fields) {
        if (!form.isEmpty())
            form += '&';
        form += QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value);
    }
    return form;
}

// The OAuth error of a token endpoint answer: {"error": "invalid_grant", "error_description": "..."}.
std::pair<QString, QString> oauthError(const QByteArray& body)
{
    const QJsonObject object = QJsonDocument::fromJson(body).object();
    return { object.value(QLatin1String("error")).toString(),
        object.value(QLatin1String("error_description")).toString() };
}

// Asks Dropbox to revoke `accessToken` and the link behind it. The reply owns itself and
// needs no session; the outcome is only logged.
void sendRevoke(QNetworkAccessManager* network, const QUrl& url, const QString& accessToken)
{
    QNetworkRequest request(url);
    request.setRawHeader("Authorization", "Bearer " + accessToken.toUtf8());
    QNetworkReply* reply = network->sendCustomRequest(request, "POST");
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply] {
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status > 0)
            qCInfo(lcShare) << "Dropbox token revoke answered HTTP" << status;
        else
            qCInfo(lcShare).noquote() << "Dropbox token revoke failed:" << reply->errorString();
        reply->deleteLater();
    });
}

} // namespace

DropboxSession::DropboxSession(QString applicationKey, QString applicationSecret, const Timeouts& timeouts)
    : m_applicationKey(std::move(applicationKey))
    , m_applicationSecret(std::move(applicationSecret))
    , m_timeouts(timeouts)
{
}

DropboxSession::~DropboxSession() = default;

QNetworkAccessManager* DropboxSession::network()
{
    if (!m_network) {
        m_network = new QNetworkAccessManager(QCoreApplication::instance());
        m_network->setTransferTimeout(kTransferTimeoutMs);
        // Qt follows redirects by default, sending the Authorization header and a POST's
        // body (a refresh token) on to wherever the answer points.
        m_network->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    }
    return m_network;
}

bool DropboxSession::storedTokenIsOurs() const
{
    // Links made before the key was recorded belong to the key in use.
    const QString linkedKey = UserDefaults::standardUserDefaults().stringForKey(kLinkedApplicationKeyKey);
    return linkedKey.isEmpty() || linkedKey == m_applicationKey;
}

bool DropboxSession::hasRefreshToken()
{
    if (m_unlinkedHere)
        return false;
    if (!storedTokenIsOurs()) {
        // Linked anew with another key (this session is left over from before the key
        // changed): that link is not ours to use, renew or end.
        if (m_refreshToken)
            qCInfo(lcShare) << "the Dropbox link belongs to another application key now";
        m_refreshToken.reset();
        m_accessToken.clear();
        m_accessTokenExpiry = 0;
        return false;
    }
    if (!m_refreshToken) {
        // Only a found token is remembered: a link made by another copy of the
        // settings, or restored, is seen the next time.
        std::optional<QByteArray> stored = SecretStore::shared().lookup(kRefreshTokenName);
        if (stored && !stored->isEmpty()) {
            m_refreshToken = std::move(stored);
            UserDefaults& defaults = UserDefaults::standardUserDefaults();
            if (defaults.stringForKey(kLinkedApplicationKeyKey).isEmpty() && !m_applicationKey.isEmpty()) {
                defaults.setObject(kLinkedApplicationKeyKey, m_applicationKey);
                defaults.synchronize();
            }
        }
    }
    return m_refreshToken.has_value();
}

bool DropboxSession::hasStoredRefreshToken() const
{
    if (!storedTokenIsOurs())
        return false;
    bool unavailable = false;
    std::optional<QByteArray> stored = SecretStore::shared().lookup(kRefreshTokenName, &unavailable);
    const bool found = stored && !stored->isEmpty();
    if (stored)
        stored->fill('\0');
    // A store that cannot be read now may still hold it.
    return found || unavailable;
}

void DropboxSession::withAccessToken(QObject* context, TokenHandler handler)
{
    if (!hasRefreshToken()) {
        handler({}, CloudError { 401, QStringLiteral("No Dropbox account is linked. Link one in Settings.") });
        return;
    }
    if (!m_accessToken.isEmpty() && (m_accessTokenExpiry == 0 || nowMs() < m_accessTokenExpiry)) {
        handler(m_accessToken, std::nullopt);
        return;
    }
    m_waiters.append({ context, std::move(handler) });
    if (!m_refreshing)
        startRefresh();
}

void DropboxSession::accessTokenRejected(const QString& accessToken)
{
    if (!accessToken.isEmpty() && accessToken == m_accessToken) {
        m_accessToken.clear();
        m_accessTokenExpiry = 0;
    }
}

void DropboxSession::startRefresh()
{
    m_refreshing = true;
    const QUrl url = endpointUrl(apiBaseUrl(), QStringLiteral("/oauth2/token"));
    if (const auto refused = checkAddress(url)) {
        QTimer::singleShot(0, this, [this, error = *refused] { finishRefresh({}, error); });
        return;
    }
    qCInfo(lcShare) << "renewing the Dropbox access token";
    sendRefresh(0);
}

void DropboxSession::sendRefresh(int retries)
{
    if (!m_refreshToken || !storedTokenIsOurs()) {
        // A retry after the link went to another key, or was ended.
        finishRefresh({}, CloudError { 401, noLongerLinkedText() });
        return;
    }
    const QUrl url = endpointUrl(apiBaseUrl(), QStringLiteral("/oauth2/token"));
    const QByteArray form = formEncode({ { QStringLiteral("grant_type"), QStringLiteral("refresh_token") },
        { QStringLiteral("refresh_token"), QString::fromUtf8(*m_refreshToken) },
        { QStringLiteral("client_id"), m_applicationKey } });
    const quint64 generation = m_generation;
    postForm(url, form, this, [this, generation, retries, sent = *m_refreshToken](const FormAnswer& answer) {
        if (generation != m_generation)
            return; // unlinked or linked anew meanwhile; the waiters were told
        const int status = answer.status;
        if (status == 200) {
            const QJsonObject json = QJsonDocument::fromJson(answer.body).object();
            const QString token = json.value(QLatin1String("access_token")).toString();
            if (!token.isEmpty()) {
                keepAccessToken(token, json.value(QLatin1String("expires_in")).toInteger());
                finishRefresh(token, std::nullopt);
                return;
            }
            qCWarning(lcShare) << "the token renewal answer held no access token";
            finishRefresh(
                {}, CloudError { -1, QStringLiteral("Dropbox sent an answer that Murmo does not understand.") });
            return;
        }
        if (answer.transient && retries < kMaxRetries) {
            const std::chrono::milliseconds delay = retryDelay(retries, status, answer.retryAfter);
            qCInfo(lcShare).noquote() << "renewing the Dropbox access token met"
                                      << (status ? QStringLiteral("HTTP %1").arg(status) : answer.networkError)
                                      << "- retry" << retries + 1 << "of" << kMaxRetries << "in" << delay.count()
                                      << "ms";
            // Requests that ask for a token meanwhile join the waiters of this renewal.
            QTimer::singleShot(delay, this, [this, generation, retries] {
                if (generation == m_generation && m_refreshing)
                    sendRefresh(retries + 1);
            });
            return;
        }
        if (status >= 300 && status < 400) {
            qCWarning(lcShare) << "the token renewal was redirected (HTTP" << status << "); not following";
            finishRefresh({}, CloudError { status, redirectRefusedText(status) });
            return;
        }
        const auto [error, description] = oauthError(answer.body);
        if ((status == 400 || status == 401) && error == QLatin1String("invalid_grant")) {
            // The user revoked the app, or the link expired: only linking again helps.
            qCWarning(lcShare) << "Dropbox no longer accepts the account link (HTTP" << status << error
                               << "); unlinking";
            forgetLocally(sent);
            return;
        }
        qCWarning(lcShare) << "renewing the Dropbox access token failed: HTTP" << status << error
                           << answer.networkError;
        QString text;
        if (status <= 0) {
            text = QStringLiteral("Dropbox could not be reached: %1").arg(answer.networkError);
        } else if (error == QLatin1String("invalid_client")) {
            // A wrong or withdrawn application key says nothing about the user's link,
            // which works again once the key is right: it is kept.
            text = QStringLiteral("Dropbox does not accept this copy of Murmo's application key, so the "
                                  "sign-in could not be renewed. The account stays linked.");
        } else if (status == 401) {
            text = QStringLiteral("Dropbox refused to renew the sign-in (%1). The account stays linked; try "
                                  "again later.")
                       .arg(!description.isEmpty() ? description
                               : !error.isEmpty()  ? error
                                                   : QStringLiteral("HTTP 401"));
        } else {
            text = QStringLiteral("Dropbox could not renew the sign-in (HTTP %1). Try again later.").arg(status);
        }
        finishRefresh({}, CloudError { status > 0 ? status : -1, text });
    });
}

void DropboxSession::finishRefresh(const QString& accessToken, const std::optional<CloudError>& error)
{
    m_refreshing = false;
    const QList<Waiter> waiters = std::exchange(m_waiters, {});
    for (const Waiter& waiter : waiters)
        if (waiter.context)
            waiter.handler(accessToken, error);
}

void DropboxSession::keepAccessToken(const QString& accessToken, qint64 expiresInSeconds)
{
    m_accessToken = accessToken;
    if (expiresInSeconds > 0) {
        // Renew a little early, so a request does not set out with a token that runs out
        // on the way.
        const qint64 lifetime = expiresInSeconds * 1000;
        m_accessTokenExpiry = nowMs() + lifetime - std::min<qint64>(60000, lifetime / 4);
    } else {
        m_accessTokenExpiry = 0;
    }
}

bool DropboxSession::forgetLocally(const std::optional<QByteArray>& refusedToken)
{
    ++m_generation;
    bool gone = true;
    // Only a token granted to this key is ours to end, and after a refused renewal only
    // the very token refused: a link made meanwhile (by a newer session, another key or
    // another process) stays.
    bool ours = storedTokenIsOurs();
    if (ours && refusedToken) {
        std::optional<QByteArray> stored = SecretStore::shared().lookup(kRefreshTokenName);
        ours = stored == refusedToken;
        if (stored)
            stored->fill('\0');
    }
    if (ours) {
        if (!SecretStore::shared().remove(kRefreshTokenName)) {
            // It would count as linked again at the next look: this run holds on to the
            // unlink, and the next start may find the old link.
            qCWarning(lcShare) << "the Dropbox link could not be removed from the secret store; it counts as "
                                  "unlinked until Murmo quits";
            m_unlinkedHere = true;
            gone = false;
        }
        UserDefaults& defaults = UserDefaults::standardUserDefaults();
        defaults.removeObjectForKey(kAccountIdKey);
        if (gone)
            defaults.removeObjectForKey(kLinkedApplicationKeyKey);
        defaults.synchronize();
    } else {
        qCInfo(lcShare) << "the stored Dropbox link is not the one this session held; it stays";
    }
    m_refreshToken.reset();
    m_accessToken.clear();
    m_accessTokenExpiry = 0;
    m_refreshing = false;
    // Requests waiting for a token hear it from the event loop, not from inside the
    // caller's unlink.
    const QList<Waiter> waiters = std::exchange(m_waiters, {});
    const CloudError error { 401, noLongerLinkedText() };
    for (const Waiter& waiter : waiters)
        if (waiter.context)
            QTimer::singleShot(0, waiter.context, [handler = waiter.handler, error] { handler({}, error); });
    return gone;
}

void DropboxSession::exchangeCode(
    const QString& code, const QString& codeVerifier, const QString& redirectUri, QObject* context, Completion done)
{
    const QUrl url = endpointUrl(apiBaseUrl(), QStringLiteral("/oauth2/token"));
    if (const auto refused = checkAddress(url)) {
        QTimer::singleShot(0, context, [done, error = *refused] { done(error); });
        return;
    }
    // With PKCE the verifier proves that this program asked for the code; the
    // application secret is not sent (it would not stay secret in a desktop program).
    QList<std::pair<QString, QString>> fields { { QStringLiteral("grant_type"), QStringLiteral("authorization_code") },
        { QStringLiteral("code"), code }, { QStringLiteral("client_id"), m_applicationKey },
        { QStringLiteral("code_verifier"), codeVerifier } };
    if (!redirectUri.isEmpty())
        fields.append({ QStringLiteral("redirect_uri"), redirectUri });
    qCInfo(lcShare) << "exchanging the Dropbox authorization code";
    QPointer<DropboxSession> self(this);
    postForm(url, formEncode(fields), context, [this, self, done](const FormAnswer& reply) {
        if (!self) {
            done(CloudError { -1, QStringLiteral("Linking was interrupted. Try again.") });
            return;
        }
        const int status = reply.status;
        if (status != 200) {
            const auto [error, description] = oauthError(reply.body);
            qCWarning(lcShare) << "the code exchange failed: HTTP" << status << error << reply.networkError;
            QString text;
            if (status <= 0)
                text = QStringLiteral("Dropbox could not be reached: %1").arg(reply.networkError);
            else if (status >= 300 && status < 400)
                text = redirectRefusedText(status);
            else if (error == QLatin1String("invalid_grant"))
                text = QStringLiteral("Dropbox did not accept the code. It may have expired or been used already; "
                                      "open Dropbox in the browser again.");
            else
                text = QStringLiteral("Dropbox refused the link (%1).")
                           .arg(description.isEmpty() ? QStringLiteral("HTTP %1").arg(status) : description);
            done(CloudError { status > 0 ? status : -1, text });
            return;
        }
        const QJsonObject answer = QJsonDocument::fromJson(reply.body).object();
        const QString refreshToken = answer.value(QLatin1String("refresh_token")).toString();
        const QString accessToken = answer.value(QLatin1String("access_token")).toString();
        if (refreshToken.isEmpty() || accessToken.isEmpty()) {
            qCWarning(lcShare) << "the code exchange gave no lasting access";
            done(CloudError { -1, QStringLiteral("Dropbox did not grant lasting access. Try linking again.") });
            return;
        }
        if (!SecretStore::shared().store(kRefreshTokenName, refreshToken.toUtf8())) {
            done(CloudError { -1,
                QStringLiteral("The Dropbox link could not be saved: neither the keyring nor "
                               "the secrets file could take it.") });
            return;
        }
        ++m_generation; // a refresh of an earlier link must not overwrite this one
        m_refreshing = false;
        m_unlinkedHere = false;
        m_refreshToken = refreshToken.toUtf8();
        keepAccessToken(accessToken, answer.value(QLatin1String("expires_in")).toInteger());
        UserDefaults& defaults = UserDefaults::standardUserDefaults();
        defaults.setObject(kAccountIdKey, answer.value(QLatin1String("account_id")).toString());
        defaults.setObject(kLinkedApplicationKeyKey, m_applicationKey);
        defaults.synchronize();
        qCInfo(lcShare) << "Dropbox account linked";
        // Requests that waited for an earlier link's renewal can go on with this one.
        finishRefresh(m_accessToken, std::nullopt);
        done(std::nullopt);
    });
}

bool DropboxSession::unlink()
{
    const std::optional<QByteArray> refreshToken = hasRefreshToken() ? m_refreshToken : std::nullopt;
    const bool accessTokenValid
        = !m_accessToken.isEmpty() && (m_accessTokenExpiry == 0 || nowMs() < m_accessTokenExpiry);
    const QString accessToken = accessTokenValid ? m_accessToken : QString();
    const bool gone = forgetLocally();
    qCInfo(lcShare) << "Dropbox account unlinked here; asking Dropbox to revoke its tokens";
    // The revoke runs on its own from here: it needs nothing of this session, which may
    // go (its service replaced) before Dropbox has answered.
    QNetworkAccessManager* manager = network();
    const QUrl revokeUrl = endpointUrl(apiBaseUrl(), QStringLiteral("/2/auth/token/revoke"));
    if (checkAddress(revokeUrl))
        return gone;
    if (!accessToken.isEmpty()) {
        sendRevoke(manager, revokeUrl, accessToken);
        return gone;
    }
    if (!refreshToken) {
        qCInfo(lcShare) << "no token to revoke";
        return gone;
    }
    // Revoking takes an access token; without a live one, get one for this purpose only.
    const QUrl tokenUrl = endpointUrl(apiBaseUrl(), QStringLiteral("/oauth2/token"));
    if (checkAddress(tokenUrl))
        return gone;
    const QByteArray form = formEncode({ { QStringLiteral("grant_type"), QStringLiteral("refresh_token") },
        { QStringLiteral("refresh_token"), QString::fromUtf8(*refreshToken) },
        { QStringLiteral("client_id"), m_applicationKey } });
    QNetworkRequest request(tokenUrl);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    QNetworkReply* reply = manager->post(request, form);
    QObject::connect(
        reply, &QNetworkReply::finished, reply, [reply, network = QPointer<QNetworkAccessManager>(manager), revokeUrl] {
            reply->deleteLater();
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            const QString token
                = QJsonDocument::fromJson(reply->readAll()).object().value(QLatin1String("access_token")).toString();
            if (status != 200 || token.isEmpty()) {
                qCInfo(lcShare) << "the link could not be revoked at Dropbox: token renewal answered HTTP" << status;
                return;
            }
            if (network)
                sendRevoke(network, revokeUrl, token);
        });
    return gone;
}

void DropboxSession::postForm(
    const QUrl& url, const QByteArray& form, QObject* context, std::function<void(const FormAnswer&)> done)
{
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    QNetworkReply* reply = network()->post(request, form);
    connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
    const QMetaObject::Connection answer = connect(reply, &QNetworkReply::finished, context, [reply, done] {
        FormAnswer result;
        result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (reply->error() != QNetworkReply::NoError)
            result.networkError = reply->errorString();
        result.transient = isTransientFailure(result.status, reply->error());
        result.retryAfter = reply->rawHeader("Retry-After");
        result.body = reply->readAll();
        done(result);
    });
    // A caller that goes away (the link screen cancelled, the service replaced) takes its
    // request with it. abort() finishes the reply at once, so the answer is cut off
    // first: the caller is already half gone.
    connect(context, &QObject::destroyed, reply, [reply, answer] {
        disconnect(answer);
        reply->abort();
    });
}

std::optional<CloudError> DropboxSession::checkAddress(const QUrl& url)
{
    if (!url.isValid() || url.host().isEmpty())
        return CloudError { -1, QStringLiteral("The Dropbox address \"%1\" is not valid.").arg(url.toString()) };
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return std::nullopt;
    if (scheme == QLatin1String("http")) {
        const QString host = url.host();
        const QHostAddress address(host);
        if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 || address.isLoopback())
            return std::nullopt;
    }
    return CloudError { -1,
        QStringLiteral("Murmo talks to Dropbox over HTTPS only; the address \"%1\" is not "
                       "secure.")
            .arg(url.toString(QUrl::RemovePath | QUrl::RemoveQuery)) };
}

QUrl DropboxSession::endpointUrl(const QString& baseUrl, const QString& endpoint)
{
    QUrl url(baseUrl);
    QString path = url.path();
    while (path.endsWith(u'/'))
        path.chop(1);
    url.setPath(path + endpoint);
    return url;
}

QString DropboxSession::apiBaseUrl()
{
    return setting(QStringLiteral("Cloud/ApiBaseUrl"), QStringLiteral("https://api.dropboxapi.com"));
}

QString DropboxSession::contentBaseUrl()
{
    return setting(QStringLiteral("Cloud/ContentBaseUrl"), QStringLiteral("https://content.dropboxapi.com"));
}

QString DropboxSession::authorizeUrl()
{
    return setting(QStringLiteral("Cloud/AuthorizeUrl"), QStringLiteral("https://www.dropbox.com/oauth2/authorize"));
}

bool DropboxSession::isTransientFailure(int status, QNetworkReply::NetworkError error)
{
    if (status == 429 || status == 500 || status == 502 || status == 503 || status == 504)
        return true;
    if (status != 0)
        return false;
    switch (error) {
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError: // the transfer timeout ends a stalled request so
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::UnknownNetworkError:
        return true;
    default:
        return false;
    }
}

std::chrono::milliseconds DropboxSession::retryDelay(int retriesSoFar, int status, const QByteArray& retryAfter) const
{
    bool ok = false;
    const qint64 seconds = retryAfter.trimmed().toLongLong(&ok);
    if (ok && seconds >= 0)
        return std::min<std::chrono::milliseconds>(std::chrono::seconds(seconds), m_timeouts.longestRetryAfter);
    if (status == 429)
        return m_timeouts.rateLimited;
    return m_timeouts.firstBackoff * (1 << std::clamp(retriesSoFar, 0, 8));
}

QString DropboxSession::redirectRefusedText(int status)
{
    return QStringLiteral("Dropbox answered with a redirect to another address (HTTP %1). Murmo does not follow "
                          "it, so that the sign-in stays with Dropbox.")
        .arg(status);
}

QString DropboxSession::noLongerLinkedText()
{
    return QStringLiteral("The Dropbox account is no longer linked. Link it again in Settings.");
}
