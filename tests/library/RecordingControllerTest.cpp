// SPDX-License-Identifier: GPL-3.0-or-later
#include "library/RecordingController.h"
#include "library/KeyedArchive.h"
#include "platform/AlertPresenter.h"
#include "platform/EventNames.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"

#include "TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

// Exercises the recording store in everyday use and with damaged or awkward input, on real files
// in a temporary home. Tests drive it by direct calls and by the notifications for a stop and for
// a return to the foreground. They then compare the lists in memory with the files in Documents
// and its Deleted folder, and often load a second store to see what was saved. New and restored
// recordings go to the top of the list, and the index numbers in the tests depend on that. The
// fixture collects alerts so that a test can check what the user was told, or that nothing was
// shown.
class RecordingControllerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The migration check must find nothing to do.
        UserDefaults::standardUserDefaults().setBool("libraryHasBeenUpdated", true);
        AlertPresenter::setPresenter([this](const Alert& a) { alerts.push_back(a); });
    }
    // The presenter set above captures this fixture, so it must be replaced before the fixture and
    // its alerts vector are destroyed.
    void TearDown() override { AlertPresenter::setPresenter({}); }

    QString docs(const QString& name = {}) const { return home.documents() + (name.isEmpty() ? "" : "/" + name); }
    QString deleted(const QString& name) const { return home.documents() + "/Deleted/" + name; }
    // Replaces existing content, which lets a test change a recording's size. A failed write
    // returns only from this helper, not from the test.
    void touch(const QString& path, int bytes = 10)
    {
        ASSERT_TRUE(TestSupport::writeFile(path, QByteArray(bytes, 'x')));
    }

    // Makes a new recording through the store, as the record screen and recorder do.
    RecordingRef record(RecordingController& store, int bytes)
    {
        const QUrl url = store.nextRecordingPath();
        touch(url.toLocalFile(), bytes);
        // Unlike the record screen's full sequence, no beginRecording call is made here; the stop,
        // with the file in place, is enough to list the recording.
        NotificationCenter::defaultCenter().postNotification(EventNames::RecordingStopped);
        // The newest record is at the top. The result is null only when the list is empty, so it
        // does not by itself prove that this stop added something.
        return store.recordings().isEmpty() ? nullptr : store.recordings().first();
    }

    TestSupport::TemporaryHome home;
    std::vector<Alert> alerts;
};

// Reduces a list to its names in order; a missing name reads "(absent)", which keeps it apart from
// an empty one.
QStringList names(const RecordingController::RecordingList& list)
{
    QStringList out;
    for (const auto& r : list)
        out << r->recordingName.value_or("(absent)");
    return out;
}

} // namespace

TEST_F(RecordingControllerTest, NewNamesSkipTakenNamesInBothFolders)
{
    RecordingController store;
    store.loadRecordings();
    // Both files appear after the load and have no record, so the store can learn of them only
    // from the disk. "Untitled" is taken in Documents and "Untitled 2" in Deleted, which leaves
    // "Untitled 3".
    touch(docs("Untitled.aiff"));
    touch(deleted("Untitled 2.aiff"));
    const QUrl url = store.nextRecordingPath();
    EXPECT_EQ(url.toLocalFile(), docs("Untitled 3.aiff"));
    ASSERT_TRUE(store.currentRecording());
    EXPECT_EQ(store.currentRecording()->recordingName, QString("Untitled 3"));
    EXPECT_TRUE(store.isNewRecording());
    EXPECT_TRUE(store.recordings().isEmpty()) << "not listed before its first stop";
    EXPECT_FALSE(QFileInfo::exists(url.toLocalFile())) << "the recorder creates the file";
}

TEST_F(RecordingControllerTest, FirstStopInsertsAtTopLaterStopsOnlyMeasure)
{
    RecordingController store;
    store.loadRecordings();
    double length = 1.5;
    // Captures length by reference, so changing the variable later changes what the next stop
    // measures: 1.5 at first, then 4.25.
    store.setDurationReader([&](const QString&) { return std::optional<double>(length); });
    // Created after the load, because loading announces the list and would spoil the count of zero
    // below.
    QSignalSpy changed(&store, &RecordingController::recordingsChanged);

    auto first = record(store, 100);
    auto second = record(store, 200);
    EXPECT_EQ(names(store.recordings()), QStringList({ "Untitled 2", "Untitled" }));
    EXPECT_EQ(second->fileSize, 200);
    EXPECT_EQ(second->trackLength, 1.5);
    EXPECT_EQ(changed.count(), 0) << "insertions are not announced";

    // Continue the older one.
    store.setCurrentRecordingWithIndex(1);
    // Copied before the second stop, so that the check below can show that continuing a recording
    // leaves its date alone.
    const QDateTime date = *first->recordingDate;
    // Index 1 is "Untitled", now the current recording. Its file grows from 100 to 300 bytes, and
    // since it is already listed the stop only measures it again.
    touch(docs("Untitled.aiff"), 300);
    length = 4.25;
    NotificationCenter::defaultCenter().postNotification(EventNames::RecordingStopped);
    EXPECT_EQ(store.recordings().size(), 2);
    EXPECT_EQ(first->fileSize, 300);
    EXPECT_EQ(first->trackLength, 4.25);
    EXPECT_EQ(first->recordingDate, date);

    // The manifest was written: a second store reads the same list.
    RecordingController reread;
    reread.loadRecordings();
    EXPECT_EQ(names(reread.recordings()), QStringList({ "Untitled 2", "Untitled" }));
    // The new size, not the first 100, shows that the later stop was saved as well.
    EXPECT_EQ(reread.recordings()[1]->fileSize, 300);
}

TEST_F(RecordingControllerTest, StopWithoutAFileChangesNothing)
{
    RecordingController store;
    store.loadRecordings();
    // Makes a current recording but no file, as when the recorder never got started.
    store.nextRecordingPath();
    NotificationCenter::defaultCenter().postNotification(EventNames::RecordingStopped);
    EXPECT_TRUE(store.recordings().isEmpty());
    EXPECT_TRUE(store.isNewRecording());
    // The ignored stop must not save either, so no manifest appears.
    EXPECT_FALSE(QFileInfo::exists(home.manifest() + "/RecordingFileInfo"));
}

TEST_F(RecordingControllerTest, DeleteRestoreAndDeleteForever)
{
    RecordingController store;
    store.loadRecordings();
    for (int i = 0; i < 3; ++i)
        record(store, 10);
    ASSERT_EQ(names(store.recordings()), QStringList({ "Untitled 3", "Untitled 2", "Untitled" }));

    // Index 2 is the oldest, "Untitled". With false the index counts in the live list and the file
    // moves to the Deleted folder.
    ASSERT_TRUE(store.deleteRecordingAtIndex(2, false));
    EXPECT_EQ(names(store.deletedRecordings()), QStringList({ "Untitled" }));
    EXPECT_FALSE(QFileInfo::exists(docs("Untitled.aiff")));
    EXPECT_TRUE(QFileInfo::exists(deleted("Untitled.aiff")));

    ASSERT_TRUE(store.undeleteFileAtIndex(0));
    // The restored recording goes to the top, not back to its old place at the end.
    EXPECT_EQ(names(store.recordings()), QStringList({ "Untitled", "Untitled 3", "Untitled 2" }));
    EXPECT_TRUE(QFileInfo::exists(docs("Untitled.aiff")));
    EXPECT_EQ(store.recordings()[0]->fileSize, 10) << "a restored record keeps its facts";

    ASSERT_TRUE(store.deleteRecordingAtIndex(0, false));
    ASSERT_TRUE(store.deleteRecordingAtIndex(0, false));
    // With true the index counts in the deleted list and the file is removed for good. The two
    // deletes before it moved "Untitled" and then "Untitled 3", which now stands on top, so
    // "Untitled 3" goes and "Untitled" stays.
    ASSERT_TRUE(store.deleteRecordingAtIndex(0, true));
    EXPECT_EQ(names(store.deletedRecordings()), QStringList({ "Untitled" }));
    EXPECT_FALSE(QFileInfo::exists(deleted("Untitled 3.aiff")));

    ASSERT_TRUE(store.clearDeletedFiles());
    EXPECT_TRUE(store.deletedRecordings().isEmpty());
    EXPECT_TRUE(QDir(home.documents() + "/Deleted").isEmpty());

    // Out-of-range indexes change nothing and say so.
    EXPECT_FALSE(store.deleteRecordingAtIndex(7, false));
    EXPECT_FALSE(store.deleteRecordingAtIndex(-1, true));
    EXPECT_FALSE(store.undeleteFileAtIndex(3));
    // Of the three recordings only "Untitled 2" is still live: "Untitled" and "Untitled 3" were
    // both deleted forever.
    EXPECT_EQ(store.recordings().size(), 1);

    RecordingController reread;
    reread.loadRecordings();
    EXPECT_EQ(names(reread.recordings()), QStringList({ "Untitled 2" }));
    EXPECT_TRUE(reread.deletedRecordings().isEmpty());
}

TEST_F(RecordingControllerTest, RenameMovesTheFileAndRefusesTakenNames)
{
    RecordingController store;
    store.loadRecordings();
    auto a = record(store, 10);
    auto b = record(store, 10);
    ASSERT_TRUE(store.deleteRecordingAtIndex(0, false)); // "Untitled 2" now only in the Deleted folder

    // The name is free in Documents but held by a file in Deleted. Allowing it would make the two
    // collide on a restore.
    EXPECT_FALSE(store.updateRecordingWithName(a, "Untitled 2"));
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].title, "Naming Error");
    EXPECT_EQ(alerts[0].message, "The name \"Untitled 2\" is already taken. Please choose a different name.");
    EXPECT_EQ(alerts[0].buttons, QStringList({ "Close" }));
    EXPECT_EQ(a->recordingName, QString("Untitled"));

    // Mixes accents, a long dash, an emoji and quotation marks, which must come through unchanged
    // in the file name and in the saved manifest.
    const QString name = QString::fromUtf8("Interview – Café 🎙 \"draft\"");
    EXPECT_TRUE(store.updateRecordingWithName(a, name));
    EXPECT_EQ(a->fileName, name + ".aiff");
    EXPECT_TRUE(QFileInfo::exists(docs(name + ".aiff")));
    EXPECT_FALSE(QFileInfo::exists(docs("Untitled.aiff")));

    RecordingController reread;
    reread.loadRecordings();
    EXPECT_EQ(names(reread.recordings()), QStringList({ name }));
}

TEST_F(RecordingControllerTest, RenameOfARecordingWithoutAFileOnlyRenames)
{
    RecordingController store;
    store.loadRecordings();
    store.nextRecordingPath();
    // Before the first stop there is no file to move, so the rename changes just the record's two
    // names and must not create a file.
    EXPECT_TRUE(store.updateRecordingWithName(store.currentRecording(), "Lecture"));
    EXPECT_EQ(store.currentRecording()->fileName, QString("Lecture.aiff"));
    EXPECT_FALSE(QFileInfo::exists(docs("Lecture.aiff")));
}

TEST_F(RecordingControllerTest, NamesThatWouldLeaveTheFolderAreRefused)
{
    RecordingController store;
    store.loadRecordings();
    auto a = record(store, 10);
    // A slash would turn the name into a path to another folder, and an empty name would leave
    // only the extension.
    for (const QString bad : { "../escape", "a/b", "" })
        EXPECT_FALSE(store.updateRecordingWithName(a, bad)) << bad.toStdString();
    // These refusals are silent, unlike a taken name, which raises the "Naming Error" alert.
    EXPECT_TRUE(alerts.empty());
    EXPECT_EQ(a->fileName, QString("Untitled.aiff"));
}

TEST_F(RecordingControllerTest, VanishedFilesAreDroppedOnReturnToTheForeground)
{
    RecordingController store;
    store.loadRecordings();
    record(store, 10);
    record(store, 10);
    ASSERT_TRUE(store.deleteRecordingAtIndex(0, false));
    // Both spies start after the delete, so the counts cover only the foreground checks.
    QSignalSpy live(&store, &RecordingController::recordingsChanged);
    QSignalSpy dead(&store, &RecordingController::deletedRecordingsChanged);

    // One file vanishes from each folder, so each list loses its record and is announced once.
    QFile::remove(docs("Untitled.aiff"));
    QFile::remove(deleted("Untitled 2.aiff"));
    NotificationCenter::defaultCenter().postNotification(EventNames::ApplicationWillEnterForeground);
    EXPECT_TRUE(store.recordings().isEmpty());
    EXPECT_TRUE(store.deletedRecordings().isEmpty());
    EXPECT_EQ(live.count(), 1);
    EXPECT_EQ(dead.count(), 1);

    NotificationCenter::defaultCenter().postNotification(EventNames::ApplicationWillEnterForeground);
    EXPECT_EQ(live.count(), 1) << "nothing dropped, nothing announced";
}

// Builds a list by hand, puts a different kind of entry behind each file name, and lets the
// store's check decide which records stay. A record stays when its name leads to a real file,
// directly or through a link.
TEST_F(RecordingControllerTest, OnlyRecordsWithoutAFileAreDropped)
{
    // What stands in the Documents folder under each record's file name.
    struct Case {
        const char* fileName;
        const char* what; // "file", "hidden", "link", "broken link", "folder", "nothing"
        bool kept;
    };
    // Hidden files and links are here because a plain directory listing can miss or misjudge them.
    // The folder has the right name but is no recording, and the broken link exists as an entry
    // without leading to a file.
    const Case cases[] = {
        { "Plain.aiff", "file", true },
        { ".Hidden.aiff", "file", true },
        { "Linked.aiff", "link", true },
        { "Broken.aiff", "broken link", false },
        { "Folder.aiff", "folder", false },
        { "Gone.aiff", "nothing", false },
    };
    RecordingController store;
    store.loadRecordings();
    RecordingController::RecordingList list;
    // The working link's target lies outside Documents, so a link is kept for what it leads to,
    // wherever that is.
    ASSERT_TRUE(TestSupport::writeFile(home.path() + "/elsewhere.aiff", "x"));
    for (const Case& c : cases) {
        const QString name = QString::fromLatin1(c.fileName);
        const QString what = QString::fromLatin1(c.what);
        if (what == "file") {
            ASSERT_TRUE(TestSupport::writeFile(docs(name), "x"));
        } else if (what == "link") {
            ASSERT_TRUE(QFile::link(home.path() + "/elsewhere.aiff", docs(name)));
        } else if (what == "broken link") {
            ASSERT_TRUE(QFile::link(home.path() + "/nowhere.aiff", docs(name)));
        } else if (what == "folder") {
            ASSERT_TRUE(QDir().mkpath(docs(name)));
        }
        auto r = RecordingFileInfo::createEmpty();
        r->fileName = name;
        // The display name equals the file name, so names() can be compared directly with the
        // table.
        r->recordingName = name;
        list << r;
    }
    // Puts the list straight into the store, with no manifest involved, so only the check below
    // can remove a record.
    store.setRecordings(list);
    store.checkForDeletedRecordings();
    // Built in table order, so the comparison also requires that the check keeps the order of the
    // records that stay.
    QStringList expected;
    for (const Case& c : cases)
        if (c.kept)
            expected << QString::fromLatin1(c.fileName);
    EXPECT_EQ(names(store.recordings()), expected);
}

TEST_F(RecordingControllerTest, TotalFileSizeCountsOnlyLiveRecordings)
{
    RecordingController store;
    store.loadRecordings();
    EXPECT_EQ(store.totalFileSize(), 0);
    record(store, 1000);
    record(store, 2500);
    record(store, 7000);
    // Index 0 is the latest, the 7000-byte one. That leaves 1000 + 2500 = 3500; the deleted file
    // still takes up disk space but is not counted.
    ASSERT_TRUE(store.deleteRecordingAtIndex(0, false));
    EXPECT_EQ(store.totalFileSize(), 3500);
}

TEST_F(RecordingControllerTest, CorruptManifestIsSetAsideAndNeverOverwritten)
{
    // Starts with the genuine header of a binary property list, so looking at the first bytes is
    // not enough to detect the damage.
    const QByteArray garbage = "bplist00 this is not a manifest";
    // An audio file without a record. The list is still expected to be empty after loading, so
    // files found in Documents are not listed on their own.
    touch(docs("Kept.aiff"));
    ASSERT_TRUE(TestSupport::writeFile(home.manifest() + "/RecordingFileInfo", garbage));

    RecordingController store;
    QSignalSpy loaded(&store, &RecordingController::recordingsChanged);
    store.loadRecordings();
    EXPECT_TRUE(store.recordings().isEmpty());
    // Only a lower bound, so the test does not depend on how often a load announces the list.
    EXPECT_GE(loaded.count(), 1) << "loading announces the list";

    const QStringList aside = QDir(home.manifest()).entryList({ "RecordingFileInfo.corrupt-*" });
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(TestSupport::readFile(home.manifest() + "/" + aside[0]), garbage);

    // The stop saves a new manifest under the normal name; the copy set aside must keep its exact
    // bytes through that save.
    record(store, 10);
    EXPECT_EQ(TestSupport::readFile(home.manifest() + "/" + aside[0]), garbage)
        << "the bad file survives the next save";
}

TEST_F(RecordingControllerTest, UnwritableManifestFolderKeepsTheListsInMemory)
{
    // A plain file where the manifest folder should be: no user, root included, can
    // write the manifest there.
    ASSERT_TRUE(TestSupport::writeFile(home.library() + "/KVManifest", "in the way"));
    RecordingController store;
    store.loadRecordings();
    // The save at this stop cannot succeed, yet the recording must still be listed, since its
    // audio is already in Documents.
    auto r = record(store, 10);
    ASSERT_TRUE(r);
    EXPECT_EQ(store.recordings().size(), 1);
    EXPECT_FALSE(store.saveRecordings());
    // With nowhere to note the change first, the file is not moved: refused, and said so.
    EXPECT_FALSE(store.updateRecordingWithName(r, "Still here"));
    EXPECT_EQ(names(store.recordings()), QStringList({ "Untitled" }));
    EXPECT_TRUE(QFileInfo::exists(home.documents() + "/Untitled.aiff"));
}

TEST_F(RecordingControllerTest, HostileFileNamesInTheManifestNeverReachOutsideTheFolders)
{
    const QString outside = home.path() + "/outside.aiff";
    touch(outside);
    // One record serves both routes into the store: archived into the manifest on disk, and placed
    // directly in the deleted list.
    auto r = RecordingFileInfo::createEmpty();
    r->recordingName = "x";
    r->fileName = "../outside.aiff";
    ASSERT_TRUE(TestSupport::writeFile(
        home.manifest() + "/DeletedRecordingInfo", KeyedArchive::archiveRecordings({ r }, "deletedRecordings")));
    ASSERT_TRUE(QDir().mkpath(home.documents() + "/Deleted"));

    RecordingController store;
    store.setDeletedRecordings({ r });
    // Succeeds because the record can leave the list even though its file name is not one the
    // store may act on.
    ASSERT_TRUE(store.deleteRecordingAtIndex(0, true));
    store.loadRecordings();
    EXPECT_TRUE(store.deletedRecordings().isEmpty()) << "a record whose file cannot be in the folder is dropped";
    ASSERT_TRUE(store.clearDeletedFiles());
    // Checked last, after the permanent delete, the load and the clearing, so none of the three
    // may have followed the name out of the folder.
    EXPECT_TRUE(QFileInfo::exists(outside));
}

TEST_F(RecordingControllerTest, AwkwardNamesSurviveRenameSaveAndLoad)
{
    // Every character the name screens refuse but "/" (which no file name can hold), and
    // text from outside the Basic Multilingual Plane.
    const QStringList awkward
        = { QString::fromUtf8("a?b<c>d\\e:f*g|h\u201Di"), QString::fromUtf8("日本語の録音 🎙🎧"),
              QString::fromUtf8(" .leading and trailing. "), QString::fromUtf8("tab\tand\u00A0nbsp") };
    RecordingController store;
    store.loadRecordings();
    for (const QString& name : awkward) {
        auto r = record(store, 10);
        // Each rename frees "Untitled" before the next pass, so every new recording starts from
        // the same name and file.
        ASSERT_TRUE(store.updateRecordingWithName(r, name)) << name.toStdString();
        // Looks for the exact name, so trimming the outer spaces or escaping a character on the
        // way to the disk would fail here.
        EXPECT_TRUE(QFileInfo::exists(docs(name + ".aiff")));
    }
    RecordingController reread;
    reread.loadRecordings();
    QStringList expected = awkward;
    // Each recording was inserted at the top, so the saved list runs from the last name to the
    // first.
    std::reverse(expected.begin(), expected.end());
    EXPECT_EQ(names(reread.recordings()), expected);
}
