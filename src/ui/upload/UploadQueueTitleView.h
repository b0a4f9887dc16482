// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/NotificationCenter.h"

#include <QObject>

#include <memory>
#include <vector>

class UploadQueueTitleDisplay;
class UploadQueueTitleView;
class UploadStatus;

// Told when the user taps a title view. The recordings list and the detail screen
// answer by showing the queue screen while uploads run.
class UploadQueueTitleViewDelegate {
public:
    virtual ~UploadQueueTitleViewDelegate() = default;
    virtual void uploadQueueTitleViewWasTapped(UploadQueueTitleView* titleView) = 0;
};

// The title of the screens that can show the upload queue: the product logo, with a
// cloud that pulses while the upload queue is uploading. It follows the queue's
// `uploading` and the application's moves to and from the background; a tap goes to
// the delegate. 48 by 40 points. Main thread.
class UploadQueueTitleView : public QObject {
    Q_OBJECT
public:
    static constexpr int kWidth = 48;
    static constexpr int kHeight = 40;

    // The queue the title follows: borrowed, it must outlive the view.
    struct Dependencies {
        UploadStatus* uploadStatus = nullptr;
    };

    // A new title view drawing on `display` (borrowed; it must outlive the view).
    static std::unique_ptr<UploadQueueTitleView> titleView(UploadQueueTitleDisplay* display, Dependencies dependencies);

    UploadQueueTitleView(UploadQueueTitleDisplay* display, Dependencies dependencies, QObject* parent = nullptr);
    ~UploadQueueTitleView() override;

    // Borrowed; may be null.
    void setDelegate(UploadQueueTitleViewDelegate* delegate) { m_delegate = delegate; }
    UploadQueueTitleViewDelegate* delegate() const { return m_delegate; }

    // The screens that carry the view call this each time they come into view.
    void startUploadAnimationIfNeeded();
    void startUploadAnimation();
    void stopUploadAnimation();
    void viewWasTapped();

    void applicationDidEnterBackground(const Notification& notification);
    void applicationWillEnterForeground(const Notification& notification);

    // The queue's `uploading` was assigned; the pulse follows from the main thread.
    void uploadingChanged(bool uploading);

    bool isAnimating() const { return m_animating; }

private:
    UploadQueueTitleDisplay* m_display = nullptr;
    UploadStatus* m_uploadStatus = nullptr;
    UploadQueueTitleViewDelegate* m_delegate = nullptr;
    bool m_animating = false;
    std::vector<NotificationCenter::ObserverToken> m_observers;
};
