// SPDX-License-Identifier: GPL-3.0-or-later
#include "library/StringFormatter.h"

#include <QChar>
#include <QDateTime>
#include <QRegularExpression>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>

namespace {

// Builds each instant in UTC, so neither the machine's zone nor a clock change moves it. An
// impossible day such as February 30 would give an invalid QDateTime.
QDateTime utc(int year, int month, int day, int hour, int minute, int second = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second), QTimeZone::utc());
}

// True when the only space separator in `text` is U+0020.
bool hasOnlyPlainSpaces(const QString& text)
{
    // Only characters of the Unicode space separator class are judged. U+00A0 and U+202F belong to
    // it and fail; tabs and line breaks are control characters and pass. An empty text also
    // passes, so callers check for emptiness separately.
    for (QChar c : text) {
        if (c.category() == QChar::Separator_Space && c != QLatin1Char(' '))
            return false;
    }
    return true;
}

// Fixes "now", the locale and the default zone for one test, and puts the process's
// own back afterwards.
class StringFormatterTest : public ::testing::Test {
protected:
    // GoogleTest runs this after each test, even one that failed, so a fixed clock or locale does
    // not leak into the next test in the process.
    void TearDown() override { StringFormatter::resetEnvironment(); }

    // Not GoogleTest's own SetUp hook, which is spelled with a capital: nothing calls this by
    // itself, so a test has to call it before formatting. A test may call it again to switch
    // locale or zone halfway.
    static void setUp(const QDateTime& now, const char* locale = "en_US", const QByteArray& zone = "UTC")
    {
        // The clock is a function holding its own copy of now, because it is still called after
        // the argument has gone out of scope.
        StringFormatter::setEnvironment({ [now] { return now; }, QString::fromLatin1(locale), QTimeZone(zone) });
    }
};

// ---- Lengths ---------------------------------------------------------------------

struct TimeCase {
    // Becomes the last part of the test's name through the lambda given to
    // INSTANTIATE_TEST_SUITE_P, so it must be unique in its table and use only letters, digits and
    // underscores.
    const char* name;
    double seconds;
    const char* text;
};

// GoogleTest finds this overload by argument type and prints the case's name in its messages;
// without it, it would dump the struct's raw bytes.
void PrintTo(const TimeCase& c, std::ostream* os)
{
    *os << c.name;
}

// Derives straight from TestWithParam, without the environment fixture, since these tests set no
// clock, locale or zone.
class FormattedTimeStringTest : public ::testing::TestWithParam<TimeCase> { };

TEST_P(FormattedTimeStringTest, GivesMinutesAndSeconds)
{
    EXPECT_EQ(StringFormatter::formattedTimeString(GetParam().seconds), QString::fromLatin1(GetParam().text));
}

// Fractions are cut, never rounded up, so 59.999999 stays 0:59. Hours appear from 3600 seconds on,
// and then minutes get two digits: 36125 is 10 hours, 2 minutes and 5 seconds, giving 10:02:05.
// Hours are not wrapped into days, and negative values and NaN read 0:00.
INSTANTIATE_TEST_SUITE_P(Lengths, FormattedTimeStringTest,
    ::testing::Values(TimeCase { "Zero", 0.0, "0:00" }, TimeCase { "FractionRoundsDown", 59.9, "0:59" },
        TimeCase { "UnderTenSeconds", 5.5, "0:05" }, TimeCase { "OneMinute", 60.0, "1:00" },
        TimeCase { "JustUnderOneMinute", 59.999999, "0:59" }, TimeCase { "LastMinuteForm", 3599.0, "59:59" },
        TimeCase { "OneHour", 3600.0, "1:00:00" }, TimeCase { "HoursMinutesSeconds", 36125.0, "10:02:05" },
        TimeCase { "HundredHours", 360000.0, "100:00:00" }, TimeCase { "NegativeReadsZero", -3.2, "0:00" },
        TimeCase { "TinyNegativeReadsZero", -0.1, "0:00" },
        TimeCase { "NotANumberReadsZero", std::numeric_limits<double>::quiet_NaN(), "0:00" },
        TimeCase { "MinusInfinityReadsZero", -std::numeric_limits<double>::infinity(), "0:00" }),
    [](const auto& info) { return std::string(info.param.name); });

// Converting a double that does not fit into an integer is undefined behaviour in C++, so such
// values have to be limited before the conversion.
TEST(FormattedTimeString, HugeValuesStayWellFormed)
{
    // The exact digits do not matter; the conversion must stay defined and the shape right.
    for (double seconds : { 1e300, std::numeric_limits<double>::infinity() }) {
        const QString text = StringFormatter::formattedTimeString(seconds);
        // Any number of hour digits is accepted, but minutes and seconds must have exactly two
        // each, with no sign or exponent.
        EXPECT_TRUE(text.contains(QRegularExpression(QStringLiteral("^\\d+:\\d\\d:\\d\\d$")))) << text.toStdString();
    }
}

// ---- Sizes -----------------------------------------------------------------------

struct SizeCase {
    const char* name;
    quint64 bytes;
    const char* text;
};

void PrintTo(const SizeCase& c, std::ostream* os)
{
    *os << c.name;
}

class FormattedFileSizeStringTest : public ::testing::TestWithParam<SizeCase> { };

TEST_P(FormattedFileSizeStringTest, PicksUnitAndDigits)
{
    EXPECT_EQ(StringFormatter::formattedFileSizeString(GetParam().bytes), QString::fromLatin1(GetParam().text));
}

// The unit is chosen from the byte count before rounding. Kilobytes are cut to whole numbers, so
// 1048575 bytes give 1023 KB; larger units round to two decimals, so 1073741823 bytes, one short
// of a gibibyte, give 1024.00 MB and not 1.00 GB. 5000000 / 1048576 is about 4.768, hence 4.77 MB.
INSTANTIATE_TEST_SUITE_P(Sizes, FormattedFileSizeStringTest,
    ::testing::Values(SizeCase { "Empty", 0, "0 KB" }, SizeCase { "UnderOneKibibyte", 1023, "0 KB" },
        SizeCase { "OneKibibyte", 1024, "1 KB" }, SizeCase { "LargestKilobytes", 1048575, "1023 KB" },
        SizeCase { "OneMebibyte", 1048576, "1.00 MB" }, SizeCase { "FiveMillion", 5000000, "4.77 MB" },
        SizeCase { "LargestMegabytes", 1073741823, "1024.00 MB" }, SizeCase { "OneGibibyte", 1073741824, "1.00 GB" },
        SizeCase { "Largest32BitSize", 4294967295u, "4.00 GB" }, SizeCase { "FiveGibibytes", 5368709120u, "5.00 GB" }),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Dates relative to now -------------------------------------------------------

struct DateCase {
    const char* name;
    QDateTime now;
    QDateTime date;
    const char* withTime; // formattedDateString(date, true), the same as stringWithDate
    // Differs from withTime only for dates two to six days back and for future days, where the
    // time is dropped. Today and yesterday keep their time in both forms, and older dates use the
    // medium form, which includes it.
    const char* withoutTime; // formattedDateString(date, false)
};

void PrintTo(const DateCase& c, std::ostream* os)
{
    *os << c.name;
}

// Uses WithParamInterface because StringFormatterTest already derives from ::testing::Test;
// TestWithParam would bring in a second Test base and make its members ambiguous.
class RelativeDateTest : public StringFormatterTest, public ::testing::WithParamInterface<DateCase> { };

// Calendar days count, not elapsed hours: 23:50 seen at 00:10 is already yesterday. With now on
// December 21, the weekday form reaches back to midnight on the 15th, and one second earlier gives
// the full date.
TEST_P(RelativeDateTest, ReadsRelativeToNow)
{
    const DateCase& c = GetParam();
    setUp(c.now);
    EXPECT_EQ(StringFormatter::stringWithDate(c.date), QString::fromLatin1(c.withTime));
    EXPECT_EQ(StringFormatter::formattedDateString(c.date, true), QString::fromLatin1(c.withTime));
    EXPECT_EQ(StringFormatter::formattedDateString(c.date, false), QString::fromLatin1(c.withoutTime));
    // Leaving out the flag must mean the same as passing false.
    EXPECT_EQ(StringFormatter::formattedDateString(c.date), QString::fromLatin1(c.withoutTime));
}

// 2026-12-21 is a Monday.
INSTANTIATE_TEST_SUITE_P(Dates, RelativeDateTest,
    ::testing::Values(
        DateCase { "EarlierToday", utc(2026, 12, 21, 15, 0), utc(2026, 12, 21, 7, 19, 21), "7:19 AM", "7:19 AM" },
        DateCase { "JustAfterMidnight", utc(2026, 12, 21, 15, 0), utc(2026, 12, 21, 0, 0), "12:00 AM", "12:00 AM" },
        DateCase { "OneSecondAgo", utc(2026, 12, 21, 15, 0), utc(2026, 12, 21, 14, 59, 59), "2:59 PM", "2:59 PM" },
        DateCase {
            "Yesterday", utc(2026, 12, 21, 15, 0), utc(2026, 12, 20, 21, 5), "Yesterday 9:05 PM", "Yesterday 9:05 PM" },
        DateCase { "YesterdayLessThanADayAgo", utc(2026, 12, 21, 0, 10), utc(2026, 12, 20, 23, 50),
            "Yesterday 11:50 PM", "Yesterday 11:50 PM" },
        DateCase { "YesterdayOnFirstOfMonth", utc(2026, 3, 1, 10, 0), utc(2026, 2, 28, 22, 30), "Yesterday 10:30 PM",
            "Yesterday 10:30 PM" },
        DateCase { "YesterdayOnNewYearsDay", utc(2027, 1, 1, 8, 0), utc(2026, 12, 31, 8, 0), "Yesterday 8:00 AM",
            "Yesterday 8:00 AM" },
        DateCase { "TwoDaysAgoEarlyMorning", utc(2026, 12, 21, 0, 10), utc(2026, 12, 19, 23, 59), "Saturday 11:59 PM",
            "Saturday" },
        DateCase { "ThreeDaysAgo", utc(2026, 12, 21, 15, 0), utc(2026, 12, 18, 9, 5), "Friday 9:05 AM", "Friday" },
        DateCase {
            "SixDaysAgoAtMidnight", utc(2026, 12, 21, 15, 0), utc(2026, 12, 15, 0, 0), "Tuesday 12:00 AM", "Tuesday" },
        DateCase { "JustBeforeTheBoundary", utc(2026, 12, 21, 15, 0), utc(2026, 12, 14, 23, 59, 59),
            "Dec 14, 2026 11:59:59 PM", "Dec 14, 2026 11:59:59 PM" },
        DateCase { "SevenDaysAgo", utc(2026, 12, 21, 15, 0), utc(2026, 12, 14, 15, 0), "Dec 14, 2026 3:00:00 PM",
            "Dec 14, 2026 3:00:00 PM" },
        DateCase { "YearsAgo", utc(2026, 12, 21, 15, 0), utc(2009, 6, 19, 7, 5, 9), "Jun 19, 2009 7:05:09 AM",
            "Jun 19, 2009 7:05:09 AM" },
        DateCase { "Now", utc(2026, 12, 21, 15, 0), utc(2026, 12, 21, 15, 0), "3:00 PM", "3:00 PM" },
        DateCase {
            "LaterTodaySameWeekday", utc(2026, 12, 21, 0, 30), utc(2026, 12, 21, 23, 30), "11:30 PM", "11:30 PM" },
        DateCase { "TwentyThreeHoursAheadNextWeekday", utc(2026, 12, 21, 15, 0), utc(2026, 12, 22, 14, 0),
            "12/22/26 2:00 PM", "12/22/26" },
        DateCase { "ExactlyOneWeekAheadSameWeekday", utc(2026, 12, 21, 15, 0), utc(2026, 12, 28, 15, 0),
            "12/28/26 3:00 PM", "12/28/26" },
        DateCase { "NextYear", utc(2026, 12, 21, 15, 0), utc(2027, 1, 5, 9, 0), "1/5/27 9:00 AM", "1/5/27" }),
    [](const auto& info) { return std::string(info.param.name); });

// Three days back from each day of a week, so every weekday name is read once.
struct WeekdayCase {
    // Serves twice: as the test's name and as the exact text expected from the formatter.
    const char* name;
    // For example, 23 puts the date on December 20, a Sunday. Three days back lies inside the two
    // to six day range, where the text is the bare weekday.
    int day; // of December 2026; the date is three days earlier
};

void PrintTo(const WeekdayCase& c, std::ostream* os)
{
    *os << c.name;
}

class WeekdayNameTest : public StringFormatterTest, public ::testing::WithParamInterface<WeekdayCase> { };

TEST_P(WeekdayNameTest, IsEnglishInEveryLocale)
{
    const QDateTime now = utc(2026, 12, GetParam().day, 12, 0);
    const QDateTime date = now.addDays(-3);
    for (const char* locale : { "en_US", "de_DE", "fr_FR" }) {
        // Replaces the environment of the previous round; only the last one is left for TearDown
        // to undo.
        setUp(now, locale);
        EXPECT_EQ(StringFormatter::formattedDateString(date, false), QString::fromLatin1(GetParam().name)) << locale;
    }
}

INSTANTIATE_TEST_SUITE_P(Names, WeekdayNameTest,
    ::testing::Values(WeekdayCase { "Sunday", 23 }, WeekdayCase { "Monday", 24 }, WeekdayCase { "Tuesday", 25 },
        WeekdayCase { "Wednesday", 26 }, WeekdayCase { "Thursday", 27 }, WeekdayCase { "Friday", 28 },
        WeekdayCase { "Saturday", 29 }),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Time zones ------------------------------------------------------------------

// At 06:00 UTC a date of 04:30 UTC is still the evening before in New York but
// already the morning of the same day in Berlin.
TEST_F(StringFormatterTest, DefaultZoneDecidesWhichDayIsToday)
{
    const QDateTime now = utc(2026, 12, 21, 6, 0);
    const QDateTime date = utc(2026, 12, 21, 4, 30);

    // In New York now is 01:00 on the 21st and the date 23:30 on the 20th: 90 minutes apart, yet a
    // calendar day back.
    setUp(now, "en_US", "America/New_York");
    EXPECT_EQ(StringFormatter::stringWithDate(date), QStringLiteral("Yesterday 11:30 PM"));
    setUp(now, "en_US", "Europe/Berlin");
    EXPECT_EQ(StringFormatter::stringWithDate(date), QStringLiteral("5:30 AM"));
}

TEST_F(StringFormatterTest, GivenZoneOverridesTheDefault)
{
    setUp(utc(2026, 12, 21, 6, 0), "en_US", "Europe/Berlin");
    const QDateTime date = utc(2026, 12, 21, 4, 30);
    const QTimeZone newYork("America/New_York");
    const QTimeZone berlin("Europe/Berlin");

    // The zone passed in decides both the day and the clock time shown, although the environment
    // says Berlin. A null pointer falls back to the environment's zone.
    EXPECT_EQ(StringFormatter::formattedDateString(date, true, &newYork), QStringLiteral("Yesterday 11:30 PM"));
    EXPECT_EQ(StringFormatter::formattedDateString(date, true, &berlin), QStringLiteral("5:30 AM"));
    EXPECT_EQ(StringFormatter::formattedDateString(date, true, nullptr), QStringLiteral("5:30 AM"));
}

TEST_F(StringFormatterTest, MediumFormUsesTheDefaultZone)
{
    setUp(utc(2026, 12, 30, 0, 0), "en_US", "America/New_York");
    // New York is five hours behind UTC in December, so 07:19:21 becomes 2:19:21.
    EXPECT_EQ(
        StringFormatter::mediumDateTimeString(utc(2026, 12, 21, 7, 19, 21)), QStringLiteral("Dec 21, 2026 2:19:21 AM"));
}

// The six-day boundary is midnight in the zone used, not in UTC: in New York, 05:00 UTC
// on the 15th is still the 14th, seven days before the 21st.
TEST_F(StringFormatterTest, BoundaryIsMidnightOfTheZone)
{
    setUp(utc(2026, 12, 21, 17, 0), "en_US", "America/New_York");
    // The time shows although the flag is false, because dates before the boundary take the medium
    // form whole.
    EXPECT_EQ(StringFormatter::formattedDateString(utc(2026, 12, 15, 4, 59), false),
        QStringLiteral("Dec 14, 2026 11:59:00 PM"));
    EXPECT_EQ(StringFormatter::formattedDateString(utc(2026, 12, 15, 5, 0), false), QStringLiteral("Tuesday"));
}

// ---- Medium form and locales -----------------------------------------------------

TEST_F(StringFormatterTest, MediumFormReadsAsTheCompanionExpects)
{
    setUp(utc(2027, 1, 1, 0, 0));
    const QString text = StringFormatter::mediumDateTimeString(utc(2026, 12, 21, 7, 19, 21));
    EXPECT_EQ(text, QStringLiteral("Dec 21, 2026 7:19:21 AM"));
    // Some locale data puts such a no-break space before AM or PM. It looks like a plain space in
    // a failure message, so these two checks name the culprit.
    EXPECT_FALSE(text.contains(QChar(0x202F)));
    EXPECT_FALSE(text.contains(QChar(0x00A0)));
}

struct LocaleCase {
    const char* name;
    const char* locale;
    const char* medium; // the medium form of 2026-12-21 07:19:21 UTC; empty: only checked for shape
};

void PrintTo(const LocaleCase& c, std::ostream* os)
{
    *os << c.name;
}

class MediumFormLocaleTest : public StringFormatterTest, public ::testing::WithParamInterface<LocaleCase> { };

TEST_P(MediumFormLocaleTest, FollowsTheLocaleWithPlainSpaces)
{
    // With now at the start of 2027, December 21 is eleven days back and takes the medium form,
    // December 31 is yesterday, and February 3 lies ahead.
    setUp(utc(2027, 1, 1, 0, 0), GetParam().locale);
    const QDateTime date = utc(2026, 12, 21, 7, 19, 21);
    const QString medium = StringFormatter::mediumDateTimeString(date);
    const QString past = StringFormatter::stringWithDate(date);
    // An evening time, so that locales with a 12-hour clock also show their afternoon marker; the
    // medium sample covers the morning one.
    const QString yesterday = StringFormatter::stringWithDate(utc(2026, 12, 31, 19, 19));
    const QString future = StringFormatter::stringWithDate(utc(2027, 2, 3, 19, 19));

    EXPECT_EQ(past, medium);
    // The word stays English in every locale; only the part after it follows the locale.
    EXPECT_TRUE(yesterday.startsWith(QLatin1String("Yesterday "))) << yesterday.toStdString();
    // Tests the first character, so a row without an exact text must hold an empty string and not
    // a null pointer. Such a row must still differ from the en_US text, which shows that the
    // locale took effect.
    if (*GetParam().medium)
        EXPECT_EQ(medium, QString::fromUtf8(GetParam().medium));
    else
        EXPECT_NE(medium, QStringLiteral("Dec 21, 2026 7:19:21 AM"));
    for (const QString& text : { medium, yesterday, future }) {
        EXPECT_FALSE(text.isEmpty());
        EXPECT_TRUE(hasOnlyPlainSpaces(text)) << text.toStdString();
    }
}

// Russian and Bulgarian put U+202F inside the date itself ("2026 г."); United States
// Spanish writes its AM/PM marker "a. m." with no-break spaces. Vietnamese puts the time
// first and keeps its own layout.
INSTANTIATE_TEST_SUITE_P(Locales, MediumFormLocaleTest,
    ::testing::Values(LocaleCase { "UnitedStates", "en_US", "Dec 21, 2026 7:19:21 AM" },
        LocaleCase { "German", "de_DE", "21.12.2026 07:19:21" },
        LocaleCase { "Japanese", "ja_JP", "2026/12/21 7:19:21" }, LocaleCase { "Russian", "ru_RU", "" },
        LocaleCase { "Bulgarian", "bg_BG", "" }, LocaleCase { "SpanishUnitedStates", "es_US", "" },
        LocaleCase { "Vietnamese", "vi_VN", "07:19:21 21 thg 12, 2026" }),
    [](const auto& info) { return std::string(info.param.name); });

// Today, a past day and a future day all get the same numeric layout, with no relative wording.
// Month and day are not padded, but the year has two digits: 2009 reads 09.
TEST_F(StringFormatterTest, ShortFormIgnoresPastAndFuture)
{
    setUp(utc(2026, 12, 21, 15, 0));
    EXPECT_EQ(StringFormatter::formattedShortStyleDateString(utc(2026, 12, 21, 7, 0)), QStringLiteral("12/21/26"));
    EXPECT_EQ(StringFormatter::formattedShortStyleDateString(utc(2009, 6, 19, 7, 0)), QStringLiteral("6/19/09"));
    EXPECT_EQ(StringFormatter::formattedShortStyleDateString(utc(2030, 1, 2, 7, 0)), QStringLiteral("1/2/30"));
}

// Checks isNull and not isEmpty, since an empty QString need not be null: an invalid date must
// give a null string, with or without a time or an explicit zone.
TEST_F(StringFormatterTest, AbsentDateGivesAbsentText)
{
    setUp(utc(2026, 12, 21, 15, 0));
    const QTimeZone berlin("Europe/Berlin");
    EXPECT_TRUE(StringFormatter::stringWithDate(QDateTime()).isNull());
    EXPECT_TRUE(StringFormatter::formattedDateString(QDateTime()).isNull());
    EXPECT_TRUE(StringFormatter::formattedDateString(QDateTime(), true).isNull());
    EXPECT_TRUE(StringFormatter::formattedDateString(QDateTime(), true, &berlin).isNull());
    EXPECT_TRUE(StringFormatter::formattedShortStyleDateString(QDateTime()).isNull());
    EXPECT_TRUE(StringFormatter::mediumDateTimeString(QDateTime()).isNull());
}

// Without an environment the process's clock, locale and zone are used; whatever they
// are, the texts are never empty.
TEST_F(StringFormatterTest, ProcessDefaultsGiveText)
{
    StringFormatter::resetEnvironment();
    // Uses the real clock, so just after midnight this minute-old date may read as yesterday. That
    // and the unknown locale are why only the shape is checked, not the wording.
    const QDateTime recent = QDateTime::currentDateTimeUtc().addSecs(-60);
    const QString text = StringFormatter::stringWithDate(recent);
    EXPECT_FALSE(text.isEmpty());
    EXPECT_TRUE(hasOnlyPlainSpaces(text));
    EXPECT_FALSE(StringFormatter::mediumDateTimeString(recent).isEmpty());
}

} // namespace
