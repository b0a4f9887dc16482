// SPDX-License-Identifier: GPL-3.0-or-later
#include "share/UploadQueue.h"

#include "library/RecordingController.h"
#include "platform/AlertPresenter.h"
#include "platform/AnalyticsLog.h"
#include "platform/Folders.h"
#include "share/CloudService.h"
#include "share/Logging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutexLocker>
#include <QRandomGenerator>
#include <QRecursiveMutex>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <optional>

namespace {

using Snapshot = std::shared_ptr<const QList<UploadRef>>;

constexpr qsizetype kTimeRemainingSamples = 10;

double steadySeconds()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

struct UploadQueue::Impl {
    explicit Impl(UploadQueue* owner)
        : q(owner)
    {
    }

    Snapshot snapshot() const { return queue.load(); }
    // Every change builds a new list and publishes it whole, so readers without the
    // lock always see one consistent list, and observers one change per operation.
    void assignQueue(QList<UploadRef> list)
    {
        Snapshot next = std::make_shared<const QList<UploadRef>>(std::move(list));
        queue.store(next);
        emit q->queueChanged(*next);
    }
    void assignUploading(bool value)
    {
        uploading = value;
        emit q->uploadingChanged(value);
    }
    void resetEstimate()
    {
        lastUploadProgress = 0.0f;
        lastUploadProgressDate.reset();
        timeRemainingArray.clear();
    }

    CloudClient* client()
    {
        // A client made on an earlier service holds that service's session and key: a
        // key change puts a new service in place, and the next upload goes through it.
        if (restClient && clientIsStale)
            releaseClient();
        clientIsStale = false;
        if (!restClient) {
            if (service)
                restClient = service->createClient();
            if (restClient)
                restClient->setDelegate(q);
        }
        return restClient.get();
    }

    // The client may be the one whose call-back is running right now, so it is not
    // destroyed here but once the event loop has left that call-back. It hears
    // nothing more from us and tells us nothing more.
    void releaseClient()
    {
        if (!restClient)
            return;
        restClient->setDelegate(nullptr);
        std::shared_ptr<CloudClient> doomed(std::move(restClient));
        QMetaObject::invokeMethod(
            q, [doomed] {}, Qt::QueuedConnection);
    }

    // The recording was deleted while its upload waited: moved to the Deleted area, or
    // gone from the library together with its file.
    bool wasDeleted(const RecordingRef& recording) const
    {
        const RecordingController& store = RecordingController::sharedFileManager();
        if (store.deletedRecordings().contains(recording))
            return true;
        // A file name that cannot lie in the folder is not a deletion: sending it fails.
        const QString path = q->localPathForRecording(recording);
        return !path.isEmpty() && !store.recordings().contains(recording) && !QFileInfo::exists(path);
    }

    // Takes waiting uploads of deleted recordings off the queue, in one change.
    void dropDeleted()
    {
        const Snapshot current = snapshot();
        QList<UploadRef> kept;
        for (const UploadRef& upload : *current) {
            if (!upload->uploading() && wasDeleted(upload->recording())) {
                qCInfo(lcShare) << "the recording of a queued upload was deleted; it is taken off the queue:"
                                << upload->name();
                continue;
            }
            kept.append(upload);
        }
        if (kept.size() != current->size())
            assignQueue(std::move(kept));
    }

    // Sends the upload's file, or fails it later as unlinked when there is no client.
    void put(const UploadRef& upload)
    {
        CloudClient* c = client();
        if (c) {
            c->putFile(upload->name(), upload->remotePath(), upload->localPath());
            return;
        }
        // Without a linked account there is no client to send with. The upload fails
        // the way a client reports a failure: later, from the event loop, with the
        // usual alert, so the caller that queued it is not re-entered.
        qCWarning(lcShare) << "no cloud client for the upload of" << upload->localPath();
        const std::weak_ptr<Upload> pending = upload;
        QMetaObject::invokeMethod(
            q,
            [this, pending] {
                {
                    QMutexLocker relock(&lock);
                    const UploadRef stillPending = pending.lock();
                    if (!stillPending || uploads.value(stillPending->localPath()) != stillPending)
                        return;
                }
                q->didFailToPutFile({ 0, QStringLiteral("Murmo is not linked to a Dropbox account.") });
            },
            Qt::QueuedConnection);
    }

    // Makes the small copy, then sends it.
    void convert(const UploadRef& upload, const QString& source)
    {
        const QString folder = UploadQueue::conversionFolder();
        if (!conversionFolderChecked) {
            // Copies left by an earlier run that ended mid-upload.
            conversionFolderChecked = true;
            const QStringList stale = QDir(folder).entryList({ QStringLiteral("*.opus") }, QDir::Files | QDir::Hidden);
            for (const QString& name : stale)
                QFile::remove(QDir(folder).filePath(name));
        }
        const QString target = QDir(folder).filePath(
            QStringLiteral("%1.opus").arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0')));
        upload->resolve(target);
        uploads.insert(target, upload);
        upload->setConversionProgress(0.0f);
        upload->setConverting(true);
        const std::weak_ptr<Upload> pending = upload;
        const auto finished = [this, pending](const QString& error) {
            const UploadRef stillPending = pending.lock();
            if (stillPending)
                q->conversionFinished(stillPending, error);
        };
        if (!QDir().mkpath(folder) || !converter) {
            const QString reason = converter
                ? QStringLiteral("Murmo could not make the folder for the small copy (%1).").arg(folder)
                : QStringLiteral("Murmo cannot make small copies here.");
            QMetaObject::invokeMethod(
                q, [finished, reason] { finished(reason); }, Qt::QueuedConnection);
            return;
        }
        conversion = converter(
            source, target, upload->recording(),
            [pending](double fraction) {
                if (const UploadRef stillPending = pending.lock())
                    stillPending->setConversionProgress(float(fraction));
            },
            finished);
    }

    // Lets go of the upload in flight and what belongs to it: its conversion and its copy.
    void releaseInFlight(const UploadRef& upload)
    {
        uploads.remove(upload->localPath());
        conversion.reset();
        if (upload->form() == Upload::Form::Small && upload->localPath().startsWith(UploadQueue::conversionFolder()))
            QFile::remove(upload->localPath());
    }

    UploadQueue* q;
    mutable QRecursiveMutex lock;
    std::atomic<Snapshot> queue { std::make_shared<const QList<UploadRef>>() };
    bool uploading = false;
    QHash<QString, UploadRef> uploads;
    CloudService* service = nullptr;
    std::unique_ptr<CloudClient> restClient;
    // The client was made on a service that has since been replaced.
    bool clientIsStale = false;
    float lastUploadProgress = 0.0f;
    std::optional<double> lastUploadProgressDate;
    QList<double> timeRemainingArray; // newest first
    std::function<double()> now = steadySeconds;
    Converter converter;
    std::shared_ptr<void> conversion; // of the upload in flight, while it runs
    bool conversionFolderChecked = false;
};

UploadQueue* UploadQueue::sharedInstance()
{
    // Lives as long as the process: observers and the client's call-backs may reach it
    // until the very end.
    static UploadQueue* instance = new UploadQueue;
    return instance;
}

UploadQueue::UploadQueue()
    : d(new Impl(this))
{
}

void UploadQueue::queueRecordingWithDropboxPath(
    const RecordingRef& recording, const QString& dropboxPath, Upload::Form form)
{
    {
        QMutexLocker locker(&d->lock);
        if (!recording || recordingIsQueued(recording))
            return;
        QList<UploadRef> list = *d->snapshot();
        list.append(std::make_shared<Upload>(recording, localPathForRecording(recording), dropboxPath, form));
        d->assignQueue(std::move(list));
    }
    bumpUploads();
}

void UploadQueue::dequeueRecordingAtIndex(int index)
{
    QMutexLocker locker(&d->lock);
    const Snapshot current = d->snapshot();
    if (index < 0 || index >= current->size()) {
        qCWarning(lcShare) << "no upload at position" << index << "of" << current->size() << "to remove";
        return;
    }
    if (current->at(index)->uploading())
        return;
    QList<UploadRef> list = *current;
    list.removeAt(index);
    d->assignQueue(std::move(list));
}

bool UploadQueue::recordingIsQueued(const RecordingRef& recording) const
{
    if (!recording)
        return false;
    const Snapshot current = d->snapshot();
    return std::any_of(current->begin(), current->end(),
        [&recording](const UploadRef& upload) { return upload->recording() == recording; });
}

bool UploadQueue::recordingIsUploading(const RecordingRef& recording)
{
    QMutexLocker locker(&d->lock);
    if (!recording)
        return false;
    // By identity: the file sent may be a small copy, or the record renamed since.
    return std::any_of(d->uploads.cbegin(), d->uploads.cend(),
        [&recording](const UploadRef& upload) { return upload->recording() == recording; });
}

QString UploadQueue::localPathForRecording(const RecordingRef& recording) const
{
    if (!recording)
        return QString();
    // Empty when the file name could not lie in the folder; the client then reports
    // the upload as failed like any other file it cannot read.
    return RecordingController::pathInFolder(RecordingController::recordingsPath(), recording->fileName);
}

void UploadQueue::bumpUploads()
{
    QMutexLocker locker(&d->lock);
    if (d->uploads.isEmpty())
        d->dropDeleted();
    const Snapshot current = d->snapshot();
    if (!current->isEmpty() && d->uploads.isEmpty()) {
        const UploadRef upload = current->first();
        // The record may have been renamed while it waited: its file and name are taken
        // again now.
        const QString source = localPathForRecording(upload->recording());
        if (upload->form() == Upload::Form::Small) {
            d->convert(upload, source);
        } else {
            upload->resolve(source);
            d->uploads.insert(upload->localPath(), upload);
            d->put(upload);
        }
        upload->setUploading(true);
        // Between consecutive uploads the flag is not assigned again, so its observers
        // see the queue as sending throughout.
        if (!d->uploading)
            d->assignUploading(true);
        AnalyticsLog::sharedReporter().logEvent(QStringLiteral("DROPBOX_UPLOAD"));
    } else if (current->isEmpty()) {
        // Assigned even when already false: observers hear that the queue is idle.
        d->assignUploading(false);
    }
}

void UploadQueue::conversionFinished(const UploadRef& upload, const QString& error)
{
    {
        QMutexLocker locker(&d->lock);
        if (d->uploads.value(upload->localPath()) != upload)
            return; // dropped meanwhile
        d->conversion.reset();
        upload->setConverting(false);
        if (error.isEmpty()) {
            qCInfo(lcShare) << "small copy made for" << upload->name();
            d->put(upload);
            return;
        }
    }
    qCWarning(lcShare).noquote() << "the small copy of" << upload->name() << "could not be made:" << error;
    didFailToPutFile({ -1, error, true });
}

void UploadQueue::setConverter(Converter converter)
{
    QMutexLocker locker(&d->lock);
    d->converter = std::move(converter);
}

QString UploadQueue::conversionFolder()
{
    return Folders::libraryPath() + QLatin1String("/Caches/Uploads");
}

void UploadQueue::flush()
{
    QMutexLocker locker(&d->lock);
    d->assignQueue({});
    for (const UploadRef& upload : d->uploads.values())
        d->releaseInFlight(upload);
    d->uploads.clear();
    d->releaseClient();
    // The estimate belongs to the upload in flight, which has just been dropped.
    d->resetEstimate();
}

double UploadQueue::averageTimeRemaining() const
{
    QMutexLocker locker(&d->lock);
    if (d->timeRemainingArray.isEmpty())
        return -1.0;
    double sum = 0.0;
    for (double sample : d->timeRemainingArray)
        sum += sample;
    return sum / double(d->timeRemainingArray.size());
}

void UploadQueue::errorOccured(const QString& message)
{
    AlertPresenter::show({ QStringLiteral("Upload Error"), message, { QStringLiteral("OK") } });
}

QList<UploadRef> UploadQueue::queue() const
{
    return *d->snapshot();
}

bool UploadQueue::uploading() const
{
    QMutexLocker locker(&d->lock);
    return d->uploading;
}

void UploadQueue::setClock(std::function<double()> now)
{
    QMutexLocker locker(&d->lock);
    d->now = now ? std::move(now) : std::function<double()>(steadySeconds);
}

void UploadQueue::setCloudService(CloudService* service)
{
    QMutexLocker locker(&d->lock);
    d->service = service;
    d->clientIsStale = d->restClient != nullptr;
}

void UploadQueue::putProgress(float progress, const QString& remotePath, const QString& localPath)
{
    Q_UNUSED(remotePath);
    QMutexLocker locker(&d->lock);
    const UploadRef upload = d->uploads.value(localPath);
    if (!upload) {
        qCDebug(lcShare) << "progress for an upload that is not in flight:" << localPath;
        return;
    }
    const double now = d->now();
    if (!d->lastUploadProgressDate) {
        d->lastUploadProgressDate = now;
        d->lastUploadProgress = 0.0f;
        d->timeRemainingArray.clear();
    } else {
        // Each sample is the share still to send over the average rate since the first
        // report; the estimate is the mean of the latest ten samples.
        const double elapsed = now - *d->lastUploadProgressDate;
        const float donePercent = (progress - d->lastUploadProgress) * 100.0f;
        const double rate = double(donePercent) / elapsed;
        const double sample = ((1.0 - double(progress)) * 100.0) / rate;
        // Without progress since the first report, or without time passing, there is
        // no rate to speak of: such a report would put infinity (or a meaningless 0) in
        // the window, so it adds nothing and the estimate stays as it was.
        if (std::isfinite(rate) && rate > 0.0 && std::isfinite(sample)) {
            d->timeRemainingArray.prepend(sample);
            if (d->timeRemainingArray.size() > kTimeRemainingSamples)
                d->timeRemainingArray.removeLast();
            if (d->timeRemainingArray.size() == kTimeRemainingSamples)
                upload->setTimeRemaining(averageTimeRemaining());
        }
    }
    upload->setProgress(progress);
}

void UploadQueue::didPutFile(const QString& remotePath, const QString& localPath)
{
    {
        QMutexLocker locker(&d->lock);
        const UploadRef upload = d->uploads.value(localPath);
        if (!upload) {
            qCWarning(lcShare) << "finish of an upload that is not in flight:" << localPath;
            return;
        }
        qCInfo(lcShare) << "uploaded" << localPath << "to" << remotePath;
        upload->setTimeRemaining(0.0);
        d->releaseInFlight(upload);
        QList<UploadRef> list = *d->snapshot();
        list.removeAll(upload);
        d->assignQueue(std::move(list));
        d->lastUploadProgressDate.reset();
    }
    bumpUploads();
}

void UploadQueue::didFailToPutFile(const CloudError& error)
{
    UploadRef failed;
    {
        QMutexLocker locker(&d->lock);
        if (d->uploads.isEmpty()) {
            qCWarning(lcShare) << "upload failure reported while nothing is in flight:" << error.description;
            return;
        }
        failed = d->uploads.begin().value();
    }
    qCWarning(lcShare) << "upload failed:" << error.code << error.description << (error.local ? "(this file)" : "");
    errorOccured(error.description);
    if (error.local) {
        // Only this upload cannot go: the service is fine, and the others go on.
        {
            QMutexLocker locker(&d->lock);
            if (d->uploads.value(failed->localPath()) != failed)
                return;
            d->releaseInFlight(failed);
            QList<UploadRef> list = *d->snapshot();
            list.removeAll(failed);
            d->assignQueue(std::move(list));
            d->resetEstimate();
        }
        bumpUploads();
        return;
    }
    QMutexLocker locker(&d->lock);
    flush();
    d->assignUploading(false);
    d->resetEstimate();
}
