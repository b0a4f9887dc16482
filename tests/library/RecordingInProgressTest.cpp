// SPDX-License-Identifier: GPL-3.0-or-later
// The marker that lets a recording cut short by a crash reach the library at the next
// start.
#include "library/RecordingController.h"
#include "platform/AlertPresenter.h"
#include "platform/EventNames.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"

#include "TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

// Plays out recordings that the process never finished and checks what the next controller makes
// of the marker left on disk. Typically one controller loads, hands out a path and begins
// recording, which writes the marker; the test then writes the audio file itself. Leaving the
// controller without posting RecordingStopped stands for the crash. A second controller loads from
// the same temporary home and adds the recording, updates its record or drops the marker.
// Controllers in a test share nothing but those files and the process-wide settings and
// notification center.
class RecordingInProgressTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Counts the library as already moved to the present layout, so these tests start without
        // a migration due.
        UserDefaults::standardUserDefaults().setBool(QStringLiteral("libraryHasBeenUpdated"), true);
        // Alerts are swallowed, since some tests make saving fail. The presenter is static, hence
        // the reset in TearDown.
        AlertPresenter::setPresenter([](const Alert&) {});
    }
    void TearDown() override { AlertPresenter::setPresenter({}); }

    QString docs(const QString& name) const { return home.documents() + u'/' + name; }
    QString marker() const { return RecordingController::recordingInProgressPath(); }
    QJsonObject readMarker() const { return QJsonDocument::fromJson(TestSupport::readFile(marker())).object(); }
    // Replaces the whole file, so bytes is the new total size and not an amount to add. A failed
    // ASSERT here leaves only this helper, and the calling test runs on.
    static void grow(const QString& path, int bytes)
    {
        ASSERT_TRUE(TestSupport::writeFile(path, QByteArray(bytes, 'a')));
    }

    // Durations as the audio layer would measure them: here, one second per 100 bytes.
    static void installReader(RecordingController& store)
    {
        store.setDurationReader([](const QString& path) -> std::optional<double> {
            const QFileInfo info(path);
            // Dividing by 100.0 keeps the fraction: 450 bytes measure 4.5 seconds. A missing file
            // has no duration at all, which differs from a duration of zero.
            return info.isFile() ? std::optional<double>(info.size() / 100.0) : std::nullopt;
        });
    }

    // A store that began recording into a new file and then vanished with the process.
    QString crashNewRecording(int bytes, qint32 quality = 2)
    {
        RecordingController store;
        store.loadRecordings();
        const QString path = store.nextRecordingPath().toLocalFile();
        // Set before beginRecording, so that the marker can carry the quality over to the next
        // controller.
        store.currentRecording()->quality = quality;
        grow(path, 10);
        store.beginRecording(path);
        // The file grows after the mark is made, so a recovered size has to come from the file as
        // found at the next load.
        grow(path, bytes);
        return path;
    }

    TestSupport::TemporaryHome home;
};

} // namespace

TEST_F(RecordingInProgressTest, MarksOnlyTheCurrentRecordingsFileUntilItStops)
{
    RecordingController store;
    store.loadRecordings();
    // The store has a current recording only once nextRecordingPath() has been called, so this
    // path has nothing to match yet, although it is the very name handed out next.
    store.beginRecording(docs(QStringLiteral("Untitled.aiff")));
    EXPECT_FALSE(QFileInfo::exists(marker())) << "no current recording: nothing to mark";

    const QString path = store.nextRecordingPath().toLocalFile();
    store.beginRecording(home.path() + QStringLiteral("/elsewhere.aiff"));
    EXPECT_FALSE(QFileInfo::exists(marker())) << "a file that is not the current recording's";

    grow(path, 10);
    store.beginRecording(path);
    ASSERT_TRUE(QFileInfo::exists(marker()));
    const QJsonObject m = readMarker();
    EXPECT_EQ(m.value("fileName").toString(), QStringLiteral("Untitled.aiff"));
    EXPECT_EQ(m.value("recordingName").toString(), QStringLiteral("Untitled"));
    EXPECT_TRUE(m.value("isNewRecording").toBool());

    // The store hears of the stop through the notification center, and has listed the recording
    // and removed the marker by the time this call returns.
    NotificationCenter::defaultCenter().postNotification(EventNames::RecordingStopped);
    EXPECT_FALSE(QFileInfo::exists(marker()));
    EXPECT_EQ(store.recordings().size(), 1);
}

TEST_F(RecordingInProgressTest, AStopThatFindsNoFileStillEndsTheMark)
{
    RecordingController store;
    store.loadRecordings();
    const QString path = store.nextRecordingPath().toLocalFile();
    grow(path, 10);
    store.beginRecording(path);
    // With the file gone the stop has nothing to list, but the marker must still go, or the next
    // load would take the recording for an interrupted one.
    QFile::remove(path);
    NotificationCenter::defaultCenter().postNotification(EventNames::RecordingStopped);
    EXPECT_FALSE(QFileInfo::exists(marker()));
    EXPECT_TRUE(store.recordings().isEmpty());
}

TEST_F(RecordingInProgressTest, AnInterruptedNewRecordingIsListedAtTheNextLoad)
{
    const QString path = crashNewRecording(450, 2);
    // Read before the next controller loads, because loading removes the marker.
    const QJsonObject m = readMarker();

    RecordingController next;
    installReader(next);
    // The spy has to be in place before the load, as the signal comes during it.
    QSignalSpy changed(&next, &RecordingController::recordingsChanged);
    next.loadRecordings();
    ASSERT_EQ(next.recordings().size(), 1);
    const RecordingRef record = next.recordings().first();
    EXPECT_EQ(record->fileName, QStringLiteral("Untitled.aiff"));
    EXPECT_EQ(record->recordingName, QStringLiteral("Untitled"));
    EXPECT_EQ(record->quality, 2);
    EXPECT_EQ(record->fileSize, 450);
    EXPECT_EQ(record->trackLength, 4.5);
    ASSERT_TRUE(record->recordingDate);
    // The recovered record takes its date from the marker, not from the time of the load. The text
    // form keeps milliseconds, so the two can be compared exactly.
    EXPECT_EQ(record->recordingDate->toString(Qt::ISODateWithMs), m.value("recordingDate").toString());
    EXPECT_GE(changed.count(), 1);
    EXPECT_FALSE(QFileInfo::exists(marker()));

    // Saved: a later start finds it in the manifest, once.
    RecordingController later;
    // No duration reader is installed here, so the 4.5 seconds can only come from the saved
    // manifest.
    later.loadRecordings();
    ASSERT_EQ(later.recordings().size(), 1);
    EXPECT_EQ(later.recordings().first()->trackLength, 4.5);
    EXPECT_TRUE(QFileInfo::exists(path));
}

TEST_F(RecordingInProgressTest, AnInterruptedContinuationUpdatesItsRecordInPlace)
{
    // Declared outside the block because the first store, and its records with it, are gone by the
    // time the date is compared.
    QDateTime date;
    {
        RecordingController store;
        installReader(store);
        store.loadRecordings();
        const QString first = store.nextRecordingPath().toLocalFile();
        grow(first, 100);
        // A stop lists the current recording if its file exists, even though beginRecording was
        // never called and no marker was made.
        NotificationCenter::defaultCenter().postNotification(EventNames::RecordingStopped);
        const QString second = store.nextRecordingPath().toLocalFile();
        grow(second, 200);
        NotificationCenter::defaultCenter().postNotification(EventNames::RecordingStopped);
        ASSERT_EQ(store.recordings().size(), 2);

        // Continue "Untitled" (now second in the list) and crash.
        store.setCurrentRecordingWithIndex(1);
        date = *store.currentRecording()->recordingDate;
        store.beginRecording(first);
        // False tells the next load to look for an existing record of this file instead of adding
        // one.
        EXPECT_FALSE(readMarker().value("isNewRecording").toBool());
        grow(first, 700);
    }

    RecordingController next;
    installReader(next);
    next.loadRecordings();
    ASSERT_EQ(next.recordings().size(), 2) << "updated, not added again";
    // Still at index 1: the update changes size and length (700 bytes, 7.0 seconds) but neither
    // the position nor the date.
    const RecordingRef record = next.recordings().at(1);
    EXPECT_EQ(record->fileName, QStringLiteral("Untitled.aiff"));
    EXPECT_EQ(record->fileSize, 700);
    EXPECT_EQ(record->trackLength, 7.0);
    EXPECT_EQ(record->recordingDate, date);
    EXPECT_FALSE(QFileInfo::exists(marker()));
}

TEST_F(RecordingInProgressTest, ACrashAfterTheStopSavedIsNotListedTwice)
{
    // The stop saved the manifest, and the process died before the marker went away.
    RecordingController store;
    installReader(store);
    store.loadRecordings();
    const QString path = store.nextRecordingPath().toLocalFile();
    grow(path, 300);
    store.beginRecording(path);
    // Kept before the stop, which deletes the marker, and put back afterwards. The next load then
    // meets a marker that says "new recording" for a file the manifest already lists.
    const QByteArray keptMarker = TestSupport::readFile(marker());
    NotificationCenter::defaultCenter().postNotification(EventNames::RecordingStopped);
    ASSERT_TRUE(TestSupport::writeFile(marker(), keptMarker));

    RecordingController next;
    installReader(next);
    next.loadRecordings();
    EXPECT_EQ(next.recordings().size(), 1);
    EXPECT_FALSE(QFileInfo::exists(marker()));
}

struct IgnoredCase {
    const char* name;
    QByteArray marker; // empty: no marker at all
};

// The fixture is already a ::testing::Test, so the parameter comes in through WithParamInterface;
// TestWithParam would bring a second Test base.
class RecordingInProgressIgnoredTest : public RecordingInProgressTest,
                                       public ::testing::WithParamInterface<IgnoredCase> { };

// A stray file in the folder (Untitled 5.aiff) is never picked up; a marker that names
// no usable file is dropped.
TEST_P(RecordingInProgressIgnoredTest, NothingIsListed)
{
    // Present in every case, so that some markers can name a file that does exist and still must
    // not be listed.
    grow(docs(QStringLiteral("Untitled 5.aiff")), 500);
    if (!GetParam().marker.isEmpty()) {
        ASSERT_TRUE(TestSupport::writeFile(marker(), GetParam().marker));
    }
    RecordingController store;
    installReader(store);
    store.loadRecordings();
    EXPECT_TRUE(store.recordings().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(marker()));
    EXPECT_TRUE(QFileInfo::exists(docs(QStringLiteral("Untitled 5.aiff"))));
}

// NotJson lacks its closing brace, so it is dropped although the name in it fits the stray file.
// FileGone names Untitled.aiff, while only Untitled 5.aiff is there. EscapesTheFolder points
// outside the documents folder. The last case names an existing file, but with isNewRecording
// false and no record to update, nothing is added.
INSTANTIATE_TEST_SUITE_P(Markers, RecordingInProgressIgnoredTest,
    ::testing::Values(IgnoredCase { "NoMarker", {} },
        IgnoredCase { "FileGone", R"({"fileName": "Untitled.aiff", "isNewRecording": true})" },
        IgnoredCase { "NotJson", "{\"fileName\": \"Untitled 5.aiff\"" },
        IgnoredCase { "EscapesTheFolder", R"({"fileName": "../Library/Preferences/murmo.conf"})" },
        IgnoredCase { "NoFileName", R"({"isNewRecording": true})" },
        // Continuing a recording that has been deleted or dropped since: no new record.
        IgnoredCase { "ContinuedWithoutItsRecord", R"({"fileName": "Untitled 5.aiff", "isNewRecording": false})" }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RecordingInProgressTest, NamingTheRecordingWhileItIsMadeMovesTheMark)
{
    {
        RecordingController store;
        store.loadRecordings();
        const QString path = store.nextRecordingPath().toLocalFile();
        grow(path, 10);
        store.beginRecording(path);
        // Renaming the current recording moves its file and rewrites the marker to the new name.
        // It remains a new recording, since no stop has listed it yet.
        ASSERT_TRUE(store.updateRecordingWithName(store.currentRecording(), QStringLiteral("Lecture")));
        EXPECT_EQ(readMarker().value("fileName").toString(), QStringLiteral("Lecture.aiff"));
        EXPECT_TRUE(readMarker().value("isNewRecording").toBool());
        // Audio goes on under the new name: 250 bytes, so 2.5 seconds after recovery.
        grow(docs(QStringLiteral("Lecture.aiff")), 250);
    }
    RecordingController next;
    installReader(next);
    next.loadRecordings();
    ASSERT_EQ(next.recordings().size(), 1);
    EXPECT_EQ(next.recordings().first()->recordingName, QStringLiteral("Lecture"));
    EXPECT_EQ(next.recordings().first()->trackLength, 2.5);
}

TEST_F(RecordingInProgressTest, AManifestThatCannotBeWrittenKeepsTheMarkForTheNextStart)
{
    crashNewRecording(300);
    // A plain file where the manifest folder belongs: every save fails.
    const QString manifestFolder = home.manifest();
    // The marker lies outside this folder and so survives its removal.
    ASSERT_TRUE(QDir(manifestFolder).removeRecursively());
    ASSERT_TRUE(TestSupport::writeFile(manifestFolder, "in the way"));
    {
        RecordingController store;
        installReader(store);
        store.loadRecordings();
        EXPECT_EQ(store.recordings().size(), 1) << "listed for this run";
        // The marker may go only after the manifest is saved. Removing it first would lose the
        // recording for good, as stray files are never picked up.
        EXPECT_TRUE(QFileInfo::exists(marker())) << "not saved, so not forgotten";
    }
    // With the obstacle gone the next load can save, and so may drop the marker.
    ASSERT_TRUE(QFile::remove(manifestFolder));
    RecordingController next;
    installReader(next);
    next.loadRecordings();
    ASSERT_EQ(next.recordings().size(), 1);
    EXPECT_EQ(next.recordings().first()->fileSize, 300);
    EXPECT_FALSE(QFileInfo::exists(marker()));
}

TEST_F(RecordingInProgressTest, ACrashInTheMiddleOfARenameFindsTheFileUnderItsOldName)
{
    grow(docs(QStringLiteral("Untitled.aiff")), 400);
    // The mark moved to the new name; the file had not yet.
    ASSERT_TRUE(TestSupport::writeFile(marker(),
        R"({"fileName": "Lecture.aiff", "previousFileName": "Untitled.aiff", "recordingName": "Lecture",)"
        R"( "isNewRecording": true})"));
    RecordingController store;
    installReader(store);
    // The load finds no Lecture.aiff and falls back to previousFileName. The record must then
    // carry the name of the file that is really there.
    store.loadRecordings();
    ASSERT_EQ(store.recordings().size(), 1);
    EXPECT_EQ(store.recordings().first()->fileName, QStringLiteral("Untitled.aiff"));
    EXPECT_EQ(store.recordings().first()->trackLength, 4.0);
    EXPECT_EQ(store.recordings().first()->quality, 1) << "a mark without a quality records at the default";
    EXPECT_FALSE(QFileInfo::exists(marker()));
}

TEST_F(RecordingInProgressTest, ARecordingKilledBeforeItsFileHeldAnythingLeavesNothing)
{
    // The recorder marks the file before it makes it: a kill in between leaves the
    // marker and at most an empty file.
    for (const bool fileMade : { false, true }) {
        RecordingController store;
        store.loadRecordings();
        const QString path = store.nextRecordingPath().toLocalFile();
        store.beginRecording(path);
        ASSERT_TRUE(QFileInfo::exists(marker()));
        if (fileMade) {
            ASSERT_TRUE(TestSupport::writeFile(path, QByteArray()));
        }

        RecordingController next;
        installReader(next);
        next.loadRecordings();
        EXPECT_TRUE(next.recordings().isEmpty()) << "file made: " << fileMade;
        EXPECT_FALSE(QFileInfo::exists(marker()));
        // In the second round the load itself has to delete the empty file.
        EXPECT_FALSE(QFileInfo::exists(path)) << "no empty file is left unlisted";
    }
}

TEST_F(RecordingInProgressTest, ARecordingKilledBeforeItsFirstAudioLeavesNothing)
{
    // A kill after the file's header and before any audio: the file measures 0:00.
    RecordingController store;
    store.loadRecordings();
    const QString path = store.nextRecordingPath().toLocalFile();
    store.beginRecording(path);
    // The file is not empty, so its size alone does not give it away; the measured length has to.
    grow(path, 54);

    RecordingController next;
    // A fixed zero in place of installReader, which would measure these 54 bytes as 0.54 seconds.
    next.setDurationReader([](const QString&) -> std::optional<double> { return 0.0; });
    next.loadRecordings();
    EXPECT_TRUE(next.recordings().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(marker()));
    EXPECT_FALSE(QFileInfo::exists(path)) << "no 0:00 recording is left behind";
}

TEST_F(RecordingInProgressTest, TheInterruptedRecordingIsMendedBeforeItIsMeasured)
{
    const QString path = crashNewRecording(450);
    RecordingController next;
    installReader(next);
    QStringList mended;
    // The repair gets the full path and may change the file, so it has to run before size and
    // length are read. Measured first, the record would show 450 bytes and 4.5 seconds instead of
    // 600 and 6.0.
    next.setInterruptedRecordingRepair([&](const QString& file) {
        mended << file;
        grow(file, 600); // what the header did not yet cover
    });
    next.loadRecordings();
    // Comparing the whole list also shows that the repair runs exactly once.
    EXPECT_EQ(mended, QStringList { path });
    ASSERT_EQ(next.recordings().size(), 1);
    EXPECT_EQ(next.recordings().first()->fileSize, 600);
    EXPECT_EQ(next.recordings().first()->trackLength, 6.0);
}
