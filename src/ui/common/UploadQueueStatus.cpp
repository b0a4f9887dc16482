// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/common/UploadQueueStatus.h"

#include "share/UploadQueue.h"

// Relays the queue's answers and change signal and caches nothing, so each query reads the queue's
// present state.
UploadQueueStatus::UploadQueueStatus(UploadQueue* queue, QObject* parent)
    : UploadStatus(parent)
    , m_queue(queue)
{
    // An automatic connection would queue changes made on another thread until this object's event
    // loop ran.
    connect(m_queue, &UploadQueue::uploadingChanged, this, &UploadStatus::uploadingChanged, Qt::DirectConnection);
}

bool UploadQueueStatus::uploading() const
{
    return m_queue->uploading();
}

bool UploadQueueStatus::recordingIsQueued(const RecordingRef& recording) const
{
    return m_queue->recordingIsQueued(recording);
}
