// SPDX-License-Identifier: GPL-3.0-or-later
#include "share/CloudService.h"

#include "share/DropboxClient.h"
#include "share/DropboxSession.h"
#include "share/Logging.h"

#include <utility>

namespace {

std::unique_ptr<CloudService>& shared()
{
    // Made on the first call, so it does not depend on the order in which other statics are set
    // up; the reference lets setSharedService() swap the pointer in place.
    static std::unique_ptr<CloudService> service;
    return service;
}
} // namespace

std::unique_ptr<CloudService> CloudService::create(
    const QString& applicationKey, const QString& applicationSecret, const DropboxSession::Timeouts& timeouts)
{
    if (applicationKey.isEmpty())
        qCInfo(lcShare) << "no cloud application key set; no Dropbox account can be linked";
    // std::make_unique cannot reach the protected constructor, hence the plain new.
    return std::unique_ptr<CloudService>(new CloudService(applicationKey, applicationSecret, timeouts));
}

CloudService* CloudService::sharedService()
{
    // Ownership stays here: the pointer is good until setSharedService() replaces the service and
    // the caller drops the old one.
    return shared().get();
}

std::unique_ptr<CloudService> CloudService::setSharedService(std::unique_ptr<CloudService> service)
{
    // Replaced before the old one goes, so that nothing its end sets off finds it shared.
    return std::exchange(shared(), std::move(service));
}

// The session is built from the members, not the parameters, which have been moved from by then;
// this relies on the key and secret being declared before m_session.
CloudService::CloudService(QString applicationKey, QString applicationSecret, const DropboxSession::Timeouts& timeouts)
    : m_applicationKey(std::move(applicationKey))
    , m_applicationSecret(std::move(applicationSecret))
    , m_session(std::make_shared<DropboxSession>(m_applicationKey, m_applicationSecret, timeouts))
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

bool CloudService::hasStoredLink() const
{
    return m_session->hasStoredRefreshToken();
}

std::unique_ptr<CloudClient> CloudService::createClient()
{
    if (!hasLinkedAccount())
        return nullptr;
    // The client shares ownership of the session, so it keeps its session even when it outlives
    // this service.
    return std::make_unique<DropboxClient>(m_session);
}

void CloudService::linkAccount(const QString& code, const QString& codeVerifier, const QString& redirectUri,
    QObject* context, std::function<void(const std::optional<CloudError>&)> done)
{
    m_session->exchangeCode(code, codeVerifier, redirectUri, context, std::move(done));
}
