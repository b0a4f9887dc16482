// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/UploadQueueTitleItem.h"

UploadQueueTitleItem::UploadQueueTitleItem(QObject* parent)
    : QObject(parent)
{
    // Made last: the view draws on this item as it is made.
    m_titleView = UploadQueueTitleView::titleView(this);
    m_titleView->setDelegate(this);
}

UploadQueueTitleItem::~UploadQueueTitleItem()
{
    m_titleView.reset();
}

void UploadQueueTitleItem::tap()
{
    m_titleView->viewWasTapped();
}

void UploadQueueTitleItem::startUploadAnimationIfNeeded()
{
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
    if (m_tapHandler)
        m_tapHandler();
    emit tapped();
}
