// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "share/Upload.h"

#include <QMetaObject>
#include <QMutex>
#include <QObject>
#include <QString>

#include <chrono>

class QTimer;
class UploadQueueCellView;

// One row of the upload queue screen: the recording's name and "Waiting...", or, once
// its upload is sending, a progress bar and the time left. The row follows its
// upload's progress and state; a timer picks up the queue's latest estimate every half
// second. Main thread; the row's copy of the time left is kept under its own lock.
class UploadQueueTableViewCell : public QObject {
    Q_OBJECT
public:
    static const QString kReuseIdentifier;
    static const QString kWaitingText;
    // In place of "Waiting..." while the small copy of the upload is being made.
    static const QString kConvertingText;
    static constexpr std::chrono::milliseconds kTimeRemainingInterval { 500 };

    // Draws on `view` (borrowed; it must outlive the row).
    explicit UploadQueueTableViewCell(UploadQueueCellView* view, QObject* parent = nullptr);
    ~UploadQueueTableViewCell() override;

    void setUpload(const UploadRef& upload);
    const UploadRef& upload() const { return m_upload; }

    void startTimeRemainingTimer();
    // One tick of the timer, public so that tests tick without waiting.
    void timerFireMethod();
    void updateTimeRemainingLabel();

    double timeRemaining() const;
    // The label's text for a time left: "-m:ss" when positive, else empty.
    static QString timeRemainingText(double seconds);
    QTimer* timeRemaingTimer() const { return m_timeRemaingTimer; }

private:
    void stopTimeRemainingTimer();
    void setTimeRemaining(double seconds);
    void uploadingChanged(bool uploading);

    UploadQueueCellView* m_view = nullptr;
    QTimer* m_timeRemaingTimer = nullptr;
    mutable QMutex m_timeRemainingLock;
    double m_timeRemaining = -1.0;
    UploadRef m_upload;
    QMetaObject::Connection m_progressConnection;
    QMetaObject::Connection m_uploadingConnection;
    QMetaObject::Connection m_convertingConnection;
    QMetaObject::Connection m_conversionProgressConnection;
    void showConversionStep();
};
