// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <memory>

class CloudClient;

// The process's connection to the user's cloud storage, made at start-up from the
// application key and secret. Every CloudClient is created on it. Until a client is
// built in, no account can be linked.
class CloudService {
public:
    static std::unique_ptr<CloudService> create(const QString& applicationKey, const QString& applicationSecret);

    // The service of the process, once start-up has made it (null before).
    static CloudService* sharedService();
    static void setSharedService(std::unique_ptr<CloudService> service);

    virtual ~CloudService();
    virtual bool hasLinkedAccount() const;
    virtual void unlinkAccount();
    // A new client for requests; null while no account is linked.
    virtual std::unique_ptr<CloudClient> createClient();

    const QString& applicationKey() const { return m_applicationKey; }

protected:
    CloudService(QString applicationKey, QString applicationSecret);

private:
    QString m_applicationKey;
    QString m_applicationSecret;
};
