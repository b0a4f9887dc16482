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

namespace {

const QString kRefreshTokenName = QStringLiteral("cloud/refresh-token");
const QString kAccountIdKey = QStringLiteral("Cloud/AccountId");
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

} // namespace

DropboxSession::DropboxSession(QString applicationKey, QString applicationSecret)
    : m_applicationKey(std::move(applicationKey))
    , m_applicationSecret(std::move(applicationSecret))
{
}

DropboxSession::~DropboxSession() = default;

QNetworkAccessManager* DropboxSession::network()
{
    if (!m_network) {
        m_network = new QNetworkAccessManager(QCoreApplication::instance());
        m_network->setTransferTimeout(kTransferTimeoutMs);
    }
    return m_network;
}

bool DropboxSession::hasRefreshToken()
{
    if (!m_refreshToken) {
        // Only a found token is remembered: a link made by another copy of the
        // settings, or restored, is seen the next time.
        std::optional<QByteArray> stored = SecretStore::shared().lookup(kRefreshTokenName);
        if (stored && !stored->isEmpty())
            m_refreshToken = std::move(stored);
    }
    return m_refreshToken.has_value();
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
    const QByteArray form = formEncode({ { QStringLiteral("grant_type"), QStringLiteral("refresh_token") },
        { QStringLiteral("refresh_token"), QString::fromUtf8(*m_refreshToken) },
        { QStringLiteral("client_id"), m_applicationKey } });
    const quint64 generation = m_generation;
    postForm(url, form, this, [this, generation](int status, const QByteArray& body, const QString& networkError) {
        if (generation != m_generation)
            return; // unlinked meanwhile; the waiters were told
        if (status == 200) {
            const QJsonObject answer = QJsonDocument::fromJson(body).object();
            const QString token = answer.value(QLatin1String("access_token")).toString();
            if (!token.isEmpty()) {
                keepAccessToken(token, answer.value(QLatin1String("expires_in")).toInteger());
                finishRefresh(token, std::nullopt);
                return;
            }
            qCWarning(lcShare) << "the token renewal answer held no access token";
            finishRefresh(
                {}, CloudError { -1, QStringLiteral("Dropbox sent an answer that Murmo does not understand.") });
            return;
        }
        const auto [error, description] = oauthError(body);
        if (status == 401 || ((status == 400 || status == 401) && error == QLatin1String("invalid_grant"))) {
            // The user revoked the app, or the link expired: only linking again helps.
            qCWarning(lcShare) << "Dropbox no longer accepts the account link (HTTP" << status << error
                               << "); unlinking";
            forgetLocally();
            return;
        }
        qCWarning(lcShare) << "renewing the Dropbox access token failed: HTTP" << status << error << networkError;
        const QString text = status > 0
            ? QStringLiteral("Dropbox could not renew the sign-in (HTTP %1). Try again later.").arg(status)
            : QStringLiteral("Dropbox could not be reached: %1").arg(networkError);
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

void DropboxSession::forgetLocally()
{
    ++m_generation;
    SecretStore::shared().remove(kRefreshTokenName);
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    defaults.removeObjectForKey(kAccountIdKey);
    defaults.synchronize();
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
    postForm(url, formEncode(fields), context,
        [this, self, done](int status, const QByteArray& body, const QString& networkError) {
            if (!self) {
                done(CloudError { -1, QStringLiteral("Linking was interrupted. Try again.") });
                return;
            }
            if (status != 200) {
                const auto [error, description] = oauthError(body);
                qCWarning(lcShare) << "the code exchange failed: HTTP" << status << error << networkError;
                QString text;
                if (status <= 0)
                    text = QStringLiteral("Dropbox could not be reached: %1").arg(networkError);
                else if (error == QLatin1String("invalid_grant"))
                    text = QStringLiteral("Dropbox did not accept the code. It may have expired or been used already; "
                                          "open Dropbox in the browser again.");
                else
                    text = QStringLiteral("Dropbox refused the link (%1).")
                               .arg(description.isEmpty() ? QStringLiteral("HTTP %1").arg(status) : description);
                done(CloudError { status > 0 ? status : -1, text });
                return;
            }
            const QJsonObject answer = QJsonDocument::fromJson(body).object();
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
            m_refreshToken = refreshToken.toUtf8();
            keepAccessToken(accessToken, answer.value(QLatin1String("expires_in")).toInteger());
            UserDefaults& defaults = UserDefaults::standardUserDefaults();
            defaults.setObject(kAccountIdKey, answer.value(QLatin1String("account_id")).toString());
            defaults.synchronize();
            qCInfo(lcShare) << "Dropbox account linked";
            // Requests that waited for an earlier link's renewal can go on with this one.
            finishRefresh(m_accessToken, std::nullopt);
            done(std::nullopt);
        });
}

void DropboxSession::unlink()
{
    const std::optional<QByteArray> refreshToken = hasRefreshToken() ? m_refreshToken : std::nullopt;
    const bool accessTokenValid
        = !m_accessToken.isEmpty() && (m_accessTokenExpiry == 0 || nowMs() < m_accessTokenExpiry);
    const QString accessToken = accessTokenValid ? m_accessToken : QString();
    forgetLocally();
    qCInfo(lcShare) << "Dropbox account unlinked here; asking Dropbox to revoke its tokens";
    if (!accessToken.isEmpty()) {
        revoke(accessToken);
        return;
    }
    if (!refreshToken) {
        qCInfo(lcShare) << "no token to revoke";
        return;
    }
    // Revoking takes an access token; without a live one, get one for this purpose only.
    const QUrl url = endpointUrl(apiBaseUrl(), QStringLiteral("/oauth2/token"));
    if (checkAddress(url))
        return;
    const QByteArray form = formEncode({ { QStringLiteral("grant_type"), QStringLiteral("refresh_token") },
        { QStringLiteral("refresh_token"), QString::fromUtf8(*refreshToken) },
        { QStringLiteral("client_id"), m_applicationKey } });
    postForm(url, form, this, [this](int status, const QByteArray& body, const QString&) {
        const QString token = QJsonDocument::fromJson(body).object().value(QLatin1String("access_token")).toString();
        if (status != 200 || token.isEmpty()) {
            qCInfo(lcShare) << "the link could not be revoked at Dropbox: token renewal answered HTTP" << status;
            return;
        }
        revoke(token);
    });
}

void DropboxSession::revoke(const QString& accessToken)
{
    const QUrl url = endpointUrl(apiBaseUrl(), QStringLiteral("/2/auth/token/revoke"));
    if (checkAddress(url))
        return;
    QNetworkRequest request(url);
    request.setRawHeader("Authorization", "Bearer " + accessToken.toUtf8());
    QNetworkReply* reply = network()->sendCustomRequest(request, "POST");
    connect(reply, &QNetworkReply::finished, reply, [reply] {
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status > 0)
            qCInfo(lcShare) << "Dropbox token revoke answered HTTP" << status;
        else
            qCInfo(lcShare).noquote() << "Dropbox token revoke failed:" << reply->errorString();
        reply->deleteLater();
    });
}

void DropboxSession::postForm(const QUrl& url, const QByteArray& form, QObject* context,
    std::function<void(int, const QByteArray&, const QString&)> done)
{
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    QNetworkReply* reply = network()->post(request, form);
    connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
    const QMetaObject::Connection answer = connect(reply, &QNetworkReply::finished, context, [reply, done] {
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QString networkError = reply->error() == QNetworkReply::NoError ? QString() : reply->errorString();
        done(status, reply->readAll(), networkError);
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

QString DropboxSession::noLongerLinkedText()
{
    return QStringLiteral("The Dropbox account is no longer linked. Link it again in Settings.");
}
