// SPDX-License-Identifier: GPL-3.0-or-later
// What assistive technology reads of the running application: Murmo runs on an X server
// of the test's own (Xvfb, with the xcb platform, where Qt talks AT-SPI), on a private
// session bus that starts the accessibility bus; pyatspi, a separate reader, walks its
// tree. Every control showing must have a name, and the names of the main controls are
// there, in the phone form and in the desktop form.
#include "gui/MainWindowKeeper.h"
#include "platform/Folders.h"
#include "platform/UserDefaults.h"

#include "SessionBusSupport.h"
#include "TestSupport.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Each case gets its own runtime folder, session bus, home folder and X server, then starts the
// built program as a child process and reads it from outside. SetUp() brings up Xvfb and fills the
// library before a case calls startMurmo(), because the display number and the recordings must
// exist by then. tree() runs the reader script and turns its output, one JSON object per line,
// into a flat list of nodes, which the other helpers search. TearDown() stops the program before
// the X server it draws on.
const QString kMurmo = QStringLiteral(MURMO_BINARY_DIR "/src/murmo");
const QString kReader = QStringLiteral(MURMO_SOURCE_DIR "/tests/app/atspi_tree.py");
// 2026-12-21 07:19:21 UTC in seconds since 2001-01-01.
constexpr double kDate = 819530361.0;

// A runtime folder of the test's own, made the process's before the session bus starts:
// the accessibility bus puts its socket at a fixed name in it, so two such tests side by
// side would otherwise meet on one socket.
struct PrivateRuntimeDir {
    PrivateRuntimeDir()
        : previous(qgetenv("XDG_RUNTIME_DIR"))
    {
        // If the folder could not be made, the variable keeps its old value.
        if (dir.isValid())
            qputenv("XDG_RUNTIME_DIR", QFile::encodeName(dir.path()));
    }
    // This body runs before `dir` is destroyed, so the variable stops naming the folder before the
    // folder is removed.
    ~PrivateRuntimeDir() { qputenv("XDG_RUNTIME_DIR", previous); }
    QByteArray previous;
    QTemporaryDir dir;
};

struct Node {
    int depth = 0;
    QString role;
    QString name;
    bool showing = false;
};

class Accessibility : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!QFile::exists(QStringLiteral("/usr/bin/Xvfb")))
            GTEST_SKIP() << "needs Xvfb (scripts/setup installs it)";
        if (!QFile::exists(QStringLiteral("/usr/libexec/at-spi-bus-launcher")))
            GTEST_SKIP() << "needs at-spi2-core";
        // The import is tried in the same interpreter that later runs the reader, so a pass here
        // holds for tree() too.
        if (TestSupport::run(TestSupport::python(), { QStringLiteral("-c"), QStringLiteral("import pyatspi") }).exitCode
            != 0)
            GTEST_SKIP() << "needs pyatspi (python3-pyatspi)";
        ASSERT_FALSE(bus.address().isEmpty()) << "a private session bus";

        // The X server picks a free display and writes its number on our pipe.
        xvfb.start(QStringLiteral("Xvfb"),
            { QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                QStringLiteral("1280x800x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp") });
        ASSERT_TRUE(xvfb.waitForStarted(5000));
        // The number may arrive in pieces, so this waits for a whole line. It gives up when ten
        // seconds bring no output or the server ends; with nothing read, `display` stays empty and
        // the assertion stops the case.
        while (!xvfb.canReadLine() && xvfb.waitForReadyRead(10000)) { }
        display = QString::fromUtf8(xvfb.readLine()).trimmed();
        ASSERT_FALSE(display.isEmpty()) << "Xvfb gave no display";

        // The script reads the library from stdin. One arg() call fills both %1 places, and the
        // 'f' format with one decimal writes 819530361.0 instead of an exponent.
        const TestSupport::ProcessResult made = TestSupport::run(TestSupport::python(),
            { QStringLiteral(MURMO_SOURCE_DIR "/tests/app/make_library.py"), home.path(), QStringLiteral("current") },
            QStringLiteral(R"({"recordings": [
                {"recordingName": "Interview", "fileName": "Interview.aiff", "date": %1,
                 "fileSize": 0, "trackLength": 2.0, "quality": 1},
                {"recordingName": "Lecture", "fileName": "Lecture.aiff", "date": %1,
                 "fileSize": 0, "trackLength": 2.0, "quality": 2}],
                "deletedRecordings": []})")
                .arg(kDate, 0, 'f', 1)
                .toUtf8());
        ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
    }
    void TearDown() override
    {
        stop(app);
        stop(xvfb);
    }
    static void stop(QProcess& process)
    {
        // GoogleTest calls TearDown() even when SetUp() skipped or failed, so a process that was
        // never started can arrive here.
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate();
        // The process has five seconds to end by itself before it is killed. The wait after kill()
        // lets QProcess see the end, so the object is not destroyed with its process still
        // running.
        if (!process.waitForFinished(5000)) {
            process.kill();
            process.waitForFinished(5000);
        }
    }

    // Starts Murmo on the X server, its window at `geometry` when one is given.
    void startMurmo(const QString& geometry)
    {
        if (!geometry.isEmpty()) {
            // The child sees only what is on disk, so the settings must be written out before it
            // starts. An empty geometry leaves them untouched.
            UserDefaults settings(Folders::settingsFilePath());
            settings.setObject(MainWindowKeeper::kGeometryKey, geometry);
            ASSERT_TRUE(settings.synchronize());
        }
        // The changes go into a copy meant for the child; this process keeps its own environment.
        // The copy already holds the private runtime folder.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Xvfb reports the bare number, so 5 becomes ":5".
        environment.insert(QStringLiteral("DISPLAY"), QStringLiteral(":") + display);
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        // Qt otherwise waits for the desktop to report an assistive technology before it exposes
        // its tree.
        environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
        app.setProcessEnvironment(environment);
        app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        app.start(kMurmo, { QStringLiteral("--home"), home.path() });
        ASSERT_TRUE(app.waitForStarted(5000));
    }

    // The application's tree once every name in `expected` shows.
    std::vector<Node> tree(const QStringList& expected)
    {
        const TestSupport::ProcessResult read = TestSupport::run(TestSupport::python(),
            QStringList { kReader, QStringLiteral("murmo"), QStringLiteral("60") } + expected, {}, 90000);
        // ASSERT_ macros need a function returning void, so a failed read is only recorded here
        // and the callers check that the list is not empty.
        EXPECT_EQ(read.exitCode, 0) << read.err.toStdString();
        std::vector<Node> nodes;
        for (const QByteArray& line : read.out.split('\n')) {
            // Output ending in a newline splits into one empty last piece, which would become a
            // node of its own.
            if (line.trimmed().isEmpty())
                continue;
            // A missing key gives the same value as the default in Node, so a line without
            // "showing" counts as hidden.
            const QJsonObject object = QJsonDocument::fromJson(line).object();
            nodes.push_back({ object.value(QStringLiteral("depth")).toInt(),
                object.value(QStringLiteral("role")).toString(), object.value(QStringLiteral("name")).toString(),
                object.value(QStringLiteral("showing")).toBool() });
        }
        return nodes;
    }
    static void expectEveryControlNamed(const std::vector<Node>& nodes)
    {
        // These are AT-SPI role names as the reader prints them. A role absent from this list is
        // not checked, so a new kind of control needs its role added here.
        static const QStringList controls { QStringLiteral("push button"), QStringLiteral("toggle button"),
            QStringLiteral("check box"), QStringLiteral("radio button"), QStringLiteral("text"),
            QStringLiteral("entry"), QStringLiteral("slider"), QStringLiteral("list"), QStringLiteral("list item"),
            QStringLiteral("menu item"), QStringLiteral("combo box"), QStringLiteral("spin button") };
        for (const Node& node : nodes) {
            if (node.showing && controls.contains(node.role)) {
                // A name of spaces alone counts as none, as it would be read out as silence.
                EXPECT_FALSE(node.name.trimmed().isEmpty()) << "a " << node.role.toStdString() << " without a name";
            }
        }
    }
    static bool has(const std::vector<Node>& nodes, const QString& role, const QString& name)
    {
        // The name must match in full, which is why the desktop rows, whose names go on after the
        // title, are matched by their beginning instead.
        return std::any_of(nodes.begin(), nodes.end(), [&](const Node& n) { return n.role == role && n.name == name; });
    }

    // The order of these members matters: they are built from top to bottom and destroyed in
    // reverse, so the bus starts with the folder already in the environment and goes before the
    // folder does.
    PrivateRuntimeDir runtime;
    TestSupport::PrivateSessionBus bus;
    TestSupport::TemporaryHome home;
    QProcess xvfb;
    QProcess app;
    QString display;
};

} // namespace

TEST_F(Accessibility, ThePhoneFormNamesEveryControl)
{
    startMurmo(QString());
    const std::vector<Node> nodes = tree({ QStringLiteral("Record"), QStringLiteral("Recordings") });
    ASSERT_FALSE(nodes.empty());
    expectEveryControlNamed(nodes);
    struct Expected {
        const char* role;
        const char* name;
    };
    // EXPECT_ lets the loop go on, so one run reports every missing control. The role must match
    // as well: a plain label reading "Record" would not do for the button.
    for (const Expected& e : { Expected { "push button", "Edit" }, Expected { "push button", "Record" },
             Expected { "push button", "Play" }, Expected { "push button", "Share" },
             Expected { "push button", "Settings" }, Expected { "push button", "Back 30 Seconds" },
             Expected { "slider", "Position" }, Expected { "list", "Recordings" },
             Expected { "list item", "Interview" }, Expected { "list item", "Lecture" } })
        EXPECT_TRUE(has(nodes, QLatin1String(e.role), QLatin1String(e.name))) << e.role << " " << e.name;
}

TEST_F(Accessibility, TheDesktopFormNamesEveryControl)
{
    // The size equals the 1280x800 screen that SetUp() gives Xvfb, so the two should change
    // together.
    startMurmo(QStringLiteral("0,0,1280,800"));
    const std::vector<Node> nodes = tree({ QStringLiteral("Search"), QStringLiteral("Menu") });
    ASSERT_FALSE(nodes.empty());
    expectEveryControlNamed(nodes);
    struct Expected {
        const char* role;
        const char* name;
    };
    for (const Expected& e :
        { Expected { "push button", "Record" }, Expected { "push button", "Menu" }, Expected { "push button", "Play" },
            Expected { "push button", "Rewind" }, Expected { "push button", "Share" },
            Expected { "slider", "Position" }, Expected { "list", "Recordings" } })
        EXPECT_TRUE(has(nodes, QLatin1String(e.role), QLatin1String(e.name))) << e.role << " " << e.name;
    // The comma and space show that more text follows the title; a row named just "Lecture", as
    // the phone form has it, fails here.
    EXPECT_TRUE(std::any_of(nodes.begin(), nodes.end(), [](const Node& n) {
        return n.role == QLatin1String("list item") && n.name.startsWith(QLatin1String("Lecture, "));
    })) << "a row reads its name, date and length";
}
