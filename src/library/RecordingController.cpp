// SPDX-License-Identifier: GPL-3.0-or-later
#include "library/RecordingController.h"

#include "library/KeyedArchive.h"
#include "library/Logging.h"
#include "library/RecordingLibraryUpdater.h"
#include "platform/AlertPresenter.h"
#include "platform/AtomicFile.h"
#include "platform/EventNames.h"
#include "platform/Folders.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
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

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

using Change = RecordingController::Change;

Change failure(const QString& reason)
{
    return Change::failure(reason);
}

// A file of ours read whole, opened so that nothing but a regular file of a sane size is
// read: no link is followed, a FIFO does not block the open, and the type and size are
// checked on the open file before a byte is read.
struct FileRead {
    enum State { Missing, Read, NotAFile, Unreadable } state = Missing;
    QByteArray bytes;
    QString reason;
};

FileRead readOwnFile(const QString& path, qint64 largest)
{
    FileRead result;
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR)
            return result;
        result.state = error == ELOOP ? FileRead::NotAFile : FileRead::Unreadable;
        result.reason = error == ELOOP ? QStringLiteral("it is a link") : errnoText(error);
        return result;
    }
    struct stat info { };
    if (::fstat(fd, &info) != 0) {
        result.state = FileRead::Unreadable;
        result.reason = errnoText(errno);
    } else if (!S_ISREG(info.st_mode)) {
        result.state = FileRead::NotAFile;
        result.reason = QStringLiteral("it is not a regular file");
    } else if (info.st_size > largest) {
        result.state = FileRead::NotAFile;
        result.reason = QStringLiteral("it is %1 bytes long").arg(qint64(info.st_size));
    } else {
        result.bytes.resize(qsizetype(info.st_size));
        qsizetype done = 0;
        // The size was checked; a file that grows meanwhile is read up to that size.
        while (done < result.bytes.size()) {
            const ssize_t n = ::read(fd, result.bytes.data() + done, std::size_t(result.bytes.size() - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                result.state = FileRead::Unreadable;
                result.reason = errnoText(errno);
                break;
            }
            if (n == 0)
                break;
            done += n;
        }
        if (result.state != FileRead::Unreadable) {
            result.bytes.truncate(done);
            result.state = FileRead::Read;
        }
    }
    ::close(fd);
    return result;
}

// Moves a file we cannot use out of the way, so that the next save can write a new one
// in its place and the old one can still be looked at. Returns where it went.
std::optional<QString> setAside(const QString& path)
{
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString aside = path + QLatin1String(".corrupt-") + stamp;
    for (int n = 2; QFileInfo::exists(aside) || QFileInfo(aside).isSymLink(); ++n)
        aside = path + QLatin1String(".corrupt-") + stamp + u'-' + QString::number(n);
    if (::rename(QFile::encodeName(path).constData(), QFile::encodeName(aside).constData()) != 0)
        return std::nullopt;
    return aside;
}

bool isFile(const QString& path)
{
    return !path.isEmpty() && QFileInfo(path).isFile();
}

// A file that is not where the record says: when its folder itself is missing (a disk
// not mounted) nothing can be said about the file, and the change is refused; otherwise
// the file is gone and the record may move without it.
Change folderThere(const QString& path)
{
    const QString folder = QFileInfo(path).absolutePath();
    if (!QFileInfo(folder).isDir())
        return failure(QStringLiteral("the folder %1 is missing").arg(folder));
    return std::monostate {};
}

// Renames with the system's reason on failure.
Change moveFile(const QString& from, const QString& to)
{
    if (from.isEmpty() || to.isEmpty())
        return failure(QStringLiteral("the file name is unusable"));
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
        return failure(errnoText(errno));
    return std::monostate {};
}

// Which of the `wanted` names are files in `folder` (links that resolve to files
// included), in one pass with no object kept per entry; nullopt when the folder cannot
// be listed.
std::optional<QSet<QString>> filesAmong(const QString& folder, const QSet<QString>& wanted, QString& reason)
{
    DIR* dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir) {
        reason = errnoText(errno);
        return std::nullopt;
    }
    QSet<QString> names;
    const int dirFd = ::dirfd(dir);
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const auto found = wanted.constFind(QFile::decodeName(entry->d_name));
        if (found != wanted.cend()) {
            bool file = entry->d_type == DT_REG;
            if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
                struct stat info { };
                file = ::fstatat(dirFd, entry->d_name, &info, 0) == 0 && S_ISREG(info.st_mode);
            }
            if (file)
                names.insert(*found);
        }
        errno = 0;
    }
    const int error = errno;
    ::closedir(dir);
    if (error != 0) {
        reason = errnoText(error);
        return std::nullopt;
    }
    return names;
}

qint64 nowNs()
{
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// A record's fields, for the pending change: the record can be put back as it was.
QString recordText(const RecordingRef& record)
{
    return QString::fromLatin1(KeyedArchive::archiveRecordings({ record }, QStringLiteral("record")).toBase64());
}

RecordingRef recordFromText(const QString& text)
{
    auto decoded = KeyedArchive::unarchiveRecordings(QByteArray::fromBase64(text.toLatin1()), QStringLiteral("record"));
    if (!decoded.ok() || decoded.value().size() != 1)
        return nullptr;
    return decoded.value().first();
}

qsizetype indexOfFile(const RecordingController::RecordingList& list, const QString& fileName)
{
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (list.at(i)->fileName == fileName)
            return i;
    }
    return -1;
}

} // namespace

RecordingController& RecordingController::sharedFileManager()
{
    static RecordingController* store = new RecordingController;
    return *store;
}

// Not made when missing: a Documents folder on a disk that is not mounted must read as
// missing, not as an empty library. nextRecordingPath makes it for the first recording.
QString RecordingController::documentsPath()
{
    return Folders::documentsPath();
}

QString RecordingController::recordingsPath()
{
    return documentsPath();
}

QString RecordingController::deletedRecordingsPath()
{
    const QString path = documentsPath() + QLatin1String("/Deleted");
    // Inside a Documents folder that is there; never one made anew for it.
    if (QFileInfo(documentsPath()).isDir() && !QFileInfo::exists(path) && !QDir().mkdir(path))
        qCWarning(lcLibrary) << "could not create folder" << path;
    return path;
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
    const FileRead file = readOwnFile(path, kLargestManifest);
    if (file.state == FileRead::Missing)
        return {};
    if (file.state == FileRead::Unreadable) {
        // There, but out of reach: writing a new one over it would lose every record it
        // holds, so nothing is saved this run and the user is told.
        qCWarning(lcLibrary).noquote() << "could not read manifest" << path << ':' << file.reason;
        m_manifestBlocked = QStringLiteral("%1 could not be read (%2)").arg(path, file.reason);
        return {};
    }
    if (file.state == FileRead::Read) {
        auto decoded = KeyedArchive::unarchiveRecordings(file.bytes, topKey);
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
        qCWarning(lcLibrary).noquote() << "manifest" << path << "does not decode (" << decoded.error() << ')';
    } else {
        qCWarning(lcLibrary).noquote() << "manifest" << path << "is unusable:" << file.reason;
    }

    // Never write over a manifest we could not read: move it aside so the next save
    // starts a new one and the old one can still be looked at or recovered.
    if (const auto aside = setAside(path)) {
        qCWarning(lcLibrary).noquote() << "manifest" << path << "set aside as" << *aside;
    } else {
        const QString reason = errnoText(errno);
        qCWarning(lcLibrary).noquote() << "manifest" << path << "could not be set aside:" << reason;
        m_manifestBlocked = QStringLiteral("%1 is unusable and could not be set aside (%2)").arg(path, reason);
    }
    return {};
}

void RecordingController::loadRecordings()
{
    m_manifestBlocked.clear();
    for (const QString& folder : { manifestPath(), Folders::libraryPath() })
        AtomicFile::removeStaleTemporaries(folder);
    if (RecordingLibraryUpdater::libraryNeedsUpdating())
        RecordingLibraryUpdater().updateLibrary();

    setRecordings(loadManifest(kRecordingsManifest, kRecordingsKey));
    setDeletedRecordings(loadManifest(kDeletedManifest, kDeletedKey));
    if (!m_manifestBlocked.isEmpty())
        report(saveFailureMessage(m_manifestBlocked));
    completePendingChange();
    recoverInterruptedRecording();
    checkFolders(true);
}

QString RecordingController::saveFailureMessage(const QString& reason)
{
    return QStringLiteral("Murmo could not save the library: %1").arg(reason);
}

void RecordingController::report(const QString& message)
{
    qCWarning(lcLibrary).noquote() << message;
    if (m_failureReported)
        return;
    m_failureReported = true;
    emit saveFailed(message);
}

Change RecordingController::saved(Change result)
{
    if (result)
        m_failureReported = false;
    else
        report(saveFailureMessage(result.error()));
    return result;
}

QString RecordingController::pendingChangePath()
{
    return manifestPath() + QLatin1String("/PendingChange");
}

Change RecordingController::writePendingChange(const QString& operation, const RecordingRef& record,
    const QString& fileName, const QString& newFileName, const QStringList& fileNames)
{
    QJsonObject change;
    change.insert(QStringLiteral("operation"), operation);
    change.insert(QStringLiteral("fileName"), fileName);
    if (record)
        change.insert(QStringLiteral("record"), recordText(record));
    if (!newFileName.isEmpty())
        change.insert(QStringLiteral("newFileName"), newFileName);
    if (!fileNames.isEmpty())
        change.insert(QStringLiteral("fileNames"), QJsonArray::fromStringList(fileNames));
    return AtomicFile::write(pendingChangePath(), QJsonDocument(change).toJson(QJsonDocument::Compact));
}

void RecordingController::removePendingChange()
{
    const QByteArray path = QFile::encodeName(pendingChangePath());
    if (::unlink(path.constData()) != 0 && errno != ENOENT)
        qCWarning(lcLibrary) << "could not remove" << pendingChangePath() << errnoText(errno);
}

Change RecordingController::removeDeletedFile(const QString& fileName)
{
    const QString path = pathInFolder(deletedRecordingsPath(), fileName);
    if (path.isEmpty())
        return std::monostate {};
    if (::unlink(QFile::encodeName(path).constData()) != 0 && errno != ENOENT)
        return failure(errnoText(errno));
    return std::monostate {};
}

// A change killed half-way left its note: what it was about to do and the record it was
// done to. Where the file now lies says how far it came; the lists are made to agree
// with that, so the record is found once, live or deleted, with all its fields.
void RecordingController::completePendingChange()
{
    const FileRead file = readOwnFile(pendingChangePath(), 64 * 1024 * 1024);
    if (file.state == FileRead::Missing)
        return;
    const QJsonObject change = QJsonDocument::fromJson(file.bytes).object();
    const QString operation = change.value(QStringLiteral("operation")).toString();
    const QString fileName = change.value(QStringLiteral("fileName")).toString();
    if (file.state != FileRead::Read || operation.isEmpty()) {
        qCWarning(lcLibrary) << "ignoring an unreadable pending change" << pendingChangePath() << file.reason;
        removePendingChange();
        return;
    }
    if (!QFileInfo(recordingsPath()).isDir()) {
        // Where the file lies cannot be seen with its folder away: left for a start that can.
        qCWarning(lcLibrary) << "the interrupted" << operation << "of" << fileName << "waits for" << recordingsPath();
        return;
    }
    qCInfo(lcLibrary) << "completing the interrupted" << operation << "of" << fileName;
    const QString live = pathInFolder(recordingsPath(), fileName);
    const QString deleted = pathInFolder(deletedRecordingsPath(), fileName);

    if (operation == QLatin1String("delete") || operation == QLatin1String("undelete")) {
        // The record as the lists hold it (a save may have gone through), else as noted.
        RecordingRef record;
        const qsizetype inLive = indexOfFile(m_recordings, fileName);
        const qsizetype inDeleted = indexOfFile(m_deletedRecordings, fileName);
        record = inLive >= 0 ? m_recordings.at(inLive)
                             : (inDeleted >= 0 ? m_deletedRecordings.at(inDeleted)
                                               : recordFromText(change.value(QStringLiteral("record")).toString()));
        if (record) {
            const bool toDeleted = operation == QLatin1String("delete");
            // The file is where the change was taking it, or still where it was.
            const bool endsDeleted = toDeleted ? isFile(deleted) || !isFile(live) : !isFile(live) && isFile(deleted);
            if (endsDeleted && inLive >= 0)
                m_recordings.removeAt(inLive);
            if (!endsDeleted && inDeleted >= 0)
                m_deletedRecordings.removeAt(inDeleted);
            if (endsDeleted && inDeleted < 0)
                m_deletedRecordings.insert(0, record);
            if (!endsDeleted && inLive < 0)
                m_recordings.insert(0, record);
        }
    } else if (operation == QLatin1String("rename")) {
        const QString newFileName = change.value(QStringLiteral("newFileName")).toString();
        const bool moved = isFile(pathInFolder(recordingsPath(), newFileName)) && !isFile(live);
        qsizetype at = indexOfFile(m_recordings, fileName);
        if (at < 0)
            at = indexOfFile(m_recordings, newFileName);
        RecordingRef record = at >= 0 ? m_recordings.at(at) : nullptr;
        if (!record && !isFile(live) && !moved) {
            // Neither file is there: the record goes with its file, as a vanished one.
        } else {
            if (!record) {
                record = recordFromText(change.value(QStringLiteral("record")).toString());
                if (record)
                    m_recordings.insert(0, record);
            }
            // The name goes with the file name: the new one as the rename gave it, the
            // old one as the note kept it.
            const RecordingRef noted = recordFromText(change.value(QStringLiteral("record")).toString());
            const QString target = moved ? newFileName : fileName;
            if (record && record->fileName != target) {
                record->fileName = target;
                record->recordingName
                    = moved || !noted ? QFileInfo(target).completeBaseName() : noted->recordingName.value_or(QString());
            }
        }
    } else if (operation == QLatin1String("deleteForever") || operation == QLatin1String("clear")) {
        QStringList names = change.value(QStringLiteral("fileNames")).toVariant().toStringList();
        if (operation == QLatin1String("deleteForever"))
            names = { fileName };
        for (const QString& name : std::as_const(names)) {
            const qsizetype at = indexOfFile(m_deletedRecordings, name);
            if (at >= 0)
                m_deletedRecordings.removeAt(at);
            if (auto removed = removeDeletedFile(name); !removed)
                qCWarning(lcLibrary).noquote() << "could not remove" << name << removed.error();
        }
    }
    emit recordingsChanged();
    emit deletedRecordingsChanged();
    if (saveRecordings())
        removePendingChange();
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
    const auto written = AtomicFile::write(path, QJsonDocument(marker).toJson());
    if (!written) {
        qCWarning(lcLibrary).noquote() << "could not write" << path << ':' << written.error();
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
    const FileRead markerFile = readOwnFile(recordingInProgressPath(), 64 * 1024);
    if (!oldFileName || markerFile.state != FileRead::Read)
        return;
    const QJsonObject marker = QJsonDocument::fromJson(markerFile.bytes).object();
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
    const FileRead markerFile = readOwnFile(markerPath, 64 * 1024);
    if (markerFile.state == FileRead::Missing)
        return;
    // The marker goes once the library holds the recording, or once there is nothing
    // to hold; a manifest that could not be written keeps it for the next start.
    auto done = qScopeGuard([] { removeRecordingInProgress(); });
    if (markerFile.state != FileRead::Read) {
        qCWarning(lcLibrary).noquote() << "could not read" << markerPath << ':' << markerFile.reason;
        return;
    }
    const QJsonObject marker = QJsonDocument::fromJson(markerFile.bytes).object();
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
    if (insert && QFileInfo(path).size() == 0) {
        // Killed between the marker and the file's first header: no audio to keep, and
        // no record to make of it.
        qCInfo(lcLibrary) << "the interrupted recording" << fileName << "left an empty file; removed";
        if (!QFile::remove(path))
            qCWarning(lcLibrary) << "could not remove" << path;
        return;
    }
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
    // The header on disk dates from the last rewrite before the crash; the audio after
    // it is in the file too, and the repair makes the header say so.
    if (m_recordingRepair)
        m_recordingRepair(path);
    measure(record, path);
    if (insert && record->trackLength && *record->trackLength <= 0.0) {
        // Killed after the file's header and before its first audio: a 0:00 recording
        // would only be junk in the list.
        qCInfo(lcLibrary) << "the interrupted recording" << fileName << "holds no audio; removed";
        if (!QFile::remove(path))
            qCWarning(lcLibrary) << "could not remove" << path;
        return;
    }
    qCInfo(lcLibrary) << "recovered the interrupted recording" << fileName << "of" << *record->fileSize << "bytes";
    if (insert) {
        m_recordings.insert(0, record);
        emit recordingsChanged();
    }
    if (!saveRecordings())
        done.dismiss();
}

Change RecordingController::writeManifest(const QString& fileName, const QString& topKey, const RecordingList& list)
{
    const QString path = manifestPath() + u'/' + fileName;
    const auto written = AtomicFile::write(path, KeyedArchive::archiveRecordings(list, topKey));
    if (!written) {
        qCWarning(lcLibrary).noquote() << "could not write manifest" << path << ':' << written.error();
        return written;
    }
    return std::monostate {};
}

Change RecordingController::saveRecordings()
{
    if (!m_manifestBlocked.isEmpty())
        return saved(failure(m_manifestBlocked));
    // Both are tried: one written is one less out of date.
    const Change live = writeManifest(kRecordingsManifest, kRecordingsKey, m_recordings);
    const Change deleted = writeManifest(kDeletedManifest, kDeletedKey, m_deletedRecordings);
    return saved(!live ? live : deleted);
}

bool RecordingController::dropMissing(RecordingList& list, const QString& folder, bool& changed, QString& reason)
{
    // One listing of the folder into a set of names instead of a look at every file: a
    // library of thousands of recordings is checked at every start. A folder that cannot
    // be listed (a card not mounted, no permission) proves nothing: its records stay.
    changed = false;
    if (list.isEmpty())
        return true;
    QSet<QString> wanted;
    wanted.reserve(list.size());
    for (const auto& record : std::as_const(list))
        if (record->fileName)
            wanted.insert(*record->fileName);
    const auto present = filesAmong(folder, wanted, reason);
    if (!present)
        return false;
    RecordingList kept;
    kept.reserve(list.size());
    for (const auto& record : std::as_const(list)) {
        if (!pathInFolder(folder, record->fileName).isEmpty() && present->contains(*record->fileName)) {
            kept.append(record);
            continue;
        }
        qCInfo(lcLibrary) << "dropping record" << record->recordingName.value_or(QString()) << "whose file is gone";
    }
    if (kept.size() == list.size())
        return true;
    list = std::move(kept);
    changed = true;
    return true;
}

void RecordingController::checkForDeletedRecordings()
{
    checkFolders(false);
}

void RecordingController::checkFolders(bool always)
{
    // A folder whose entry has not changed since it was listed, well after its last
    // change (a change in the same clock tick would not show), is not listed again.
    auto unchanged = [](FolderStamp& stamp, const QString& folder, bool always) {
        struct stat info { };
        if (::stat(QFile::encodeName(folder).constData(), &info) != 0) {
            stamp = {};
            return false;
        }
        const qint64 modified = qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
        const bool same = !always && stamp.device == info.st_dev && stamp.inode == info.st_ino
            && stamp.modifiedNs == modified && stamp.checkedNs - modified > qint64(1000000000);
        stamp = { info.st_dev, info.st_ino, modified, nowNs() };
        return same;
    };
    const QString live = recordingsPath();
    const QString deleted = documentsPath() + QLatin1String("/Deleted");
    QStringList unreadable;
    if (!unchanged(m_recordingsStamp, live, always)) {
        bool changed = false;
        QString reason;
        if (!dropMissing(m_recordings, live, changed, reason)) {
            unreadable << QStringLiteral("%1 (%2)").arg(live, reason);
            m_recordingsStamp = {};
        }
        if (changed)
            emit recordingsChanged();
    }
    if (!unchanged(m_deletedStamp, deleted, always)) {
        bool changed = false;
        QString reason;
        if (!dropMissing(m_deletedRecordings, deleted, changed, reason)) {
            unreadable << QStringLiteral("%1 (%2)").arg(deleted, reason);
            m_deletedStamp = {};
        }
        if (changed)
            emit deletedRecordingsChanged();
    }
    // Told once while the trouble lasts, not at every return to the window.
    if (unreadable.isEmpty()) {
        m_folderTroubleReported = false;
    } else if (!m_folderTroubleReported) {
        m_folderTroubleReported = true;
        const QString message
            = QStringLiteral("Murmo could not read the folder %1; its recordings are kept in the list.")
                  .arg(unreadable.join(QLatin1String(" and ")));
        qCWarning(lcLibrary).noquote() << message;
        emit saveFailed(message);
    }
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
    ensureFolder(recordingsPath());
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

// A change that moves or removes a file: the pending change is on disk before the file
// moves and goes once both manifests are written, so a kill at any point is completed at
// the next start. A file that cannot be moved leaves the lists as they were; a file that
// is not there at all moves its record anyway, as the vanished-file check would.
Change RecordingController::deleteRecordingAtIndex(int index, bool permanent)
{
    if (permanent) {
        if (!validIndex(m_deletedRecordings, index))
            return failure(QStringLiteral("there is no such recording"));
        const RecordingRef record = m_deletedRecordings.at(index);
        const QString fileName = record->fileName.value_or(QString());
        if (auto noted = writePendingChange(QStringLiteral("deleteForever"), record, fileName); !noted)
            return saved(noted);
        if (auto removed = removeDeletedFile(fileName); !removed) {
            removePendingChange();
            return saved(removed);
        }
        m_deletedRecordings.removeAt(index);
    } else {
        if (!validIndex(m_recordings, index))
            return failure(QStringLiteral("there is no such recording"));
        const RecordingRef record = m_recordings.at(index);
        const QString fileName = record->fileName.value_or(QString());
        if (auto noted = writePendingChange(QStringLiteral("delete"), record, fileName); !noted)
            return saved(noted);
        const QString from = pathInFolder(recordingsPath(), record->fileName);
        const QString to = pathInFolder(deletedRecordingsPath(), record->fileName);
        if (auto there = folderThere(from); !isFile(from) && !there) {
            removePendingChange();
            return saved(there);
        }
        if (isFile(from)) {
            if (auto moved = moveFile(from, to); !moved) {
                qCWarning(lcLibrary).noquote() << "could not move" << from << "to the Deleted folder:" << moved.error();
                removePendingChange();
                return saved(moved);
            }
        }
        m_deletedRecordings.insert(0, record);
        m_recordings.removeAt(index);
    }
    const Change result = saveRecordings();
    if (result)
        removePendingChange();
    return result;
}

Change RecordingController::clearDeletedFiles()
{
    QStringList names;
    for (const auto& record : std::as_const(m_deletedRecordings))
        names << record->fileName.value_or(QString());
    if (auto noted = writePendingChange(QStringLiteral("clear"), nullptr, QString(), QString(), names); !noted)
        return saved(noted);
    // A file that will not go keeps its record, so that nothing is left unlisted.
    RecordingList kept;
    QString reason;
    for (const auto& record : std::as_const(m_deletedRecordings)) {
        if (auto removed = removeDeletedFile(record->fileName.value_or(QString())); !removed) {
            qCWarning(lcLibrary).noquote() << "could not remove" << *record->fileName << removed.error();
            kept << record;
            reason = removed.error();
        }
    }
    m_deletedRecordings = kept;
    Change result = saveRecordings();
    if (result)
        removePendingChange();
    if (result && !reason.isEmpty())
        return failure(reason);
    return result;
}

Change RecordingController::undeleteFileAtIndex(int index)
{
    if (!validIndex(m_deletedRecordings, index))
        return failure(QStringLiteral("there is no such recording"));
    const RecordingRef record = m_deletedRecordings.at(index);
    if (auto noted = writePendingChange(QStringLiteral("undelete"), record, record->fileName.value_or(QString()));
        !noted)
        return saved(noted);
    const QString from = pathInFolder(deletedRecordingsPath(), record->fileName);
    const QString to = pathInFolder(recordingsPath(), record->fileName);
    if (auto there = folderThere(from); !isFile(from) && !there) {
        removePendingChange();
        return saved(there);
    }
    if (isFile(from)) {
        if (auto moved = moveFile(from, to); !moved) {
            qCWarning(lcLibrary).noquote()
                << "could not move" << from << "back to the recordings folder:" << moved.error();
            removePendingChange();
            return saved(moved);
        }
    }
    m_recordings.insert(0, record);
    m_deletedRecordings.removeAt(index);
    const Change result = saveRecordings();
    if (result)
        removePendingChange();
    return result;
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

Change RecordingController::updateRecordingWithName(const RecordingRef& recording, const QString& name)
{
    if (!recording)
        return failure(QStringLiteral("there is no such recording"));
    const QString newFileName = name + QLatin1String(".aiff");
    const QString to = pathInFolder(recordingsPath(), newFileName);
    // The name screens vet names; a name that could still leave the folder is refused
    // here as well, since the store builds paths from it.
    if (name.isEmpty() || to.isEmpty()) {
        qCWarning(lcLibrary) << "refusing unusable recording name" << name;
        return failure(QStringLiteral("the name cannot be a file name"));
    }
    if (checkNameExists(name)) {
        AlertPresenter::show({ QStringLiteral("Naming Error"),
            QStringLiteral("The name \"%1\" is already taken. Please choose a different name.").arg(name),
            { QStringLiteral("Close") } });
        return failure(QStringLiteral("the name is already taken"));
    }
    const QString from = pathInFolder(recordingsPath(), recording->fileName);
    const std::optional<QString> oldName = recording->recordingName;
    const std::optional<QString> oldFileName = recording->fileName;
    const bool listed = m_recordings.contains(recording) || m_deletedRecordings.contains(recording);
    const bool moves = !from.isEmpty() && QFileInfo::exists(from);
    if (moves && listed) {
        if (auto noted
            = writePendingChange(QStringLiteral("rename"), recording, oldFileName.value_or(QString()), newFileName);
            !noted)
            return saved(noted);
    }
    recording->recordingName = name;
    recording->fileName = newFileName;
    followRenameInProgress(*recording, oldFileName);
    if (moves) {
        if (auto moved = moveFile(from, to); !moved) {
            qCWarning(lcLibrary).noquote() << "could not rename" << from << "to" << to << ':' << moved.error();
            recording->recordingName = oldName;
            recording->fileName = oldFileName;
            if (listed)
                removePendingChange();
            return moved;
        }
    }
    const Change result = saveRecordings();
    if (result && moves && listed)
        removePendingChange();
    return result;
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
