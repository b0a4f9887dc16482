// SPDX-License-Identifier: GPL-3.0-or-later
#include "library/DisplayDateFormatter.h"

#include <QChar>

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

QString currentLocaleName()
{
    const auto& env = environment();
    return env.locale.isEmpty() ? DisplayDateFormatter::localeNameFromEnvironment() : env.locale;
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

// The locale's own word for the day before today ("Yesterday", "Gestern", "昨日"),
// capitalised as it begins the text. It does not depend on the clock.
QString yesterdayWord(const icu::Locale& locale)
{
    UErrorCode status = U_ZERO_ERROR;
    icu::RelativeDateTimeFormatter formatter(
        locale, nullptr, UDAT_STYLE_LONG, UDISPCTX_CAPITALIZATION_FOR_BEGINNING_OF_SENTENCE, status);
    icu::UnicodeString text;
    if (U_SUCCESS(status))
        formatter.format(UDAT_DIRECTION_LAST, UDAT_ABSOLUTE_DAY, text, status);
    if (U_FAILURE(status) || text.isEmpty())
        return QStringLiteral("Yesterday");
    return withPlainSpaces(text);
}

// Everything one locale and zone need. Making ICU's formatters costs far more than
// formatting with them, and a screen formats many dates at a time, so each thread keeps
// the set for the last locale and zone asked for. Any of them may be null when ICU's
// data is missing.
struct Formatters {
    QString locale;
    QByteArray zone;
    bool zoneValid = false;
    std::unique_ptr<icu::DateFormat> time; // the short time style
    std::unique_ptr<icu::DateFormat> weekday; // the weekday's full name
    std::unique_ptr<icu::DateFormat> dateTime; // medium date, short time
    std::unique_ptr<icu::DateFormat> full; // full date, short time
    std::unique_ptr<icu::DateFormat> shortDateTime; // short date, short time
    std::unique_ptr<icu::Calendar> calendar;
    QString yesterday;
};

Formatters& formattersFor(const QTimeZone& zone)
{
    thread_local Formatters cached;
    const QString locale = currentLocaleName();
    if (cached.calendar && cached.locale == locale && cached.zone == zone.id() && cached.zoneValid == zone.isValid())
        return cached;

    const icu::Locale icuLocale = icu::Locale::createFromName(locale.toUtf8().constData());
    Formatters made;
    made.locale = locale;
    made.zone = zone.id();
    made.zoneValid = zone.isValid();
    using icu::DateFormat;
    made.time.reset(DateFormat::createTimeInstance(DateFormat::kShort, icuLocale));
    made.dateTime.reset(DateFormat::createDateTimeInstance(DateFormat::kMedium, DateFormat::kShort, icuLocale));
    made.full.reset(DateFormat::createDateTimeInstance(DateFormat::kFull, DateFormat::kShort, icuLocale));
    made.shortDateTime.reset(DateFormat::createDateTimeInstance(DateFormat::kShort, DateFormat::kShort, icuLocale));
    UErrorCode status = U_ZERO_ERROR;
    made.weekday.reset(DateFormat::createInstanceForSkeleton(icu::UnicodeString(u"EEEE"), icuLocale, status));
    if (U_FAILURE(status))
        made.weekday.reset();
    for (DateFormat* formatter :
        { made.time.get(), made.dateTime.get(), made.full.get(), made.shortDateTime.get(), made.weekday.get() }) {
        if (formatter)
            formatter->adoptTimeZone(icuZone(zone).release());
    }
    status = U_ZERO_ERROR;
    made.calendar.reset(icu::Calendar::createInstance(icuZone(zone).release(), icuLocale, status));
    if (U_FAILURE(status))
        made.calendar.reset();
    made.yesterday = yesterdayWord(icuLocale);
    cached = std::move(made);
    return cached;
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
    icu::UnicodeString text;
    formatter->format(UDate(date.toMSecsSinceEpoch()), text);
    return withPlainSpaces(text);
}

// The local calendar day of `date` as a Julian day number and its weekday, so that
// "the day before" needs no month or year arithmetic.
struct Day {
    int32_t number = 0;
    int32_t weekday = 0;
};

std::optional<Day> dayOf(icu::Calendar* calendar, const QDateTime& date)
{
    if (!calendar)
        return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    calendar->setTime(UDate(date.toMSecsSinceEpoch()), status);
    Day day;
    day.number = calendar->get(UCAL_JULIAN_DAY, status);
    day.weekday = calendar->get(UCAL_DAY_OF_WEEK, status);
    if (U_FAILURE(status))
        return std::nullopt;
    return day;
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
        for (const QChar c : { QLatin1Char('.'), QLatin1Char('@') }) {
            const qsizetype cut = name.indexOf(c);
            if (cut >= 0)
                name.truncate(cut);
        }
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
    Formatters& f = formattersFor(zone);
    const QDateTime current = now();
    const auto day = dayOf(f.calendar.get(), date);
    const auto today = dayOf(f.calendar.get(), current);
    if (!day || !today)
        return format(f.dateTime.get(), date, zone);

    if (date < current) {
        const auto boundary = dayOf(f.calendar.get(), current.addMSecs(-kSixDaysMs));
        if (!boundary || day->number < boundary->number)
            return format(f.dateTime.get(), date, zone);
        const QString time = format(f.time.get(), date, zone);
        if (day->number == today->number)
            return time;
        if (day->number == today->number - 1)
            return f.yesterday + u' ' + time;
        return format(f.weekday.get(), date, zone) + u' ' + time;
    }
    // A clock set back, or a recording from another machine: later today reads as a
    // time, anything further as the day and the time.
    if (current.msecsTo(date) < kOneDayMs && day->weekday == today->weekday)
        return format(f.time.get(), date, zone);
    return format(f.shortDateTime.get(), date, zone);
}

QString DisplayDateFormatter::dateTimeString(const QDateTime& date)
{
    if (date.isNull())
        return QString();
    const QTimeZone zone = defaultZone();
    return format(formattersFor(zone).dateTime.get(), date, zone);
}

QString DisplayDateFormatter::fullDateTimeString(const QDateTime& date)
{
    if (date.isNull())
        return QString();
    const QTimeZone zone = defaultZone();
    return format(formattersFor(zone).full.get(), date, zone);
}
