// SPDX-License-Identifier: GPL-3.0-or-later
#include "library/DisplayDateFormatter.h"

#include <QChar>
#include <QRegularExpression>

#include <unicode/calendar.h>
#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/reldatefmt.h>
#include <unicode/simpletz.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <cstdlib>
#include <memory>

namespace {

constexpr qint64 kSixDaysMs = 6LL * 86400 * 1000;
constexpr qint64 kOneDayMs = 86400LL * 1000;

DisplayDateFormatter::Environment& environment()
{
    static DisplayDateFormatter::Environment env;
    return env;
}

QDateTime now()
{
    const auto& env = environment();
    return env.now ? env.now() : QDateTime::currentDateTimeUtc();
}

QTimeZone defaultZone()
{
    const auto& env = environment();
    return env.zone ? *env.zone : QTimeZone::systemTimeZone();
}

icu::Locale currentLocale()
{
    const auto& env = environment();
    const QString name = env.locale.isEmpty() ? DisplayDateFormatter::localeNameFromEnvironment() : env.locale;
    return icu::Locale::createFromName(name.toUtf8().constData());
}

icu::UnicodeString toUnicode(const QString& text)
{
    return icu::UnicodeString(reinterpret_cast<const UChar*>(text.utf16()), int32_t(text.size()));
}

std::unique_ptr<icu::TimeZone> icuZone(const QTimeZone& zone)
{
    if (zone.isValid()) {
        std::unique_ptr<icu::TimeZone> tz(icu::TimeZone::createTimeZone(toUnicode(QString::fromUtf8(zone.id()))));
        if (tz && *tz != icu::TimeZone::getUnknown())
            return tz;
        // A fixed-offset zone whose id ICU does not know keeps at least its offset.
        const int offset = zone.offsetFromUtc(QDateTime::currentDateTimeUtc());
        return std::make_unique<icu::SimpleTimeZone>(offset * 1000, toUnicode(QString::fromUtf8(zone.id())));
    }
    return std::unique_ptr<icu::TimeZone>(icu::TimeZone::createDefault());
}

// CLDR puts U+202F or U+00A0 between "8:08" and "PM" and inside some dates; not every
// font has them, so they are shown as plain spaces.
QString withPlainSpaces(const icu::UnicodeString& text)
{
    QString result(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
    for (QChar& c : result) {
        if (c.category() == QChar::Separator_Space)
            c = QLatin1Char(' ');
    }
    return result;
}

// Only reached when ICU's data is missing; the text stays readable.
QString fallbackText(const QDateTime& date, const QTimeZone& zone)
{
    return date.toTimeZone(zone).toString(Qt::ISODate);
}

QString format(icu::DateFormat* formatter, const QDateTime& date, const QTimeZone& zone)
{
    if (!formatter)
        return fallbackText(date, zone);
    formatter->adoptTimeZone(icuZone(zone).release());
    icu::UnicodeString text;
    formatter->format(UDate(date.toMSecsSinceEpoch()), text);
    return withPlainSpaces(text);
}

QString formatStyles(
    icu::DateFormat::EStyle dateStyle, icu::DateFormat::EStyle timeStyle, const QDateTime& date, const QTimeZone& zone)
{
    std::unique_ptr<icu::DateFormat> formatter;
    if (dateStyle == icu::DateFormat::kNone)
        formatter.reset(icu::DateFormat::createTimeInstance(timeStyle, currentLocale()));
    else if (timeStyle == icu::DateFormat::kNone)
        formatter.reset(icu::DateFormat::createDateInstance(dateStyle, currentLocale()));
    else
        formatter.reset(icu::DateFormat::createDateTimeInstance(dateStyle, timeStyle, currentLocale()));
    return format(formatter.get(), date, zone);
}

QString formatSkeleton(const char* skeleton, const QDateTime& date, const QTimeZone& zone)
{
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::DateFormat> formatter(
        icu::DateFormat::createInstanceForSkeleton(icu::UnicodeString(skeleton, -1, US_INV), currentLocale(), status));
    return format(U_SUCCESS(status) ? formatter.get() : nullptr, date, zone);
}

QString timeOfDay(const QDateTime& date, const QTimeZone& zone)
{
    return formatStyles(icu::DateFormat::kNone, icu::DateFormat::kShort, date, zone);
}

// The local calendar day of `date` as a Julian day number and its weekday, so that
// "the day before" needs no month or year arithmetic.
struct Day {
    int32_t number = 0;
    int32_t weekday = 0;
};

std::optional<Day> dayOf(const QDateTime& date, const QTimeZone& zone)
{
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Calendar> calendar(
        icu::Calendar::createInstance(icuZone(zone).release(), currentLocale(), status));
    if (U_FAILURE(status))
        return std::nullopt;
    calendar->setTime(UDate(date.toMSecsSinceEpoch()), status);
    Day day;
    day.number = calendar->get(UCAL_JULIAN_DAY, status);
    day.weekday = calendar->get(UCAL_DAY_OF_WEEK, status);
    if (U_FAILURE(status))
        return std::nullopt;
    return day;
}

// The locale's own word for the day before today ("Yesterday", "Gestern", "昨日"),
// capitalised as it begins the text. It does not depend on the clock.
QString yesterdayWord()
{
    UErrorCode status = U_ZERO_ERROR;
    icu::RelativeDateTimeFormatter formatter(
        currentLocale(), nullptr, UDAT_STYLE_LONG, UDISPCTX_CAPITALIZATION_FOR_BEGINNING_OF_SENTENCE, status);
    icu::UnicodeString text;
    if (U_SUCCESS(status))
        formatter.format(UDAT_DIRECTION_LAST, UDAT_ABSOLUTE_DAY, text, status);
    if (U_FAILURE(status) || text.isEmpty())
        return QStringLiteral("Yesterday");
    return withPlainSpaces(text);
}

} // namespace

void DisplayDateFormatter::setEnvironment(Environment env)
{
    environment() = std::move(env);
}

void DisplayDateFormatter::resetEnvironment()
{
    environment() = Environment {};
}

QString DisplayDateFormatter::localeNameFromEnvironment()
{
    for (const char* variable : { "LC_ALL", "LC_TIME", "LANG" }) {
        const char* value = std::getenv(variable);
        if (!value || !*value)
            continue;
        QString name = QString::fromLocal8Bit(value);
        // "de_DE.UTF-8@euro": the codeset and the modifier say nothing about dates.
        const qsizetype cut = name.indexOf(QRegularExpression(QStringLiteral("[.@]")));
        if (cut >= 0)
            name.truncate(cut);
        if (name.isEmpty() || name == QLatin1String("C") || name == QLatin1String("POSIX"))
            break;
        return name;
    }
    return QStringLiteral("en_US_POSIX");
}

QString DisplayDateFormatter::listDateString(const QDateTime& date)
{
    if (date.isNull())
        return QString();
    const QTimeZone zone = defaultZone();
    const QDateTime current = now();
    const auto day = dayOf(date, zone);
    const auto today = dayOf(current, zone);
    if (!day || !today)
        return dateTimeString(date);

    if (date < current) {
        const auto boundary = dayOf(current.addMSecs(-kSixDaysMs), zone);
        if (!boundary || day->number < boundary->number)
            return dateTimeString(date);
        if (day->number == today->number)
            return timeOfDay(date, zone);
        if (day->number == today->number - 1)
            return yesterdayWord() + u' ' + timeOfDay(date, zone);
        return formatSkeleton("EEEE", date, zone) + u' ' + timeOfDay(date, zone);
    }
    // A clock set back, or a recording from another machine: later today reads as a
    // time, anything further as the day and the time.
    if (current.msecsTo(date) < kOneDayMs && day->weekday == today->weekday)
        return timeOfDay(date, zone);
    return formatStyles(icu::DateFormat::kShort, icu::DateFormat::kShort, date, zone);
}

QString DisplayDateFormatter::dateTimeString(const QDateTime& date)
{
    if (date.isNull())
        return QString();
    return formatStyles(icu::DateFormat::kMedium, icu::DateFormat::kShort, date, defaultZone());
}

QString DisplayDateFormatter::fullDateTimeString(const QDateTime& date)
{
    if (date.isNull())
        return QString();
    return formatStyles(icu::DateFormat::kFull, icu::DateFormat::kShort, date, defaultZone());
}
