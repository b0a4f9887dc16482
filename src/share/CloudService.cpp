// SPDX-License-Identifier: GPL-3.0-or-later
#include "share/CloudService.h"

#include "share/CloudClient.h"
#include "share/Logging.h"

namespace {
std::unique_ptr<CloudService>& shared()
{
    static std::unique_ptr<CloudService> service;
    return service;
}
} // namespace

std::unique_ptr<CloudService> CloudService::create(const QString& applicationKey, const QString& applicationSecret)
{
    if (applicationKey.isEmpty() || applicationSecret.isEmpty())
        qCInfo(lcShare) << "no cloud application key or secret set; uploads stay unavailable";
    return std::unique_ptr<CloudService>(new CloudService(applicationKey, applicationSecret));
}

CloudService* CloudService::sharedService()
{
    return shared().get();
}

void CloudService::setSharedService(std::unique_ptr<CloudService> service)
{
    shared() = std::move(service);
}

CloudService::CloudService(QString applicationKey, QString applicationSecret)
    : m_applicationKey(std::move(applicationKey))
    , m_applicationSecret(std::move(applicationSecret))
{
}

CloudService::~CloudService() = default;

bool CloudService::hasLinkedAccount() const
{
    return false;
}

void CloudService::unlinkAccount()
{
}

std::unique_ptr<CloudClient> CloudService::createClient()
{
    return nullptr;
}
