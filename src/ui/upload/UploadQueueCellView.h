// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

// What a row of the upload queue screen shows: the recording's name, a "Waiting..."
// label or a progress bar, and the time left. The front end implements it; tests
// record the calls.
class UploadQueueCellView {
public:
    virtual ~UploadQueueCellView() = default;

    virtual void setNameText(const QString& text) = 0;
    virtual void setWaitingText(const QString& text) = 0;
    virtual void setWaitingHidden(bool hidden) = 0;
    // Fraction sent, 0 to 1.
    virtual void setProgress(float progress) = 0;
    virtual void setProgressHidden(bool hidden) = 0;
    virtual void setTimeRemainingText(const QString& text) = 0;
};
