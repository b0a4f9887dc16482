// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/DeviceInfo.h"
#include "platform/SystemDeviceInfo.h"

#include "TestSupport.h"

#include <QSysInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/utsname.h>

#include <utility>
#include <vector>

namespace {

// The tests feed SystemDeviceInfo a temporary folder in place of the system root, so the model can
// be worked out from planted files, while the machine and version are compared with what uname
// reports. The last test swaps the source behind DeviceInfo::current() and then restores the
// default. This helper imitates device-tree text, which ends in a NUL that must not reach the
// model name.
QByteArray withNul(const char* text)
{
    // The constructor stops at the end of the C string, so the NUL is added by hand. For empty
    // text the result is one byte long: a file with content but no model.
    return QByteArray(text) + '\0';
}

struct ModelCase {
    const char* name;
    std::vector<std::pair<QString, QByteArray>> files;
    QString expected;
};

// Relative paths, so that they resolve under each test's temporary root and not in the real /proc
// and /sys.
const QString kTreeModel = QStringLiteral("proc/device-tree/model");
const QString kProduct = QStringLiteral("sys/class/dmi/id/product_name");
const QString kVendor = QStringLiteral("sys/class/dmi/id/sys_vendor");

class SystemDeviceInfoModelTest : public ::testing::TestWithParam<ModelCase> { };

TEST_P(SystemDeviceInfoModelTest, TakesTheFirstSourceThatHasAModel)
{
    QTemporaryDir root;
    // A source that a row does not list is simply absent from the root.
    for (const auto& [path, bytes] : GetParam().files)
        ASSERT_TRUE(TestSupport::writeFile(root.filePath(path), bytes));
    EXPECT_EQ(SystemDeviceInfo(root.path()).model(), GetParam().expected);
}

// Vendor and product are joined, as in "LENOVO 20XW", unless the product already names the vendor,
// so "HP" is not doubled. A vendor without a usable product is not enough and gives "Linux", as
// does an empty root.
INSTANTIATE_TEST_SUITE_P(Sources, SystemDeviceInfoModelTest,
    ::testing::Values(
        ModelCase { "DeviceTreeBeforeFirmware",
            { { kTreeModel, withNul("Pine64 PinePhone (1.2)") }, { kProduct, "20XW\n" }, { kVendor, "LENOVO\n" } },
            QStringLiteral("Pine64 PinePhone (1.2)") },
        ModelCase { "EmptyDeviceTreeFallsBack",
            { { kTreeModel, withNul("") }, { kProduct, "20XW\n" }, { kVendor, "LENOVO\n" } },
            QStringLiteral("LENOVO 20XW") },
        ModelCase { "ProductWithoutVendor", { { kProduct, "Standard PC (Q35 + ICH9, 2009)\n" } },
            QStringLiteral("Standard PC (Q35 + ICH9, 2009)") },
        ModelCase { "VendorAlreadyInProduct", { { kProduct, "HP EliteBook 840 G8\n" }, { kVendor, "HP\n" } },
            QStringLiteral("HP EliteBook 840 G8") },
        ModelCase { "BlankProduct", { { kProduct, "  \n" }, { kVendor, "LENOVO\n" } }, QStringLiteral("Linux") },
        ModelCase { "VendorOnly", { { kVendor, "QEMU\n" } }, QStringLiteral("Linux") },
        ModelCase { "Nothing", {}, QStringLiteral("Linux") }),
    [](const ::testing::TestParamInfo<ModelCase>& info) { return std::string(info.param.name); });

TEST(SystemDeviceInfoTest, MachineAndSystemVersionComeFromTheRunningSystem)
{
    // Nothing is planted here, which shows that these two values do not depend on files under the
    // root.
    QTemporaryDir emptyRoot;
    const SystemDeviceInfo info(emptyRoot.path());
    utsname names {};
    ASSERT_EQ(uname(&names), 0);
    EXPECT_EQ(info.machine(), QString::fromUtf8(names.machine));

    const QString kernel = QString::fromUtf8(names.sysname) + u' ' + QString::fromUtf8(names.release);
    const QString version = info.systemVersion();
    EXPECT_TRUE(version.endsWith(kernel)) << qPrintable(version);
    const QString distribution = QSysInfo::prettyProductName();
    // When Qt knows no distribution name it falls back to the kernel's name and release. Joining
    // the two would then print the same text twice, so the version is expected to be the kernel
    // text alone.
    if (distribution != kernel)
        EXPECT_EQ(version, distribution + QLatin1String(", ") + kernel);
    else
        EXPECT_EQ(version, kernel);
}

class FakeDeviceInfo final : public DeviceInfo {
public:
    QString model() const override { return QStringLiteral("TestModel"); }
    QString machine() const override { return QStringLiteral("testarch"); }
    QString systemVersion() const override { return QStringLiteral("TestOS 1"); }
};

TEST(DeviceInfoTest, SetCurrentInstallsAndRemovesASource)
{
    // The cast is made on a pointer, so a source of another type gives null and a failed check
    // instead of an exception.
    EXPECT_NE(dynamic_cast<const SystemDeviceInfo*>(&DeviceInfo::current()), nullptr);

    // The installed source is kept alive by DeviceInfo itself.
    DeviceInfo::setCurrent(std::make_shared<FakeDeviceInfo>());
    EXPECT_EQ(DeviceInfo::current().model(), QStringLiteral("TestModel"));
    EXPECT_EQ(DeviceInfo::current().systemVersion(), QStringLiteral("TestOS 1"));

    // Passing null brings the system source back, which also keeps the fake from reaching later
    // tests in the same process.
    DeviceInfo::setCurrent(nullptr);
    EXPECT_NE(dynamic_cast<const SystemDeviceInfo*>(&DeviceInfo::current()), nullptr);
}

} // namespace
