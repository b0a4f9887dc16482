// SPDX-License-Identifier: GPL-3.0-or-later
#include "share/Upload.h"

#include <QFileInfo>

namespace {

// The cloud keeps folders apart with "/", and a backslash would read as one on some
// of the user's other machines, so neither may appear inside the remote file name.
QString remoteFileName(const RecordingRef& recording, Upload::Form form)
{
    QString name;
    if (recording && recording->recordingName && !recording->recordingName->isEmpty())
        name = *recording->recordingName;
    else if (recording && recording->fileName && !recording->fileName->isEmpty())
        name = QFileInfo(*recording->fileName).completeBaseName();
    if (name.isEmpty())
        name = QStringLiteral("Untitled");
    name.replace(u'/', u'_');
    name.replace(u'\\', u'_');
    return name + (form == Upload::Form::Small ? QLatin1String(".opus") : QLatin1String(".aiff"));
}

} // namespace

Upload::Upload(RecordingRef recording, QString localPath, QString remotePath, Form form)
    : m_recording(std::move(recording))
    , m_form(form)
    , m_name(remoteFileName(m_recording, m_form))
    , m_localPath(std::move(localPath))
    , m_remotePath(std::move(remotePath))
{
}

// Observers hear of every assignment, also of one that keeps the value: the rows and
// the title view follow the assignments, not the differences.
void Upload::setProgress(float progress)
{
    m_progress = progress;
    emit progressChanged(progress);
}

void Upload::setTimeRemaining(double seconds)
{
    m_timeRemaining = seconds;
    emit timeRemainingChanged(seconds);
}

void Upload::setUploading(bool uploading)
{
    m_uploading = uploading;
    emit uploadingChanged(uploading);
}

void Upload::resolve(QString localPath)
{
    m_name = remoteFileName(m_recording, m_form);
    m_localPath = std::move(localPath);
}

void Upload::setConverting(bool converting)
{
    m_converting = converting;
    emit convertingChanged(converting);
}

void Upload::setConversionProgress(float progress)
{
    m_conversionProgress = progress;
    emit conversionProgressChanged(progress);
}
