// SPDX-License-Identifier: GPL-3.0-or-later
#include "share/CloudService.h"

#include "share/DropboxClient.h"
#include "share/DropboxSession.h"
#include "share/Logging.h"

#include <QCoreApplication>
#include <QTimer>

namespace {
// Long enough for a revoke request (and the token renewal it may need) to be answered.
constexpr int kRetiredServiceLifetimeMs = 60 * 1000;

std::unique_ptr<CloudService>& shared()
{
    static std::unique_ptr<CloudService> service;
    return service;
}
} // namespace

std::unique_ptr<CloudService> CloudService::create(const QString& applicationKey, const QString& applicationSecret)
{
    if (applicationKey.isEmpty())
        qCInfo(lcShare) << "no cloud application key set; no Dropbox account can be linked";
    return std::unique_ptr<CloudService>(new CloudService(applicationKey, applicationSecret));
}

CloudService* CloudService::sharedService()
{
    return shared().get();
}

void CloudService::setSharedService(std::unique_ptr<CloudService> service)
{
    std::shared_ptr<CloudService> previous(std::move(shared()));
    shared() = std::move(service);
    // The previous service may still be asking Dropbox to revoke an account it has just
    // unlinked, and its requests end with it: it is kept a little longer.
    if (previous && QCoreApplication::instance())
        QTimer::singleShot(kRetiredServiceLifetimeMs, QCoreApplication::instance(), [previous] { });
}

CloudService::CloudService(QString applicationKey, QString applicationSecret)
    : m_applicationKey(std::move(applicationKey))
    , m_applicationSecret(std::move(applicationSecret))
    , m_session(std::make_shared<DropboxSession>(m_applicationKey, m_applicationSecret))
{
}

CloudService::~CloudService() = default;

bool CloudService::hasLinkedAccount() const
{
    return m_session->hasRefreshToken();
}

void CloudService::unlinkAccount()
{
    m_session->unlink();
}

std::unique_ptr<CloudClient> CloudService::createClient()
{
    if (!hasLinkedAccount())
        return nullptr;
    return std::make_unique<DropboxClient>(m_session);
}

void CloudService::linkAccount(const QString& code, const QString& codeVerifier, const QString& redirectUri,
    QObject* context, std::function<void(const std::optional<CloudError>&)> done)
{
    m_session->exchangeCode(code, codeVerifier, redirectUri, context, std::move(done));
}
