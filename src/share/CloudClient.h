// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "share/CloudItem.h"

#include <QString>

// Receives the results of a CloudClient's requests, on the main thread; each request
// ends in exactly one result or failure, always from the event loop and never from
// inside the call that made the request (the upload queue sets its state after asking).
class CloudClientDelegate {
public:
    virtual ~CloudClientDelegate() = default;
    virtual void didListFolder(const CloudItem& folder) { }
    virtual void didFailToListFolder(const CloudError& error) { }
    virtual void didMakeFolder(const CloudItem& folder) { }
    virtual void didFailToMakeFolder(const CloudError& error) { }
    virtual void putProgress(float progress, const QString& remotePath, const QString& localPath) { }
    virtual void didPutFile(const QString& remotePath, const QString& localPath) { }
    virtual void didFailToPutFile(const CloudError& error) { }
};

// Requests to the user's cloud storage, made on the shared CloudService. The upload
// queue and each folder browser own one. Uploads are told apart by their local path.
class CloudClient {
public:
    virtual ~CloudClient() = default;
    void setDelegate(CloudClientDelegate* delegate) { m_delegate = delegate; }
    CloudClientDelegate* delegate() const { return m_delegate; }

    virtual void listFolder(const QString& path) = 0;
    virtual void makeFolder(const QString& path) = 0;
    virtual void putFile(const QString& fileName, const QString& folderPath, const QString& localPath) = 0;

private:
    CloudClientDelegate* m_delegate = nullptr;
};
