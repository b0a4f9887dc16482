// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "library/RecordingFileInfo.h"

#include <QObject>
#include <QString>

#include <memory>

// One queued recording on its way to the cloud. `progress`, `timeRemaining`,
// `uploading`, `converting` and `conversionProgress` are observable: each assignment emits its signal with the new
// value.
class Upload : public QObject {
    Q_OBJECT
public:
    // What is sent: the recording's AIFF as it is, or a small Opus copy made first.
    enum class Form { Original, Small };

    Upload(RecordingRef recording, QString localPath, QString remotePath, Form form = Form::Original);

    const RecordingRef& recording() const { return m_recording; }
    Form form() const { return m_form; }
    // The remote file name: the display name with "/" and "\" made "_", plus ".aiff"
    // (".opus" for the small form).
    const QString& name() const { return m_name; }
    // The file sent: the recording's file, or the small copy while it is being sent.
    const QString& localPath() const { return m_localPath; }
    // At the start of the upload the name and the file are taken again from the record,
    // which may have been renamed while the upload waited.
    void resolve(QString localPath);
    const QString& remotePath() const { return m_remotePath; }

    float progress() const { return m_progress; }
    void setProgress(float progress);
    // Seconds left; -1 while there is no estimate, 0 once sent.
    double timeRemaining() const { return m_timeRemaining; }
    void setTimeRemaining(double seconds);
    bool uploading() const { return m_uploading; }
    void setUploading(bool uploading);
    // True while the small copy is being made, before anything is sent.
    bool converting() const { return m_converting; }
    void setConverting(bool converting);
    float conversionProgress() const { return m_conversionProgress; }
    void setConversionProgress(float progress);

signals:
    void progressChanged(float progress);
    void timeRemainingChanged(double timeRemaining);
    void uploadingChanged(bool uploading);
    void convertingChanged(bool converting);
    void conversionProgressChanged(float progress);

private:
    RecordingRef m_recording;
    Form m_form = Form::Original;
    QString m_name;
    QString m_localPath;
    QString m_remotePath;
    float m_progress = 0.0f;
    double m_timeRemaining = -1.0;
    bool m_uploading = false;
    bool m_converting = false;
    float m_conversionProgress = 0.0f;
};

using UploadRef = std::shared_ptr<Upload>;
