// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "share/CloudService.h"
#include "share/UploadQueue.h"
#include "ui/common/ScreenServices.h"
#include "ui/common/UploadQueueStatus.h"

// The services a test's screens get, wired the way the application wires its own: the
// library store the test names, the process's upload queue with the screens' view of it,
// and the cloud service in place at each use. The application's call-backs are the
// test's to set. It must outlive the screens.
struct TestScreenServices {
    explicit TestScreenServices(RecordingController* store)
    {
        services.store = store;
        services.uploadQueue = UploadQueue::sharedInstance();
        services.uploadStatus = &uploadStatus;
        services.cloudService = [] { return CloudService::sharedService(); };
    }

    UploadQueueStatus uploadStatus { UploadQueue::sharedInstance() };
    ScreenServices services;
};
