// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/recordings/SharedUploadQueue.h"

#include "share/UploadQueue.h"

// Forwards both questions to the process-wide upload queue; the leading :: is needed because the
// base interface has the same name.
bool SharedUploadQueue::recordingIsQueued(const RecordingRef& recording) const
{
    return ::UploadQueue::sharedInstance()->recordingIsQueued(recording);
}

bool SharedUploadQueue::uploading() const
{
    return ::UploadQueue::sharedInstance()->uploading();
}
