// SPDX-License-Identifier: GPL-3.0-or-later
#include "library/RecordingLibraryUpdater.h"

#include "library/KeyedArchive.h"
#include "library/KorvathExtensions.h"
#include "library/Logging.h"
#include "library/RecordingController.h"
#include "platform/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace {

const QString kUpdatedKey = QStringLiteral("libraryHasBeenUpdated");

void markUpdated()
{
    auto& defaults = UserDefaults::standardUserDefaults();
    defaults.setBool(kUpdatedKey, true);
    defaults.synchronize();
}

void removeIfExists(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return;
    const bool removed = info.isDir() && !info.isSymLink() ? QDir(path).removeRecursively() : QFile::remove(path);
    if (!removed)
        qCWarning(lcLibrary) << "could not remove old item" << path;
}

} // namespace

bool RecordingLibraryUpdater::libraryNeedsUpdating()
{
    if (UserDefaults::standardUserDefaults().boolForKey(kUpdatedKey))
        return false;
    if (QFileInfo(oldRecordingsPath()).isDir())
        return true;
    markUpdated();
    return false;
}

void RecordingLibraryUpdater::updateLibrary()
{
    qCInfo(lcLibrary) << "moving the library from" << oldRecordingsPath() << "into the current layout";
    deleteOldItems();
    moveManifestFiles();
    moveRecordings();
    moveDeletedRecordings();
    renameOldFolderIfNeeded();
    markUpdated();
}

void RecordingLibraryUpdater::deleteOldItems()
{
    removeIfExists(documentsPath() + QLatin1String("/pinchmedia"));
    removeIfExists(documentsPath() + QLatin1String("/mobclix.db"));
}

void RecordingLibraryUpdater::moveManifestFiles()
{
    for (const QString& name : { QStringLiteral("RecordingFileInfo"), QStringLiteral("DeletedRecordingInfo") }) {
        const QString from = documentsPath() + u'/' + name;
        if (QFileInfo::exists(from) && !QFile::rename(from, manifestPath() + u'/' + name))
            qCWarning(lcLibrary) << "could not move old manifest" << from;
    }
}

void RecordingLibraryUpdater::moveRecordings()
{
    moveRecordingsOf(QStringLiteral("RecordingFileInfo"), QStringLiteral("recordings"), documentsPath());
}

void RecordingLibraryUpdater::moveDeletedRecordings()
{
    moveRecordingsOf(
        QStringLiteral("DeletedRecordingInfo"), QStringLiteral("deletedRecordings"), deletedRecordingsPath());
}

void RecordingLibraryUpdater::moveRecordingsOf(
    const QString& manifestName, const QString& topKey, const QString& destination)
{
    const QString manifest = manifestPath() + u'/' + manifestName;
    QFile file(manifest);
    if (!file.open(QIODevice::ReadOnly))
        return;
    auto decoded = KeyedArchive::unarchiveRecordings(file.readAll(), topKey);
    file.close();
    if (!decoded.ok()) {
        // Leave the manifest as it is: the store sets it aside when it loads, and the
        // audio files stay in the old folder, which is kept as "Recordings (old)".
        qCWarning(lcLibrary).noquote() << "old manifest" << manifest << "does not decode:" << decoded.error();
        return;
    }

    const QString oldFolder = oldRecordingsPath();
    for (const RecordingRef& record : decoded.value()) {
        const QString oldPath = RecordingController::pathInFolder(oldFolder, record->fileName);
        QString base
            = KorvathExtensions::stringByConvertingIllegalFilenameCharacters(record->recordingName.value_or(QString()));
        // A name that cleans down to nothing would leave a file named only ".aiff".
        if (base.trimmed().isEmpty())
            base = QStringLiteral("Untitled");
        QString name = base;
        for (int n = 2; QFileInfo::exists(destination + u'/' + name + QLatin1String(".aiff")); ++n)
            name = QStringLiteral("%1 %2").arg(base).arg(n);
        const QString fileName = name + QLatin1String(".aiff");
        if (oldPath.isEmpty() || !QFile::rename(oldPath, destination + u'/' + fileName))
            qCWarning(lcLibrary) << "could not move old recording" << oldPath;
        record->fileName = fileName;
        record->recordingName = name;
    }

    QSaveFile out(manifest);
    const QByteArray bytes = KeyedArchive::archiveRecordings(decoded.value(), topKey);
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit())
        qCWarning(lcLibrary) << "could not write migrated manifest" << manifest << out.errorString();
}

void RecordingLibraryUpdater::renameOldFolderIfNeeded()
{
    QDir old(oldRecordingsPath());
    if (!old.exists())
        return;
    if (old.isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
        if (!QDir().rmdir(old.path()))
            qCWarning(lcLibrary) << "could not remove empty old folder" << old.path();
        return;
    }
    const QString aside = documentsPath() + QLatin1String("/Recordings (old)");
    if (!QDir().rename(old.path(), aside))
        qCWarning(lcLibrary) << "could not set the old folder aside as" << aside;
}

QString RecordingLibraryUpdater::documentsPath()
{
    return RecordingController::documentsPath();
}
QString RecordingLibraryUpdater::manifestPath()
{
    return RecordingController::manifestPath();
}
QString RecordingLibraryUpdater::deletedRecordingsPath()
{
    return RecordingController::deletedRecordingsPath();
}
QString RecordingLibraryUpdater::oldRecordingsPath()
{
    return documentsPath() + QLatin1String("/Recordings");
}
QString RecordingLibraryUpdater::recordingPathForName(const QString& name)
{
    return documentsPath() + u'/' + name;
}
QString RecordingLibraryUpdater::deletedRecordingPathForName(const QString& name)
{
    return deletedRecordingsPath() + u'/' + name;
}
