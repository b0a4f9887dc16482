// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/SaveCopyScreenView.h"

#include "gui/Logging.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

// Holds what the save dialog and the progress panel show, and turns the dialog's answer into a
// path and a format. The first constructor starts in the choosing state, which fileChosen,
// dialogCancelled or showProgress ends; the first two then pass the result to m_chosen. The list
// from formats gives both the filters and the meaning of a filter index, so its order ties the two
// together.
SaveCopyScreenView::SaveCopyScreenView(
    const QString& suggestedName, ShareFileView::SaveCopyChosen chosen, QObject* parent)
    : QObject(parent)
    , m_suggestedName(suggestedName)
    , m_chosen(std::move(chosen))
    , m_choosing(true)
    , m_title(QStringLiteral("Save a Copy…"))
{
}

SaveCopyScreenView::SaveCopyScreenView(QObject* parent)
    : QObject(parent)
{
}

QList<AudioExportFormat> SaveCopyScreenView::formats()
{
    return { AudioExportFormat::Opus, AudioExportFormat::Flac, AudioExportFormat::Mp3, AudioExportFormat::Wav,
        AudioExportFormat::Aiff };
}

QStringList SaveCopyScreenView::nameFilters() const
{
    QStringList filters;
    for (AudioExportFormat format : formats())
        filters << QStringLiteral("%1 (*.%2)")
                       .arg(AudioExporter::displayName(format), AudioExporter::fileExtension(format));
    return filters;
}

QString SaveCopyScreenView::folderPath()
{
    const QString music = QStandardPaths::writableLocation(QStandardPaths::MusicLocation);
    // The music location may be configured without existing on disk; the home folder stands in
    // then.
    if (!music.isEmpty() && QFileInfo(music).isDir())
        return music;
    return QDir::homePath();
}

QUrl SaveCopyScreenView::folder() const
{
    return QUrl::fromLocalFile(folderPath());
}

QUrl SaveCopyScreenView::suggestedFile() const
{
    return QUrl::fromLocalFile(
        QDir(folderPath()).filePath(m_suggestedName + u'.' + AudioExporter::fileExtension(formats().first())));
}

std::pair<QString, AudioExportFormat> SaveCopyScreenView::resolveChoice(const QString& path, int filterIndex)
{
    // Only the part after the last dot counts: "Meeting 12.30" has the suffix "30". If that names
    // no format, the filter's extension is added after the whole name and nothing is cut off.
    const QString suffix = QFileInfo(path).suffix();
    if (const auto named = AudioExporter::formatNamed(suffix))
        return { path, *named };
    // The short spelling is accepted too, and the path stays as typed.
    if (suffix.compare(QLatin1String("aif"), Qt::CaseInsensitive) == 0)
        return { path, AudioExportFormat::Aiff };
    const QList<AudioExportFormat> all = formats();
    // An index outside 0 to 4, such as -1, falls back to the first format, Opus.
    const AudioExportFormat format = all.value(filterIndex, all.first());
    return { path + u'.' + AudioExporter::fileExtension(format), format };
}

void SaveCopyScreenView::fileChosen(const QUrl& file, int filterIndex)
{
    if (!m_choosing)
        return;
    // Cleared before anything is called, so a second answer from the dialog stops at the check
    // above.
    m_choosing = false;
    emit changed();
    const QString path = file.isLocalFile() ? file.toLocalFile() : file.toString();
    if (path.isEmpty()) {
        dialogCancelled();
        return;
    }
    const auto [target, format] = resolveChoice(path, filterIndex);
    qCInfo(lcGui).noquote() << "saving a copy as" << AudioExporter::formatName(format) << "to" << target;
    // The callback is moved into a local, so it stays alive while it runs even if it deletes this
    // screen.
    if (const auto chosen = std::move(m_chosen))
        chosen(target, format);
}

void SaveCopyScreenView::dialogCancelled()
{
    m_choosing = false;
    emit changed();
    // An empty path stands for cancelling; the format beside it is only a filler.
    if (const auto chosen = std::move(m_chosen))
        chosen(QString(), AudioExportFormat::Opus);
}

void SaveCopyScreenView::cancelClicked()
{
    if (m_cancel)
        m_cancel();
}

void SaveCopyScreenView::showProgress(const QString& title, std::function<void()> cancel)
{
    m_choosing = false;
    m_title = title;
    m_cancel = std::move(cancel);
    m_progress = 0.0;
    emit changed();
    emit progressChanged();
}

void SaveCopyScreenView::setProgress(double fraction)
{
    m_progress = fraction;
    emit progressChanged();
}
