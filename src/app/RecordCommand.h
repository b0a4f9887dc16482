// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// `murmo record`: records from the microphone into the library through the same recorder
// as the record screen (the in-progress marker included, so a killed recording is listed
// at the next start), a new recording or the end of an existing one. It shows the time,
// the size and the input level on one terminal line (a plain line a second when standard
// output is not a terminal) and stops and saves on Ctrl+C, SIGTERM or after --duration.
class RecordCommand {
public:
    static constexpr const char* kName = "record";
    struct Options {
        std::optional<qint32> quality; // 0 good, 1 better, 2 best
        QString name;
        std::optional<double> duration; // seconds
        QString continueWith; // a recording's name or reference
        bool help = false;
    };

    static std::optional<Options> parse(const QStringList& arguments, QString* error);
    static QString helpText();
    static int run(const Options& options);
    // The level meter of the status line: `width` cells for -40 to 0 dBFS.
    static QString meter(float decibels, int width);
};
