// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "library/RecordingFileInfo.h"
#include "share/CloudClient.h"
#include "share/Upload.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>

class CloudService;

// Sends queued recordings to the user's cloud folder, one at a time, oldest first. A
// failure of the service drops the whole queue and says so in an "Upload Error" alert; a
// failure of one file (gone, unreadable, its small copy not made) drops that upload
// alone, with the same alert, and the next one starts. An upload follows its record: the
// file and the name are taken from the record when the upload starts, and a recording
// deleted meanwhile is taken off the queue. `queue` and `uploading` are observable
// (queueChanged, uploadingChanged); every change of the queue replaces the whole list.
// Main thread.
class UploadQueue : public QObject, public CloudClientDelegate {
    Q_OBJECT
public:
    static UploadQueue* sharedInstance();

    void queueRecordingWithDropboxPath(
        const RecordingRef& recording, const QString& dropboxPath, Upload::Form form = Upload::Form::Original);
    void dequeueRecordingAtIndex(int index);
    bool recordingIsQueued(const RecordingRef& recording) const;
    bool recordingIsUploading(const RecordingRef& recording);
    QString localPathForRecording(const RecordingRef& recording) const;
    void bumpUploads();
    void flush();
    double averageTimeRemaining() const;
    void errorOccured(const QString& message);

    // Waiting uploads and the one in flight (always the first), in order of queueing.
    QList<UploadRef> queue() const;
    bool uploading() const;

    // Makes the small form of a recording: writes `target` from `source` and calls `done`
    // on the main thread, with an empty text once the copy is whole or with the reason it
    // is not; `progress` hears the fraction done. Releasing the handle it returns cancels
    // the conversion and removes what it wrote. Sharing cannot encode audio itself: the
    // application gives the queue the audio layer's converter.
    using Converter = std::function<std::shared_ptr<void>(const QString& source, const QString& target,
        const RecordingRef& recording, std::function<void(double)> progress, std::function<void(const QString&)> done)>;
    void setConverter(Converter converter);
    // Where small copies wait for their upload; emptied of stale ones when first used.
    static QString conversionFolder();

    // Tests: the clock of the time-remaining estimate, in seconds.
    void setClock(std::function<double()> now);

    // CloudClientDelegate
    void putProgress(float progress, const QString& remotePath, const QString& localPath) override;
    void didPutFile(const QString& remotePath, const QString& localPath) override;
    void didFailToPutFile(const CloudError& error) override;

public slots:
    // The service uploads go through from now on (borrowed; null while there is none,
    // and every upload then fails as unlinked). The application tells the queue of each
    // new one. An upload in flight ends through the client it started on; the next one
    // gets a client of this service.
    void setCloudService(CloudService* service);

signals:
    void queueChanged(const QList<UploadRef>& queue);
    void uploadingChanged(bool uploading);

private:
    UploadQueue();
    void conversionFinished(const UploadRef& upload, const QString& error);
    struct Impl;
    Impl* d;
};
