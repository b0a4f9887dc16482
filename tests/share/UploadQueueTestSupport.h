// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A cloud service and client that record what the upload queue asks of them, and a
// fixture around the shared upload queue with a scripted clock. The queue itself is the
// real one; only the network end is replaced, and a test answers for the client by
// calling the delegate the client was given, as the real client does from the event
// loop.

#include "library/RecordingFileInfo.h"
#include "platform/AlertPresenter.h"
#include "share/CloudClient.h"
#include "share/CloudService.h"
#include "share/UploadQueue.h"

#include "TestSupport.h"

#include <QCoreApplication>
#include <QList>
#include <QString>

#include <gtest/gtest.h>

#include <memory>

namespace UploadQueueTesting {

struct PutCall {
    int client = 0; // which client: 1 for the first one made
    QString fileName;
    QString folderPath;
    QString localPath;
};

class FakeCloudClient;

struct CloudLog {
    QList<PutCall> puts;
    int created = 0;
    int destroyed = 0;
    FakeCloudClient* current = nullptr; // the latest client while it lives
};

class FakeCloudClient : public CloudClient {
public:
    FakeCloudClient(std::shared_ptr<CloudLog> log, int serial)
        : m_log(std::move(log))
        , m_serial(serial)
    {
    }
    ~FakeCloudClient() override
    {
        ++m_log->destroyed;
        if (m_log->current == this)
            m_log->current = nullptr;
    }
    void listFolder(const QString&) override { }
    void makeFolder(const QString&) override { }
    void putFile(const QString& fileName, const QString& folderPath, const QString& localPath) override
    {
        m_log->puts.append({ m_serial, fileName, folderPath, localPath });
    }

private:
    std::shared_ptr<CloudLog> m_log;
    int m_serial;
};

class FakeCloudService : public CloudService {
public:
    explicit FakeCloudService(std::shared_ptr<CloudLog> log, bool linked = true)
        : CloudService(QStringLiteral("fakeappkey00000"), QStringLiteral("fakesecret00000"))
        , m_log(std::move(log))
        , m_linked(linked)
    {
    }
    bool hasLinkedAccount() const override { return m_linked; }
    std::unique_ptr<CloudClient> createClient() override
    {
        if (!m_linked)
            return nullptr;
        auto client = std::make_unique<FakeCloudClient>(m_log, ++m_log->created);
        m_log->current = client.get();
        return client;
    }

private:
    std::shared_ptr<CloudLog> m_log;
    bool m_linked;
};

// The shared queue with a fake cloud behind it, a clock the test moves, captured
// alerts and a fresh home folder.
class QueueFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        queue = UploadQueue::sharedInstance();
        useService(std::make_unique<FakeCloudService>(log));
        AlertPresenter::setPresenter([this](const Alert& alert) { alerts << alert; });
        queue->setClock([this] { return now; });
        // The queue lives as long as the process; a program that runs several cases in
        // one process starts each from an idle queue.
        queue->flush();
        queue->bumpUploads();
        QCoreApplication::processEvents();
    }
    void TearDown() override
    {
        queue->setClock({});
        AlertPresenter::setPresenter({});
        useService(nullptr);
        QCoreApplication::processEvents();
    }

    // Puts `service` in place the way the application does: as the process's service,
    // and told to the queue before the previous one goes.
    void useService(std::unique_ptr<CloudService> service)
    {
        CloudService* next = service.get();
        const std::unique_ptr<CloudService> previous = CloudService::setSharedService(std::move(service));
        queue->setCloudService(next);
    }

    // A record of a real (small) file in the library folder.
    RecordingRef recording(const QString& name, const QString& fileName)
    {
        RecordingRef r = RecordingFileInfo::create();
        r->recordingName = name;
        r->fileName = fileName;
        EXPECT_TRUE(TestSupport::writeFile(home.documents() + u'/' + fileName, QByteArray("FORM\0\0\0\0AIFF", 12)));
        return r;
    }
    RecordingRef recording(const QString& name) { return recording(name, name + QLatin1String(".aiff")); }

    CloudClientDelegate* client() const
    {
        EXPECT_NE(log->current, nullptr) << "no live client";
        return log->current ? log->current->delegate() : nullptr;
    }
    // The client reports for the upload in flight.
    void report(float fraction)
    {
        const UploadRef upload = queue->queue().value(0);
        ASSERT_TRUE(upload);
        ASSERT_TRUE(client());
        client()->putProgress(fraction, upload->remotePath() + u'/' + upload->name(), upload->localPath());
    }
    void finish()
    {
        const UploadRef upload = queue->queue().value(0);
        ASSERT_TRUE(upload);
        ASSERT_TRUE(client());
        client()->didPutFile(upload->remotePath() + u'/' + upload->name(), upload->localPath());
    }
    void fail(const QString& description)
    {
        ASSERT_TRUE(client());
        client()->didFailToPutFile({ 500, description });
    }

    TestSupport::TemporaryHome home;
    std::shared_ptr<CloudLog> log = std::make_shared<CloudLog>();
    UploadQueue* queue = nullptr;
    double now = 1000.0;
    QList<Alert> alerts;
};

} // namespace UploadQueueTesting
