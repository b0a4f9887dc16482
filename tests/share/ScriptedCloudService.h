// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A cloud service for screen tests whose clients only write down what they are asked;
// the test answers each request itself through the client's delegate, as the service
// would from the event loop.

#include "share/CloudClient.h"
#include "share/CloudItem.h"
#include "share/CloudService.h"

#include <QList>
#include <QString>

#include <algorithm>
#include <memory>

struct CloudRequest {
    QString kind; // "list", "make" or "put"
    QString path; // the folder listed or made, or the upload's folder
    QString fileName; // uploads only
    bool operator==(const CloudRequest&) const = default;
};

class ScriptedCloudClient;

struct ScriptedCloudState {
    bool linked = true;
    QList<ScriptedCloudClient*> clients; // the live ones, oldest first
    int clientsMade = 0;
};

class ScriptedCloudClient : public CloudClient {
public:
    explicit ScriptedCloudClient(std::shared_ptr<ScriptedCloudState> state)
        : m_state(std::move(state))
    {
        m_state->clients << this;
        ++m_state->clientsMade;
    }
    ~ScriptedCloudClient() override { m_state->clients.removeOne(this); }

    void listFolder(const QString& path) override { requests << CloudRequest { QStringLiteral("list"), path, {} }; }
    void makeFolder(const QString& path) override { requests << CloudRequest { QStringLiteral("make"), path, {} }; }
    void putFile(const QString& fileName, const QString& folderPath, const QString&) override
    {
        requests << CloudRequest { QStringLiteral("put"), folderPath, fileName };
    }

    QList<CloudRequest> requests;

private:
    std::shared_ptr<ScriptedCloudState> m_state;
};

class ScriptedCloudService : public CloudService {
public:
    // Installs a new scripted service as the process's and returns its state. Without an
    // application key no account can be linked on it.
    static std::shared_ptr<ScriptedCloudState> install(const QString& applicationKey = QStringLiteral("testkey"))
    {
        auto state = std::make_shared<ScriptedCloudState>();
        CloudService::setSharedService(std::unique_ptr<CloudService>(new ScriptedCloudService(state, applicationKey)));
        return state;
    }

    bool hasLinkedAccount() const override { return m_state->linked; }
    std::unique_ptr<CloudClient> createClient() override
    {
        if (!m_state->linked)
            return nullptr;
        return std::make_unique<ScriptedCloudClient>(m_state);
    }

private:
    ScriptedCloudService(std::shared_ptr<ScriptedCloudState> state, const QString& applicationKey)
        : CloudService(applicationKey, QStringLiteral("testsecret"))
        , m_state(std::move(state))
    {
    }
    std::shared_ptr<ScriptedCloudState> m_state;
};

// The live client whose latest request was a listing of `path` (null when none).
inline ScriptedCloudClient* clientListing(const ScriptedCloudState& state, const QString& path)
{
    for (ScriptedCloudClient* client : state.clients)
        if (!client->requests.isEmpty() && client->requests.last() == CloudRequest { QStringLiteral("list"), path, {} })
            return client;
    return nullptr;
}

inline CloudItem cloudEntry(const QString& path, bool isFolder, const QString& iconName = {}, bool isRemoved = false)
{
    CloudItem item;
    item.itemPath = path;
    item.isFolder = isFolder;
    item.iconName = iconName;
    item.isRemoved = isRemoved;
    return item;
}

inline CloudItem cloudFolder(const QString& path, QList<CloudItem> children = {})
{
    CloudItem folder = cloudEntry(path, true, QStringLiteral("folder"));
    folder.children = std::move(children);
    return folder;
}
