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

// Sends queued recordings to the user's cloud folder, one at a time, oldest first. The
// first failure drops the whole queue and says so in an "Upload Error" alert. `queue`
// and `uploading` are observable (queueChanged, uploadingChanged); every change of the
// queue replaces the whole list. Main thread.
class UploadQueue : public QObject, public CloudClientDelegate {
    Q_OBJECT
public:
    static UploadQueue* sharedInstance();

    void queueRecordingWithDropboxPath(const RecordingRef& recording, const QString& dropboxPath);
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
    struct Impl;
    Impl* d;
};
