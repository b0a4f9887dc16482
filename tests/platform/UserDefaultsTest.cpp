// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/UserDefaults.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// Exercises a settings store backed by a file, with a fresh temporary folder in each test so that
// runs cannot see each other's values. Registered defaults answer in memory for keys that were
// never set, while set values reach the file through synchronize(). What was really stored is
// judged by a second object opened on the same path. The parametrised cases feed unusable property
// lists to the loader, and the last test blocks the path to make a write fail and then frees it
// again.
TEST(UserDefaults, RegistrationDomainAnswersUntilAValueIsSetAndIsNeverWritten)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("Preferences/murmo.conf");
    {
        UserDefaults defaults(file);
        EXPECT_EQ(defaults.integerForKey("RecordingQuality"), 0) << "an unknown key reads as zero";
        EXPECT_FALSE(defaults.boolForKey("libraryHasBeenUpdated"));
        defaults.registerDefaults({ { "RecordingQuality", 1 } });
        EXPECT_EQ(defaults.integerForKey("RecordingQuality"), 1);
        defaults.setInteger("RecordingQuality", 2);
        defaults.setBool("libraryHasBeenUpdated", true);
        EXPECT_EQ(defaults.integerForKey("RecordingQuality"), 2);
        ASSERT_TRUE(defaults.synchronize());
    }
    UserDefaults reread(file);
    EXPECT_EQ(reread.integerForKey("RecordingQuality"), 2);
    EXPECT_TRUE(reread.boolForKey("libraryHasBeenUpdated")) << "a bool survives the settings file";
    reread.removeObjectForKey("RecordingQuality");
    EXPECT_FALSE(reread.objectForKey("RecordingQuality").isValid()) << "registered values are not stored";
}

TEST(UserDefaults, DefaultsResourceRegistersRecordingQuality)
{
    QTemporaryDir dir;
    UserDefaults defaults(dir.filePath("murmo.conf"));
    ASSERT_TRUE(defaults.registerDefaultsFromResource());
    // Nothing was set in this fresh store, so the 1 can only come from the registered defaults.
    EXPECT_EQ(defaults.integerForKey("RecordingQuality"), 1);
}

struct ResourceCase {
    // Becomes the last part of the test's name, so it must be unique in the list and made of
    // letters, digits or underscores.
    const char* name;
    QByteArray contents; // empty: no file at all
};

class UserDefaultsBadResource : public ::testing::TestWithParam<ResourceCase> { };

TEST_P(UserDefaultsBadResource, LeavesTheRegistrationDomainEmpty)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("Defaults.plist");
    // Without the write, the path names a file that does not exist, which is the Missing case.
    if (!GetParam().contents.isEmpty()) {
        ASSERT_TRUE(TestSupport::writeFile(path, GetParam().contents));
    }
    UserDefaults defaults(dir.filePath("murmo.conf"));
    EXPECT_FALSE(defaults.registerDefaultsFromResource(path));
    // A refusal must leave nothing half registered. Truncated ends after a key and the start of
    // its value, so a loader that registered entries as it read them could be caught here.
    EXPECT_TRUE(defaults.registrationDomain().isEmpty());
}

// ArrayAtTop is well-formed but has no dictionary to take keys from, so being valid XML is not
// enough.
INSTANTIATE_TEST_SUITE_P(Cases, UserDefaultsBadResource,
    ::testing::Values(ResourceCase { "Missing", {} }, ResourceCase { "NotXml", "RecordingQuality=1" },
        ResourceCase { "ArrayAtTop", "<plist><array><integer>1</integer></array></plist>" },
        ResourceCase { "Truncated", "<plist><dict><key>RecordingQuality</key><integer>1" }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UserDefaults, AFailedWriteDoesNotFailEveryLaterOne)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("murmo.conf");
    UserDefaults defaults(file);
    defaults.setObject("Kept", "before");
    defaults.setObject("Removed", "soon gone");
    ASSERT_TRUE(defaults.synchronize());

    // A folder where the file should be: it cannot be written.
    ASSERT_TRUE(QFile::remove(file));
    // mkpath creates a directory at the very path of the settings file, which is why the file had
    // to be removed first.
    ASSERT_TRUE(QDir().mkpath(file));
    defaults.setObject("Unsaved", "typed while broken");
    defaults.removeObjectForKey("Removed");
    // The failure is reported, yet the set and the removal made before it must both stay in effect
    // in memory, as the next three checks show.
    EXPECT_FALSE(defaults.synchronize());
    EXPECT_EQ(defaults.stringForKey("Unsaved"), "typed while broken") << "still set in memory";
    EXPECT_EQ(defaults.stringForKey("Kept"), "before");
    EXPECT_FALSE(defaults.objectForKey("Removed").isValid());

    ASSERT_TRUE(QDir(file).removeRecursively());
    defaults.setObject("Later", "after the repair");
    EXPECT_TRUE(defaults.synchronize()) << "the next write reports its own result";

    UserDefaults reread(file);
    // The file that first held this value was deleted above and the value was not set again, so
    // the later write has to put out the whole set, not just the latest change.
    EXPECT_EQ(reread.stringForKey("Kept"), "before");
    EXPECT_EQ(reread.stringForKey("Unsaved"), "typed while broken") << "the failed write's values went out too";
    EXPECT_EQ(reread.stringForKey("Later"), "after the repair");
    EXPECT_FALSE(reread.objectForKey("Removed").isValid());
}
