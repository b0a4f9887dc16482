// SPDX-License-Identifier: GPL-3.0-or-later
#include "sync/CHTTPDigestAuthHandler.h"

#include "sync/CHTTPDigestAuthHandlerDelegate.h"
#include "sync/HTTPAuthenticationRequest.h"
#include "sync/Logging.h"
#include "sync/SyncPassword.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QTimer>
#include <QUuid>

#include <algorithm>
#include <atomic>
#include <limits>

namespace {

std::atomic<int> g_liveInstances { 0 };

qint64 nowMs()
{
    // Monotonic, so that a change of the wall clock neither expires nor revives nonces.
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Compares without an early exit, so the time taken tells nothing about how much of a
// guessed response was right.
bool constantTimeEquals(const QByteArray& a, const QByteArray& b)
{
    if (a.size() != b.size())
        return false;
    unsigned char difference = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

} // namespace

const QString CHTTPDigestAuthHandler::kPasswordSettingsKey = QStringLiteral("SyncDigestPassword");
const QString CHTTPDigestAuthHandler::kDefaultSyncDigestPassword = QStringLiteral("A7CB9D9DFDDD9DA2E71186082BDB1027");

CHTTPDigestAuthHandler::CHTTPDigestAuthHandler(QObject* parent)
    : CHTTPRequestHandler(parent)
    , m_password(SyncPassword::current())
    , m_passwordGeneration(SyncPassword::generation())
    , m_passwordReadAtMs(nowMs())
    , m_expiryTimer(new QTimer(this))
{
    ++g_liveInstances;
    m_expiryTimer->setSingleShot(true);
    m_expiryTimer->setTimerType(Qt::CoarseTimer);
    connect(m_expiryTimer, &QTimer::timeout, this, &CHTTPDigestAuthHandler::expireNonces);
}

CHTTPDigestAuthHandler::~CHTTPDigestAuthHandler()
{
    --g_liveInstances;
    if (m_password)
        m_password->fill(u'\0');
}

int CHTTPDigestAuthHandler::liveInstances()
{
    return g_liveInstances.load();
}

QString CHTTPDigestAuthHandler::syncDigestPassword()
{
    return SyncPassword::current().value_or(QString());
}

const std::optional<QString>& CHTTPDigestAuthHandler::password()
{
    // Reading may ask the keyring over the bus; a challenge answered every few seconds
    // must not, so the value is kept until it is changed. A store that could not be
    // read is asked again, but not at every challenge.
    const quint64 generation = SyncPassword::generation();
    const qint64 now = nowMs();
    const bool retry = !m_password && now - m_passwordReadAtMs >= m_unavailableRetry.count();
    if (generation != m_passwordGeneration || retry) {
        m_passwordGeneration = generation;
        if (m_password)
            m_password->fill(u'\0');
        m_password = SyncPassword::current();
        m_passwordReadAtMs = now;
    }
    return m_password;
}

QString CHTTPDigestAuthHandler::md5(const QString& text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex());
}

QString CHTTPDigestAuthHandler::digestResponse(const QString& username, const QString& realm, const QString& password,
    const QString& method, const QString& uri, const QString& nonce, const QString& nc, const QString& cnonce,
    const QString& qop)
{
    const QString ha1 = md5(username + u':' + realm + u':' + password);
    const QString ha2 = md5(method + u':' + uri);
    return md5(ha1 + u':' + nonce + u':' + nc + u':' + cnonce + u':' + qop + u':' + ha2);
}

bool CHTTPDigestAuthHandler::handleRequest(
    const CHTTPMessage& request, CHTTPConnection* connection, std::optional<CHTTPMessage>& response, QString* error)
{
    const bool exempt = m_delegate && !m_delegate->HTTPAuthHandlerShouldAuthenticateCredentials(this, request);
    if (exempt || isAuthenticated(request))
        return m_childHandler ? m_childHandler->handleRequest(request, connection, response, error) : false;

    response = CHTTPMessage::HTTPMessageResponseWithStatusCode(401, QStringLiteral("Unauthorized"));
    response->setHeader(QStringLiteral("Digest realm=\"%1\", qop=\"auth\", nonce=\"%2\"").arg(m_realm, generateNonce()),
        QStringLiteral("WWW-Authenticate"));
    if (error)
        error->clear();
    return true;
}

bool CHTTPDigestAuthHandler::isAuthenticated(const CHTTPMessage& request)
{
    const HTTPAuthenticationRequest auth(request);
    if (!auth.username() || !auth.realm() || !auth.nonce() || !auth.uri() || !auth.nc() || !auth.cnonce() || !auth.qop()
        || !auth.response())
        return false;
    // A response signed for another target must not open this one (a captured list
    // request replayed as a delete).
    if (*auth.uri() != request.requestURL())
        return false;

    const auto state = m_nonces.constFind(*auth.nonce());
    if (state == m_nonces.constEnd())
        return false; // never handed out, or expired
    const bool current = m_nonce && *m_nonce == *auth.nonce();
    if (!current && state->expiresAtMs <= nowMs())
        return false; // its timer has not run yet
    bool ok = false;
    const quint32 nc = auth.nc()->toUInt(&ok, 16);
    if (!ok || nc <= state->lastNC)
        return false;

    // The nonce state changes only for a request that proved the password: a
    // stranger who saw a nonce on the network could otherwise push a count up or
    // switch the current nonce and lock the companion out.
    const std::optional<QString>& secret = password();
    if (!secret)
        return false;
    const QString expected = digestResponse(*auth.username(), *auth.realm(), *secret, request.requestMethod(),
        *auth.uri(), *auth.nonce(), *auth.nc(), *auth.cnonce(), *auth.qop());
    if (!constantTimeEquals(expected.toLatin1(), auth.response()->toLatin1()))
        return false;

    // The nonce left behind may be taken up again for the rest of its lifetime, with
    // counts above those it has seen.
    if (!current && m_nonce) {
        const auto left = m_nonces.find(*m_nonce);
        if (left != m_nonces.end())
            left->expiresAtMs = nowMs() + m_nonceLifetime.count();
    }
    NonceState& used = m_nonces[*auth.nonce()];
    if (!used.takenUp) {
        used.takenUp = true;
        --m_untakenCount;
    }
    used.lastNC = nc;
    used.expiresAtMs = nowMs() + m_nonceLifetime.count();
    m_nonce = *auth.nonce();
    // Every expiry set here is the latest there is: a running timer is early enough.
    if (!m_expiryTimer->isActive())
        scheduleExpiry();
    if (m_delegate)
        m_delegate->HTTPAuthHandlerAuthenticated(this, *auth.username());
    return true;
}

quint32 CHTTPDigestAuthHandler::lastNC() const
{
    return m_nonce ? m_nonces.value(*m_nonce).lastNC : 0;
}

int CHTTPDigestAuthHandler::takenUpNonces() const
{
    return int(m_nonces.size()) - m_untakenCount;
}

QString CHTTPDigestAuthHandler::generateNonce()
{
    const QString nonce = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    m_nonces.insert(nonce, { nowMs() + m_nonceLifetime.count(), 0, false });
    m_handedOut.push_back(nonce);
    ++m_untakenCount;
    while (m_untakenCount > kMaxRecentNonces && !m_handedOut.empty()) {
        const QString oldest = m_handedOut.front();
        m_handedOut.pop_front();
        const auto it = m_nonces.constFind(oldest);
        if (it != m_nonces.constEnd() && !it->takenUp)
            removeRecentNonce(oldest);
    }
    if (!m_expiryTimer->isActive())
        scheduleExpiry();
    return nonce;
}

void CHTTPDigestAuthHandler::removeRecentNonce(const QString& nonce)
{
    const auto it = m_nonces.find(nonce);
    if (it == m_nonces.end())
        return;
    if (!it->takenUp)
        --m_untakenCount;
    m_nonces.erase(it);
    if (m_nonce && *m_nonce == nonce)
        m_nonce.reset();
}

QStringList CHTTPDigestAuthHandler::recentNonces() const
{
    QStringList list;
    for (const QString& nonce : m_handedOut) {
        const auto it = m_nonces.constFind(nonce);
        if (it != m_nonces.constEnd() && !it->takenUp && !list.contains(nonce))
            list << nonce;
    }
    return list;
}

void CHTTPDigestAuthHandler::scheduleExpiry()
{
    std::optional<qint64> next;
    for (auto it = m_nonces.cbegin(); it != m_nonces.cend(); ++it) {
        if (m_nonce && it.key() == *m_nonce)
            continue;
        next = next ? std::min(*next, it->expiresAtMs) : it->expiresAtMs;
    }
    if (!next) {
        m_expiryTimer->stop();
        return;
    }
    const qint64 wait = std::max<qint64>(0, *next - nowMs());
    if (!m_expiryTimer->isActive() || m_expiryTimer->remainingTime() > wait)
        m_expiryTimer->start(int(std::min<qint64>(wait, std::numeric_limits<int>::max())));
}

void CHTTPDigestAuthHandler::expireNonces()
{
    const qint64 now = nowMs();
    QStringList expired;
    for (auto it = m_nonces.cbegin(); it != m_nonces.cend(); ++it) {
        if (it->expiresAtMs <= now && !(m_nonce && it.key() == *m_nonce))
            expired << it.key();
    }
    for (const QString& nonce : std::as_const(expired))
        removeRecentNonce(nonce);
    while (!m_handedOut.empty() && !m_nonces.contains(m_handedOut.front()))
        m_handedOut.pop_front();
    scheduleExpiry();
}
