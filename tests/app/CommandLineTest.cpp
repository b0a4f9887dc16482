// SPDX-License-Identifier: GPL-3.0-or-later
// Runs the murmo executable the way scripts and the companion's tests do, against
// libraries written by Python's plistlib.
#include "TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

namespace {

const QString kMurmo = QStringLiteral(MURMO_BINARY_DIR "/src/murmo");
const QStringList kEnvironment
    = { "LANG=en_US.UTF-8", "LC_ALL=", "TZ=UTC", "MURMO_HOME=", "QT_QPA_PLATFORM=offscreen" };

void makeLibrary(const QString& home, const char* layout, const QByteArray& json)
{
    auto result = TestSupport::run(
        TestSupport::python(), { QStringLiteral(MURMO_SOURCE_DIR "/tests/app/make_library.py"), home, layout }, json);
    ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
}

// The <Reference> values differ from run to run; everything else must match.
QString withoutReferences(QString xml)
{
    static const QRegularExpression ref(QStringLiteral("<Reference>[0-9a-f]{8}</Reference>"));
    EXPECT_EQ(xml.count(ref), xml.count(QStringLiteral("<Recording>")));
    return xml.replace(ref, QStringLiteral("<Reference>R</Reference>"));
}

// 2026-12-21 07:19:21 UTC in seconds since 2001-01-01.
constexpr double kDate = 819530361.0;

} // namespace

TEST(CommandLine, ListPrintsTheLibraryAsTheSyncServerDoes)
{
    QTemporaryDir home;
    makeLibrary(home.path(), "current",
        QStringLiteral(R"({
      "recordings": [
        {"recordingName": "Tom & Jerry <1>", "fileName": "Tom & Jerry <1>.aiff", "date": %1,
         "fileSize": 1048576, "trackLength": 59.9, "quality": 2, "notes": "a\tb"},
        {"recordingName": "Café", "fileName": "Café.aiff", "date": %1, "fileSize": 10, "trackLength": 1, "quality": 0}
      ],
      "deletedRecordings": [
        {"recordingName": "Old", "fileName": "Old.aiff", "date": %1, "fileSize": 5, "trackLength": 0.5, "quality": 1}
      ]})")
            .arg(kDate, 0, 'f', 1)
            .toUtf8());

    auto live = TestSupport::run(kMurmo, { "--home", home.path(), "list" }, {}, 60000, kEnvironment);
    ASSERT_EQ(live.exitCode, 0) << live.err.toStdString();
    EXPECT_EQ(withoutReferences(QString::fromUtf8(live.out)),
        QString::fromUtf8("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n<Recordings>\r\n"
                          "<Recording>\n<RecordingName>Tom &amp; Jerry &lt;1&gt;</RecordingName>\r\n"
                          "<RecordingDate>Dec 21, 2026 7:19:21 AM</RecordingDate>\r\n<FileSize>1048576</FileSize>\r\n"
                          "<TrackLength>59</TrackLength>\r\n<Quality>2</Quality>\r\n<Notes>a\tb</Notes>\r\n"
                          "<Reference>R</Reference>\r\n</Recording>\n"
                          "<Recording>\n<RecordingName>Café</RecordingName>\r\n"
                          "<RecordingDate>Dec 21, 2026 7:19:21 AM</RecordingDate>\r\n<FileSize>10</FileSize>\r\n"
                          "<TrackLength>1</TrackLength>\r\n<Quality>0</Quality>\r\n"
                          "<Reference>R</Reference>\r\n</Recording>\n</Recordings>\r\n"));

    auto dead = TestSupport::run(
        kMurmo, { "list", "--deleted" }, {}, 60000, kEnvironment + QStringList { "MURMO_HOME=" + home.path() });
    ASSERT_EQ(dead.exitCode, 0) << dead.err.toStdString();
    EXPECT_TRUE(
        dead.out.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n<DeletedRecordings>\r\n<Recording>\n"
                            "<RecordingName>Old</RecordingName>\r\n"));
    EXPECT_TRUE(dead.out.endsWith("</Recording>\n</DeletedRecordings>\r\n"));
}

TEST(CommandLine, ListIsWellFormedWhateverTheNamesAndNotesHold)
{
    // Control characters XML 1.0 cannot carry, in a name and in notes: the listing
    // replaces them, an independent parser reads it, and the library keeps them.
    QTemporaryDir home;
    makeLibrary(home.path(), "current",
        QStringLiteral(R"({"recordings": [
        {"recordingName": "Bell\u0007 \u001b[31mred", "fileName": "bell.aiff", "date": %1, "quality": 1,
         "notes": "nul\u0000 and \u0001 & <tag>\ttab"}]})")
            .arg(kDate, 0, 'f', 1)
            .toUtf8());
    const QByteArray manifest = TestSupport::readFile(home.filePath("Library/KVManifest/RecordingFileInfo"));

    auto live = TestSupport::run(kMurmo, { "--home", home.path(), "list" }, {}, 60000, kEnvironment);
    ASSERT_EQ(live.exitCode, 0) << live.err.toStdString();
    auto parsed = TestSupport::run(TestSupport::python(),
        { "-c",
            "import sys, xml.etree.ElementTree as E\n"
            "r = E.fromstring(sys.stdin.buffer.read()).find('Recording')\n"
            "print(r.findtext('RecordingName')); print(r.findtext('Notes'))" },
        live.out);
    ASSERT_EQ(parsed.exitCode, 0) << parsed.err.toStdString() << live.out.toStdString();
    EXPECT_EQ(QString::fromUtf8(parsed.out),
        QString::fromUtf8("Bell\uFFFD \uFFFD[31mred\nnul\uFFFD and \uFFFD & <tag>\ttab\n"));
    EXPECT_EQ(TestSupport::readFile(home.filePath("Library/KVManifest/RecordingFileInfo")), manifest)
        << "what is stored stays as stored";
}

TEST(CommandLine, ListMigratesAnOldLibraryFirst)
{
    QTemporaryDir home;
    makeLibrary(home.path(), "old",
        QStringLiteral(R"({
      "recordings": [{"recordingName": "Talk/Part 1.", "fileName": "rec1.aiff", "date": %1, "quality": 1},
                     {"recordingName": "Talk/Part 1.", "fileName": "rec2.aiff", "date": %1, "quality": 1}],
      "deletedRecordings": [{"recordingName": "Gone", "fileName": "rec3.aiff", "date": %1}]})")
            .arg(kDate, 0, 'f', 1)
            .toUtf8());

    auto live = TestSupport::run(kMurmo, { "--home", home.path(), "list" }, {}, 60000, kEnvironment);
    ASSERT_EQ(live.exitCode, 0) << live.err.toStdString();
    const QString out = QString::fromUtf8(live.out);
    EXPECT_TRUE(out.contains("<RecordingName>Talk_Part 1</RecordingName>")) << out.toStdString();
    EXPECT_TRUE(out.contains("<RecordingName>Talk_Part 1 2</RecordingName>"));
    EXPECT_TRUE(QFileInfo::exists(home.filePath("Documents/Talk_Part 1.aiff")));
    EXPECT_TRUE(QFileInfo::exists(home.filePath("Documents/Talk_Part 1 2.aiff")));
    EXPECT_TRUE(QFileInfo::exists(home.filePath("Documents/Deleted/Gone.aiff")));
    EXPECT_FALSE(QFileInfo::exists(home.filePath("Documents/Recordings")));
    EXPECT_TRUE(QFileInfo::exists(home.filePath("Library/Preferences/murmo.conf")))
        << "settings live under the home too";
}

struct ArgumentCase {
    const char* name;
    QStringList arguments;
    int exitCode;
    QByteArray outputStart;
};
class CommandLineArguments : public ::testing::TestWithParam<ArgumentCase> { };

TEST_P(CommandLineArguments, AnswersWithoutAWindow)
{
    QTemporaryDir home;
    auto result = TestSupport::run(
        kMurmo, GetParam().arguments, {}, 60000, kEnvironment + QStringList { "MURMO_HOME=" + home.path() });
    EXPECT_EQ(result.exitCode, GetParam().exitCode) << result.err.toStdString();
    const QByteArray& shown = GetParam().exitCode == 0 ? result.out : result.err;
    EXPECT_TRUE(shown.startsWith(GetParam().outputStart)) << shown.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Cases, CommandLineArguments,
    ::testing::Values(ArgumentCase { "Help", { "--help" }, 0, "Usage: murmo" },
        ArgumentCase { "Version", { "--version" }, 0, "murmo " },
        ArgumentCase { "EmptyLibrary", { "list" }, 0,
            "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n<Recordings>\r\n</Recordings>\r\n" },
        ArgumentCase { "Unknown", { "frobnicate" }, 2, "murmo: unknown argument" },
        ArgumentCase { "HomeWithoutFolder", { "--home" }, 2, "murmo: --home needs a folder" }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CommandLine, TheWindowQuitsInOrderOnSigterm)
{
    QTemporaryDir home;
    QProcess murmo;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("MURMO_HOME", home.path());
    murmo.setProcessEnvironment(env);
    murmo.start(kMurmo, {});
    ASSERT_TRUE(murmo.waitForStarted());
    // The analytics log's first line is written during start-up, before the window.
    const QString log = home.filePath("Library/Analytics.jsonl");
    for (int i = 0; i < 200 && !QFileInfo::exists(log); ++i)
        QThread::msleep(50);
    ASSERT_TRUE(QFileInfo::exists(log));
    QThread::msleep(300);
    murmo.terminate();
    ASSERT_TRUE(murmo.waitForFinished(20000));
    EXPECT_EQ(murmo.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(murmo.exitCode(), 0);
}

// The SMTP password typed (or piped) into set-mail-password lands in the secret store and
// nowhere else: not in the settings, not on the output. Without a keyring on the bus the
// store is the user-only Secrets file, read back here by Python.
TEST(CommandLine, SetMailPasswordKeepsThePasswordOutOfTheSettings)
{
    QTemporaryDir home;
    QStringList environment = kEnvironment;
    environment << "DBUS_SESSION_BUS_ADDRESS=unix:path=" + home.filePath("no-bus");
    auto set = TestSupport::run(kMurmo, { "--home", home.path(), "set-mail-password" }, "pä ss\n", 60000, environment);
    ASSERT_EQ(set.exitCode, 0) << set.err.toStdString();
    EXPECT_TRUE(set.out.contains("Secrets file")) << set.out.toStdString();
    EXPECT_FALSE(set.out.contains("pä ss") || set.err.contains("pä ss"));

    const QString secrets = home.filePath("Library/Secrets");
    EXPECT_EQ(QFileInfo(secrets).permissions()
            & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
        QFileDevice::Permissions());
    auto read = TestSupport::run(TestSupport::python(),
        { "-c",
            "import json, base64, sys; print(base64.b64decode(json.load(open(sys.argv[1]))['mail/password']).decode())",
            secrets });
    ASSERT_EQ(read.exitCode, 0) << read.err.toStdString();
    EXPECT_EQ(QString::fromUtf8(read.out).trimmed(), QString::fromUtf8("pä ss"));
    QDirIterator it(home.path(), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (path == secrets)
            continue;
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_FALSE(file.readAll().contains("pä ss")) << path.toStdString();
    }

    auto clear = TestSupport::run(kMurmo, { "--home", home.path(), "set-mail-password" }, "\n", 60000, environment);
    ASSERT_EQ(clear.exitCode, 0) << clear.err.toStdString();
    EXPECT_TRUE(clear.out.contains("removed"));
    auto gone = TestSupport::run(TestSupport::python(),
        { "-c", "import json, sys; print('mail/password' in json.load(open(sys.argv[1])))", secrets });
    EXPECT_EQ(QString::fromUtf8(gone.out).trimmed(), QStringLiteral("False"));
}
