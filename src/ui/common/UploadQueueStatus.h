// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ui/common/UploadStatus.h"

class UploadQueue;

// The screens' view of an upload queue (borrowed; it must outlive the adapter). Its
// uploadingChanged follows the queue's directly, from whatever thread the queue
// assigns it on.
class UploadQueueStatus : public UploadStatus {
    Q_OBJECT
public:
    explicit UploadQueueStatus(UploadQueue* queue, QObject* parent = nullptr);

    bool uploading() const override;
    bool recordingIsQueued(const RecordingRef& recording) const override;

private:
    UploadQueue* m_queue = nullptr;
};
