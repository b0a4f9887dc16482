// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/SaveCopyScreenView.h"

#include <gtest/gtest.h>

// What the file dialog's answer stands for: a name with a format's extension is in that
// format whatever the filter; one without gets the filter's format and extension.
TEST(SaveCopyScreen, TheNameOrElseTheFilterDecidesTheFormat)
{
    struct Case {
        const char* path;
        int filter;
        const char* target;
        AudioExportFormat format;
    };
    const Case cases[] = {
        { "/m/kitchen", 1, "/m/kitchen.flac", AudioExportFormat::Flac },
        { "/m/kitchen", 0, "/m/kitchen.opus", AudioExportFormat::Opus },
        { "/m/kitchen.MP3", 0, "/m/kitchen.MP3", AudioExportFormat::Mp3 },
        { "/m/kitchen.aif", 0, "/m/kitchen.aif", AudioExportFormat::Aiff },
        { "/m/notes.v2", 3, "/m/notes.v2.wav", AudioExportFormat::Wav },
        { "/m/kitchen", 99, "/m/kitchen.opus", AudioExportFormat::Opus },
    };
    for (const Case& c : cases) {
        const auto [target, format] = SaveCopyScreenView::resolveChoice(QString::fromUtf8(c.path), c.filter);
        EXPECT_EQ(target, QString::fromUtf8(c.target)) << c.path;
        EXPECT_EQ(format, c.format) << c.path;
    }
}
