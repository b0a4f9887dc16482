// SPDX-License-Identifier: GPL-3.0-or-later
// The library store under real faults: a full disk, a read-only Library folder, a missing
// Documents folder, manifests that are no regular files, temporary files left by a kill.
// Each row is one way a library used to be lost or a failure went untold.
#include "library/KeyedArchive.h"
#include "library/RecordingController.h"
#include "platform/AlertPresenter.h"
#include "platform/EventNames.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"

#include "TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Runs the recording store against real file-system faults, with one table row for each fault. A
// row pairs a test name with a function, and the single parameterised test at the foot of the
// fixture passes the fixture to that function. The usual path is to save a library with one store,
// break a folder, then load a second store and check its lists and its saveFailed signal. Several
// rows finish with a further store, because only a fresh load shows what reached the disk. The
// fixture owns the temporary home and the mounts, so both outlast the row's function.
class LibraryFault;

struct FaultRow {
    // Becomes the test's suffix through the name generator at the end, so it must be unique and
    // hold only letters, digits and underscores.
    const char* name;
    // Rows are free functions or lambdas, not members, which is why the fixture keeps its helpers
    // and fields public.
    std::function<void(LibraryFault&)> run;
};

class LibraryFault : public ::testing::TestWithParam<FaultRow> {
public:
    void SetUp() override
    {
        UserDefaults::standardUserDefaults().setBool("libraryHasBeenUpdated", true);
        // Swallows alerts, so the rows judge a failure by return values and the saveFailed signal.
        AlertPresenter::setPresenter([](const Alert&) {});
    }
    void TearDown() override
    {
        // Releases the mounts while the temporary home beneath them still exists. This also runs
        // after a row that skipped or failed half-way.
        mounts.clear();
        AlertPresenter::setPresenter({});
    }

    QString docs(const QString& name) const { return home.documents() + "/" + name; }
    QString manifest(const QString& name = "RecordingFileInfo") const { return home.manifest() + "/" + name; }

    // A new recording through the store, as the record screen and the recorder make it.
    RecordingRef record(RecordingController& store, int bytes = 100)
    {
        const QUrl url = store.nextRecordingPath();
        EXPECT_TRUE(TestSupport::writeFile(url.toLocalFile(), QByteArray(bytes, 'a')));
        store.beginRecording(url.toLocalFile());
        // The store hears the stop through the shared centre, not by a call. The audio file must
        // be written first, since a stop without a file lists nothing.
        NotificationCenter::defaultCenter().postNotification(EventNames::RecordingStopped);
        // Relies on new recordings going to the top. If the insert failed in a store that already
        // held records, this would return an older one.
        return store.recordings().isEmpty() ? nullptr : store.recordings().first();
    }

    // A library of `count` saved recordings, with notes, made and left by an earlier run.
    void makeLibrary(int count)
    {
        // Local to the helper, so this store is gone before the row creates its own and the row
        // starts from the disk alone.
        RecordingController store;
        store.loadRecordings();
        for (int i = 0; i < count; ++i) {
            // The reference is to the record in the store's list, so the notes set here are part
            // of the next save. With a count of 2, the list ends as "Untitled 2" with "notes 1"
            // above "Untitled" with "notes 0".
            auto r = record(store);
            r->notes = QStringLiteral("notes %1").arg(i);
        }
        // Needed because the notes were set after the stop. A fatal failure here returns only from
        // this helper, not from the calling row.
        ASSERT_TRUE(store.saveRecordings());
    }

    // Flattens each record to "name|notes", such as "Untitled|notes 0", so that one comparison
    // covers order, names and notes.
    QStringList listed(const RecordingController::RecordingList& list)
    {
        QStringList out;
        for (const auto& r : list)
            out << r->recordingName.value_or("?") + "|" + r->notes.value_or("");
        return out;
    }

    TestSupport::TemporaryHome home;
    // Declared after home, so it is destroyed first even without the explicit clear.
    std::vector<std::unique_ptr<TestSupport::ScratchMount>> mounts;
};

TEST_P(LibraryFault, NothingIsLostAndAFailureIsTold)
{
    GetParam().run(*this);
}

void fullDisk(LibraryFault& t)
{
    QString why;
    // Mounted before the library is made, so the manifest lands on the 262144-byte disk while the
    // audio goes to Documents outside it. If the mount cannot be made, the row skips and gives the
    // reason.
    auto disk = TestSupport::ScratchMount::tmpfs(t.home.manifest(), 256 * 1024, &why);
    if (!disk)
        GTEST_SKIP() << why.toStdString();
    t.mounts.push_back(std::move(disk));
    t.makeLibrary(3);
    const QByteArray before = TestSupport::readFile(t.manifest());
    // Comes after makeLibrary, whose saves need the space, and after the reference copy of the
    // manifest is read.
    TestSupport::fillUp(t.home.manifest());

    RecordingController store;
    // Attached before loading, so a failure reported during the load would be counted too.
    QSignalSpy told(&store, &RecordingController::saveFailed);
    store.loadRecordings();
    t.record(store);
    EXPECT_EQ(store.recordings().size(), 4) << "the new recording is kept in memory";
    ASSERT_EQ(told.count(), 1);
    EXPECT_EQ(told.at(0).at(0).toString(), "Murmo could not save the library: No space left on device");
    EXPECT_EQ(TestSupport::readFile(t.manifest()), before) << "the manifest on disk is whole";
    EXPECT_TRUE(QFileInfo::exists(RecordingController::recordingInProgressPath()))
        << "the marker stays until the manifest holds the recording";
    // The change cannot be saved, so it is refused and the live list stays at four.
    EXPECT_FALSE(store.deleteRecordingAtIndex(1, false));
    EXPECT_EQ(told.count(), 1) << "told once, not at every change";
    EXPECT_EQ(store.recordings().size(), 4);

    ASSERT_TRUE(QFile::remove(t.home.manifest() + "/filler"));
    EXPECT_TRUE(store.deleteRecordingAtIndex(1, false)) << "the next change saves everything";
    RecordingController next;
    next.loadRecordings();
    // Three saved plus one recorded on the full disk makes four. The delete leaves three live and
    // one in the deleted list.
    EXPECT_EQ(next.recordings().size(), 3);
    EXPECT_EQ(next.deletedRecordings().size(), 1);
}

void readOnlyLibrary(LibraryFault& t)
{
    t.makeLibrary(1);
    QString why;
    // Frozen after makeLibrary, which has to save. Documents stays writable, so the new audio file
    // is still created and only the save fails.
    auto frozen = TestSupport::ScratchMount::readOnly(t.home.library(), &why);
    if (!frozen)
        GTEST_SKIP() << why.toStdString();
    t.mounts.push_back(std::move(frozen));
    RecordingController store;
    QSignalSpy told(&store, &RecordingController::saveFailed);
    store.loadRecordings();
    t.record(store);
    EXPECT_EQ(store.recordings().size(), 2);
    ASSERT_EQ(told.count(), 1) << "a recording that is never saved is told";
    EXPECT_EQ(told.at(0).at(0).toString(), "Murmo could not save the library: Read-only file system");
}

void missingDocuments(LibraryFault& t)
{
    t.makeLibrary(2);
    {
        RecordingController store;
        store.loadRecordings();
        // Index 0 is the newer "Untitled 2", so the row starts with one live and one deleted
        // record.
        ASSERT_TRUE(store.deleteRecordingAtIndex(0, false));
    }
    // The card or disk holding Documents is not mounted at this start.
    const QString away = t.home.path() + "/Documents.away";
    ASSERT_TRUE(QDir().rename(t.home.documents(), away));
    {
        RecordingController store;
        QSignalSpy told(&store, &RecordingController::saveFailed);
        store.loadRecordings();
        // With the folder gone no record's file can be found, yet both records must stay: an
        // unreachable folder is not proof that the files were deleted.
        EXPECT_EQ(t.listed(store.recordings()), QStringList { "Untitled|notes 0" });
        EXPECT_EQ(t.listed(store.deletedRecordings()), QStringList { "Untitled 2|notes 1" });
        ASSERT_EQ(told.count(), 1);
        EXPECT_TRUE(told.at(0).at(0).toString().startsWith("Murmo could not read the folder "));
        ASSERT_TRUE(store.saveRecordings()) << "a save now keeps the records";
        store.checkForDeletedRecordings();
        EXPECT_EQ(store.recordings().size(), 1);
        EXPECT_EQ(told.count(), 1) << "told once while the folder stays away";
        EXPECT_FALSE(store.deleteRecordingAtIndex(0, false)) << "a file out of reach is not moved in the lists";
        EXPECT_FALSE(store.undeleteFileAtIndex(0));
        EXPECT_EQ(store.recordings().size(), 1);
        EXPECT_FALSE(QFileInfo::exists(t.home.documents())) << "no empty Documents folder is made in its place";
    }
    ASSERT_TRUE(QDir().rename(away, t.home.documents()));
    RecordingController back;
    back.loadRecordings();
    // This store reads what was saved while the folder was away, so an emptied list would show
    // here.
    EXPECT_EQ(t.listed(back.recordings()), QStringList { "Untitled|notes 0" });
    EXPECT_EQ(t.listed(back.deletedRecordings()), QStringList { "Untitled 2|notes 1" });
}

// A manifest that is no regular file of a sane size: the start does not hang or abort,
// the thing is set aside, and saving works again.
void unusableManifest(LibraryFault& t, const std::function<bool(const QString&)>& make)
{
    ASSERT_TRUE(QDir().mkpath(t.home.manifest()));
    ASSERT_TRUE(make(t.manifest()));
    // Catches a slow start. A load that blocked for good would never reach the check below.
    QElapsedTimer clock;
    clock.start();
    RecordingController store;
    store.loadRecordings();
    EXPECT_LT(clock.elapsed(), 5000) << "the start goes on";
    EXPECT_TRUE(store.recordings().isEmpty());
    // QDir::System is needed to list a FIFO, which a plain listing leaves out; AllEntries covers
    // the directory case.
    EXPECT_EQ(
        QDir(t.home.manifest()).entryList({ "RecordingFileInfo.corrupt-*" }, QDir::AllEntries | QDir::System).size(),
        1);
    t.record(store);
    ASSERT_TRUE(store.saveRecordings()) << "later saves are not blocked";
    RecordingController next;
    next.loadRecordings();
    EXPECT_EQ(next.recordings().size(), 1);
}

void staleTemporaries(LibraryFault& t)
{
    t.makeLibrary(1);
    // What a save killed half-way leaves: a pid that is gone (beyond the kernel's limit).
    const QString left = t.home.manifest() + "/.RecordingFileInfo.murmo-new-2147483647-9f";
    ASSERT_TRUE(TestSupport::writeFile(left, QByteArray(2500000, 'x')));
    RecordingController store;
    // Loading alone must clear the leftover, as no save runs before the check. The library made
    // first shows that the real manifest is not swept away with it.
    store.loadRecordings();
    EXPECT_FALSE(QFileInfo::exists(left));
    EXPECT_EQ(store.recordings().size(), 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, LibraryFault,
    ::testing::Values(FaultRow { "FullDiskKeepsTheManifestAndTellsOnce", fullDisk },
        FaultRow { "ReadOnlyLibraryFolderIsTold", readOnlyLibrary },
        FaultRow { "MissingDocumentsFolderKeepsTheRecords", missingDocuments },
        FaultRow { "ManifestThatIsAFifo",
            [](LibraryFault& t) {
                // Opening a FIFO for reading normally waits for a writer, and none ever comes.
                unusableManifest(t, [](const QString& p) { return ::mkfifo(QFile::encodeName(p), 0600) == 0; });
            } },
        FaultRow { "ManifestThatLinksToDevZero",
            [](LibraryFault& t) {
                // Reading through this link never reaches an end, so reading the whole file would
                // not finish.
                unusableManifest(t, [](const QString& p) { return QFile::link("/dev/zero", p); });
            } },
        FaultRow { "ManifestOfThreeGigabytes",
            [](LibraryFault& t) {
                unusableManifest(t, [](const QString& p) {
                    QFile f(p);
                    // The cast comes first so the product, 3221225472, is computed in 64 bits; it
                    // does not fit a 32-bit int.
                    return f.open(QIODevice::WriteOnly) && f.resize(qint64(3) * 1024 * 1024 * 1024);
                });
            } },
        FaultRow { "ManifestThatIsADirectory",
            [](LibraryFault& t) {
                // Writing a file below the path turns the manifest's name into a folder that is
                // not empty, so a plain file cannot be renamed over it.
                unusableManifest(t, [](const QString& p) { return TestSupport::writeFile(p + "/inside", "x"); });
            } },
        FaultRow { "StaleTemporaryFilesAreCleanedAtStart", staleTemporaries }),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
