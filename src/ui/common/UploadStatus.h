// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "library/RecordingFileInfo.h"

#include <QObject>

// What the screens ask of the upload queue: whether it is sending, and whether a
// recording is in it (the list neither deletes nor appends to such a recording, whose
// file the upload reads). UploadQueueStatus answers for the real queue; tests give
// stand-ins.
class UploadStatus : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual bool uploading() const = 0;
    virtual bool recordingIsQueued(const RecordingRef& recording) const = 0;

signals:
    // Each assignment of `uploading`, on the thread that made it.
    void uploadingChanged(bool uploading);
};
