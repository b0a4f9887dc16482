// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "library/RecordingFileInfo.h"

#include <QObject>
#include <QString>

#include <memory>

// One queued recording on its way to the cloud. `progress`, `timeRemaining` and
// `uploading` are observable: each assignment emits its signal with the new value.
class Upload : public QObject {
    Q_OBJECT
public:
    Upload(RecordingRef recording, QString localPath, QString remotePath);

    const RecordingRef& recording() const { return m_recording; }
    // The remote file name: the display name with "/" and "\" made "_", plus ".aiff".
    const QString& name() const { return m_name; }
    const QString& localPath() const { return m_localPath; }
    const QString& remotePath() const { return m_remotePath; }

    float progress() const { return m_progress; }
    void setProgress(float progress);
    // Seconds left; -1 while there is no estimate, 0 once sent.
    double timeRemaining() const { return m_timeRemaining; }
    void setTimeRemaining(double seconds);
    bool uploading() const { return m_uploading; }
    void setUploading(bool uploading);

signals:
    void progressChanged(float progress);
    void timeRemainingChanged(double timeRemaining);
    void uploadingChanged(bool uploading);

private:
    RecordingRef m_recording;
    QString m_name;
    QString m_localPath;
    QString m_remotePath;
    float m_progress = 0.0f;
    double m_timeRemaining = -1.0;
    bool m_uploading = false;
};

using UploadRef = std::shared_ptr<Upload>;
