// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ui/recordings/RecordingsViewController.h"

// The recordings list's view of the process's upload queue.
class SharedUploadQueue : public RecordingsViewController::UploadQueue {
public:
    bool recordingIsQueued(const RecordingRef& recording) const override;
    bool uploading() const override;
};
