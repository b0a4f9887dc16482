// SPDX-License-Identifier: GPL-3.0-or-later
#include "library/DisplayDateFormatter.h"
#include "library/StringFormatter.h"

#include <QDateTime>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <ostream>

namespace {

// Fixes the zone to UTC, so the dates mean the same instant whatever zone the test machine is in.
QDateTime utc(int year, int month, int day, int hour, int minute)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute), QTimeZone::utc());
}

// Monday, 21 December 2026, a little after nine in the evening.
const QDateTime kNow = utc(2026, 12, 21, 21, 0);

// Selects which of the three formatter functions a case calls.
enum class Form { List, DateTime, Full };

struct LocaleCase {
    const char* name;
    const char* locale;
    Form form;
    QDateTime date;
    const char* text;
};

void PrintTo(const LocaleCase& c, std::ostream* os)
{
    *os << c.name;
}

// The formatter's environment is static and outlives a test. TearDown also runs after a failed
// expectation, so no fixed clock or locale reaches the next test.
class DisplayDateFormatterLocaleTest : public ::testing::TestWithParam<LocaleCase> {
protected:
    void TearDown() override { DisplayDateFormatter::resetEnvironment(); }
};

TEST_P(DisplayDateFormatterLocaleTest, FollowsTheLocale)
{
    const LocaleCase& c = GetParam();
    // The members are the clock, the locale name and the time zone, in that order. The clock is a
    // callable, so "now" is whatever it returns when the formatter asks.
    DisplayDateFormatter::setEnvironment({ [] { return kNow; }, QString::fromLatin1(c.locale), QTimeZone::utc() });
    QString text;
    switch (c.form) {
    case Form::List:
        text = DisplayDateFormatter::listDateString(c.date);
        break;
    case Form::DateTime:
        text = DisplayDateFormatter::dateTimeString(c.date);
        break;
    case Form::Full:
        text = DisplayDateFormatter::fullDateTimeString(c.date);
        break;
    }
    // The expected text is decoded as UTF-8 because the Japanese rows hold characters outside
    // Latin-1.
    EXPECT_EQ(text, QString::fromUtf8(c.text));
}

// The five dates share the time 20:08, so just the distance in days from kNow differs: 0, 1, 3 and
// 10 days back, and 1 day ahead.
const QDateTime kToday = utc(2026, 12, 21, 20, 8);
const QDateTime kYesterday = utc(2026, 12, 20, 20, 8);
const QDateTime kFriday = utc(2026, 12, 18, 20, 8);
const QDateTime kLastWeek = utc(2026, 12, 11, 20, 8);
const QDateTime kTomorrow = utc(2026, 12, 22, 20, 8);

// In each locale the list form is tried at five distances: today gives the time alone, one day
// back a word, three days back the weekday, ten days back a dated form, and tomorrow another dated
// form. In en_US the last two differ visibly: "Dec 11, 2026" against "12/22/26".
INSTANTIATE_TEST_SUITE_P(Locales, DisplayDateFormatterLocaleTest,
    ::testing::Values(LocaleCase { "en_US_Today", "en_US", Form::List, kToday, "8:08 PM" },
        LocaleCase { "en_US_Yesterday", "en_US", Form::List, kYesterday, "Yesterday 8:08 PM" },
        LocaleCase { "en_US_ThisWeek", "en_US", Form::List, kFriday, "Friday 8:08 PM" },
        LocaleCase { "en_US_Older", "en_US", Form::List, kLastWeek, "Dec 11, 2026, 8:08 PM" },
        LocaleCase { "en_US_Tomorrow", "en_US", Form::List, kTomorrow, "12/22/26, 8:08 PM" },
        LocaleCase { "en_US_DateTime", "en_US", Form::DateTime, kToday, "Dec 21, 2026, 8:08 PM" },
        LocaleCase { "en_US_Full", "en_US", Form::Full, kToday, "Monday, December 21, 2026 at 8:08 PM" },
        LocaleCase { "de_DE_Today", "de_DE", Form::List, kToday, "20:08" },
        LocaleCase { "de_DE_Yesterday", "de_DE", Form::List, kYesterday, "Gestern 20:08" },
        LocaleCase { "de_DE_ThisWeek", "de_DE", Form::List, kFriday, "Freitag 20:08" },
        LocaleCase { "de_DE_Older", "de_DE", Form::List, kLastWeek, "11.12.2026, 20:08" },
        LocaleCase { "de_DE_Tomorrow", "de_DE", Form::List, kTomorrow, "22.12.26, 20:08" },
        LocaleCase { "de_DE_DateTime", "de_DE", Form::DateTime, kToday, "21.12.2026, 20:08" },
        LocaleCase { "de_DE_Full", "de_DE", Form::Full, kToday, "Montag, 21. Dezember 2026 um 20:08" },
        LocaleCase { "ja_JP_Today", "ja_JP", Form::List, kToday, "20:08" },
        LocaleCase { "ja_JP_Yesterday", "ja_JP", Form::List, kYesterday, "昨日 20:08" },
        LocaleCase { "ja_JP_ThisWeek", "ja_JP", Form::List, kFriday, "金曜日 20:08" },
        LocaleCase { "ja_JP_Older", "ja_JP", Form::List, kLastWeek, "2026/12/11 20:08" },
        LocaleCase { "ja_JP_Tomorrow", "ja_JP", Form::List, kTomorrow, "2026/12/22 20:08" },
        LocaleCase { "ja_JP_DateTime", "ja_JP", Form::DateTime, kToday, "2026/12/21 20:08" },
        LocaleCase { "ja_JP_Full", "ja_JP", Form::Full, kToday, "2026年12月21日月曜日 20:08" }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DisplayDateFormatter, TheDayBeforeTheFirstOfAMonthIsYesterday)
{
    DisplayDateFormatter::setEnvironment(
        { [] { return utc(2027, 3, 1, 8, 0); }, QStringLiteral("en_US"), QTimeZone::utc() });
    // The two instants are eight and a half hours apart, and their day numbers are 28 and 1.
    // Neither elapsed hours nor the day field alone would give "Yesterday"; the calendar dates
    // have to be compared.
    EXPECT_EQ(DisplayDateFormatter::listDateString(utc(2027, 2, 28, 23, 30)), QStringLiteral("Yesterday 11:30 PM"));
    // An invalid date must give a null string, which is stricter than an empty one.
    EXPECT_TRUE(DisplayDateFormatter::listDateString(QDateTime()).isNull());
    // These tests have no fixture to clean up, so they reset the shared environment themselves.
    // EXPECT macros do not leave the function, so a failed check above still reaches this line.
    DisplayDateFormatter::resetEnvironment();
}

TEST(DisplayDateFormatter, DaysAreCountedInTheLocalZone)
{
    // Today in UTC, but in Tokyo it is already the 22nd and 14:30 UTC was last evening.
    DisplayDateFormatter::setEnvironment({ [] { return kNow; }, QStringLiteral("en_US"), QTimeZone("Asia/Tokyo") });
    // Tokyo is nine hours ahead: 21:00 UTC is 06:00 on the 22nd, and 14:30 UTC is 23:30 on the
    // 21st. Both the day word and the printed time must come from the zone.
    EXPECT_EQ(DisplayDateFormatter::listDateString(utc(2026, 12, 21, 14, 30)), QStringLiteral("Yesterday 11:30 PM"));
    DisplayDateFormatter::resetEnvironment();
}

// Sets the three variables for one case and puts the process's own back afterwards.
class LocaleVariables {
public:
    LocaleVariables(const char* all, const char* time, const char* lang)
    {
        // All three old values are saved before the first one is changed.
        for (int i = 0; i < 3; ++i) {
            const char* old = std::getenv(kNames[i]);
            // The text is copied because a later setenv may invalidate the pointer from getenv. An
            // empty optional records "was not set", which differs from "was set to an empty
            // string".
            m_saved[i] = old ? std::optional<QByteArray>(old) : std::nullopt;
        }
        set(0, all);
        set(1, time);
        set(2, lang);
    }
    // A variable that was not set before is removed again rather than left behind as an empty
    // string.
    ~LocaleVariables()
    {
        for (int i = 0; i < 3; ++i)
            set(i, m_saved[i] ? m_saved[i]->constData() : nullptr);
    }

private:
    // A null value removes the variable, while "" sets it to empty. The EmptyIsUnset case depends
    // on that difference.
    static void set(int i, const char* value)
    {
        if (value)
            ::setenv(kNames[i], value, 1);
        else
            ::unsetenv(kNames[i]);
    }
    // The index ties each name to its constructor argument and its slot in m_saved, so the order
    // here must match the set calls.
    static constexpr const char* kNames[3] = { "LC_ALL", "LC_TIME", "LANG" };
    std::optional<QByteArray> m_saved[3];
};

// A null pointer means the variable is not set for the case; locale is the name expected back.
struct VariablesCase {
    const char* name;
    const char* all;
    const char* time;
    const char* lang;
    const char* locale;
};

void PrintTo(const VariablesCase& c, std::ostream* os)
{
    *os << c.name;
}

class LocaleFromEnvironmentTest : public ::testing::TestWithParam<VariablesCase> { };

TEST_P(LocaleFromEnvironmentTest, ReadsTheVariablesInOrder)
{
    const VariablesCase& c = GetParam();
    // This must be a named object. A temporary would restore the old values at the end of this
    // statement, before the function under test reads them.
    LocaleVariables variables(c.all, c.time, c.lang);
    EXPECT_EQ(DisplayDateFormatter::localeNameFromEnvironment(), QString::fromLatin1(c.locale));
}

// LC_ALL beats LC_TIME, which beats LANG, and an empty value is passed over. Whatever follows "."
// or "@" is cut off. "C" in LC_ALL still ends the search, so the German LANG beside it is not
// used.
INSTANTIATE_TEST_SUITE_P(Variables, LocaleFromEnvironmentTest,
    ::testing::Values(VariablesCase { "LangAlone", nullptr, nullptr, "de_DE.UTF-8", "de_DE" },
        VariablesCase { "TimeOverLang", nullptr, "ja_JP.UTF-8", "en_US.UTF-8", "ja_JP" },
        VariablesCase { "AllOverTime", "en_GB.UTF-8", "ja_JP.UTF-8", "de_DE.UTF-8", "en_GB" },
        VariablesCase { "EmptyIsUnset", "", "", "de_DE.UTF-8", "de_DE" },
        VariablesCase { "ModifierDropped", nullptr, nullptr, "de_DE@euro", "de_DE" },
        VariablesCase { "CLocale", "C", nullptr, "de_DE.UTF-8", "en_US_POSIX" },
        VariablesCase { "PosixLocale", nullptr, "POSIX.UTF-8", nullptr, "en_US_POSIX" },
        VariablesCase { "NothingSet", nullptr, nullptr, nullptr, "en_US_POSIX" }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DisplayDateFormatter, TheUserLocaleIsTakenWhenNoneIsSet)
{
    LocaleVariables variables(nullptr, "de_DE.UTF-8", "en_US.UTF-8");
    // A null locale name sends the formatter to the environment variables. LC_TIME is German and
    // LANG American, so the German date expected below also shows which of the two was taken.
    DisplayDateFormatter::setEnvironment({ [] { return kNow; }, QString(), QTimeZone::utc() });
    EXPECT_EQ(DisplayDateFormatter::dateTimeString(kToday), QStringLiteral("21.12.2026, 20:08"));
    DisplayDateFormatter::resetEnvironment();
}

} // namespace
