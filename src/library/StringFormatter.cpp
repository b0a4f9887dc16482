// SPDX-License-Identifier: GPL-3.0-or-later
#include "library/StringFormatter.h"

#include <QChar>
#include <QLocale>

#include <unicode/calendar.h>
#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/simpletz.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <cmath>
#include <memory>

namespace {

constexpr double kSixDays = 518400.0;
constexpr double kOneDay = 86400.0;

StringFormatter::Environment& environment()
{
    static StringFormatter::Environment env;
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
    if (!env.locale.isEmpty())
        return icu::Locale::createFromName(env.locale.toUtf8().constData());
    // The listings the desktop companion parses keep one form whatever the user's
    // locale (LANG=de_DE must not turn "Dec 21, 2026 7:19:21 AM" into "21.12.2026
    // 07:19:21"); the screens' dates follow the locale through DisplayDateFormatter.
    return icu::Locale::getUS();
}

icu::UnicodeString toUnicode(const QString& text)
{
    return icu::UnicodeString(reinterpret_cast<const UChar*>(text.utf16()), int32_t(text.size()));
}

// ICU has no zone object of Qt's, so the zone travels by its IANA id. A fixed-offset
// zone whose id ICU does not know keeps at least its offset.
std::unique_ptr<icu::TimeZone> icuZone(const QTimeZone& zone)
{
    if (zone.isValid()) {
        std::unique_ptr<icu::TimeZone> tz(icu::TimeZone::createTimeZone(toUnicode(QString::fromUtf8(zone.id()))));
        if (tz && *tz != icu::TimeZone::getUnknown())
            return tz;
        const int offset = zone.offsetFromUtc(QDateTime::currentDateTimeUtc());
        return std::make_unique<icu::SimpleTimeZone>(offset * 1000, toUnicode(QString::fromUtf8(zone.id())));
    }
    return std::unique_ptr<icu::TimeZone>(icu::TimeZone::createDefault());
}

UDate toUDate(const QDateTime& date)
{
    return UDate(date.toMSecsSinceEpoch());
}

// CLDR separates "7:19" from "AM" (and some locales' date parts) with U+202F or U+00A0;
// screens and the desktop companion expect plain spaces, so every space separator becomes one.
QString withPlainSpaces(const icu::UnicodeString& text)
{
    QString result(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
    for (QChar& c : result) {
        if (c.category() == QChar::Separator_Space)
            c = QLatin1Char(' ');
    }
    return result;
}

QString format(icu::DateFormat& formatter, const QDateTime& date, const QTimeZone& zone)
{
    formatter.adoptTimeZone(icuZone(zone).release());
    icu::UnicodeString text;
    formatter.format(toUDate(date), text);
    return withPlainSpaces(text);
}

// Only reached when ICU's data is missing; the text stays readable and sortable.
QString fallbackText(const QDateTime& date, const QTimeZone& zone)
{
    return date.toTimeZone(zone).toString(Qt::ISODate);
}

QString formatWithPattern(const char* pattern, const QDateTime& date, const QTimeZone& zone)
{
    UErrorCode status = U_ZERO_ERROR;
    icu::SimpleDateFormat formatter(icu::UnicodeString(pattern, -1, US_INV), currentLocale(), status);
    if (U_FAILURE(status))
        return fallbackText(date, zone);
    return format(formatter, date, zone);
}

QString hourMinute(const QDateTime& date, const QTimeZone& zone)
{
    return formatWithPattern("h:mm a", date, zone);
}

bool isCommaGlue(const icu::UnicodeString& glue)
{
    bool comma = false;
    for (int32_t i = 0; i < glue.length(); ++i) {
        const UChar c = glue[i];
        if (c == u',' || c == u'\u060C' || c == u'\uFF0C')
            comma = true;
        else if (!QChar(c).isSpace())
            return false;
    }
    return comma;
}

// The medium date and time styles joined by a space. Recent CLDR data puts a comma
// between the two ("Dec 21, 2026, 7:19:21 AM"); the companion reads the form without it,
// so a glue of only a comma and spaces becomes one space. Other glues stay as the
// locale has them.
std::unique_ptr<icu::DateFormat> mediumFormatter(const icu::Locale& locale)
{
    std::unique_ptr<icu::DateFormat> combined(
        icu::DateFormat::createDateTimeInstance(icu::DateFormat::kMedium, icu::DateFormat::kMedium, locale));
    auto* simple = dynamic_cast<icu::SimpleDateFormat*>(combined.get());
    if (!simple)
        return combined;
    std::unique_ptr<icu::DateFormat> dateOnly(icu::DateFormat::createDateInstance(icu::DateFormat::kMedium, locale));
    std::unique_ptr<icu::DateFormat> timeOnly(icu::DateFormat::createTimeInstance(icu::DateFormat::kMedium, locale));
    auto* simpleDate = dynamic_cast<icu::SimpleDateFormat*>(dateOnly.get());
    auto* simpleTime = dynamic_cast<icu::SimpleDateFormat*>(timeOnly.get());
    if (!simpleDate || !simpleTime)
        return combined;

    icu::UnicodeString pattern, datePattern, timePattern;
    simple->toPattern(pattern);
    simpleDate->toPattern(datePattern);
    simpleTime->toPattern(timePattern);
    const int32_t glueLength = pattern.length() - datePattern.length() - timePattern.length();
    if (glueLength > 0 && pattern.startsWith(datePattern) && pattern.endsWith(timePattern)) {
        const icu::UnicodeString glue(pattern, datePattern.length(), glueLength);
        if (isCommaGlue(glue))
            simple->applyPattern(datePattern + icu::UnicodeString(u' ') + timePattern);
    }
    return combined;
}

// A calendar of the current locale set to `date` in `zone`.
std::unique_ptr<icu::Calendar> calendarAt(const QDateTime& date, const QTimeZone& zone)
{
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Calendar> calendar(
        icu::Calendar::createInstance(icuZone(zone).release(), currentLocale(), status));
    if (U_FAILURE(status))
        return nullptr;
    calendar->setTime(toUDate(date), status);
    return U_SUCCESS(status) ? std::move(calendar) : nullptr;
}

// The local calendar day of the calendar's moment, as a Julian day number, so that
// "the day before" needs no month or year arithmetic.
int32_t dayNumber(icu::Calendar& calendar)
{
    UErrorCode status = U_ZERO_ERROR;
    const int32_t day = calendar.get(UCAL_JULIAN_DAY, status);
    return U_SUCCESS(status) ? day : 0;
}

int32_t weekday(icu::Calendar& calendar)
{
    UErrorCode status = U_ZERO_ERROR;
    const int32_t day = calendar.get(UCAL_DAY_OF_WEEK, status);
    return U_SUCCESS(status) ? day : 0;
}

// Midnight starting the local calendar day that holds `moment`.
QDateTime startOfDay(const QDateTime& moment, const QTimeZone& zone)
{
    auto calendar = calendarAt(moment, zone);
    if (!calendar)
        return moment;
    calendar->set(UCAL_HOUR_OF_DAY, 0);
    calendar->set(UCAL_MINUTE, 0);
    calendar->set(UCAL_SECOND, 0);
    calendar->set(UCAL_MILLISECOND, 0);
    UErrorCode status = U_ZERO_ERROR;
    const UDate midnight = calendar->getTime(status);
    if (U_FAILURE(status))
        return moment;
    return QDateTime::fromMSecsSinceEpoch(qint64(midnight), QTimeZone::utc());
}

} // namespace

void StringFormatter::setEnvironment(Environment env)
{
    environment() = std::move(env);
}

void StringFormatter::resetEnvironment()
{
    environment() = Environment {};
}

QString StringFormatter::formattedTimeString(double seconds)
{
    // A length not yet measured may come as NaN or below zero; it reads as nothing
    // recorded. Capping keeps the integer conversions defined for absurd values.
    constexpr double kLongest = 9007199254740992.0; // 2^53: every whole number below is exact
    double t = std::floor(seconds);
    if (!(t > 0.0))
        t = 0.0;
    else if (t > kLongest)
        t = kLongest;

    if (t < 60.0)
        return QString::asprintf("0:%02.0f", t);
    const qint64 m = qint64(t / 60.0);
    const qint64 s = qint64(t - 60.0 * double(m));
    if (m <= 59)
        return QString::asprintf("%lld%s%02lld", static_cast<long long>(m), ":", static_cast<long long>(s));
    const qint64 h = m / 60;
    return QString::asprintf("%lld%s%02lld%s%02lld", static_cast<long long>(h), ":", static_cast<long long>(m - 60 * h),
        ":", static_cast<long long>(s));
}

QString StringFormatter::formattedFileSizeString(quint64 bytes)
{
    const quint64 kibibytes = bytes / 1024;
    if (bytes <= 1048575u)
        return QString::asprintf("%u KB", unsigned(kibibytes));
    // The value is rounded to single precision before printing, as the sizes shown
    // elsewhere always were: 1,073,741,823 bytes read "1024.00 MB".
    if (bytes <= 1073741823u) {
        const float megabytes = float(kibibytes) / 1024.0f;
        return QString::asprintf("%0.2f MB", double(megabytes));
    }
    const float gigabytes = float(kibibytes) / 1024.0f / 1024.0f;
    return QString::asprintf("%0.2f GB", double(gigabytes));
}

QString StringFormatter::stringWithDate(const QDateTime& date)
{
    return formattedDateString(date, true);
}

QString StringFormatter::formattedDateString(const QDateTime& date)
{
    return formattedDateString(date, false);
}

QString StringFormatter::formattedDateString(const QDateTime& date, bool includeTime)
{
    return formattedDateString(date, includeTime, nullptr);
}

QString StringFormatter::formattedDateString(const QDateTime& date, bool includeTime, const QTimeZone* timeZone)
{
    if (date.isNull())
        return QString();
    const QTimeZone zone = timeZone ? *timeZone : defaultZone();
    if (date < now())
        return _formatPastDate(date, includeTime, zone);
    return _formatFutureDate(date, includeTime, zone);
}

QString StringFormatter::formattedShortStyleDateString(const QDateTime& date)
{
    if (date.isNull())
        return QString();
    return _formatAsShortDate(date, false, defaultZone());
}

QString StringFormatter::mediumDateTimeString(const QDateTime& date)
{
    if (date.isNull())
        return QString();
    return _formatAsMediumDate(date, true, defaultZone());
}

QString StringFormatter::_formatPastDate(const QDateTime& date, bool useTime, const QTimeZone& zone)
{
    const QDateTime current = now();
    const QDateTime boundary = startOfDay(current.addMSecs(qint64(-kSixDays * 1000.0)), zone);
    if (date < boundary)
        return _formatAsMediumDate(date, useTime, zone);

    auto dateCalendar = calendarAt(date, zone);
    auto todayCalendar = calendarAt(current, zone);
    if (!dateCalendar || !todayCalendar)
        return _formatAsMediumDate(date, useTime, zone);

    const int32_t day = dayNumber(*dateCalendar);
    const int32_t today = dayNumber(*todayCalendar);
    if (day == today)
        return hourMinute(date, zone);
    if (day == today - 1)
        return QStringLiteral("Yesterday %1").arg(hourMinute(date, zone));

    const QString name = _stringFromWeekday(weekday(*dateCalendar));
    if (!useTime)
        return name;
    return QStringLiteral("%1 %2").arg(name, hourMinute(date, zone));
}

QString StringFormatter::_formatFutureDate(const QDateTime& date, bool useTime, const QTimeZone& zone)
{
    const QDateTime current = now();
    const double ahead = double(current.msecsTo(date)) / 1000.0;
    if (ahead < kOneDay) {
        auto dateCalendar = calendarAt(date, zone);
        auto todayCalendar = calendarAt(current, zone);
        if (dateCalendar && todayCalendar && weekday(*dateCalendar) == weekday(*todayCalendar))
            return hourMinute(date, zone);
    }
    return _formatAsShortDate(date, useTime, zone);
}

QString StringFormatter::_formatAsShortDate(const QDateTime& date, bool useTime, const QTimeZone& zone)
{
    return formatWithPattern(useTime ? "M/d/yy h:mm a" : "M/d/yy", date, zone);
}

QString StringFormatter::_formatAsMediumDate(const QDateTime& date, bool useTime, const QTimeZone& zone)
{
    // The medium form always shows the time, whatever the caller asked for. Building an
    // ICU formatter costs far more than formatting with it (a listing of thousands of
    // records did little else), so each thread keeps the last one made, for its locale
    // and zone.
    struct Cached {
        QString locale;
        QByteArray zone;
        bool zoneValid = false;
        std::unique_ptr<icu::DateFormat> formatter;
    };
    thread_local Cached cached;
    const auto& env = environment();
    const QString locale = env.locale.isEmpty() ? QLocale::system().name() : env.locale;
    if (!cached.formatter || cached.locale != locale || cached.zone != zone.id()
        || cached.zoneValid != zone.isValid()) {
        cached.formatter = mediumFormatter(currentLocale());
        if (cached.formatter)
            cached.formatter->adoptTimeZone(icuZone(zone).release());
        cached.locale = locale;
        cached.zone = zone.id();
        cached.zoneValid = zone.isValid();
    }
    if (!cached.formatter)
        return fallbackText(date, zone);
    icu::UnicodeString text;
    cached.formatter->format(toUDate(date), text);
    return withPlainSpaces(text);
}

QString StringFormatter::_stringFromWeekday(int weekday)
{
    // English whatever the locale: these names are part of the list's look.
    static const char* const names[] = { "Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday" };
    Q_ASSERT(weekday >= 1 && weekday <= 7);
    if (weekday < 1 || weekday > 7)
        return QString();
    return QString::fromLatin1(names[weekday - 1]);
}
