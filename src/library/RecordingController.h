// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "library/RecordingFileInfo.h"
#include "platform/NotificationCenter.h"
#include "platform/Result.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>
#include <variant>

#include <sys/types.h>

// The recording library: the audio files in the Documents folder and its Deleted
// folder, the two ordered lists of records that describe them, and the manifest that
// keeps the lists between runs. Every file operation on the library goes through here.
//
// The lists are announced through recordingsChanged / deletedRecordingsChanged only when
// they are loaded and when records whose files vanished are dropped; a screen that
// changes a list refreshes its own rows.
//
// Nothing is lost: each manifest is replaced whole or not at all; a change that moves a
// file first writes what it is about to do (the pending change, in the manifest folder),
// so a start after a kill at any point completes or undoes it and finds every recording
// once, live or deleted. A record is dropped as vanished only when its folder could be
// listed. A change that cannot be saved says so through its result and, once until a
// save succeeds again, through saveFailed; the lists in memory are kept and the next
// change writes them again.
class RecordingController : public QObject {
    Q_OBJECT
public:
    using RecordingList = QList<RecordingRef>;
    // The outcome of a change of the library: the failure is the reason, for the user.
    using Change = Result<std::monostate, QString>;
    // Manifests larger than this are no manifest of ours and are set aside unread.
    static constexpr qint64 kLargestManifest = qint64(256) * 1024 * 1024;
    // Reads the duration in seconds of an audio file; nullopt when it cannot.
    using DurationReader = std::function<std::optional<double>(const QString& path)>;
    // Mends, in place, the file of a recording that was cut short, before it is measured.
    using RecordingRepair = std::function<void(const QString& path)>;

    static RecordingController& sharedFileManager();

    static QString documentsPath();
    static QString recordingsPath();
    // These two create their folder whenever it is missing.
    static QString deletedRecordingsPath();
    static QString manifestPath();
    static QUrl NSURLWithFileName(const QString& fileName);

    RecordingController();
    ~RecordingController() override;

    const RecordingList& recordings() const { return m_recordings; }
    const RecordingList& deletedRecordings() const { return m_deletedRecordings; }
    void setRecordings(const RecordingList& recordings);
    void setDeletedRecordings(const RecordingList& deletedRecordings);

    RecordingRef currentRecording() const { return m_currentRecording; }
    void setCurrentRecording(RecordingRef recording) { m_currentRecording = std::move(recording); }
    bool isNewRecording() const { return m_isNewRecording; }

    void loadRecordings();
    // Writes both manifest files, each whole or not at all. Fails when either could not
    // be written; the lists in memory are kept as they are.
    Change saveRecordings();
    // Drops the records whose files are gone from a folder that could be listed. After
    // the first check of a run, a folder that has not changed since is not listed again.
    void checkForDeletedRecordings();
    QUrl nextRecordingPath();
    void recordingStopped(const Notification& notification);
    Change deleteRecordingAtIndex(int index, bool permanent);
    Change clearDeletedFiles();
    Change undeleteFileAtIndex(int index);
    QUrl NSURLForRecordingAtIndex(int index) const;
    QString fullPathForRecordingAtIndex(int index) const;
    QString fullPathForDeletedRecordingAtIndex(int index) const;
    bool checkNameExists(const QString& name) const;
    // Fails (unchanged) on a name that is taken (after the "Naming Error" alert) or a file
    // that could not be moved; a save that failed after the move keeps the new name.
    Change updateRecordingWithName(const RecordingRef& recording, const QString& name);
    void setCurrentRecordingWithIndex(int index);
    qint64 totalFileSize() const;
    void applicationWillEnterForeground(const Notification& notification);

    // The record with this reference among the live or the deleted recordings.
    RecordingRef recordingWithReference(quint32 reference) const;

    // The audio layer installs the reader that measures a stopped recording.
    void setDurationReader(DurationReader reader) { m_durationReader = std::move(reader); }
    // ... and the one that mends a file the recorder left when it was cut short (its
    // header claiming less audio than the file holds).
    void setInterruptedRecordingRepair(RecordingRepair repair) { m_recordingRepair = std::move(repair); }

    // The recorder calls this when it starts writing the current record's file at
    // `path`. Until recordingStopped, a small marker in the Library folder names the
    // file, so a recording cut short (the process killed, the power gone) is measured
    // and listed by the next loadRecordings instead of lying unlisted in the folder.
    // A path that is not the current record's file is not marked.
    void beginRecording(const QString& path);
    // Where that marker lives.
    static QString recordingInProgressPath();
    // Where a change that moves files notes what it is about to do.
    static QString pendingChangePath();
    // The text the user is shown when the library cannot be saved.
    static QString saveFailureMessage(const QString& reason);

    // A path of `fileName` inside `folder`, or an empty string when the name would
    // leave the folder (a separator, "." or "..") and so cannot be a recording's file.
    static QString pathInFolder(const QString& folder, const std::optional<QString>& fileName);

signals:
    void recordingsChanged();
    void deletedRecordingsChanged();
    // The library could not be saved, or a folder of it could not be read: `message` is
    // for the user. Sent once until a save succeeds again.
    void saveFailed(const QString& message);

private:
    struct FolderStamp {
        dev_t device = 0;
        ino_t inode = 0;
        qint64 modifiedNs = -1;
        qint64 checkedNs = -1;
    };

    RecordingList loadManifest(const QString& fileName, const QString& topKey);
    Change writeManifest(const QString& fileName, const QString& topKey, const RecordingList& list);
    // Drops the records of `list` whose files are not in `folder`; false and the list
    // kept when the folder could not be listed (`reason` then says why).
    bool dropMissing(RecordingList& list, const QString& folder, bool& changed, QString& reason);
    void checkFolders(bool always);
    // Passes `result` on; a failure is reported to the user, once until a success.
    Change saved(Change result);
    void report(const QString& message);
    Change writePendingChange(const QString& operation, const RecordingRef& record, const QString& fileName,
        const QString& newFileName = QString(), const QStringList& fileNames = {});
    void removePendingChange();
    void completePendingChange();
    Change removeDeletedFile(const QString& fileName);
    void recoverInterruptedRecording();
    void measure(const RecordingRef& record, const QString& path) const;
    static bool writeRecordingInProgress(
        const RecordingFileInfo& record, bool isNew, const std::optional<QString>& previousFileName = std::nullopt);
    static void removeRecordingInProgress();
    static void followRenameInProgress(const RecordingFileInfo& record, const std::optional<QString>& oldFileName);

    RecordingList m_recordings;
    RecordingList m_deletedRecordings;
    RecordingRef m_currentRecording;
    bool m_isNewRecording = false;
    DurationReader m_durationReader;
    RecordingRepair m_recordingRepair;
    // Why the manifests must not be written this run (one was there but unreadable).
    QString m_manifestBlocked;
    bool m_failureReported = false;
    bool m_folderTroubleReported = false;
    FolderStamp m_recordingsStamp;
    FolderStamp m_deletedStamp;
    QList<NotificationCenter::ObserverToken> m_observers;
};
