// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "DropboxStandin.h"
#include "TestSupport.h"
#include "share/CloudClient.h"

#include <QJsonArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <memory>

class CloudService;

// Everything a client's delegate hears, in order.
class RecordingCloudDelegate : public CloudClientDelegate {
public:
    struct Event {
        QString kind; // "list", "listFailed", "folder", "folderFailed", "progress", "put", "putFailed"
        CloudItem item;
        CloudError error;
        float progress = 0;
        QString remotePath;
        QString localPath;
    };

    void didListFolder(const CloudItem& folder) override { add(QStringLiteral("list")).item = folder; }
    void didFailToListFolder(const CloudError& error) override { add(QStringLiteral("listFailed")).error = error; }
    void didMakeFolder(const CloudItem& folder) override { add(QStringLiteral("folder")).item = folder; }
    void didFailToMakeFolder(const CloudError& error) override { add(QStringLiteral("folderFailed")).error = error; }
    void putProgress(float progress, const QString& remotePath, const QString& localPath) override
    {
        Event& event = add(QStringLiteral("progress"));
        event.progress = progress;
        event.remotePath = remotePath;
        event.localPath = localPath;
    }
    void didPutFile(const QString& remotePath, const QString& localPath) override
    {
        Event& event = add(QStringLiteral("put"));
        event.remotePath = remotePath;
        event.localPath = localPath;
    }
    void didFailToPutFile(const CloudError& error) override { add(QStringLiteral("putFailed")).error = error; }

    // The results and failures (everything but progress).
    QList<Event> results() const;
    QList<float> progress() const;
    // Turns the event loop until `count` results have come (false on a time-out).
    bool waitForResults(int count, int timeoutMs = 30000) const;

    QList<Event> events;

private:
    Event& add(const QString& kind)
    {
        events.append(Event());
        events.last().kind = kind;
        return events.last();
    }
};

// Where a redirect from the stand-in points: a loopback server that records every
// connection and byte reaching it, and answers each request with an empty JSON object
// (so a client that follows redirects gets an answer quickly, and the test sees why).
class RedirectTarget : public QObject {
public:
    bool listen();
    QString url(const QString& path) const;
    int connections() const { return m_connections; }
    QByteArray received() const { return m_received; }

private:
    QTcpServer m_server;
    int m_connections = 0;
    QByteArray m_received;
};

// A test against the Dropbox stand-in: a fresh Murmo home whose secrets go to the
// secrets file, the settings pointing at the stand-in, a shared CloudService with the
// application key the stand-in grants to, and every log line of the test captured. At
// the end no token the stand-in issued or saw may appear in those lines.
class CloudFixture : public ::testing::Test {
protected:
    static inline const QString kApplicationKey = QStringLiteral("test-app-key");

    void SetUp() override;
    void TearDown() override;

    CloudService* service() const;
    // Links the account the way a finished link leaves it: the refresh token stored.
    void link();
    std::unique_ptr<CloudClient> linkedClient();

    QString writeLocal(const QString& name, const QByteArray& bytes) const;
    static QByteArray patterned(qsizetype size, int seed = 0);
    // The stand-in's log entries for `endpoint`.
    QJsonArray calls(const QString& endpoint) const;
    static QStringList capturedLog();

    TestSupport::TemporaryHome home;
    DropboxStandin standin;
    DropboxStandin::Tokens granted;
    RecordingCloudDelegate delegate;
};
