// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "library/RecordingFileInfo.h"
#include "platform/NotificationCenter.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

// The recording library: the audio files in the Documents folder and its Deleted
// folder, the two ordered lists of records that describe them, and the manifest that
// keeps the lists between runs. Every file operation on the library goes through here.
//
// The lists are announced through recordingsChanged / deletedRecordingsChanged only when
// they are loaded and when records whose files vanished are dropped; a screen that
// changes a list refreshes its own rows.
class RecordingController : public QObject {
    Q_OBJECT
public:
    using RecordingList = QList<RecordingRef>;
    // Reads the duration in seconds of an audio file; nullopt when it cannot.
    using DurationReader = std::function<std::optional<double>(const QString& path)>;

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
    // Writes both manifest files. Returns false when either could not be written; the
    // lists in memory are kept as they are.
    bool saveRecordings();
    void checkForDeletedRecordings();
    QUrl nextRecordingPath();
    void recordingStopped(const Notification& notification);
    void deleteRecordingAtIndex(int index, bool permanent);
    void clearDeletedFiles();
    void undeleteFileAtIndex(int index);
    QUrl NSURLForRecordingAtIndex(int index) const;
    QString fullPathForRecordingAtIndex(int index) const;
    QString fullPathForDeletedRecordingAtIndex(int index) const;
    bool checkNameExists(const QString& name) const;
    bool updateRecordingWithName(const RecordingRef& recording, const QString& name);
    void setCurrentRecordingWithIndex(int index);
    qint64 totalFileSize() const;
    void applicationWillEnterForeground(const Notification& notification);

    // The record with this reference among the live or the deleted recordings.
    RecordingRef recordingWithReference(quint32 reference) const;

    // The audio layer installs the reader that measures a stopped recording.
    void setDurationReader(DurationReader reader) { m_durationReader = std::move(reader); }

    // The recorder calls this when it starts writing the current record's file at
    // `path`. Until recordingStopped, a small marker in the Library folder names the
    // file, so a recording cut short (the process killed, the power gone) is measured
    // and listed by the next loadRecordings instead of lying unlisted in the folder.
    // A path that is not the current record's file is not marked.
    void beginRecording(const QString& path);
    // Where that marker lives.
    static QString recordingInProgressPath();

    // A path of `fileName` inside `folder`, or an empty string when the name would
    // leave the folder (a separator, "." or "..") and so cannot be a recording's file.
    static QString pathInFolder(const QString& folder, const std::optional<QString>& fileName);

signals:
    void recordingsChanged();
    void deletedRecordingsChanged();

private:
    RecordingList loadManifest(const QString& fileName, const QString& topKey);
    bool writeManifest(const QString& fileName, const QString& topKey, const RecordingList& list);
    bool dropMissing(RecordingList& list, const QString& folder);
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
    QList<NotificationCenter::ObserverToken> m_observers;
};
