// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ui/common/UploadStatus.h"
#include "ui/upload/UploadQueueTitleDisplay.h"
#include "ui/upload/UploadQueueTitleView.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>

// The upload queue title in a navigation bar: UploadQueueTitle.qml makes one and draws
// the logo and the cloud as its properties say. Once it is given the carrying screen's
// upload status (an UploadStatus, borrowed; it must outlive the item) it owns the title
// view that follows it, and passes a tap on to the tap handler (C++) and the tapped()
// signal (QML); the screen that carries it decides what a tap does.
class UploadQueueTitleItem : public QObject, public UploadQueueTitleDisplay, public UploadQueueTitleViewDelegate {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool cloudVisible READ cloudVisible NOTIFY cloudVisibleChanged)
    Q_PROPERTY(bool pulsing READ pulsing NOTIFY pulsingChanged)
    Q_PROPERTY(QObject* uploadStatus READ uploadStatus WRITE setUploadStatus NOTIFY uploadStatusChanged)
public:
    explicit UploadQueueTitleItem(QObject* parent = nullptr);
    ~UploadQueueTitleItem() override;

    bool cloudVisible() const { return m_cloudVisible; }
    bool pulsing() const { return m_pulsing; }
    QObject* uploadStatus() const { return m_uploadStatus; }
    // Anything but an UploadStatus counts as none: the title then shows the logo only.
    void setUploadStatus(QObject* uploadStatus);
    UploadQueueTitleView* titleView() const { return m_titleView.get(); }
    void setTapHandler(std::function<void()> handler) { m_tapHandler = std::move(handler); }

    // A tap on the title.
    Q_INVOKABLE void tap();
    // The screen that carries the title came into view.
    Q_INVOKABLE void startUploadAnimationIfNeeded();

    // UploadQueueTitleDisplay
    void setCloudVisible(bool visible) override;
    void startPulse() override;
    void stopPulse() override;

    // UploadQueueTitleViewDelegate
    void uploadQueueTitleViewWasTapped(UploadQueueTitleView* titleView) override;

signals:
    void cloudVisibleChanged();
    void pulsingChanged();
    void uploadStatusChanged();
    // Every start, also one that replaces a running pulse: the pulse begins afresh.
    void pulseStarted();
    void tapped();

private:
    bool m_cloudVisible = false;
    bool m_pulsing = false;
    std::function<void()> m_tapHandler;
    UploadStatus* m_uploadStatus = nullptr;
    std::unique_ptr<UploadQueueTitleView> m_titleView;
};
