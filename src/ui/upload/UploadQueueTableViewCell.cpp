// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/upload/UploadQueueTableViewCell.h"

#include "library/StringFormatter.h"
#include "ui/upload/UploadQueueCellView.h"

#include <QMutexLocker>
#include <QTimer>

#include <cmath>

const QString UploadQueueTableViewCell::kReuseIdentifier = QStringLiteral("UploadQueueTableViewCell");
const QString UploadQueueTableViewCell::kWaitingText = QStringLiteral("Waiting...");
const QString UploadQueueTableViewCell::kConvertingText = QStringLiteral("Converting to Opus...");

UploadQueueTableViewCell::UploadQueueTableViewCell(UploadQueueCellView* view, QObject* parent)
    : QObject(parent)
    , m_view(view)
{
    m_view->setWaitingText(kWaitingText);
    m_view->setProgressHidden(true);
    m_view->setTimeRemainingText(QString());
}

UploadQueueTableViewCell::~UploadQueueTableViewCell()
{
    stopTimeRemainingTimer();
    disconnect(m_progressConnection);
    disconnect(m_uploadingConnection);
    disconnect(m_convertingConnection);
    disconnect(m_conversionProgressConnection);
}

void UploadQueueTableViewCell::setUpload(const UploadRef& upload)
{
    if (upload == m_upload)
        return;
    disconnect(m_progressConnection);
    disconnect(m_uploadingConnection);
    disconnect(m_convertingConnection);
    disconnect(m_conversionProgressConnection);
    m_view->setWaitingText(kWaitingText);
    // A row shown again for another upload must not go on showing the time of the
    // one before.
    stopTimeRemainingTimer();
    setTimeRemaining(-1.0);
    m_view->setTimeRemainingText(QString());

    m_upload = upload;
    if (!m_upload)
        return;
    // The estimate itself is not followed: the timer picks it up.
    m_progressConnection = connect(
        m_upload.get(), &Upload::progressChanged, this, [this](float progress) { m_view->setProgress(progress); });
    m_uploadingConnection
        = connect(m_upload.get(), &Upload::uploadingChanged, this, &UploadQueueTableViewCell::uploadingChanged);
    m_convertingConnection
        = connect(m_upload.get(), &Upload::convertingChanged, this, &UploadQueueTableViewCell::showConversionStep);
    m_conversionProgressConnection = connect(m_upload.get(), &Upload::conversionProgressChanged, this, [this](float f) {
        if (m_upload && m_upload->converting())
            m_view->setProgress(f);
    });

    const RecordingRef& recording = m_upload->recording();
    m_view->setNameText(recording && recording->recordingName ? *recording->recordingName : QString());
    m_view->setWaitingHidden(m_upload->uploading());
    m_view->setProgress(m_upload->progress());
    m_view->setProgressHidden(!m_upload->uploading());
    if (m_upload->uploading())
        startTimeRemainingTimer();
    if (m_upload->converting())
        showConversionStep();
}

// While the small copy is made the row says so and its bar follows the conversion;
// then it shows the upload as any other.
void UploadQueueTableViewCell::showConversionStep()
{
    if (!m_upload)
        return;
    const bool converting = m_upload->converting();
    m_view->setWaitingText(converting ? kConvertingText : kWaitingText);
    m_view->setWaitingHidden(!converting && m_upload->uploading());
    m_view->setProgressHidden(!converting && !m_upload->uploading());
    m_view->setProgress(converting ? m_upload->conversionProgress() : m_upload->progress());
}

void UploadQueueTableViewCell::uploadingChanged(bool)
{
    // An upload only ever goes from waiting to sending (through its conversion, for a
    // small one).
    m_view->setWaitingHidden(!(m_upload && m_upload->converting()));
    m_view->setProgressHidden(false);
    startTimeRemainingTimer();
}

void UploadQueueTableViewCell::startTimeRemainingTimer()
{
    stopTimeRemainingTimer();
    // Qt's timers fire while the user touches or scrolls, so the time keeps moving.
    m_timeRemaingTimer = new QTimer(this);
    m_timeRemaingTimer->setInterval(kTimeRemainingInterval);
    connect(m_timeRemaingTimer, &QTimer::timeout, this, &UploadQueueTableViewCell::timerFireMethod);
    m_timeRemaingTimer->start();
    // The label is first written at the first tick.
    if (m_upload)
        setTimeRemaining(m_upload->timeRemaining());
}

void UploadQueueTableViewCell::stopTimeRemainingTimer()
{
    if (!m_timeRemaingTimer)
        return;
    // Not deleted at once: this may run inside one of the timer's own ticks.
    m_timeRemaingTimer->stop();
    m_timeRemaingTimer->disconnect(this);
    m_timeRemaingTimer->deleteLater();
    m_timeRemaingTimer = nullptr;
}

void UploadQueueTableViewCell::timerFireMethod()
{
    if (m_upload)
        setTimeRemaining(m_upload->timeRemaining());
    updateTimeRemainingLabel();
}

void UploadQueueTableViewCell::updateTimeRemainingLabel()
{
    m_view->setTimeRemainingText(timeRemainingText(timeRemaining()));
}

QString UploadQueueTableViewCell::timeRemainingText(double seconds)
{
    // Not a number compares false as well: no estimate, no text.
    if (!(seconds > 0.0))
        return QString();
    return QStringLiteral("-%1").arg(StringFormatter::formattedTimeString(seconds));
}

double UploadQueueTableViewCell::timeRemaining() const
{
    QMutexLocker locker(&m_timeRemainingLock);
    return m_timeRemaining;
}

void UploadQueueTableViewCell::setTimeRemaining(double seconds)
{
    QMutexLocker locker(&m_timeRemainingLock);
    m_timeRemaining = seconds;
}
