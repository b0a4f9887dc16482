// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/AnalyticsLog.h"

#include "TestSupport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <vector>

namespace {

// These tests drive an AnalyticsLog inside a temporary home and judge it by the file it leaves
// behind. Each home is created before its log, so the log is destroyed first, while the folder
// still exists. readLines turns the file back into JSON objects, and its failures are non-fatal: a
// bad line is reported but still returned, as an empty object, so the line counts checked
// afterwards match the file.
std::vector<QJsonObject> readLines(const QString& path)
{
    std::vector<QJsonObject> lines;
    const QByteArray bytes = TestSupport::readFile(path);
    // A record cut short while being written would lack its closing newline. An empty file passes
    // this check and yields no lines.
    if (!bytes.isEmpty() && !bytes.endsWith('\n'))
        ADD_FAILURE() << "the last line has no newline";
    // Splitting "a\nb\n" gives "a", "b" and an empty piece after the final newline, so empty
    // pieces are skipped rather than parsed.
    for (const QByteArray& line : bytes.split('\n')) {
        if (line.isEmpty())
            continue;
        QJsonParseError error {};
        const QJsonDocument document = QJsonDocument::fromJson(line, &error);
        if (error.error != QJsonParseError::NoError || !document.isObject())
            ADD_FAILURE() << "not a JSON object: " << line.constData();
        lines.push_back(document.object());
    }
    return lines;
}

TEST(AnalyticsLogTest, WritesOneJsonObjectPerLine)
{
    TestSupport::TemporaryHome home;
    AnalyticsLog log;
    log.startSession(QStringLiteral("ABCDEFGHIJ0123456789"));
    // The title holds quotes and a real newline. Unless the log escapes them, the record would
    // break across two lines and the count below would be wrong.
    log.logEvent(QStringLiteral("RecordingStarted"),
        { { QStringLiteral("quality"), 2 }, { QStringLiteral("title"), QStringLiteral("a \"b\"\nc") } });
    log.logEvent(QStringLiteral("Plain"));
    log.logError(
        QStringLiteral("Uncaught"), QStringLiteral("Device: X.\nline two"), QStringLiteral("std::runtime_error: boom"));

    EXPECT_EQ(log.filePath(), home.library() + QLatin1String("/Analytics.jsonl"));
    const auto lines = readLines(log.filePath());
    // One session, two events and one error make four lines. This is an ASSERT because the
    // indexing below would run past the end of a shorter vector.
    ASSERT_EQ(lines.size(), 4u);

    // A time such as 2026-01-02T03:04:05.678Z matches; one without milliseconds, or with an offset
    // in place of the Z, does not.
    const QRegularExpression isoUtcWithMs(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z$"));
    for (const QJsonObject& line : lines) {
        const QString time = line[u"time"].toString();
        EXPECT_TRUE(isoUtcWithMs.match(time).hasMatch()) << qPrintable(time);
        // The pattern only counts digits and would accept month 13, so the time must also parse as
        // a real date.
        EXPECT_TRUE(QDateTime::fromString(time, Qt::ISODateWithMs).isValid());
        EXPECT_TRUE(line[u"parameters"].isObject());
    }

    EXPECT_EQ(lines[0][u"kind"].toString(), QStringLiteral("session"));
    EXPECT_EQ(lines[1][u"kind"].toString(), QStringLiteral("event"));
    EXPECT_EQ(lines[1][u"name"].toString(), QStringLiteral("RecordingStarted"));
    EXPECT_EQ(lines[1][u"parameters"][u"quality"].toInt(), 2);
    EXPECT_EQ(lines[1][u"parameters"][u"title"].toString(), QStringLiteral("a \"b\"\nc"));
    EXPECT_EQ(lines[2][u"name"].toString(), QStringLiteral("Plain"));
    // toObject() also returns an empty object for a missing value, so it is the isObject() check
    // in the loop above that proves the field is written even without parameters.
    EXPECT_TRUE(lines[2][u"parameters"].toObject().isEmpty());
    EXPECT_EQ(lines[3][u"kind"].toString(), QStringLiteral("error"));
    EXPECT_EQ(lines[3][u"name"].toString(), QStringLiteral("Uncaught"));
    EXPECT_EQ(lines[3][u"parameters"][u"message"].toString(), QStringLiteral("Device: X.\nline two"));
    EXPECT_EQ(lines[3][u"parameters"][u"exception"].toString(), QStringLiteral("std::runtime_error: boom"));
}

TEST(AnalyticsLogTest, KeepsTheApplicationKeyOutOfTheFile)
{
    TestSupport::TemporaryHome home;
    AnalyticsLog log;
    log.startSession(QStringLiteral("ABCDEFGHIJ0123456789"));
    log.startSession(QStringLiteral("ZYXWVUTSRQ9876543210"));

    const QByteArray bytes = TestSupport::readFile(log.filePath());
    // The raw bytes are searched rather than one field, so a key written anywhere in the file is
    // found.
    EXPECT_FALSE(bytes.contains("ABCDEFGHIJ0123456789"));
    EXPECT_FALSE(bytes.contains("ZYXWVUTSRQ9876543210"));
    const auto lines = readLines(log.filePath());
    ASSERT_EQ(lines.size(), 2u);
    // A short digest still tells two deployments apart.
    const QString first = lines[0][u"parameters"][u"keyDigest"].toString();
    const QString second = lines[1][u"parameters"][u"keyDigest"].toString();
    EXPECT_EQ(first.size(), 8);
    EXPECT_NE(first, second);
}

TEST(AnalyticsLogTest, RotatesBeforeTheFileOutgrowsItsLimit)
{
    TestSupport::TemporaryHome home;
    AnalyticsLog log;
    // Each 'x' is one byte in the file and needs no escaping, so a line is a little over 102,400
    // bytes and the 25 lines together exceed 2,560,000 bytes, enough to force a rotation.
    const QString filler(100 * 1024, u'x');
    constexpr int kLines = 25;
    for (int i = 0; i < kLines; ++i)
        log.logEvent(
            QStringLiteral("Filler"), { { QStringLiteral("sequence"), i }, { QStringLiteral("filler"), filler } });

    EXPECT_LE(QFile(log.filePath()).size(), AnalyticsLog::maximumFileSize);
    EXPECT_LE(QFile(log.previousFilePath()).size(), AnalyticsLog::maximumFileSize);
    // entryList sorts by name, which puts "Analytics.1.jsonl" before "Analytics.jsonl". Comparing
    // the whole list also shows that no third file is left in the folder.
    EXPECT_EQ(QDir(home.library()).entryList(QDir::Files),
        QStringList({ QStringLiteral("Analytics.1.jsonl"), QStringLiteral("Analytics.jsonl") }));

    // No line is lost or torn at the seam, and the newest line is last.
    const auto current = readLines(log.filePath());
    const auto previous = readLines(log.previousFilePath());
    // Calling front() or back() on an empty vector is undefined, so both files must hold lines
    // before the seam is examined.
    ASSERT_FALSE(current.empty());
    ASSERT_FALSE(previous.empty());
    EXPECT_EQ(current.back()[u"parameters"][u"sequence"].toInt(), kLines - 1);
    // If the older file ended with sequence 19, the current one would have to begin with 20: a gap
    // means a lost line, an equal number a repeated one.
    EXPECT_EQ(
        previous.back()[u"parameters"][u"sequence"].toInt() + 1, current.front()[u"parameters"][u"sequence"].toInt());
    EXPECT_EQ(previous.back()[u"parameters"][u"filler"].toString(), filler);
}

TEST(AnalyticsLogTest, FollowsTheFileWhenItIsMovedAway)
{
    TestSupport::TemporaryHome home;
    AnalyticsLog log;
    log.logEvent(QStringLiteral("Before"));
    // An open descriptor follows a file through a rename. A log that simply went on writing to its
    // old descriptor would put "After" into moved.jsonl, and nothing would appear at filePath().
    ASSERT_TRUE(QFile::rename(log.filePath(), home.path() + QLatin1String("/moved.jsonl")));
    log.logEvent(QStringLiteral("After"));

    const auto lines = readLines(log.filePath());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0][u"name"].toString(), QStringLiteral("After"));
}

// A Qt message handler is a plain function that cannot capture, so what it collects has to live in
// a global.
QStringList g_platformWarnings;

void collectPlatformWarnings(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    // While this handler is installed, messages of other types or categories are dropped, so they
    // cannot disturb the count.
    if (type == QtWarningMsg && qstrcmp(context.category, "murmo.platform") == 0)
        g_platformWarnings.append(message);
}

TEST(AnalyticsLogTest, AnUnwritableFolderIsReportedOnceAndSurvived)
{
    TestSupport::TemporaryHome home;
    // A plain file where the Library folder should be: no folder can be made, not even
    // by root.
    ASSERT_TRUE(TestSupport::writeFile(home.library(), "not a folder"));

    // The list outlives a single run of the test, so it is emptied in case the test is repeated in
    // one process.
    g_platformWarnings.clear();
    // The former handler is put back further down. Only EXPECT checks stand in between, because an
    // ASSERT that failed would return early and leave this handler installed.
    const QtMessageHandler previous = qInstallMessageHandler(collectPlatformWarnings);
    AnalyticsLog log;
    EXPECT_FALSE(log.prepareForCrashRecords());
    log.startSession(QStringLiteral("ABCDEFGHIJ0123456789"));
    log.logEvent(QStringLiteral("Lost"));
    log.logError(QStringLiteral("Uncaught"), QStringLiteral("message"), QStringLiteral("description"));
    log.writeCrashRecord("ignored\n", 8);
    qInstallMessageHandler(previous);
    // Five calls met the blocked folder, from prepareForCrashRecords to writeCrashRecord, yet
    // together they give a single warning.
    EXPECT_EQ(g_platformWarnings.size(), 1) << qPrintable(g_platformWarnings.join(u'\n'));

    // Once the folder can be made, the log writes again.
    ASSERT_TRUE(QFile::remove(home.library()));
    log.logEvent(QStringLiteral("Later"));
    const auto lines = readLines(log.filePath());
    // One line only: records that failed while the folder was blocked are not kept and written
    // later.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0][u"name"].toString(), QStringLiteral("Later"));
}

TEST(AnalyticsLogTest, CrashRecordsAppendToTheSameFile)
{
    TestSupport::TemporaryHome home;
    AnalyticsLog log;
    ASSERT_TRUE(log.prepareForCrashRecords());
    EXPECT_TRUE(QFile::exists(log.filePath()));
    log.logEvent(QStringLiteral("Before"));
    const char record[] = "{\"kind\":\"error\",\"name\":\"Signal\"}\n";
    // The size leaves out the literal's terminating NUL, which would otherwise land after the
    // newline and make readLines report an unfinished last line.
    log.writeCrashRecord(record, sizeof record - 1);

    const auto lines = readLines(log.filePath());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0][u"name"].toString(), QStringLiteral("Before"));
    EXPECT_EQ(lines[1][u"name"].toString(), QStringLiteral("Signal"));
}

} // namespace
