// SPDX-License-Identifier: GPL-3.0-or-later
#include "library/RecordingFileInfo.h"
#include "library/KorvathExtensions.h"
#include "library/StringFormatter.h"
#include "platform/UserDefaults.h"

#include "TestSupport.h"

#include <QSet>

#include <gtest/gtest.h>

namespace {

// Pins down what a new record holds, the exact text it writes as XML, how its reference behaves,
// and the two string helpers that escape text for XML and clean file names. The fixture fixes the
// formatter to en_US and UTC, so the expected dates do not depend on the machine. Record tests
// fill a record's optional fields and compare the whole output string. The helpers are checked by
// tables whose rows each become a named test.
class RecordingFileInfoTest : public ::testing::Test {
protected:
    void SetUp() override { StringFormatter::setEnvironment({ {}, QStringLiteral("en_US"), QTimeZone::utc() }); }
    // The formatter's environment is static, so without this reset it would carry over into later
    // tests of the same process.
    void TearDown() override { StringFormatter::resetEnvironment(); }
    TestSupport::TemporaryHome home;
};

// Lower-case hex padded with zeros to eight digits, the width of a 32-bit value: 0x1a2b gives
// 00001a2b.
QString ref8(const RecordingFileInfo& r)
{
    return QStringLiteral("%1").arg(r.reference(), 8, 16, QLatin1Char('0'));
}

} // namespace

TEST_F(RecordingFileInfoTest, NewRecordTakesItsQualityFromTheSetting)
{
    auto& defaults = UserDefaults::standardUserDefaults();
    // A quality stored earlier would hide the unset case, which must give 0.
    defaults.removeObjectForKey("RecordingQuality");
    auto plain = RecordingFileInfo::create();
    EXPECT_EQ(plain->quality, 0);
    EXPECT_EQ(plain->recordingName, QString("Untitled"));
    EXPECT_FALSE(plain->fileName || plain->recordingDate || plain->fileSize || plain->trackLength || plain->notes);

    defaults.setInteger("RecordingQuality", 2);
    EXPECT_EQ(RecordingFileInfo::create()->quality, 2);
    EXPECT_FALSE(RecordingFileInfo::createEmpty()->recordingName) << "a record read back starts without a name";
}

TEST_F(RecordingFileInfoTest, XmlElementIsWrittenByteForByte)
{
    auto r = RecordingFileInfo::createEmpty();
    r->recordingName = QString::fromUtf8("Tom & \"Jerry\" <live> 'n' Café 🎙");
    r->recordingDate = QDateTime(QDate(2026, 12, 21), QTime(7, 19, 21), Qt::UTC);
    r->fileSize = 1048576;
    // The fraction is cut off, not rounded: 59.9 is expected as 59.
    r->trackLength = 59.9;
    r->quality = 2;
    r->notes = QStringLiteral("line one\nline\ttwo");

    // The prefix must survive, which shows that the writer appends to the string it is given.
    QString out = QStringLiteral("prefix|");
    r->writeXMLElement(out);
    // Line ends are mixed on purpose of the format: the outer tags end in a bare line feed, each
    // field in CR LF.
    const QString expected = QStringLiteral("prefix|<Recording>\n")
        + QString::fromUtf8(
            "<RecordingName>Tom &amp; &quot;Jerry&quot; &lt;live&gt; &apos;n&apos; Café 🎙</RecordingName>\r\n")
        + "<RecordingDate>Dec 21, 2026 7:19:21 AM</RecordingDate>\r\n"
          "<FileSize>1048576</FileSize>\r\n"
          "<TrackLength>59</TrackLength>\r\n"
          "<Quality>2</Quality>\r\n"
          "<Notes>line one\nline\ttwo</Notes>\r\n"
          "<Reference>"
        + ref8(*r) + "</Reference>\r\n</Recording>\n";
    EXPECT_EQ(out, expected);
}

TEST_F(RecordingFileInfoTest, AbsentFieldsStillWriteAnElement)
{
    auto r = RecordingFileInfo::createEmpty();
    QString out;
    r->writeXMLElement(out);
    EXPECT_EQ(out,
        "<Recording>\n<RecordingName></RecordingName>\r\n<RecordingDate></RecordingDate>\r\n"
        "<FileSize>0</FileSize>\r\n<TrackLength>0</TrackLength>\r\n<Quality>0</Quality>\r\n<Reference>"
            + ref8(*r) + "</Reference>\r\n</Recording>\n")
        << "no Notes line without notes";

    // An empty string still counts as a present value, unlike the unset notes above.
    r->notes = QString("");
    out.clear();
    r->writeXMLElement(out);
    EXPECT_TRUE(out.contains("\r\n<Notes></Notes>\r\n")) << "empty notes still give a Notes line";
}

TEST_F(RecordingFileInfoTest, ReferencesAreUniqueAmongLiveRecords)
{
    // Holding every record keeps all of them alive, as uniqueness is only asked of live ones.
    std::vector<RecordingRef> records;
    QSet<quint32> seen;
    for (int i = 0; i < 1000; ++i) {
        records.push_back(RecordingFileInfo::createEmpty());
        EXPECT_NE(records.back()->reference(), 0u);
        EXPECT_FALSE(seen.contains(records.back()->reference()));
        seen.insert(records.back()->reference());
    }
    const quint32 kept = records[10]->reference();
    // Dropping five from the front moves index 10 to index 5.
    records.erase(records.begin(), records.begin() + 5);
    EXPECT_EQ(records[5]->reference(), kept) << "a record keeps its reference for life";
}

struct EscapeCase {
    const char* name;
    QString in;
    QString out;
};
class XmlEscaping : public ::testing::TestWithParam<EscapeCase> { };

TEST_P(XmlEscaping, ReplacesTheFiveCharactersAndWhatXmlCannotCarry)
{
    EXPECT_EQ(KorvathExtensions::stringByEscapingForXMLWithEntities(GetParam().in), GetParam().out);
}

// An ampersand is escaped whatever follows it, so escaping twice is not harmless. Each forbidden
// character becomes one U+FFFD. D83C and DF99 are the two halves of the microphone emoji: replaced
// when alone, kept as a pair.
INSTANTIATE_TEST_SUITE_P(Cases, XmlEscaping,
    ::testing::Values(EscapeCase { "Empty", "", "" }, EscapeCase { "Plain", "abc", "abc" },
        EscapeCase { "AllFive", "&<>\"'", "&amp;&lt;&gt;&quot;&apos;" },
        EscapeCase { "AlreadyEscaped", "&amp;", "&amp;amp;" },
        EscapeCase { "TabLineFeedReturnKept", "a\tb\nc\rd", "a\tb\nc\rd" },
        EscapeCase { "ControlsReplaced", QString::fromUtf8("c\x01\x1b") + QChar(0) + u'd',
            QStringLiteral("c\uFFFD\uFFFD\uFFFDd") },
        EscapeCase { "NonCharactersReplaced", QString(QChar(0xFFFE)) + QChar(0xFFFF) + u'<',
            QStringLiteral("\uFFFD\uFFFD&lt;") },
        EscapeCase {
            "LoneSurrogatesReplaced", QString(QChar(0xD83C)) + u'x' + QChar(0xDF99), QStringLiteral("\uFFFDx\uFFFD") },
        EscapeCase { "SurrogatePairsKept", QString::fromUtf8("🎙<🎙"), QString::fromUtf8("🎙&lt;🎙") }),
    [](const auto& info) { return std::string(info.param.name); });

struct CleanCase {
    const char* name;
    QString in;
    QString out;
};
class FilenameCleaning : public ::testing::TestWithParam<CleanCase> { };

TEST_P(FilenameCleaning, ReplacesIllegalCharactersAndTrimsFullStops)
{
    EXPECT_EQ(KorvathExtensions::stringByConvertingIllegalFilenameCharacters(GetParam().in), GetParam().out);
}

// Full stops go from both ends only, so "..a/b:c.." gives "a_b_c" while "v1.2" stays. A name of
// nothing but dots comes back empty, and the caller has to supply another.
INSTANTIATE_TEST_SUITE_P(Cases, FilenameCleaning,
    ::testing::Values(CleanCase { "Example", "..a/b:c..", "a_b_c" },
        CleanCase { "Every", QString::fromUtf8("/\\?<>:*|^\u201D"), "__________" },
        CleanCase { "PlainQuoteKept", "say \"hi\"", "say \"hi\"" }, CleanCase { "OnlyDots", "...", "" },
        CleanCase { "InnerDotsKept", "v1.2", "v1.2" },
        CleanCase { "NonAscii", QString::fromUtf8("Ünïcødé 日本"), QString::fromUtf8("Ünïcødé 日本") }),
    [](const auto& info) { return std::string(info.param.name); });
