// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

// Moves a library of the older layout (every audio file in Documents/Recordings, the
// manifests in Documents itself) into the current one, once, before the store reads its
// manifest. Each file is renamed after its recording's name on the way; the setting
// "libraryHasBeenUpdated" records that the move has been made.
class RecordingLibraryUpdater {
public:
    static bool libraryNeedsUpdating();
    void updateLibrary();

    void deleteOldItems();
    void moveManifestFiles();
    void moveRecordings();
    void moveDeletedRecordings();
    void renameOldFolderIfNeeded();

    static QString documentsPath();
    static QString manifestPath();
    static QString deletedRecordingsPath();
    static QString oldRecordingsPath();
    static QString recordingPathForName(const QString& name);
    static QString deletedRecordingPathForName(const QString& name);

private:
    static QString migrationPlanPath(const QString& manifestName);
    static void removeMigrationPlans();
    void moveRecordingsOf(const QString& manifestName, const QString& topKey, const QString& destination);
};
