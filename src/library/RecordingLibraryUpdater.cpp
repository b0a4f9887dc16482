// SPDX-License-Identifier: GPL-3.0-or-later
#include "library/RecordingLibraryUpdater.h"

#include "library/KeyedArchive.h"
#include "library/KorvathExtensions.h"
#include "library/Logging.h"
#include "library/RecordingController.h"
#include "platform/AtomicFile.h"
#include "platform/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

namespace {

// Set once the move has been made or found unnecessary; from then on libraryNeedsUpdating answers
// false without looking at the old folder.
const QString kUpdatedKey = QStringLiteral("libraryHasBeenUpdated");

// Synchronizes at once rather than leaving the value pending, because updateLibrary deletes the
// migration plans right after this call.
void markUpdated()
{
    auto& defaults = UserDefaults::standardUserDefaults();
    defaults.setBool(kUpdatedKey, true);
    defaults.synchronize();
}

void removeIfExists(const QString& path)
{
    // exists() follows links, so a link whose target is gone reports false; the isSymLink test
    // still lets such a link be removed.
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return;
    // A link to a folder goes through QFile::remove, which deletes the link itself and leaves the
    // target's contents alone.
    const bool removed = info.isDir() && !info.isSymLink() ? QDir(path).removeRecursively() : QFile::remove(path);
    if (!removed)
        qCWarning(lcLibrary) << "could not remove old item" << path;
}

} // namespace

// Not a pure query: it may delete leftover plans or write the setting.
bool RecordingLibraryUpdater::libraryNeedsUpdating()
{
    if (UserDefaults::standardUserDefaults().boolForKey(kUpdatedKey)) {
        // A kill between the setting and the clean-up leaves the plans behind.
        removeMigrationPlans();
        return false;
    }
    // The old folder is the only sign of the older layout. A run killed after
    // renameOldFolderIfNeeded took the folder away also ends up below, where just the setting is
    // still to be written.
    if (QFileInfo(oldRecordingsPath()).isDir())
        return true;
    markUpdated();
    return false;
}

// The order matters. The manifests must be in manifestPath() before the two move steps read them
// there, and the old folder can be judged empty only after both steps have taken their files out.
// The plans go last: while the setting is unwritten, a repeated run needs them to know which steps
// are done.
void RecordingLibraryUpdater::updateLibrary()
{
    qCInfo(lcLibrary) << "moving the library from" << oldRecordingsPath() << "into the current layout";
    deleteOldItems();
    moveManifestFiles();
    moveRecordings();
    moveDeletedRecordings();
    renameOldFolderIfNeeded();
    markUpdated();
    removeMigrationPlans();
}

void RecordingLibraryUpdater::deleteOldItems()
{
    removeIfExists(documentsPath() + QLatin1String("/pinchmedia"));
    removeIfExists(documentsPath() + QLatin1String("/mobclix.db"));
}

// A repeated run finds nothing at the old place and skips the file. QFile::rename does not
// overwrite, so a manifest already at the new place stays and the failure is only logged.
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

// Reads from the same old folder as moveRecordings, since the older layout kept deleted audio
// there too; only the manifest, its top key and the destination differ.
void RecordingLibraryUpdater::moveDeletedRecordings()
{
    moveRecordingsOf(
        QStringLiteral("DeletedRecordingInfo"), QStringLiteral("deletedRecordings"), deletedRecordingsPath());
}

// One step moves one manifest's files and rewrites the manifest. A kill half-way must
// not make a second run rename the files again (it would find each name taken by the
// file already moved and point the record at a file that does not exist), so the step
// first writes its whole plan beside the manifests, carries it out (each move only when
// still to be made), marks it done, and a later run carries out or skips the plan.
void RecordingLibraryUpdater::moveRecordingsOf(
    const QString& manifestName, const QString& topKey, const QString& destination)
{
    const QString manifest = manifestPath() + u'/' + manifestName;
    const QString planPath = migrationPlanPath(manifestName);
    // Stays empty when the plan file is absent or does not parse, and an empty plan is what makes
    // the code below draw up a new one.
    QJsonObject plan;
    if (QFile planFile(planPath); planFile.open(QIODevice::ReadOnly))
        plan = QJsonDocument::fromJson(planFile.read(64 * 1024 * 1024)).object();
    if (plan.value(QStringLiteral("done")).toBool())
        return;
    if (plan.isEmpty()) {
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
        // File names given out so far in this plan. Nothing is moved until the plan is written, so
        // a look at the disk alone would not show them as taken.
        QSet<QString> planned;
        QJsonArray moves;
        for (const RecordingRef& record : decoded.value()) {
            const QString oldPath = RecordingController::pathInFolder(oldFolder, record->fileName);
            QString base = KorvathExtensions::stringByConvertingIllegalFilenameCharacters(
                record->recordingName.value_or(QString()));
            // A name that cleans down to nothing would leave a file named only ".aiff".
            if (base.trimmed().isEmpty())
                base = QStringLiteral("Untitled");
            QString name = base;
            auto taken = [&](const QString& candidate) {
                const QString fileName = candidate + QLatin1String(".aiff");
                return planned.contains(fileName) || QFileInfo::exists(destination + u'/' + fileName);
            };
            // Counts from 2 on the unchanged base: three recordings called "Talk", with none on
            // disk, become "Talk.aiff", "Talk 2.aiff" and "Talk 3.aiff".
            for (int n = 2; taken(name); ++n)
                name = QStringLiteral("%1 %2").arg(base).arg(n);
            const QString fileName = name + QLatin1String(".aiff");
            planned.insert(fileName);
            moves.append(QJsonArray { oldPath, destination + u'/' + fileName });
            // Changed before the archive is made below, so the manifest stored in the plan already
            // holds the new names. The displayed name takes the number too and keeps matching its
            // file.
            record->fileName = fileName;
            record->recordingName = name;
        }
        plan.insert(QStringLiteral("moves"), moves);
        // The archive is bytes and JSON holds text, hence Base64. Keeping the finished manifest in
        // the plan lets a later run write it without working out names again.
        plan.insert(QStringLiteral("manifest"),
            QString::fromLatin1(KeyedArchive::archiveRecordings(decoded.value(), topKey).toBase64()));
        if (auto written = AtomicFile::write(planPath, QJsonDocument(plan).toJson(QJsonDocument::Compact)); !written) {
            qCWarning(lcLibrary).noquote() << "could not write the migration plan" << planPath << ':' << written.error()
                                           << "; the recordings stay where they are";
            return;
        }
    }

    const QJsonArray moves = plan.value(QStringLiteral("moves")).toArray();
    for (const QJsonValue& move : moves) {
        const QString from = move.toArray().at(0).toString();
        const QString to = move.toArray().at(1).toString();
        // Both tests are needed: a target whose source still exists is not this plan's finished
        // move. That case goes on to the rename, which refuses to overwrite and is logged.
        if (QFileInfo(to).isFile() && !QFileInfo::exists(from))
            continue; // moved before the kill
        // A failed move is logged and the loop goes on, so one missing file does not hold back the
        // others.
        if (from.isEmpty() || !QFile::rename(from, to))
            qCWarning(lcLibrary) << "could not move old recording" << from;
    }
    const QByteArray bytes = QByteArray::fromBase64(plan.value(QStringLiteral("manifest")).toString().toLatin1());
    // Written only after the moves. A kill before this point leaves the plan unmarked, and the
    // next run skips the moves already made and arrives here again.
    if (auto written = AtomicFile::write(manifest, bytes); !written) {
        qCWarning(lcLibrary).noquote() << "could not write migrated manifest" << manifest << ':' << written.error();
        return;
    }
    // Replaces the whole plan, moves included, with the marker tested at the top. If this write
    // fails, the full plan remains, and carrying it out again skips the finished moves and writes
    // the same manifest bytes.
    if (auto done = AtomicFile::write(planPath, R"({"done":true})"); !done)
        qCWarning(lcLibrary).noquote() << "could not mark the migration step done:" << done.error();
}

// For "RecordingFileInfo" the plan is "MigratingRecordingFileInfo" in the manifest folder.
// removeMigrationPlans builds the same path itself, so the two must change together.
QString RecordingLibraryUpdater::migrationPlanPath(const QString& manifestName)
{
    return manifestPath() + QLatin1String("/Migrating") + manifestName;
}

void RecordingLibraryUpdater::removeMigrationPlans()
{
    for (const QString& name : { QStringLiteral("RecordingFileInfo"), QStringLiteral("DeletedRecordingInfo") }) {
        const QString path = RecordingController::manifestPath() + QLatin1String("/Migrating") + name;
        if (QFileInfo::exists(path) && !QFile::remove(path))
            qCWarning(lcLibrary) << "could not remove" << path;
    }
}

// Whether removed or renamed, the folder no longer answers to oldRecordingsPath(), which
// libraryNeedsUpdating tests.
void RecordingLibraryUpdater::renameOldFolderIfNeeded()
{
    QDir old(oldRecordingsPath());
    if (!old.exists())
        return;
    // Hidden and system entries are asked for explicitly, because QDir::isEmpty leaves them out by
    // default and the folder would count as empty while still holding them.
    if (old.isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
        if (!QDir().rmdir(old.path()))
            qCWarning(lcLibrary) << "could not remove empty old folder" << old.path();
        return;
    }
    // Reached when something is left, such as audio that no manifest lists or a file that could
    // not be moved; it is kept for the user instead of deleted.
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
// Joins the name as given: no extension is added and no characters are replaced, unlike the names
// made in moveRecordingsOf.
QString RecordingLibraryUpdater::recordingPathForName(const QString& name)
{
    return documentsPath() + u'/' + name;
}
QString RecordingLibraryUpdater::deletedRecordingPathForName(const QString& name)
{
    return deletedRecordingsPath() + u'/' + name;
}
