// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "share/CloudItem.h"
#include "share/DropboxSession.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

class CloudClient;
class QObject;

// The process's connection to the user's Dropbox, made at start-up from the application
// key and secret. Every CloudClient is created on it and shares its network access and
// the account's tokens: the refresh token in the secret store ("cloud/refresh-token"),
// the access token in memory only, renewed when it runs out without the user noticing.
class CloudService {
public:
    // `timeouts`: shorter waits between retries, for tests.
    static std::unique_ptr<CloudService> create(
        const QString& applicationKey, const QString& applicationSecret, const DropboxSession::Timeouts& timeouts = {});

    // The service of the process, once start-up has made it (null before).
    static CloudService* sharedService();
    // Puts `service` in place and hands back the previous one, which goes when the caller
    // drops it (a revoke it started goes on without it).
    static std::unique_ptr<CloudService> setSharedService(std::unique_ptr<CloudService> service);

    virtual ~CloudService();
    // Whether a refresh token is stored.
    virtual bool hasLinkedAccount() const;
    // Forgets the account's tokens and id here, and asks Dropbox to revoke them.
    virtual void unlinkAccount();
    // Whether the secret store may still hold the refresh token of this key's link: after
    // an unlink that could not remove it, the link only counts as gone for this run.
    virtual bool hasStoredLink() const;
    // A new client for requests; null while no account is linked.
    virtual std::unique_ptr<CloudClient> createClient();

    // Completes a link: exchanges the authorization code (obtained with `codeVerifier`'s
    // challenge, and with `redirectUri` unless that is empty) for the account's tokens
    // and keeps them. `done` comes from the event loop with nothing on success or the
    // reason; it never comes, and nothing is kept, when `context` goes first.
    virtual void linkAccount(const QString& code, const QString& codeVerifier, const QString& redirectUri,
        QObject* context, std::function<void(const std::optional<CloudError>&)> done);

    const QString& applicationKey() const { return m_applicationKey; }

protected:
    CloudService(QString applicationKey, QString applicationSecret, const DropboxSession::Timeouts& timeouts = {});

private:
    QString m_applicationKey;
    QString m_applicationSecret;
    std::shared_ptr<DropboxSession> m_session;
};
