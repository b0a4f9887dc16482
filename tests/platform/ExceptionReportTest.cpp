// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/ExceptionReport.h"
#include "platform/DeviceInfo.h"

#include "TestSupport.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <stdexcept>
#include <vector>

namespace {

// Checks crash reports in two ways: by calling ExceptionReport's text functions directly, and by
// running a separate crasher process and reading what it left behind. The direct tests compare
// whole texts, made from a fixed fake device or a table of exceptions. The process tests go
// through crash(), which runs the crasher in a temporary home and sorts the JSON lines of its log
// into all entries and error entries. Both halves share kMessagePrefix, so the crasher has to
// report the same device values as the fake here.
class FakeDeviceInfo final : public DeviceInfo {
public:
    QString model() const override { return QStringLiteral("TestModel"); }
    QString machine() const override { return QStringLiteral("testarch"); }
    QString systemVersion() const override { return QStringLiteral("TestOS 1"); }
};

// Spelled out from the three values of FakeDeviceInfo, so a change to one of them must be made
// here too.
const QString kMessagePrefix = QStringLiteral("Device: TestModel (testarch). OS: TestOS 1. Backtrace:\n");

TEST(ExceptionReportTest, MessageNamesDeviceSystemAndFrames)
{
    // Frames are joined by newlines with none after the last one.
    EXPECT_EQ(ExceptionReport::message(FakeDeviceInfo(), { QStringLiteral("frame one"), QStringLiteral("frame two") }),
        kMessagePrefix + QLatin1String("frame one\nframe two"));
}

// Inherits its text from std::logic_error but has a type of its own, so the expected string shows
// that the thrown type is named and not its standard base.
struct CustomError : std::logic_error {
    CustomError()
        : std::logic_error("custom text")
    {
    }
};
// Has no std::exception base and so no what() text; only its type name can be reported.
struct NotAnException { };

struct DescribeCase {
    const char* name;
    // Builds the exception when the test runs; an empty pointer is a valid result, used by the
    // Nothing case.
    std::function<std::exception_ptr()> make;
    QString expected;
};

class ExceptionReportDescribeTest : public ::testing::TestWithParam<DescribeCase> { };

TEST_P(ExceptionReportDescribeTest, NamesTheTypeAndText)
{
    EXPECT_EQ(ExceptionReport::describe(GetParam().make()), GetParam().expected);
}

// Types derived from std::exception give "type: text", others just the type name: the thrown 42 is
// reported as "int", without its value.
INSTANTIATE_TEST_SUITE_P(Thrown, ExceptionReportDescribeTest,
    ::testing::Values(DescribeCase { "RuntimeError", [] { return std::make_exception_ptr(std::runtime_error("boom")); },
                          QStringLiteral("std::runtime_error: boom") },
        DescribeCase { "DerivedType", [] { return std::make_exception_ptr(CustomError()); },
            QStringLiteral("(anonymous namespace)::CustomError: custom text") },
        DescribeCase { "Integer", [] { return std::make_exception_ptr(42); }, QStringLiteral("int") },
        DescribeCase { "OtherClass", [] { return std::make_exception_ptr(NotAnException()); },
            QStringLiteral("(anonymous namespace)::NotAnException") },
        DescribeCase { "Nothing", [] { return std::exception_ptr(); }, QStringLiteral("no exception") }),
    [](const ::testing::TestParamInfo<DescribeCase>& info) { return std::string(info.param.name); });

// ---- The crasher: a separate process that installs the report and then dies. ----

struct CrashOutcome {
    TestSupport::ProcessResult process;
    std::vector<QJsonObject> lines;
    // The entries of lines whose kind is "error", in log order, so the count tells how often the
    // crash was reported.
    std::vector<QJsonObject> errors;
};

// Runs the crasher in the given mode with MURMO_HOME set to the temporary home, then parses the
// log below that home. The home must still exist when the process has ended, because the log is
// read only then.
CrashOutcome crash(const TestSupport::TemporaryHome& home, const char* mode)
{
    CrashOutcome outcome;
    outcome.process = TestSupport::run(QStringLiteral(MURMO_CRASHER), { QString::fromLatin1(mode) }, {}, 60000,
        { QLatin1String("MURMO_HOME=") + home.path() });
    const QByteArray log = TestSupport::readFile(home.library() + QLatin1String("/Analytics.jsonl"));
    for (const QByteArray& line : log.split('\n')) {
        // A final newline leaves an empty piece after the split, as "a\n" gives "a" and "".
        if (line.isEmpty())
            continue;
        const QJsonDocument document = QJsonDocument::fromJson(line);
        // A line that does not parse, such as one cut short by the crash, fails the test but does
        // not end the loop; object() then gives an empty object, which is still stored in lines.
        if (!document.isObject())
            ADD_FAILURE() << "not a JSON object: " << line.constData();
        outcome.lines.push_back(document.object());
        if (document.object()[u"kind"].toString() == QLatin1String("error"))
            outcome.errors.push_back(document.object());
    }
    return outcome;
}

TEST(ExceptionReportTest, AnUncaughtExceptionIsLoggedAndTheProcessAborts)
{
    TestSupport::TemporaryHome home;
    const CrashOutcome outcome = crash(home, "throw");

    EXPECT_TRUE(outcome.process.crashed);
    // For a process killed by a signal, exitCode holds the signal's number.
    EXPECT_EQ(outcome.process.exitCode, SIGABRT);
    ASSERT_FALSE(outcome.lines.empty());
    EXPECT_EQ(outcome.lines.front()[u"kind"].toString(), QStringLiteral("session"));
    // The abort that ends the process is not reported a second time as a signal.
    ASSERT_EQ(outcome.errors.size(), 1u);
    const QJsonObject& error = outcome.errors.front();
    EXPECT_EQ(error[u"name"].toString(), QStringLiteral("Uncaught"));
    // A missing key reads as an undefined value and then as an empty string, so a report without
    // parameters fails the checks below instead of crashing the test.
    const QString message = error[u"parameters"][u"message"].toString();
    EXPECT_TRUE(message.startsWith(kMessagePrefix)) << qPrintable(message);
    // Demangled, and found on the stack where it threw.
    EXPECT_TRUE(message.contains(QLatin1String("crasherThrowsHere()"))) << qPrintable(message);
    EXPECT_EQ(error[u"parameters"][u"exception"].toString(), QStringLiteral("std::runtime_error: boom"));

    const QString err = QString::fromUtf8(outcome.process.err);
    EXPECT_TRUE(err.contains(QLatin1String("boom"))) << qPrintable(err);
    EXPECT_TRUE(err.contains(kMessagePrefix)) << qPrintable(err);
}

struct SignalCase {
    // Both the crasher's argument and the name of the test case, so it may hold only characters
    // GoogleTest accepts in names.
    const char* mode;
    int signalNumber;
    QString signalName;
    QString function;
};

class ExceptionReportSignalTest : public ::testing::TestWithParam<SignalCase> { };

TEST_P(ExceptionReportSignalTest, AFatalSignalIsLoggedAndEndsTheProcess)
{
    TestSupport::TemporaryHome home;
    const CrashOutcome outcome = crash(home, GetParam().mode);

    EXPECT_TRUE(outcome.process.crashed);
    // The process must still die of its original signal after reporting, so that its parent sees
    // the true cause.
    EXPECT_EQ(outcome.process.exitCode, GetParam().signalNumber);
    ASSERT_EQ(outcome.errors.size(), 1u);
    const QJsonObject& error = outcome.errors.front();
    EXPECT_EQ(error[u"name"].toString(), QStringLiteral("Signal"));
    EXPECT_EQ(error[u"parameters"][u"signal"].toString(), GetParam().signalName);
    EXPECT_TRUE(error[u"parameters"][u"exception"].toString().startsWith(GetParam().signalName));
    const QString message = error[u"parameters"][u"message"].toString();
    EXPECT_TRUE(message.startsWith(kMessagePrefix)) << qPrintable(message);
    EXPECT_TRUE(message.contains(GetParam().function)) << qPrintable(message);
    EXPECT_TRUE(QDateTime::fromString(error[u"time"].toString(), Qt::ISODateWithMs).isValid())
        << qPrintable(error[u"time"].toString());

    const QString err = QString::fromUtf8(outcome.process.err);
    EXPECT_TRUE(err.contains(QLatin1String("fatal signal ") + GetParam().signalName)) << qPrintable(err);
    EXPECT_TRUE(err.contains(GetParam().function)) << qPrintable(err);
}

// segv and overflow both end in SIGSEGV; the function expected in the backtrace tells them apart.
INSTANTIATE_TEST_SUITE_P(Crashes, ExceptionReportSignalTest,
    ::testing::Values(SignalCase { "segv", SIGSEGV, QStringLiteral("SIGSEGV"), QStringLiteral("crasherFaultsHere") },
        // Reported from the alternate stack: the thread's own is used up.
        SignalCase { "overflow", SIGSEGV, QStringLiteral("SIGSEGV"), QStringLiteral("crasherRecursesHere") },
        SignalCase { "abort", SIGABRT, QStringLiteral("SIGABRT"), QStringLiteral("crasherAbortsHere") }),
    [](const ::testing::TestParamInfo<SignalCase>& info) { return std::string(info.param.mode); });

} // namespace
