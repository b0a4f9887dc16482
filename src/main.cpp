// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/CommandLine.h"
#include "app/MurmoAppDelegate.h"
#include "audio/AudioFile.h"
#include "gui/RendererChoice.h"
#include "platform/DescriptorLimit.h"
#include "platform/Folders.h"
#include "platform/TerminationSignals.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTimer>

#include <cstdio>
#include <memory>

namespace {
QStringList argumentsOf(int argc, char** argv)
{
    QStringList list;
    for (int i = 0; i < argc; ++i)
        list << QString::fromLocal8Bit(argv[i]);
    return list;
}
// With MURMO_SCREENSHOT=FILE the window saves itself to FILE once it has drawn the list,
// and Murmo quits: 0 when the picture was written, 1 when not. It shows that an installed
// copy starts and draws, with nothing to click.
void saveScreenshotAndQuit(QQuickWindow* window, const QString& path)
{
    QTimer::singleShot(1000, window, [window, path] {
        const bool saved = window->grabWindow().save(path, "PNG");
        if (!saved)
            std::fprintf(stderr, "murmo: the screenshot could not be written to %s\n", qPrintable(path));
        QCoreApplication::exit(saved ? 0 : 1);
    });
}

// Whether Qt has somewhere to show the window: an X or Wayland display, or a platform the
// user chose (QT_QPA_PLATFORM or -platform, such as offscreen).
bool hasDisplay(const QStringList& arguments)
{
    for (const char* variable : { "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM" }) {
        if (!qEnvironmentVariableIsEmpty(variable))
            return true;
    }
    return arguments.contains(QLatin1String("-platform"));
}

} // namespace

int main(int argc, char** argv)
{
    const QStringList arguments = argumentsOf(argc, argv);
    const CommandLine::Parsed parsed = CommandLine::parse(arguments);
    Folders::configure(arguments);
    // The sync server holds a descriptor per peer; the manifests and the interface scan
    // need theirs too. A failure is logged; the process runs on with the limit it has.
    discard(DescriptorLimit::raiseToHardLimit());
    AudioFile::installAsDurationReader();

    QCoreApplication::setOrganizationName(QStringLiteral("murmo"));
    QCoreApplication::setApplicationName(QStringLiteral("murmo"));
    QCoreApplication::setApplicationVersion(QStringLiteral(MURMO_VERSION));

    if (parsed.command != CommandLine::Command::RunApplication) {
        QCoreApplication app(argc, argv);
        return CommandLine::execute(parsed);
    }

    // Without a display Qt would abort with a message about platform plugins; say what
    // works without one instead.
    if (!hasDisplay(arguments)) {
        std::fputs("murmo: the window needs a graphical session (no DISPLAY or WAYLAND_DISPLAY is set).\n"
                   "Without one, `murmo serve` runs the sync server and `murmo record` records from the\n"
                   "microphone; `murmo --help` lists every command.\n",
            stderr);
        return 1;
    }

    QGuiApplication::setDesktopFileName(QStringLiteral("org.murmo.Murmo"));
    QGuiApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    RendererChoice::chooseForThisMachine();
    TerminationSignals::install();
    MurmoAppDelegate delegate;
    if (!delegate.applicationDidFinishLaunching())
        return 1;
    if (const QString screenshot = qEnvironmentVariable("MURMO_SCREENSHOT"); !screenshot.isEmpty())
        saveScreenshotAndQuit(delegate.window(), screenshot);
    return app.exec();
}
