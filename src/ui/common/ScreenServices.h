// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <functional>

class CloudService;
class RecordingController;
class UploadQueue;
class UploadStatus;

// The application's services as the window's screens reach them. The application
// controller fills one and hands it to the root screen. A screen view that opens other
// screens keeps a copy and passes it on; each view builds its controller's Dependencies
// from it, and a screen that opens no other is given just its controller's Dependencies.
// So no screen looks up a process-wide service, and a test gives the screens its own.
// The pointers are borrowed and outlive every screen.
struct ScreenServices {
    RecordingController* store = nullptr;
    UploadQueue* uploadQueue = nullptr;
    // The screens' view of uploadQueue.
    UploadStatus* uploadStatus = nullptr;
    // The cloud service in use now, or null. Asked at each use: a new application key
    // puts another one in place.
    std::function<CloudService*()> cloudService;
    // The user saved a new application key: the application puts a cloud service made
    // with it in place.
    std::function<void(const QString& applicationKey)> applicationKeyChanged;
    // Whether the sync server runs now.
    std::function<bool()> syncServerRunning;
};
