// SPDX-License-Identifier: GPL-3.0-or-later
#include "library/DeviceModel.h"

#include "platform/DeviceInfo.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

// Feeds the classifier two strings chosen by the test case, so the results do not depend on the
// machine running the tests. No test here reads systemVersion, so a constant is enough.
class FakeDeviceInfo : public DeviceInfo {
public:
    FakeDeviceInfo(const char* model, const char* machine)
        : m_model(QString::fromLatin1(model))
        , m_machine(QString::fromLatin1(machine))
    {
    }
    QString model() const override { return m_model; }
    QString machine() const override { return m_machine; }
    QString systemVersion() const override { return QStringLiteral("3.1.3"); }

private:
    QString m_model;
    QString m_machine;
};

// One row of the table: model and machine go in, type and displayName are expected back.
// displayName is checked against both name functions.
struct DeviceCase {
    const char* name;
    const char* model;
    const char* machine;
    qint32 type;
    const char* displayName;
};

// GoogleTest finds this overload through the argument's type and prints the case name instead of
// the raw bytes of the struct.
void PrintTo(const DeviceCase& c, std::ostream* os)
{
    *os << c.name;
}

class DeviceModelTest : public ::testing::TestWithParam<DeviceCase> { };

TEST_P(DeviceModelTest, ClassifiesAndNames)
{
    const DeviceCase& c = GetParam();
    const FakeDeviceInfo info(c.model, c.machine);
    EXPECT_EQ(DeviceModel::specificModelType(info), c.type);
    EXPECT_EQ(DeviceModel::specificModel(info), QString::fromLatin1(c.displayName));
    // Names are shared between codes: 2 and 6 both give "iPhone", 4 and 7 both give "iPod touch".
    // A name therefore cannot be turned back into a code.
    EXPECT_EQ(DeviceModel::specificModelForType(c.type), QString::fromLatin1(c.displayName));
}

// The model string picks the family and the machine string then picks within it. For "iPhone",
// "iPhone3,1" gives 10, while "iPod2,1" or a trailing space falls back to 6. Case names become
// test names, so they must be unique and hold just letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, DeviceModelTest,
    ::testing::Values(DeviceCase { "Simulator", "iPhone Simulator", "x86_64", 1, "iPhone Simulator" },
        // The model string wins over a machine identifier of another table row.
        DeviceCase { "SimulatorWithPhoneMachine", "iPhone Simulator", "iPhone3,1", 1, "iPhone Simulator" },
        DeviceCase { "FirstPhone", "iPhone", "iPhone1,1", 2, "iPhone" },
        DeviceCase { "Phone3G", "iPhone", "iPhone1,2", 3, "iPhone 3G" },
        DeviceCase { "Phone3GS", "iPhone", "iPhone2,1", 9, "iPhone 3GS" },
        DeviceCase { "Phone4", "iPhone", "iPhone3,1", 10, "iPhone 4" },
        DeviceCase { "OtherPhone", "iPhone", "iPhone4,1", 6, "iPhone" },
        DeviceCase { "PhoneWithPodMachine", "iPhone", "iPod2,1", 6, "iPhone" },
        DeviceCase { "MachineComparedExactly", "iPhone", "iphone3,1", 6, "iPhone" },
        DeviceCase { "MachineWithSuffix", "iPhone", "iPhone3,1 ", 6, "iPhone" },
        DeviceCase { "FirstPod", "iPod", "iPod1,1", 4, "iPod touch" },
        DeviceCase { "FirstPodTouchModel", "iPod touch", "iPod1,1", 4, "iPod touch" },
        DeviceCase { "Pod2G", "iPod touch", "iPod2,1", 5, "iPod touch 2G" },
        DeviceCase { "Pod2GShortModel", "iPod", "iPod2,1", 5, "iPod touch 2G" },
        DeviceCase { "OtherPod", "iPod touch", "iPod3,1", 7, "iPod touch" },
        DeviceCase { "PodWithPhoneMachine", "iPod", "iPhone3,1", 7, "iPod touch" },
        DeviceCase { "LinuxLaptop", "ThinkPad X1 Carbon", "x86_64", 8, "iPhone OS Device" },
        DeviceCase { "LinuxPhone", "PINE64 PinePhone", "aarch64", 8, "iPhone OS Device" },
        DeviceCase { "ModelComparedExactly", "iphone", "iPhone3,1", 8, "iPhone OS Device" },
        DeviceCase { "EmptyModel", "", "iPhone3,1", 8, "iPhone OS Device" }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DeviceModelNames, CodesOutsideTheTableAreGeneric)
{
    // 0 and 11 lie directly outside the codes 1 to 10 of the table. The name expected here is the
    // one code 8 has.
    for (qint32 code : { 0, -1, 11, 1000 })
        EXPECT_EQ(DeviceModel::specificModelForType(code), QStringLiteral("iPhone OS Device")) << code;
}

} // namespace
