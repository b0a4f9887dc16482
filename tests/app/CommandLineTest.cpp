// SPDX-License-Identifier: GPL-3.0-or-later
// Runs the murmo executable the way scripts and the companion's tests do, against
// libraries written by Python's plistlib.
#include "TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/types.h>

namespace {

// The macro has to expand to a string literal, since it is pasted to "/src/murmo" at compile time;
// the tests thus start the executable of the build tree and not one found through PATH.
const QString kMurmo = QStringLiteral(MURMO_BINARY_DIR "/src/murmo");
// Fixed language and time zone let the tests compare dates letter by letter, and the offscreen
// platform lets the window run without a display. MURMO_HOME is emptied so that a value set by
// whoever runs the tests plays no part. Tests that need it append "MURMO_HOME=..." after these
// entries and rely on the later entry winning.
const QStringList kEnvironment
    = { "LANG=en_US.UTF-8", "LC_ALL=", "TZ=UTC", "MURMO_HOME=", "QT_QPA_PLATFORM=offscreen" };

// The JSON goes to make_library.py on its standard input; home and layout are arguments. The
// function returns void because ASSERT_EQ needs that. A failed assertion leaves only this helper:
// the calling test is marked as failed but runs on.
void makeLibrary(const QString& home, const char* layout, const QByteArray& json)
{
    auto result = TestSupport::run(
        TestSupport::python(), { QStringLiteral(MURMO_SOURCE_DIR "/tests/app/make_library.py"), home, layout }, json);
    ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
}

// The <Reference> values differ from run to run; everything else must match.
QString withoutReferences(QString xml)
{
    // The count is taken before the replacement, while the real values are still there: each
    // recording must carry one reference of eight lowercase hex digits. "<Recording>" with its
    // closing bracket matches neither "<Recordings>" nor "<RecordingName>", so two recordings give
    // 2 on both sides. EXPECT_EQ is used as ASSERT_EQ would not compile in a function that returns
    // a value.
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
    // One arg() call fills all three dates, because it replaces each occurrence of %1. The format
    // 'f' with one decimal writes 819530361.0 in full, where an exponent form could lose the
    // seconds. In the raw string the \t stays two characters, and the JSON parser turns it into a
    // tab.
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
    // Compared byte for byte, line ends included: the <Recording> and </Recording> lines end in a
    // bare \n, the others in \r\n. The length 59.9 comes out as 59, cut and not rounded. The
    // second recording has no notes in the JSON, so its entry has no <Notes> element at all rather
    // than an empty one.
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

    // The home comes from MURMO_HOME this time and not from --home, so both ways of giving it are
    // covered.
    auto dead = TestSupport::run(
        kMurmo, { "list", "--deleted" }, {}, 60000, kEnvironment + QStringList { "MURMO_HOME=" + home.path() });
    ASSERT_EQ(dead.exitCode, 0) << dead.err.toStdString();
    // "Old" is the only deleted recording, so a live one slipping into this listing ahead of it
    // would break the match. The fields between this start and the end checked below are left
    // open.
    EXPECT_TRUE(
        dead.out.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n<DeletedRecordings>\r\n<Recording>\n"
                            "<RecordingName>Old</RecordingName>\r\n"));
    EXPECT_TRUE(dead.out.endsWith("</Recording>\n</DeletedRecordings>\r\n"));
}

// The user's locale, as the variables give it: the companion's listing must not follow.
class CommandLineListLocale : public ::testing::TestWithParam<QStringList> { };

TEST_P(CommandLineListLocale, ListingIsTheSameInEveryLocale)
{
    QTemporaryDir home;
    makeLibrary(home.path(), "current",
        QStringLiteral(R"({"recordings": [{"recordingName": "Memo", "fileName": "Memo.aiff", "date": %1,
          "fileSize": 10, "trackLength": 1, "quality": 0}], "deletedRecordings": []})")
            .arg(kDate, 0, 'f', 1)
            .toUtf8());
    // LC_ALL goes before LC_TIME, and LC_TIME before LANG; an empty value counts as unset. Both
    // are emptied first so that the machine's own settings do not hide the LANG under test, and
    // the parameter is appended last so that it can set them again.
    QStringList environment = { "LC_ALL=", "LC_TIME=", "TZ=UTC", "MURMO_HOME=", "QT_QPA_PLATFORM=offscreen" };
    environment += GetParam();
    auto listed = TestSupport::run(kMurmo, { "--home", home.path(), "list" }, {}, 60000, environment);
    ASSERT_EQ(listed.exitCode, 0) << listed.err.toStdString();
    // The date is the telling field: month name, order of the parts and AM/PM are what a German or
    // Japanese locale would write differently.
    EXPECT_TRUE(listed.out.contains("<RecordingDate>Dec 21, 2026 7:19:21 AM</RecordingDate>"))
        << listed.out.toStdString();
}

// The values cover LANG alone, LC_ALL overruling an English LANG, LC_TIME changing the dates only,
// and the plain C locale.
INSTANTIATE_TEST_SUITE_P(Locales, CommandLineListLocale,
    ::testing::Values(QStringList { "LANG=en_US.UTF-8" }, QStringList { "LANG=de_DE.UTF-8" },
        QStringList { "LANG=ja_JP.UTF-8" }, QStringList { "LANG=en_US.UTF-8", "LC_ALL=de_DE.UTF-8" },
        QStringList { "LANG=en_US.UTF-8", "LC_TIME=ja_JP.UTF-8" }, QStringList { "LANG=C" }),
    [](const ::testing::TestParamInfo<QStringList>& info) {
        // Test names may hold only letters, digits and underscores and must differ from each
        // other. The entries are joined and the rest replaced: LANG=en_US.UTF-8 with
        // LC_ALL=de_DE.UTF-8 becomes LANG_en_US_UTF_8_LC_ALL_de_DE_UTF_8.
        QString name = info.param.join(u'_');
        name.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9]")), QStringLiteral("_"));
        return name.toStdString();
    });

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
    // Read before the listing runs, so that the comparison at the end shows whether listing
    // rewrote the stored names or notes.
    const QByteArray manifest = TestSupport::readFile(home.filePath("Library/KVManifest/RecordingFileInfo"));

    auto live = TestSupport::run(kMurmo, { "--home", home.path(), "list" }, {}, 60000, kEnvironment);
    ASSERT_EQ(live.exitCode, 0) << live.err.toStdString();
    // ElementTree raises an error on a character XML does not allow, which ends Python with a
    // non-zero exit code. find() takes the first Recording below the root, and each print adds the
    // newline expected between name and notes.
    auto parsed = TestSupport::run(TestSupport::python(),
        { "-c",
            "import sys, xml.etree.ElementTree as E\n"
            "r = E.fromstring(sys.stdin.buffer.read()).find('Recording')\n"
            "print(r.findtext('RecordingName')); print(r.findtext('Notes'))" },
        live.out);
    ASSERT_EQ(parsed.exitCode, 0) << parsed.err.toStdString() << live.out.toStdString();
    // Each control character becomes one U+FFFD. Of the escape sequence only the ESC itself is
    // replaced, so "[31m" stays as ordinary text. The tab is allowed in XML and survives, and the
    // text after the NUL must still be there, so nothing may cut the notes at it.
    EXPECT_EQ(QString::fromUtf8(parsed.out),
        QString::fromUtf8("Bell\uFFFD \uFFFD[31mred\nnul\uFFFD and \uFFFD & <tag>\ttab\n"));
    EXPECT_EQ(TestSupport::readFile(home.filePath("Library/KVManifest/RecordingFileInfo")), manifest)
        << "what is stored stays as stored";
}

TEST(CommandLine, ListMigratesAnOldLibraryFirst)
{
    QTemporaryDir home;
    // The two recordings share one name on purpose: once files are named after recordings, the
    // second would otherwise land on the first.
    makeLibrary(home.path(), "old",
        QStringLiteral(R"({
      "recordings": [{"recordingName": "Talk/Part 1.", "fileName": "rec1.aiff", "date": %1, "quality": 1},
                     {"recordingName": "Talk/Part 1.", "fileName": "rec2.aiff", "date": %1, "quality": 1}],
      "deletedRecordings": [{"recordingName": "Gone", "fileName": "rec3.aiff", "date": %1}]})")
            .arg(kDate, 0, 'f', 1)
            .toUtf8());

    // There is no command for migrating; a plain list has to do it before it prints, so one run is
    // checked both for its output and for the files it leaves.
    auto live = TestSupport::run(kMurmo, { "--home", home.path(), "list" }, {}, 60000, kEnvironment);
    ASSERT_EQ(live.exitCode, 0) << live.err.toStdString();
    const QString out = QString::fromUtf8(live.out);
    // "Talk/Part 1." loses its final dot and gets "_" for the slash, which gives "Talk_Part 1";
    // the second recording comes to the same name and gets " 2" added. The listing and the file
    // names must agree on this.
    EXPECT_TRUE(out.contains("<RecordingName>Talk_Part 1</RecordingName>")) << out.toStdString();
    EXPECT_TRUE(out.contains("<RecordingName>Talk_Part 1 2</RecordingName>"));
    EXPECT_TRUE(QFileInfo::exists(home.filePath("Documents/Talk_Part 1.aiff")));
    EXPECT_TRUE(QFileInfo::exists(home.filePath("Documents/Talk_Part 1 2.aiff")));
    // Deleted recordings are moved as well, into their own folder and under their name: rec3.aiff
    // becomes Gone.aiff. The old Recordings folder must not remain.
    EXPECT_TRUE(QFileInfo::exists(home.filePath("Documents/Deleted/Gone.aiff")));
    EXPECT_FALSE(QFileInfo::exists(home.filePath("Documents/Recordings")));
    EXPECT_TRUE(QFileInfo::exists(home.filePath("Library/Preferences/murmo.conf")))
        << "settings live under the home too";
}

// One command line and its expected answer. The name becomes part of the test's name, so it has to
// be unique and made of letters, digits and underscores.
struct ArgumentCase {
    const char* name;
    QStringList arguments;
    int exitCode;
    // Looked for at the start of standard output when exitCode is 0, and of standard error
    // otherwise.
    QByteArray outputStart;
};
class CommandLineArguments : public ::testing::TestWithParam<ArgumentCase> { };

TEST_P(CommandLineArguments, AnswersWithoutAWindow)
{
    QTemporaryDir home;
    // A fresh home for each case keeps the runs apart and makes the EmptyLibrary case really
    // empty.
    auto result = TestSupport::run(
        kMurmo, GetParam().arguments, {}, 60000, kEnvironment + QStringList { "MURMO_HOME=" + home.path() });
    EXPECT_EQ(result.exitCode, GetParam().exitCode) << result.err.toStdString();
    // The expected exit code picks the stream, not the actual one, so a message printed to the
    // wrong stream fails the test.
    const QByteArray& shown = GetParam().exitCode == 0 ? result.out : result.err;
    EXPECT_TRUE(shown.startsWith(GetParam().outputStart)) << shown.toStdString();
}

// Answers exit with 0 and wrong arguments with 2. Only the start is compared, so "murmo " is
// enough for the version whatever number follows it.
INSTANTIATE_TEST_SUITE_P(Cases, CommandLineArguments,
    ::testing::Values(ArgumentCase { "Help", { "--help" }, 0, "Usage: murmo" },
        ArgumentCase { "Version", { "--version" }, 0, "murmo " },
        // A command's own help: its forms as usage lines, then its entries of the list.
        ArgumentCase { "ListHelp", { "list", "--help" }, 0,
            "Usage: murmo [--home DIR] list\n  or:  murmo [--home DIR] list --deleted\n\nCommands:\n  list  " },
        // The description below a long form comes along, and no password is asked for;
        // the folder after --home is not taken for the command, even named like one.
        ArgumentCase { "SetMailPasswordHelp", { "--home", "list", "set-mail-password", "--help" }, 0,
            "Usage: murmo [--home DIR] set-mail-password\n\nCommands:\n  set-mail-password\n                  read " },
        ArgumentCase { "EmptyLibrary", { "list" }, 0,
            "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n<Recordings>\r\n</Recordings>\r\n" },
        ArgumentCase { "Unknown", { "frobnicate" }, 2, "murmo: unknown argument" },
        ArgumentCase { "HomeWithoutFolder", { "--home" }, 2, "murmo: --home needs a folder" }),
    [](const auto& info) { return std::string(info.param.name); });

// MURMO_SCREENSHOT: the window draws the list, saves itself and quits, with an exit code
// that says whether the picture was written.
TEST(CommandLine, TheWindowSavesAScreenshotAndQuits)
{
    QTemporaryDir home;
    makeLibrary(home.path(), "current",
        QStringLiteral(R"({"recordings": [{"recordingName": "Shown", "fileName": "Shown.aiff", "date": %1,
            "fileSize": 10, "trackLength": 1, "quality": 0}], "deletedRecordings": []})")
            .arg(kDate, 0, 'f', 1)
            .toUtf8());
    const QString shot = home.filePath("shot.png");
    // No command is given, so this is the window itself. It has to quit of its own accord, as
    // nothing here closes it.
    auto saved = TestSupport::run(
        kMurmo, { "--home", home.path() }, {}, 60000, kEnvironment + QStringList { "MURMO_SCREENSHOT=" + shot });
    ASSERT_EQ(saved.exitCode, 0) << saved.err.toStdString();
    // The image is null when the file is missing or cannot be decoded, so this also proves that a
    // readable picture was written.
    const QImage image(shot);
    ASSERT_FALSE(image.isNull());
    EXPECT_GE(image.width(), 320);
    QSet<QRgb> colours;
    // Every seventh pixel in both directions, about one in 49, is enough: a blank window has
    // hardly more than one colour, while drawn text brings many shades along its edges.
    for (int y = 0; y < image.height(); y += 7)
        for (int x = 0; x < image.width(); x += 7)
            colours.insert(image.pixel(x, y));
    EXPECT_GT(colours.size(), 20) << "the list was drawn, not a blank window";

    // The folder "missing" does not exist in the home, so the picture cannot be saved, and the
    // exit code must tell.
    auto refused = TestSupport::run(kMurmo, { "--home", home.path() }, {}, 60000,
        kEnvironment + QStringList { "MURMO_SCREENSHOT=" + home.filePath("missing/shot.png") });
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_TRUE(refused.err.contains("the screenshot could not be written")) << refused.err.toStdString();
}

TEST(CommandLine, TheWindowQuitsInOrderOnSigterm)
{
    QTemporaryDir home;
    QProcess murmo;
    // QProcess is used directly because the signal has to be sent while the program is still
    // running.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("MURMO_HOME", home.path());
    murmo.setProcessEnvironment(env);
    murmo.start(kMurmo, {});
    ASSERT_TRUE(murmo.waitForStarted());
    // The analytics log's first line is written during start-up, before the window.
    const QString log = home.filePath("Library/Analytics.jsonl");
    // Waits up to 200 times 50 ms, ten seconds in all, and goes on as soon as the log exists.
    for (int i = 0; i < 200 && !QFileInfo::exists(log); ++i)
        QThread::msleep(50);
    ASSERT_TRUE(QFileInfo::exists(log));
    // The log comes before the window, so its presence alone does not mean the window is up; the
    // pause gives start-up time to get there.
    QThread::msleep(300);
    // On Unix terminate() sends SIGTERM. A process that does not handle it is killed by the
    // signal, which QProcess reports as CrashExit; NormalExit with code 0 therefore shows that the
    // program left by its own path.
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
    // The address names a socket that does not exist in the temporary home, so no keyring can be
    // reached: the program has to use the file, and the real keyring of whoever runs the tests
    // stays untouched.
    environment << "DBUS_SESSION_BUS_ADDRESS=unix:path=" + home.filePath("no-bus");
    // The password holds a space and a non-ASCII letter so that a wrong encoding or a cut at the
    // space would show. The newline ends the input and must not become part of what is stored.
    auto set = TestSupport::run(kMurmo, { "--home", home.path(), "set-mail-password" }, "pä ss\n", 60000, environment);
    ASSERT_EQ(set.exitCode, 0) << set.err.toStdString();
    EXPECT_TRUE(set.out.contains("Secrets file")) << set.out.toStdString();
    EXPECT_FALSE(set.out.contains("pä ss") || set.err.contains("pä ss"));

    const QString secrets = home.filePath("Library/Secrets");
    // Only the read and write bits of group and others are masked out and must all be clear; the
    // owner's own bits are not compared.
    EXPECT_EQ(QFileInfo(secrets).permissions()
            & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
        QFileDevice::Permissions());
    // The file is a JSON object with Base64 values, and this password is kept under the key
    // "mail/password".
    auto read = TestSupport::run(TestSupport::python(),
        { "-c",
            "import json, base64, sys; print(base64.b64decode(json.load(open(sys.argv[1]))['mail/password']).decode())",
            secrets });
    ASSERT_EQ(read.exitCode, 0) << read.err.toStdString();
    EXPECT_EQ(QString::fromUtf8(read.out).trimmed(), QString::fromUtf8("pä ss"));
    // Searches the files of the home and its subfolders for the password's bytes. The Secrets file
    // is left out, as it is the one place where the password belongs.
    QDirIterator it(home.path(), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (path == secrets)
            continue;
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_FALSE(file.readAll().contains("pä ss")) << path.toStdString();
    }

    // An empty line instead of a password removes the stored one. The entry itself must go, which
    // the check below sees by the missing key, while the file has to remain readable JSON.
    auto clear = TestSupport::run(kMurmo, { "--home", home.path(), "set-mail-password" }, "\n", 60000, environment);
    ASSERT_EQ(clear.exitCode, 0) << clear.err.toStdString();
    EXPECT_TRUE(clear.out.contains("removed"));
    auto gone = TestSupport::run(TestSupport::python(),
        { "-c", "import json, sys; print('mail/password' in json.load(open(sys.argv[1])))", secrets });
    EXPECT_EQ(QString::fromUtf8(gone.out).trimmed(), QStringLiteral("False"));
}

TEST(CommandLine, EachWindowlessCommandHasItsHelp)
{
    // The same three names are looked up again below, in the general help. The trace adds the
    // command to a failure message, which would not name it otherwise.
    for (const char* command : { "serve", "record", "companion" }) {
        SCOPED_TRACE(command);
        auto help = TestSupport::run(kMurmo, { command, "--help" }, {}, 60000, kEnvironment);
        EXPECT_EQ(help.exitCode, 0) << help.err.toStdString();
        EXPECT_TRUE(help.out.startsWith(QByteArray("Usage: murmo ")));
        EXPECT_TRUE(help.out.contains(QByteArray(command) + ' ')) << help.out.toStdString();
    }
    auto top = TestSupport::run(kMurmo, { "--help" }, {}, 60000, kEnvironment);
    // The newline and two spaces match the command as an entry of the list, not as a word
    // somewhere in a description.
    for (const char* command : { "serve", "record", "companion" })
        EXPECT_TRUE(top.out.contains(QByteArray("\n  ") + command)) << command;
}

TEST(CommandLine, WrongArgumentsOfTheWindowlessCommandsAreOneLineAndExitTwo)
{
    // Each case holds the arguments and the error without its common ending. The ranges differ by
    // command: serve takes port 0, while companion starts at 1 and refuses it. Options that exist
    // but do not fit the command, such as --json with get, have messages of their own, apart from
    // unknown ones.
    const struct {
        QStringList arguments;
        const char* error;
    } cases[] = {
        { { "serve", "--port" }, "murmo: --port needs a value" },
        { { "serve", "--port", "70000" }, "murmo: --port needs a port number from 0 to 65535, not \"70000\"" },
        { { "serve", "--allow=" }, "murmo: --allow needs a companion's name" },
        { { "serve", "extra" }, "murmo: serve: unknown argument \"extra\"" },
        { { "record", "--quality", "great" }, "murmo: --quality is good, better or best, not \"great\"" },
        { { "record", "--duration", "-1" }, "murmo: --duration needs a number of seconds above 0, not \"-1\"" },
        { { "record", "--name", ".." },
            "murmo: --name cannot be \"..\": a name has no \"/\" and is not empty, \".\" or \"..\"" },
        { { "record", "--name", "a", "--continue", "b" }, "murmo: record: --name and --continue do not go together" },
        { { "companion" },
            "murmo: companion needs a command: discover, list, get, rename, notes, delete, undelete, disconnect" },
        { { "companion", "fetch" }, "murmo: companion: unknown command \"fetch\"" },
        { { "companion", "get" }, "murmo: companion get takes one recording (its name or reference)" },
        { { "companion", "rename", "a" },
            "murmo: companion rename takes a recording (its name or reference) and the new text" },
        { { "companion", "list", "--bogus" }, "murmo: companion: unknown option \"--bogus\"" },
        { { "companion", "get", "a", "--json" }, "murmo: --json goes with list and discover" },
        { { "companion", "rename", "a", "b", "--deleted" }, "murmo: --deleted goes with list, get and delete" },
        { { "companion", "list", "--port", "0" }, "murmo: --port needs a port number from 1 to 65535, not \"0\"" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.join(u' ').toStdString());
        auto result = TestSupport::run(kMurmo, c.arguments, {}, 60000, kEnvironment);
        EXPECT_EQ(result.exitCode, 2);
        // Errors go to standard error alone, so a script that reads the output gets nothing it
        // could take for a result.
        EXPECT_TRUE(result.out.isEmpty());
        // The ending names the command from the first argument, so no case may have an empty list.
        // { "serve", "--port" } gives "murmo: --port needs a value (murmo serve --help tells
        // more)" and a newline. The whole of standard error is compared, so one extra line fails
        // the test.
        const QByteArray expected
            = QByteArray(c.error) + " (murmo " + c.arguments.first().toUtf8() + " --help tells more)\n";
        EXPECT_EQ(result.err, expected);
    }
}

TEST(CommandLine, WithoutADisplayTheWindowSaysWhatWorksInstead)
{
    // kEnvironment cannot be used here, as its offscreen platform would let the window start. Both
    // display variables and the platform choice are emptied instead.
    QStringList environment = { "LANG=en_US.UTF-8", "MURMO_HOME=", "DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM=" };
    auto result = TestSupport::run(kMurmo, {}, {}, 60000, environment);
    EXPECT_EQ(result.exitCode, 1);
    // Qt aborts the process when it can load no platform plugin, so the program has to notice the
    // missing display before Qt gets that far.
    EXPECT_FALSE(result.crashed) << "not Qt's abort";
    EXPECT_TRUE(result.err.startsWith("murmo: the window needs a graphical session")) << result.err.toStdString();
    EXPECT_TRUE(result.err.contains("`murmo serve`"));
    EXPECT_TRUE(result.err.contains("`murmo record`"));
}

namespace {

// A library of three recordings, two of them of one name, each a second of a 440 Hz tone.
void makeExportLibrary(const QString& home)
{
    // The library comes first, since sox writes into its Documents folder and does not create
    // folders. The JSON sets the names, the loop below the sound: "Twin" stands for twin-a.aiff
    // and twin-b.aiff, so only a file name or a reference can tell them apart.
    makeLibrary(home, "current",
        QStringLiteral(R"({"recordings": [
        {"recordingName": "Talk/Day 1", "fileName": "t1.aiff", "date": %1, "fileSize": 1, "trackLength": 1,
         "notes": "first notes"},
        {"recordingName": "Twin", "fileName": "twin-a.aiff", "date": %1, "fileSize": 1, "trackLength": 1},
        {"recordingName": "Twin", "fileName": "twin-b.aiff", "date": %1, "fileSize": 1, "trackLength": 1}]})")
            .arg(kDate, 0, 'f', 1)
            .toUtf8());
    for (const char* name : { "t1.aiff", "twin-a.aiff", "twin-b.aiff" }) {
        // "-n" means no input file; the tone is generated as one second of mono at 22050 Hz and 16
        // bits.
        const auto sox = TestSupport::run(QStringLiteral("sox"),
            { "-n", "-r", "22050", "-b", "16", "-c", "1", home + "/Documents/" + name, "synth", "1", "sine", "440" });
        ASSERT_EQ(sox.exitCode, 0) << sox.err.toStdString();
    }
}

// Asks ffprobe for one entry, such as "stream=codec_name", and returns the bare value: nw=1 drops
// the section lines and nk=1 the key. If ffprobe fails, the string is empty and the caller's
// comparison fails.
QString ffprobeEntry(const QString& path, const QString& entry)
{
    return QString::fromUtf8(TestSupport::run(QStringLiteral("ffprobe"),
                                 { "-v", "error", "-show_entries", entry, "-of", "default=nw=1:nk=1", path })
                                 .out)
        .trimmed();
}

} // namespace

TEST(CommandLine, ExportSavesACopyInTheFormatAsked)
{
    QTemporaryDir home;
    makeExportLibrary(home.path());
    QTemporaryDir out;

    // By name, into the current folder under the name with its "/" replaced.
    auto byName = TestSupport::run(QStringLiteral("sh"),
        { "-c", "cd \"$1\" && exec \"$2\" --home \"$3\" export 'Talk/Day 1' --format opus", "sh", out.path(), kMurmo,
            home.path() },
        {}, 60000, kEnvironment);
    // After the script, "sh" fills $0, so the folder is $1, the program $2 and the home $3. Passed
    // this way the paths need no quoting inside the script, and exec makes the exit code that of
    // murmo itself.
    ASSERT_EQ(byName.exitCode, 0) << byName.err.toStdString();
    const QString opus = out.filePath("Talk_Day 1.opus");
    // Standard output carries nothing but the path of the new file, so a script can use it as it
    // is; the progress goes to standard error.
    EXPECT_EQ(QString::fromUtf8(byName.out).trimmed(), opus);
    EXPECT_TRUE(byName.err.contains("Exporting \"Talk/Day 1\" as Opus: 100%")) << byName.err.toStdString();
    EXPECT_EQ(ffprobeEntry(opus, "stream=codec_name"), QStringLiteral("opus"));
    // The slash is replaced in the file name only; the title tag keeps the recording's real name.
    // In an Opus file the tags belong to the stream, hence stream_tags.
    EXPECT_EQ(ffprobeEntry(opus, "stream_tags=title"), QStringLiteral("Talk/Day 1"));
    EXPECT_EQ(ffprobeEntry(opus, "stream_tags=comment"), QStringLiteral("first notes"));

    // By file name, to a file given with -o.
    const QString flac = out.filePath("b.flac");
    auto byFile = TestSupport::run(kMurmo,
        { "--home", home.path(), "export", "twin-b.aiff", "--format", "flac", "-o", flac }, {}, 60000, kEnvironment);
    ASSERT_EQ(byFile.exitCode, 0) << byFile.err.toStdString();
    // "flac -t" decodes the whole file and checks it without writing anything, so a truncated copy
    // would fail here.
    EXPECT_EQ(TestSupport::run(QStringLiteral("flac"), { "-t", "-s", flac }).exitCode, 0);
    // The source lasts exactly one second; 0.02 leaves room for small differences in length.
    EXPECT_NEAR(ffprobeEntry(flac, "format=duration").toDouble(), 1.0, 0.02);
}

TEST(CommandLine, ExportFailsWithAReasonAndLeavesNothing)
{
    QTemporaryDir home;
    makeExportLibrary(home.path());
    QTemporaryDir out;
    struct Case {
        QStringList arguments;
        int exitCode;
        const char* said;
    };
    // Code 1 stands for a command that was understood but could not be carried out, 2 for wrong
    // arguments. "Twin" with the format ogg is wrong in two ways, and the answer must be the
    // format with code 2, not the two recordings of that name.
    const Case cases[] = {
        { { "export", "Nobody", "--format", "opus" }, 1, "no recording named \"Nobody\"" },
        { { "export", "Twin", "--format", "opus" }, 1, "2 recordings are named \"Twin\"" },
        { { "export", "Twin", "--format", "ogg" }, 2, "unknown format \"ogg\"" },
        { { "export", "Twin" }, 2, "export needs --format" },
        { { "export", "--format", "wav" }, 2, "export needs the name" },
        { { "export", "t1.aiff", "--format", "wav", "-o", out.filePath("missing/x.wav") }, 1, "cannot be written" },
    };
    for (const Case& c : cases) {
        auto result
            = TestSupport::run(kMurmo, QStringList { "--home", home.path() } + c.arguments, {}, 60000, kEnvironment);
        EXPECT_EQ(result.exitCode, c.exitCode) << c.arguments.join(' ').toStdString();
        EXPECT_TRUE(result.err.contains(c.said)) << result.err.toStdString();
        // The path is printed only for a copy that was made, so a failure leaves standard output
        // empty.
        EXPECT_TRUE(result.out.isEmpty()) << result.out.toStdString();
    }
    // The reference `list` prints picks one of the twins.
    auto list = TestSupport::run(
        kMurmo, { "--home", home.path(), "export", "Twin", "--format", "wav" }, {}, 60000, kEnvironment);
    // The message about the ambiguous name lists the candidates, each line indented by two spaces
    // with the reference before the file name. The references are not known in advance, so the one
    // of twin-a.aiff is taken from there.
    const QRegularExpression reference(QStringLiteral("\n  ([0-9a-f]{8})  twin-a.aiff"));
    const auto match = reference.match(QString::fromUtf8(list.err));
    ASSERT_TRUE(match.hasMatch()) << list.err.toStdString();
    auto byReference = TestSupport::run(kMurmo,
        { "--home", home.path(), "export", match.captured(1), "--format", "wav", "-o", out.filePath("a.wav") }, {},
        60000, kEnvironment);
    EXPECT_EQ(byReference.exitCode, 0) << byReference.err.toStdString();
    // Checked last, over all the runs that wrote here: the one successful export is the only
    // entry. Hidden files are included so that a leftover temporary file would show as well.
    EXPECT_EQ(
        QDir(out.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList { "a.wav" });
}

TEST(CommandLine, ExportInterruptedLeavesNoPartialFile)
{
    QTemporaryDir home;
    makeLibrary(home.path(), "current",
        QStringLiteral(R"({"recordings": [{"recordingName": "Long", "fileName": "long.aiff", "date": %1,
            "fileSize": 1, "trackLength": 600}]})")
            .arg(kDate, 0, 'f', 1)
            .toUtf8());
    // Ten minutes: Opus takes seconds, so Ctrl-C comes in the middle.
    const auto sox = TestSupport::run(QStringLiteral("sox"),
        { "-n", "-r", "22050", "-b", "16", "-c", "1", home.filePath("Documents/long.aiff"), "synth", "600", "sine",
            "300" });
    ASSERT_EQ(sox.exitCode, 0) << sox.err.toStdString();
    QTemporaryDir out;
    QProcess murmo;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Splits each entry at its first "=": section 0 is the variable and the rest its value, even
    // if that has an "=" of its own. "LC_ALL=" gives an empty value.
    for (const QString& entry : kEnvironment)
        environment.insert(entry.section(u'=', 0, 0), entry.section(u'=', 1));
    murmo.setProcessEnvironment(environment);
    // waitForReadyRead() watches the current read channel only. The progress goes to standard
    // error, so without this line the loop below would wait for standard output.
    murmo.setReadChannel(QProcess::StandardError);
    murmo.start(kMurmo,
        { "--home", home.path(), "export", "Long", "--format", "opus", "-o",
            out.filePath(QStringLiteral("long.opus")) });
    ASSERT_TRUE(murmo.waitForStarted());
    // Once the progress line shows, the copy is being written.
    QByteArray err;
    // Output arrives in pieces, so it is collected before searching. The loop ends at a percentage
    // that begins with 1, such as 1% or 10%, or when nothing new comes for ten seconds or the
    // process ends; the assertion after it tells whether the export had begun.
    while (!err.contains("Opus: 1") && murmo.waitForReadyRead(10000))
        err += murmo.readAllStandardError();
    ASSERT_TRUE(err.contains("Exporting \"Long\" as Opus")) << err.toStdString();
    // The signal Ctrl-C sends. QProcess offers only SIGTERM and SIGKILL, hence the system call
    // with the process id.
    ASSERT_EQ(::kill(pid_t(murmo.processId()), SIGINT), 0);
    ASSERT_TRUE(murmo.waitForFinished(30000));
    err += murmo.readAllStandardError();
    EXPECT_EQ(murmo.exitStatus(), QProcess::NormalExit);
    // 130 is 128 plus 2, the number of SIGINT, as shells report an interrupted command. The
    // program returns it by itself: NormalExit above rules out that the signal killed it, in which
    // case it could not have cleaned up.
    EXPECT_EQ(murmo.exitCode(), 130) << err.toStdString();
    EXPECT_TRUE(err.contains("cancelled")) << err.toStdString();
    // Hidden entries count too, so neither long.opus nor a temporary file beside it may remain.
    EXPECT_TRUE(QDir(out.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
}
