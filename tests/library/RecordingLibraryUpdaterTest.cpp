// SPDX-License-Identifier: GPL-3.0-or-later
#include "library/RecordingLibraryUpdater.h"
#include "library/KeyedArchive.h"
#include "library/RecordingController.h"
#include "platform/UserDefaults.h"

#include "TestSupport.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

// Builds a library in the old layout, runs the updater on it and checks where files and records
// end up. oldLibrary() writes the audio files and both archived manifests; migrate() runs the
// updater and then loads a fresh controller, so the results are read back from disk. Tests compare
// the resulting names and, through the content of each file, which old file it came from.
class RecordingLibraryUpdaterTest : public ::testing::Test {
protected:
    // An earlier run's setting would make the updater see nothing to do.
    void SetUp() override { UserDefaults::standardUserDefaults().removeObjectForKey("libraryHasBeenUpdated"); }

    QString docs(const QString& name) const { return home.documents() + "/" + name; }

    // An old-layout library: each (name, file) pair is a record whose audio file lies
    // in Documents/Recordings holding its own name as content.
    void oldLibrary(const QList<QPair<QString, QString>>& live, const QList<QPair<QString, QString>>& dead = {})
    {
        auto write = [&](const QList<QPair<QString, QString>>& entries, const QString& manifest, const QString& key) {
            KeyedArchive::RecordingList list;
            for (const auto& [name, file] : entries) {
                auto r = RecordingFileInfo::createEmpty();
                r->recordingName = name;
                r->fileName = file;
                r->notes = "notes of " + name;
                list << r;
                // The content is the old file name, so a moved file still tells where it came
                // from.
                ASSERT_TRUE(TestSupport::writeFile(docs("Recordings/" + file), file.toUtf8()));
            }
            ASSERT_TRUE(TestSupport::writeFile(docs(manifest), KeyedArchive::archiveRecordings(list, key)));
        };
        write(live, "RecordingFileInfo", "recordings");
        // Written even when dead is empty, so an old library here has both manifests.
        write(dead, "DeletedRecordingInfo", "deletedRecordings");
    }

    RecordingController::RecordingList migrate(bool deletedList = false)
    {
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(RecordingLibraryUpdater::libraryNeedsUpdating());
        RecordingLibraryUpdater().updateLibrary();
        EXPECT_FALSE(RecordingLibraryUpdater::libraryNeedsUpdating()) << "runs once";
        RecordingController store;
        store.loadRecordings();
        return deletedList ? store.deletedRecordings() : store.recordings();
    }

    TestSupport::TemporaryHome home;
};

// Also checks that each record was renamed along with its file: the second "Memo" must now be
// called "Memo 2".
QStringList fileNames(const RecordingController::RecordingList& list)
{
    QStringList out;
    for (const auto& r : list) {
        EXPECT_EQ(r->fileName, *r->recordingName + ".aiff");
        out << *r->fileName;
    }
    return out;
}

} // namespace

TEST_F(RecordingLibraryUpdaterTest, NothingToMoveSetsTheSettingAtOnce)
{
    // Asking is enough: with no old library to move, the question itself stores the setting.
    EXPECT_FALSE(RecordingLibraryUpdater::libraryNeedsUpdating());
    EXPECT_TRUE(UserDefaults::standardUserDefaults().boolForKey("libraryHasBeenUpdated"));
    // A second object on the same file sees only what has reached the disk.
    UserDefaults reread(UserDefaults::standardUserDefaults().fileName());
    EXPECT_TRUE(reread.boolForKey("libraryHasBeenUpdated")) << "written out at once";
}

TEST_F(RecordingLibraryUpdaterTest, SameNamesAreNumberedFromTheUnchangedBase)
{
    oldLibrary({ { "Memo", "1.aiff" }, { "Memo", "2.aiff" }, { "Memo", "3.aiff" } });
    const auto list = migrate();
    // Numbers start at 2 and are added to the original name, so the third is "Memo 3" and not
    // "Memo 2 2".
    EXPECT_EQ(fileNames(list), QStringList({ "Memo.aiff", "Memo 2.aiff", "Memo 3.aiff" }));
    EXPECT_EQ(TestSupport::readFile(docs("Memo 3.aiff")), "3.aiff") << "each file follows its own record";
    EXPECT_EQ(list[1]->notes, QString("notes of Memo"));
}

TEST_F(RecordingLibraryUpdaterTest, AnExistingFileOfTheNamePushesTheNumbersUp)
{
    oldLibrary({ { "Memo", "1.aiff" }, { "Memo", "2.aiff" }, { "Memo", "3.aiff" } });
    ASSERT_TRUE(TestSupport::writeFile(docs("Memo.aiff"), "already here"));
    const auto list = migrate();
    // The file already there takes the bare name and is left untouched, so even the first record
    // gets a number.
    EXPECT_EQ(fileNames(list), QStringList({ "Memo 2.aiff", "Memo 3.aiff", "Memo 4.aiff" }));
    EXPECT_EQ(TestSupport::readFile(docs("Memo.aiff")), "already here");
}

TEST_F(RecordingLibraryUpdaterTest, NamesAreCleanedAndEmptyOnesBecomeUntitled)
{
    // "..." and ".." both clean down to nothing, become "Untitled" and then collide, which gives
    // "Untitled 2".
    oldLibrary({ { "a/b.", "x.aiff" }, { "...", "y.aiff" }, { "..", "z.aiff" },
        { QString::fromUtf8("Café: 🎙"), "w.aiff" } });
    EXPECT_EQ(fileNames(migrate()),
        QStringList({ "a_b.aiff", "Untitled.aiff", "Untitled 2.aiff", QString::fromUtf8("Café_ 🎙.aiff") }));
}

TEST_F(RecordingLibraryUpdaterTest, DeletedRecordingsGoToTheDeletedFolder)
{
    // "Live" is in both lists but needs no number, since the two files go to different folders.
    oldLibrary({ { "Live", "a.aiff" } }, { { "Gone", "b.aiff" }, { "Live", "c.aiff" } });
    ASSERT_TRUE(TestSupport::writeFile(docs("pinchmedia"), "old"));
    ASSERT_TRUE(TestSupport::writeFile(docs("mobclix.db"), "old"));
    const auto deleted = migrate(true);
    EXPECT_EQ(fileNames(deleted), QStringList({ "Gone.aiff", "Live.aiff" }))
        << "collisions are looked for in the Deleted folder";
    EXPECT_TRUE(QFileInfo::exists(docs("Deleted/Gone.aiff")));
    EXPECT_TRUE(QFileInfo::exists(docs("Live.aiff")));
    EXPECT_FALSE(QFileInfo::exists(docs("pinchmedia")));
    EXPECT_FALSE(QFileInfo::exists(docs("mobclix.db")));
    EXPECT_FALSE(QFileInfo::exists(docs("Recordings"))) << "an emptied old folder is removed";
    EXPECT_FALSE(QFileInfo::exists(docs("RecordingFileInfo")));
    EXPECT_TRUE(QFileInfo::exists(home.manifest() + "/RecordingFileInfo"));
}

TEST_F(RecordingLibraryUpdaterTest, LeftoverFilesAreSetAside)
{
    oldLibrary({ { "Listed", "a.aiff" } });
    // No record names this file, so the old folder is not empty after the move and is kept under
    // another name.
    ASSERT_TRUE(TestSupport::writeFile(docs("Recordings/stray.aiff"), "stray"));
    migrate();
    EXPECT_EQ(TestSupport::readFile(docs("Recordings (old)/stray.aiff")), "stray");
    EXPECT_FALSE(QFileInfo::exists(docs("Recordings")));
}

TEST_F(RecordingLibraryUpdaterTest, AnUnreadableOldManifestKeepsItsFiles)
{
    ASSERT_TRUE(TestSupport::writeFile(docs("Recordings/a.aiff"), "audio"));
    // Without a readable manifest no record claims a.aiff, so it is set aside like any leftover.
    // migrate() also expects the setting to be stored here, so the update is not tried again.
    ASSERT_TRUE(TestSupport::writeFile(docs("RecordingFileInfo"), "not an archive"));
    EXPECT_TRUE(migrate().isEmpty());
    EXPECT_EQ(TestSupport::readFile(docs("Recordings (old)/a.aiff")), "audio") << "nothing is lost";
    // The unreadable manifest is kept under a new name in the manifest folder.
    EXPECT_EQ(QDir(home.manifest()).entryList({ "RecordingFileInfo.corrupt-*" }).size(), 1);
}
