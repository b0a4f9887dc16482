// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the upload queue title view asks of its screen item: the product logo with a
// small cloud over it that can be shown and made to pulse. The front end implements it;
// tests record the calls.
class UploadQueueTitleDisplay {
public:
    virtual ~UploadQueueTitleDisplay() = default;

    virtual void setCloudVisible(bool visible) = 0;
    // The cloud's opacity goes from 0.3 to 1.0 in one second and back, without end. A
    // new start replaces a pulse that is running.
    virtual void startPulse() = 0;
    virtual void stopPulse() = 0;
};
