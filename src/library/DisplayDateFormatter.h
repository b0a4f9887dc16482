// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDateTime>
#include <QString>
#include <QTimeZone>

#include <functional>
#include <optional>

// Dates and times as the screens and the mail body show them, in the user's own
// locale: the locale that LC_ALL, else LC_TIME, else LANG names, formatted with ICU's
// data (no system locale data is needed). The fixed form that `murmo list` and the
// sync listings give, which the desktop companion parses, is StringFormatter's and does
// not follow the locale.
//
// "now", the locale and the default time zone can be replaced for tests through
// Environment. Main thread only.
class DisplayDateFormatter {
public:
    struct Environment {
        std::function<QDateTime()> now; // empty: the system clock
        QString locale; // ICU locale id, e.g. "de_DE"; empty: from the process's environment
        std::optional<QTimeZone> zone; // absent: the system's time zone
    };
    static void setEnvironment(Environment environment);
    static void resetEnvironment();

    // The ICU locale id the variables name ("de_DE.UTF-8" gives "de_DE"): LC_ALL, then
    // LC_TIME, then LANG, the first that is set and not empty. "C", "POSIX" or nothing
    // set gives "en_US_POSIX".
    static QString localeNameFromEnvironment();

    // The list's short form: the time for today, the locale's "yesterday" with the time,
    // the weekday's name with the time within the last week, the day and the time
    // beyond ("8:08 PM", "Yesterday 8:08 PM", "Monday 8:08 PM", "Dec 12, 2026, 8:08 PM";
    // "20:08", "Gestern 20:08", "Montag 20:08", "12.12.2026, 20:08"). A null date gives
    // a null text.
    static QString listDateString(const QDateTime& date);

    // The day and the time, always both: "Dec 21, 2026, 8:08 PM", "21.12.2026, 20:08",
    // "2026/12/21 20:08". A null date gives a null text.
    static QString dateTimeString(const QDateTime& date);

    // The day written out with its weekday, and the time, for a text read later (the
    // mail body): "Monday, December 21, 2026 at 8:08 PM", "Montag, 21. Dezember 2026 um
    // 20:08". A null date gives a null text.
    static QString fullDateTimeString(const QDateTime& date);
};
