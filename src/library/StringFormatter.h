// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDateTime>
#include <QString>
#include <QTimeZone>

#include <functional>
#include <optional>

// The short texts for durations and byte counts that every screen shows, and the fixed
// date forms of the listings (`murmo list`, the sync server) that the desktop companion
// parses: United States English whatever the user's locale, from ICU's data. Dates on
// screen follow the user's locale through DisplayDateFormatter instead. "now", the
// locale and the default time zone can be replaced for tests through Environment.
class StringFormatter {
public:
    struct Environment {
        std::function<QDateTime()> now; // empty: the system clock
        QString locale; // ICU locale id, e.g. "en_US"; empty: United States English
        std::optional<QTimeZone> zone; // absent: the system's time zone
    };
    static void setEnvironment(Environment environment);
    static void resetEnvironment();

    static QString formattedTimeString(double seconds);
    static QString formattedFileSizeString(quint64 bytes);

    static QString stringWithDate(const QDateTime& date);
    static QString formattedDateString(const QDateTime& date);
    static QString formattedDateString(const QDateTime& date, bool includeTime);
    // A null date gives a null text; a null zone pointer means the default zone.
    static QString formattedDateString(const QDateTime& date, bool includeTime, const QTimeZone* timeZone);
    static QString formattedShortStyleDateString(const QDateTime& date);

    // The locale's medium date style with its medium time style, in the default zone
    // ("Dec 21, 2026 7:19:21 AM" in United States English). ICU's narrow and no-break
    // spaces come out as plain spaces, and a bare comma that the locale data puts between
    // date and time becomes a space, because the desktop companion reads these texts.
    // A null date gives a null text.
    static QString mediumDateTimeString(const QDateTime& date);

private:
    static QString _formatPastDate(const QDateTime& date, bool useTime, const QTimeZone& zone);
    static QString _formatFutureDate(const QDateTime& date, bool useTime, const QTimeZone& zone);
    static QString _formatAsShortDate(const QDateTime& date, bool useTime, const QTimeZone& zone);
    static QString _formatAsMediumDate(const QDateTime& date, bool useTime, const QTimeZone& zone);
    static QString _stringFromWeekday(int weekday);
};
