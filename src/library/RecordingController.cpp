// SPDX-License-Identifier: GPL-3.0-or-later
#include "library/RecordingController.h"

#include "library/KeyedArchive.h"
#include "library/Logging.h"
#include "library/RecordingLibraryUpdater.h"
#include "platform/AlertPresenter.h"
#include "platform/EventNames.h"
#include "platform/Folders.h"

#include <algorithm>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QScopeGuard>
#include <QSet>

namespace {

const QString kRecordingsManifest = QStringLiteral("RecordingFileInfo");
const QString kDeletedManifest = QStringLiteral("DeletedRecordingInfo");
const QString kRecordingsKey = QStringLiteral("recordings");
const QString kDeletedKey = QStringLiteral("deletedRecordings");

QString ensureFolder(const QString& path)
{
    if (!QFileInfo::exists(path) && !QDir().mkpath(path))
        qCWarning(lcLibrary) << "could not create folder" << path;
    return path;
}

bool validIndex(const RecordingController::RecordingList& list, int index)
{
    return index >= 0 && index < list.size();
}

} // namespace

RecordingController& RecordingController::sharedFileManager()
{
    static RecordingController* store = new RecordingController;
    return *store;
}

QString RecordingController::documentsPath()
{
    return ensureFolder(Folders::documentsPath());
}

QString RecordingController::recordingsPath()
{
    return documentsPath();
}

QString RecordingController::deletedRecordingsPath()
{
    return ensureFolder(documentsPath() + QLatin1String("/Deleted"));
}

QString RecordingController::manifestPath()
{
    return ensureFolder(Folders::libraryPath() + QLatin1String("/KVManifest"));
}

QUrl RecordingController::NSURLWithFileName(const QString& fileName)
{
    const QString path = pathInFolder(recordingsPath(), fileName);
    return path.isEmpty() ? QUrl() : QUrl::fromLocalFile(path);
}

QString RecordingController::pathInFolder(const QString& folder, const std::optional<QString>& fileName)
{
    if (!fileName || fileName->isEmpty() || *fileName == QLatin1String(".") || *fileName == QLatin1String("..")
        || fileName->contains(u'/') || fileName->contains(QChar(0)))
        return QString();
    return folder + u'/' + *fileName;
}

RecordingController::RecordingController()
{
    auto& center = NotificationCenter::defaultCenter();
    m_observers << center.addObserver(
        EventNames::RecordingStopped, nullptr, [this](const Notification& n) { recordingStopped(n); });
    m_observers << center.addObserver(EventNames::ApplicationWillEnterForeground, nullptr,
        [this](const Notification& n) { applicationWillEnterForeground(n); });
}

RecordingController::~RecordingController()
{
    for (auto token : m_observers)
        NotificationCenter::defaultCenter().removeObserver(token);
}

void RecordingController::setRecordings(const RecordingList& recordings)
{
    m_recordings = recordings;
    emit recordingsChanged();
}

void RecordingController::setDeletedRecordings(const RecordingList& deletedRecordings)
{
    m_deletedRecordings = deletedRecordings;
    emit deletedRecordingsChanged();
}

RecordingController::RecordingList RecordingController::loadManifest(const QString& fileName, const QString& topKey)
{
    const QString path = manifestPath() + u'/' + fileName;
    QFile file(path);
    if (!file.exists())
        return {};
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(lcLibrary) << "could not read manifest" << path << file.errorString();
        return {};
    }
    auto decoded = KeyedArchive::unarchiveRecordings(file.readAll(), topKey);
    file.close();
    if (decoded.ok()) {
        // An archive may list one record object twice; the library holds each record once.
        RecordingList unique;
        QSet<const RecordingFileInfo*> seen;
        for (const RecordingRef& record : std::as_const(decoded.value())) {
            if (!seen.contains(record.get())) {
                seen.insert(record.get());
                unique << record;
            }
        }
        return unique;
    }

    // Never write over a manifest we could not read: move it aside so the next save
    // starts a new one and the old one can still be looked at or recovered.
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString aside = path + QLatin1String(".corrupt-") + stamp;
    for (int n = 2; QFileInfo::exists(aside); ++n)
        aside = path + QLatin1String(".corrupt-") + stamp + u'-' + QString::number(n);
    if (QFile::rename(path, aside))
        qCWarning(lcLibrary).noquote() << "manifest" << path << "does not decode (" << decoded.error()
                                       << "); set aside as" << aside;
    else
        qCWarning(lcLibrary).noquote() << "manifest" << path << "does not decode (" << decoded.error()
                                       << ") and could not be set aside";
    return {};
}

void RecordingController::loadRecordings()
{
    if (RecordingLibraryUpdater::libraryNeedsUpdating())
        RecordingLibraryUpdater().updateLibrary();

    setRecordings(loadManifest(kRecordingsManifest, kRecordingsKey));
    setDeletedRecordings(loadManifest(kDeletedManifest, kDeletedKey));
    recoverInterruptedRecording();
    checkForDeletedRecordings();
}

QString RecordingController::recordingInProgressPath()
{
    return ensureFolder(Folders::libraryPath()) + QLatin1String("/RecordingInProgress");
}

bool RecordingController::writeRecordingInProgress(
    const RecordingFileInfo& record, bool isNew, const std::optional<QString>& previousFileName)
{
    QJsonObject marker;
    marker.insert(QStringLiteral("fileName"), record.fileName.value_or(QString()));
    if (previousFileName)
        marker.insert(QStringLiteral("previousFileName"), *previousFileName);
    if (record.recordingName)
        marker.insert(QStringLiteral("recordingName"), *record.recordingName);
    if (record.recordingDate)
        marker.insert(QStringLiteral("recordingDate"), record.recordingDate->toUTC().toString(Qt::ISODateWithMs));
    marker.insert(QStringLiteral("quality"), record.quality);
    marker.insert(QStringLiteral("isNewRecording"), isNew);

    const QString path = recordingInProgressPath();
    QSaveFile file(path);
    const QByteArray bytes = QJsonDocument(marker).toJson();
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        qCWarning(lcLibrary) << "could not write" << path << file.errorString();
        return false;
    }
    return true;
}

void RecordingController::removeRecordingInProgress()
{
    const QString path = recordingInProgressPath();
    if (QFileInfo::exists(path) && !QFile::remove(path))
        qCWarning(lcLibrary) << "could not remove" << path;
}

void RecordingController::followRenameInProgress(
    const RecordingFileInfo& renamed, const std::optional<QString>& oldFileName)
{
    // Naming a recording while it is being made moves its file; the marker must follow
    // or a crash would leave it pointing at nothing. It is rewritten before the file
    // moves and names both files, so a crash on either side of the move finds one.
    QFile markerFile(recordingInProgressPath());
    if (!oldFileName || !markerFile.open(QIODevice::ReadOnly))
        return;
    const QJsonObject marker = QJsonDocument::fromJson(markerFile.read(64 * 1024)).object();
    if (marker.value(QStringLiteral("fileName")).toString() == *oldFileName)
        writeRecordingInProgress(renamed, marker.value(QStringLiteral("isNewRecording")).toBool(), oldFileName);
}

void RecordingController::beginRecording(const QString& path)
{
    const QString expected
        = m_currentRecording ? pathInFolder(recordingsPath(), m_currentRecording->fileName) : QString();
    if (expected.isEmpty() || QFileInfo(expected).absoluteFilePath() != QFileInfo(path).absoluteFilePath()) {
        qCDebug(lcLibrary) << "not marking" << path << "as in progress: it is not the current recording's file";
        return;
    }
    writeRecordingInProgress(*m_currentRecording, m_isNewRecording);
}

void RecordingController::measure(const RecordingRef& record, const QString& path) const
{
    record->fileSize = QFileInfo(path).size();
    if (m_durationReader) {
        if (auto seconds = m_durationReader(path))
            record->trackLength = *seconds;
    }
}

void RecordingController::recoverInterruptedRecording()
{
    const QString markerPath = recordingInProgressPath();
    QFile markerFile(markerPath);
    if (!markerFile.exists())
        return;
    // The marker goes once the library holds the recording, or once there is nothing
    // to hold; a manifest that could not be written keeps it for the next start.
    auto done = qScopeGuard([] { removeRecordingInProgress(); });
    if (!markerFile.open(QIODevice::ReadOnly)) {
        qCWarning(lcLibrary) << "could not read" << markerPath << markerFile.errorString();
        return;
    }
    const QJsonObject marker = QJsonDocument::fromJson(markerFile.read(64 * 1024)).object();
    markerFile.close();
    // A crash in the middle of a rename leaves the file under one of the two names.
    QString fileName = marker.value(QStringLiteral("fileName")).toString();
    QString path = pathInFolder(recordingsPath(), fileName);
    const QString previous = marker.value(QStringLiteral("previousFileName")).toString();
    if ((path.isEmpty() || !QFileInfo(path).isFile()) && !previous.isEmpty()) {
        fileName = previous;
        path = pathInFolder(recordingsPath(), fileName);
    }
    if (path.isEmpty() || !QFileInfo(path).isFile()) {
        qCInfo(lcLibrary) << "the interrupted recording" << fileName << "left no file";
        return;
    }

    RecordingRef record;
    for (const auto& candidate : std::as_const(m_recordings)) {
        if (candidate->fileName == fileName) {
            record = candidate;
            break;
        }
    }
    const bool listedAsDeleted = std::any_of(m_deletedRecordings.cbegin(), m_deletedRecordings.cend(),
        [&](const RecordingRef& r) { return r->fileName == fileName; });
    const bool wasNew = marker.value(QStringLiteral("isNewRecording")).toBool(true);
    // A continued recording whose record has gone since, or a name the Deleted area
    // already lists, is not made into a second record.
    if (!record && (!wasNew || listedAsDeleted)) {
        qCInfo(lcLibrary) << "the interrupted recording" << fileName << "has no live record; left as it is";
        return;
    }
    const bool insert = !record;
    if (insert) {
        // Not listed yet: a new recording whose first stop never came. Rebuild its
        // record as nextRecordingPath made it.
        record = RecordingFileInfo::createEmpty();
        record->fileName = fileName;
        record->recordingName = marker.contains(QStringLiteral("recordingName"))
            ? marker.value(QStringLiteral("recordingName")).toString()
            : QFileInfo(fileName).completeBaseName();
        QDateTime date
            = QDateTime::fromString(marker.value(QStringLiteral("recordingDate")).toString(), Qt::ISODateWithMs);
        record->recordingDate = date.isValid() ? date : QFileInfo(path).lastModified().toUTC();
        // Any quality code but 0 and 2 reads as 1.
        record->quality = marker.value(QStringLiteral("quality")).toInt(1);
    }
    measure(record, path);
    qCInfo(lcLibrary) << "recovered the interrupted recording" << fileName << "of" << *record->fileSize << "bytes";
    if (insert) {
        m_recordings.insert(0, record);
        emit recordingsChanged();
    }
    if (!saveRecordings())
        done.dismiss();
}

bool RecordingController::writeManifest(const QString& fileName, const QString& topKey, const RecordingList& list)
{
    const QString path = manifestPath() + u'/' + fileName;
    QSaveFile file(path);
    const QByteArray bytes = KeyedArchive::archiveRecordings(list, topKey);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        qCWarning(lcLibrary) << "could not write manifest" << path << file.errorString();
        return false;
    }
    return true;
}

bool RecordingController::saveRecordings()
{
    const bool live = writeManifest(kRecordingsManifest, kRecordingsKey, m_recordings);
    const bool deleted = writeManifest(kDeletedManifest, kDeletedKey, m_deletedRecordings);
    return live && deleted;
}

bool RecordingController::dropMissing(RecordingList& list, const QString& folder)
{
    // One listing of the folder instead of a look at every file: a library of thousands
    // of recordings is checked at every start. Hidden files count; broken links do not,
    // as they are no files.
    const QStringList entries = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    const QSet<QString> present(entries.begin(), entries.end());
    RecordingList kept;
    kept.reserve(list.size());
    for (const auto& record : std::as_const(list)) {
        if (!pathInFolder(folder, record->fileName).isEmpty() && present.contains(*record->fileName)) {
            kept.append(record);
            continue;
        }
        qCInfo(lcLibrary) << "dropping record" << record->recordingName.value_or(QString()) << "whose file is gone";
    }
    if (kept.size() == list.size())
        return false;
    list = std::move(kept);
    return true;
}

void RecordingController::checkForDeletedRecordings()
{
    if (dropMissing(m_recordings, recordingsPath()))
        emit recordingsChanged();
    if (dropMissing(m_deletedRecordings, deletedRecordingsPath()))
        emit deletedRecordingsChanged();
}

QUrl RecordingController::nextRecordingPath()
{
    QString candidate = QStringLiteral("Untitled");
    for (int n = 2; checkNameExists(candidate); ++n)
        candidate = QStringLiteral("Untitled %1").arg(n);

    m_currentRecording = RecordingFileInfo::create();
    m_currentRecording->recordingName = candidate;
    m_currentRecording->fileName = candidate + QLatin1String(".aiff");
    m_currentRecording->recordingDate = QDateTime::currentDateTimeUtc();
    m_isNewRecording = true;
    return QUrl::fromLocalFile(recordingsPath() + u'/' + *m_currentRecording->fileName);
}

void RecordingController::recordingStopped(const Notification&)
{
    // The recording has ended however this goes; the marker goes last, so a crash in
    // between still finds it and measures the file again. When the manifest could not
    // be written it stays, and the next start records the file.
    auto ended = qScopeGuard([] { removeRecordingInProgress(); });
    if (!m_currentRecording)
        return;
    const QString path = pathInFolder(recordingsPath(), m_currentRecording->fileName);
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return;
    measure(m_currentRecording, path);
    if (m_isNewRecording) {
        m_isNewRecording = false;
        m_recordings.insert(0, m_currentRecording);
    }
    if (!saveRecordings())
        ended.dismiss();
}

void RecordingController::deleteRecordingAtIndex(int index, bool permanent)
{
    if (permanent) {
        if (!validIndex(m_deletedRecordings, index))
            return;
        const RecordingRef record = m_deletedRecordings.takeAt(index);
        const QString path = pathInFolder(deletedRecordingsPath(), record->fileName);
        if (!path.isEmpty() && QFileInfo::exists(path) && !QFile::remove(path))
            qCWarning(lcLibrary) << "could not remove" << path;
    } else {
        if (!validIndex(m_recordings, index))
            return;
        const RecordingRef record = m_recordings.at(index);
        m_deletedRecordings.insert(0, record);
        m_recordings.removeAt(index);
        const QString from = pathInFolder(recordingsPath(), record->fileName);
        const QString to = pathInFolder(deletedRecordingsPath(), record->fileName);
        if (!from.isEmpty() && !QFile::rename(from, to))
            qCWarning(lcLibrary) << "could not move" << from << "to the Deleted folder";
    }
    saveRecordings();
}

void RecordingController::clearDeletedFiles()
{
    const QString folder = deletedRecordingsPath();
    for (const auto& record : std::as_const(m_deletedRecordings)) {
        const QString path = pathInFolder(folder, record->fileName);
        if (!path.isEmpty() && QFileInfo::exists(path) && !QFile::remove(path))
            qCWarning(lcLibrary) << "could not remove" << path;
    }
    m_deletedRecordings.clear();
    saveRecordings();
}

void RecordingController::undeleteFileAtIndex(int index)
{
    if (!validIndex(m_deletedRecordings, index))
        return;
    const RecordingRef record = m_deletedRecordings.at(index);
    m_recordings.insert(0, record);
    m_deletedRecordings.removeAt(index);
    const QString from = pathInFolder(deletedRecordingsPath(), record->fileName);
    const QString to = pathInFolder(recordingsPath(), record->fileName);
    if (!from.isEmpty() && !QFile::rename(from, to))
        qCWarning(lcLibrary) << "could not move" << from << "back to the recordings folder";
    saveRecordings();
}

QUrl RecordingController::NSURLForRecordingAtIndex(int index) const
{
    const QString path = fullPathForRecordingAtIndex(index);
    return path.isEmpty() ? QUrl() : QUrl::fromLocalFile(path);
}

QString RecordingController::fullPathForRecordingAtIndex(int index) const
{
    if (!validIndex(m_recordings, index))
        return QString();
    return pathInFolder(recordingsPath(), m_recordings.at(index)->fileName);
}

QString RecordingController::fullPathForDeletedRecordingAtIndex(int index) const
{
    if (!validIndex(m_deletedRecordings, index))
        return QString();
    return pathInFolder(deletedRecordingsPath(), m_deletedRecordings.at(index)->fileName);
}

bool RecordingController::checkNameExists(const QString& name) const
{
    const QString fileName = name + QLatin1String(".aiff");
    const QString live = pathInFolder(recordingsPath(), fileName);
    const QString deleted = pathInFolder(deletedRecordingsPath(), fileName);
    return (!live.isEmpty() && QFileInfo::exists(live)) || (!deleted.isEmpty() && QFileInfo::exists(deleted));
}

bool RecordingController::updateRecordingWithName(const RecordingRef& recording, const QString& name)
{
    if (!recording)
        return false;
    const QString newFileName = name + QLatin1String(".aiff");
    const QString to = pathInFolder(recordingsPath(), newFileName);
    // The name screens vet names; a name that could still leave the folder is refused
    // here as well, since the store builds paths from it.
    if (name.isEmpty() || to.isEmpty()) {
        qCWarning(lcLibrary) << "refusing unusable recording name" << name;
        return false;
    }
    if (checkNameExists(name)) {
        AlertPresenter::show({ QStringLiteral("Naming Error"),
            QStringLiteral("The name \"%1\" is already taken. Please choose a different name.").arg(name),
            { QStringLiteral("Close") } });
        return false;
    }
    const QString from = pathInFolder(recordingsPath(), recording->fileName);
    const std::optional<QString> oldName = recording->recordingName;
    const std::optional<QString> oldFileName = recording->fileName;
    recording->recordingName = name;
    recording->fileName = newFileName;
    followRenameInProgress(*recording, oldFileName);
    if (!from.isEmpty() && QFileInfo::exists(from) && !QFile::rename(from, to)) {
        qCWarning(lcLibrary) << "could not rename" << from << "to" << to;
        recording->recordingName = oldName;
        recording->fileName = oldFileName;
        return false;
    }
    saveRecordings();
    return true;
}

void RecordingController::setCurrentRecordingWithIndex(int index)
{
    if (!validIndex(m_recordings, index))
        return;
    m_currentRecording = m_recordings.at(index);
    m_isNewRecording = false;
}

// In 64 bits: a few long recordings at the best quality pass 4 GiB.
qint64 RecordingController::totalFileSize() const
{
    qint64 total = 0;
    for (const auto& record : m_recordings)
        total += std::max<qint64>(record->fileSize.value_or(0), 0);
    return total;
}

void RecordingController::applicationWillEnterForeground(const Notification&)
{
    checkForDeletedRecordings();
}

RecordingRef RecordingController::recordingWithReference(quint32 reference) const
{
    for (const auto* list : { &m_recordings, &m_deletedRecordings }) {
        for (const auto& record : *list) {
            if (record->reference() == reference)
                return record;
        }
    }
    return nullptr;
}
