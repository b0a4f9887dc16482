// SPDX-License-Identifier: GPL-3.0-or-later
// The one writer of Murmo's files, against real faults: a tmpfs filled to the last byte
// and a folder bound read-only.
#include "platform/AtomicFile.h"
#include "platform/UserDefaults.h"

#include "TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// These tests replace files through AtomicFile and UserDefaults, some of them on small scratch
// mounts where the write has to fail, and then compare what is on disk with what was there before.
// This helper picks out the names that AtomicFile itself recognises as its temporaries, so an
// empty result shows that a write cleaned up after itself. Where a scratch mount cannot be set up,
// the test is skipped with the reason.
QStringList ourTemporaries(const QString& folder)
{
    QStringList found;
    // Temporary names such as those in the last test begin with a dot. Without QDir::Hidden they
    // would not be listed, and the checks for leftovers would pass without looking at them.
    const QStringList entries = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : entries)
        if (AtomicFile::isTemporaryName(name))
            found << name;
    return found;
}

} // namespace

TEST(AtomicFile, ReplacesTheFileWholeWithItsMode)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("file");
    ASSERT_TRUE(TestSupport::writeFile(path, "old contents"));
    ASSERT_TRUE(AtomicFile::write(path, "new", S_IRUSR | S_IWUSR));
    EXPECT_EQ(TestSupport::readFile(path), "new");
    struct stat info { };
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    // The mask drops the file type bits that st_mode also carries, leaving the owner's read and
    // write bits, 0600.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_TRUE(ourTemporaries(dir.path()).isEmpty());
}

// Each row is a real fault; the old file must come through it whole and the failure must
// carry the system's reason.
struct FaultCase {
    const char* name;
    qint64 bytes; // written over the old file
    bool fillFirst; // the tmpfs is filled up before the write
    bool readOnly; // the folder is bound read-only
    const char* reason;
};

class AtomicFileFault : public ::testing::TestWithParam<FaultCase> { };

TEST_P(AtomicFileFault, LeavesTheOldFileAndSaysWhy)
{
    const FaultCase& c = GetParam();
    QTemporaryDir scratch;
    QString why;
    auto disk = TestSupport::ScratchMount::tmpfs(scratch.filePath("disk"), 256 * 1024, &why);
    if (!disk)
        GTEST_SKIP() << why.toStdString();
    const QString path = disk->path() + "/manifest";
    // The old and new contents use different letters, so even a partial overwrite shows up in the
    // comparison.
    const QByteArray old(3000, 'o');
    ASSERT_TRUE(TestSupport::writeFile(path, old));
    // The old file must be in place before the disk is filled or frozen, since neither state would
    // let it be written.
    if (c.fillFirst)
        TestSupport::fillUp(disk->path());
    // Declared after disk, so it is destroyed first and the read-only mount is released before the
    // tmpfs beneath it.
    std::unique_ptr<TestSupport::ScratchMount> frozen;
    if (c.readOnly) {
        frozen = TestSupport::ScratchMount::readOnly(disk->path(), &why);
        if (!frozen)
            GTEST_SKIP() << why.toStdString();
    }

    const auto written = AtomicFile::write(path, QByteArray(qsizetype(c.bytes), 'n'));
    ASSERT_FALSE(written);
    // The text is compared whole, so a general "write failed" message would not pass.
    EXPECT_EQ(written.error(), QString::fromLatin1(c.reason));
    EXPECT_EQ(TestSupport::readFile(path), old);
    EXPECT_TRUE(ourTemporaries(disk->path()).isEmpty()) << "no temporary file is left behind";
}

// The disk holds 256 KiB. A 200 KiB write could fit on it while empty, so that row fills it first;
// 512 KiB is twice its size and fails part way without any filling.
INSTANTIATE_TEST_SUITE_P(Cases, AtomicFileFault,
    ::testing::Values(
        // Below the size for which QSaveFile buffers and loses the final flush's error.
        FaultCase { "FullDiskSmallWrite", 100, true, false, "No space left on device" },
        FaultCase { "FullDiskLargeWrite", 200 * 1024, true, false, "No space left on device" },
        FaultCase { "RunsOutHalfWay", 512 * 1024, false, false, "No space left on device" },
        FaultCase { "ReadOnlyFolder", 100, false, true, "Read-only file system" }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AtomicFile, SettingsOnAFullDiskKeepTheirFileAndReportTheFailure)
{
    QTemporaryDir scratch;
    QString why;
    auto disk = TestSupport::ScratchMount::tmpfs(scratch.filePath("disk"), 64 * 1024, &why);
    if (!disk)
        GTEST_SKIP() << why.toStdString();
    const QString file = disk->path() + "/murmo.conf";
    {
        // The inner scope destroys this object once its values are saved, so the next one has to
        // start from the file.
        UserDefaults defaults(file);
        defaults.setInteger("RecordingQuality", 2);
        defaults.setObject("dropboxPath", "/Talks");
        ASSERT_TRUE(defaults.synchronize());
    }
    // Taken before the disk is filled, this is the content the failed save must leave byte for
    // byte.
    const QByteArray before = TestSupport::readFile(file);
    TestSupport::fillUp(disk->path());
    {
        UserDefaults defaults(file);
        defaults.setInteger("RecordingQuality", 0);
        // The new value stays pending in the object after the failure. The second synchronize()
        // below succeeds without it being set again.
        EXPECT_FALSE(defaults.synchronize());
        EXPECT_EQ(TestSupport::readFile(file), before);
        ASSERT_TRUE(QFile::remove(disk->path() + "/filler"));
        EXPECT_TRUE(defaults.synchronize()) << "the next write goes through once there is room";
    }
    UserDefaults reread(file);
    // The 0 replaces the 2 saved in the first block, while the path that was not touched the
    // second time is carried over.
    EXPECT_EQ(reread.integerForKey("RecordingQuality"), 0);
    EXPECT_EQ(reread.stringForKey("dropboxPath"), "/Talks");
}

// The settings file is written by our own INI writer and read by QSettings: every kind of
// value Murmo keeps reads back the same through QSettings itself.
TEST(AtomicFile, SettingsTextReadsBackThroughQSettings)
{
    // The values aim at what INI text treats specially: separators, quotes, backslashes, outer
    // spaces and a leading @, which QSettings uses to mark typed values. The control string is
    // split after \x01 because the following d would otherwise be read as part of the hex escape.
    // The byte array is given its length because it starts with a NUL.
    const QVariantMap values {
        { "RecordingQuality", 2 },
        { "libraryHasBeenUpdated", true },
        { "dropboxPath", QString::fromUtf8("/Talks, 2026; \"best\" = \\ Café 🎙") },
        { "spaces", " padded " },
        { "at", "@sign" },
        { "control",
            QString::fromUtf8("a\tb\nc\x01"
                              "d") },
        { "ratio", 0.1 },
        { "empty", QString() },
        { "list", QStringList { "one", "two, three" } },
        { "bytes", QByteArray("\x00\x01\xff", 3) },
        { "Group/inner key", "grouped" },
        { "odd key%", "odd" },
    };
    QTemporaryDir dir;
    const QString path = dir.filePath("settings.ini");
    ASSERT_TRUE(TestSupport::writeFile(path, UserDefaults::iniText(values)));
    QSettings reader(path, QSettings::IniFormat);
    ASSERT_EQ(reader.status(), QSettings::NoError);
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        const QVariant read = reader.value(it.key());
        // An INI file stores text, so the number 2 comes back as "2" and is compared as a string.
        // Lists and byte arrays are compared as they are, because toString() yields an empty
        // string for a list of two and would hide a difference.
        if (it.value().typeId() == QMetaType::QStringList || it.value().typeId() == QMetaType::QByteArray)
            EXPECT_EQ(read, it.value()) << it.key().toStdString();
        else
            EXPECT_EQ(read.toString(), it.value().toString()) << it.key().toStdString();
    }
    // Equal counts show that no value spilled over into a key of its own.
    EXPECT_EQ(reader.allKeys().size(), values.size());
}

TEST(AtomicFile, StartCleansOnlyTheTemporariesOfProcessesThatAreGone)
{
    QTemporaryDir dir;
    QProcess finished;
    // The shell prints its own process number and exits, which gives the number of a process that
    // did exist and is now gone.
    finished.start("sh", { "-c", "echo $$" });
    ASSERT_TRUE(finished.waitForFinished());
    const QString exited = QString::fromLatin1(finished.readAllStandardOutput()).trimmed();

    const QString stale = ".RecordingFileInfo.murmo-new-" + exited + "-1a2b";
    const QString running
        = ".RecordingFileInfo.murmo-new-" + QString::number(QCoreApplication::applicationPid()) + "-3c";
    // Process 1 exists on a running Linux system and usually belongs to another user, so lacking
    // rights over it must not be taken as a sign that it has ended.
    const QString init = ".DeletedRecordingInfo.murmo-new-1-4d";
    // The last part is not a process number, so the name only resembles a temporary and has to be
    // left alone.
    const QString notOurs = ".hidden.murmo-new-notapid";
    for (const QString& name : { stale, running, init, notOurs })
        ASSERT_TRUE(TestSupport::writeFile(dir.filePath(name), QByteArray(2500, 'x')));

    EXPECT_EQ(AtomicFile::removeStaleTemporaries(dir.path()), 1);
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(stale)));
    EXPECT_TRUE(QFileInfo::exists(dir.filePath(running))) << "this process is still writing it";
    EXPECT_TRUE(QFileInfo::exists(dir.filePath(init))) << "its process is alive";
    EXPECT_TRUE(QFileInfo::exists(dir.filePath(notOurs)));
}
