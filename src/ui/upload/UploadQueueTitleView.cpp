// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/upload/UploadQueueTitleView.h"

#include "platform/EventNames.h"
#include "ui/common/UploadStatus.h"
#include "ui/upload/UploadQueueTitleDisplay.h"

std::unique_ptr<UploadQueueTitleView> UploadQueueTitleView::titleView(
    UploadQueueTitleDisplay* display, Dependencies dependencies)
{
    return std::make_unique<UploadQueueTitleView>(display, dependencies);
}

UploadQueueTitleView::UploadQueueTitleView(UploadQueueTitleDisplay* display, Dependencies dependencies, QObject* parent)
    : QObject(parent)
    , m_display(display)
    , m_uploadStatus(dependencies.uploadStatus)
{
    m_display->setCloudVisible(false);

    auto& center = NotificationCenter::defaultCenter();
    m_observers.push_back(center.addObserver(EventNames::ApplicationDidEnterBackground, nullptr,
        [this](const Notification& n) { applicationDidEnterBackground(n); }));
    m_observers.push_back(center.addObserver(EventNames::ApplicationWillEnterForeground, nullptr,
        [this](const Notification& n) { applicationWillEnterForeground(n); }));

    // Direct: the change is read where it is made; uploadingChanged moves the reaction
    // to the main thread itself.
    connect(m_uploadStatus, &UploadStatus::uploadingChanged, this, &UploadQueueTitleView::uploadingChanged,
        Qt::DirectConnection);

    startUploadAnimationIfNeeded();
}

UploadQueueTitleView::~UploadQueueTitleView()
{
    auto& center = NotificationCenter::defaultCenter();
    for (const auto token : m_observers)
        center.removeObserver(token);
}

void UploadQueueTitleView::startUploadAnimationIfNeeded()
{
    if (m_uploadStatus->uploading())
        startUploadAnimation();
}

void UploadQueueTitleView::startUploadAnimation()
{
    m_display->setCloudVisible(true);
    m_display->startPulse();
    m_animating = true;
}

void UploadQueueTitleView::stopUploadAnimation()
{
    m_display->stopPulse();
    m_display->setCloudVisible(false);
    m_animating = false;
}

void UploadQueueTitleView::viewWasTapped()
{
    if (m_delegate)
        m_delegate->uploadQueueTitleViewWasTapped(this);
}

void UploadQueueTitleView::applicationDidEnterBackground(const Notification&)
{
    if (m_uploadStatus->uploading())
        stopUploadAnimation();
}

void UploadQueueTitleView::applicationWillEnterForeground(const Notification&)
{
    startUploadAnimationIfNeeded();
}

void UploadQueueTitleView::uploadingChanged(bool uploading)
{
    // Always queued, also when the change is made on the main thread: the queue reports
    // it from inside its lock, whatever thread made it, and the pulse starts or stops on
    // the thread of the view (the main thread, where screens are made). The call is
    // dropped if the view goes first.
    QMetaObject::invokeMethod(
        this,
        [this, uploading] {
            if (uploading)
                startUploadAnimation();
            else
                stopUploadAnimation();
        },
        Qt::QueuedConnection);
}
