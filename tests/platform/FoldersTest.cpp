// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/Folders.h"

#include <QDir>

#include <gtest/gtest.h>

// Checks where Folders takes its home from and which paths it builds below it. The home is
// process-wide, so both tests put it back with setHome(QString()) before they end.
struct HomeCase {
    const char* name;
    QStringList arguments;
    QByteArray environment;
    QString expectedHome;
};

class FoldersHome : public ::testing::TestWithParam<HomeCase> { };

TEST_P(FoldersHome, TakesTheHomeFromArgumentsThenEnvironment)
{
    qputenv("MURMO_HOME", GetParam().environment);
    Folders::configure(GetParam().arguments);
    EXPECT_EQ(Folders::home(), GetParam().expectedHome);
    Folders::setHome(QString());
    qunsetenv("MURMO_HOME");
}

// The option wins over the environment: OptionWithEquals gives both /tmp/b and /tmp/env, and
// /tmp/b is used. Both spellings of the option are accepted, also after another argument such as
// list.
INSTANTIATE_TEST_SUITE_P(Cases, FoldersHome,
    ::testing::Values(HomeCase { "Option", { "murmo", "--home", "/tmp/a" }, "", "/tmp/a" },
        HomeCase { "OptionWithEquals", { "murmo", "list", "--home=/tmp/b" }, "/tmp/env", "/tmp/b" },
        HomeCase { "Environment", { "murmo" }, "/tmp/env", "/tmp/env" }, HomeCase { "Neither", { "murmo" }, "", "" }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Folders, HomePutsEverythingUnderOneFolder)
{
    Folders::setHome("/tmp/h");
    EXPECT_EQ(Folders::documentsPath(), "/tmp/h/Documents");
    EXPECT_EQ(Folders::libraryPath(), "/tmp/h/Library");
    EXPECT_EQ(Folders::settingsFilePath(), "/tmp/h/Library/Preferences/murmo.conf");
    Folders::setHome(QString());
    EXPECT_TRUE(Folders::documentsPath().endsWith("/Murmo"));
    EXPECT_FALSE(Folders::settingsFilePath().startsWith("/tmp/h"));
}
