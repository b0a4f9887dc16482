// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/UploadQueueTitleItem.h"

// Joins the title view to QML: the view's drawing calls become properties and signals, and a tap
// goes through the view and comes back as its delegate call.
UploadQueueTitleItem::UploadQueueTitleItem(QObject* parent)
    : QObject(parent)
{
}

UploadQueueTitleItem::~UploadQueueTitleItem()
{
    // The view draws on this item, so it goes while the item is still whole.
    m_titleView.reset();
}

void UploadQueueTitleItem::setUploadStatus(QObject* uploadStatus)
{
    auto* status = qobject_cast<UploadStatus*>(uploadStatus);
    if (status == m_uploadStatus)
        return;
    m_uploadStatus = status;
    // The old view goes before the pulse and cloud are cleared, so it cannot draw over the cleared
    // state, and a new view starts from the bare logo.
    m_titleView.reset();
    stopPulse();
    setCloudVisible(false);
    if (m_uploadStatus) {
        // The view draws on this item as it is made.
        m_titleView = UploadQueueTitleView::titleView(this, { m_uploadStatus });
        m_titleView->setDelegate(this);
    }
    emit uploadStatusChanged();
}

void UploadQueueTitleItem::tap()
{
    if (m_titleView)
        m_titleView->viewWasTapped();
}

void UploadQueueTitleItem::startUploadAnimationIfNeeded()
{
    if (m_titleView)
        m_titleView->startUploadAnimationIfNeeded();
}

void UploadQueueTitleItem::setCloudVisible(bool visible)
{
    if (m_cloudVisible == visible)
        return;
    m_cloudVisible = visible;
    emit cloudVisibleChanged();
}

void UploadQueueTitleItem::startPulse()
{
    if (!m_pulsing) {
        m_pulsing = true;
        emit pulsingChanged();
    }
    emit pulseStarted();
}

void UploadQueueTitleItem::stopPulse()
{
    if (!m_pulsing)
        return;
    m_pulsing = false;
    emit pulsingChanged();
}

void UploadQueueTitleItem::uploadQueueTitleViewWasTapped(UploadQueueTitleView*)
{
    // The C++ handler runs before the QML signal.
    if (m_tapHandler)
        m_tapHandler();
    emit tapped();
}
