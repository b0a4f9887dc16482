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

#include <memory>

namespace {
QStringList argumentsOf(int argc, char** argv)
{
    QStringList list;
    for (int i = 0; i < argc; ++i)
        list << QString::fromLocal8Bit(argv[i]);
    return list;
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

    QGuiApplication::setDesktopFileName(QStringLiteral("org.murmo.Murmo"));
    QGuiApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    RendererChoice::chooseForThisMachine();
    TerminationSignals::install();
    MurmoAppDelegate delegate;
    if (!delegate.applicationDidFinishLaunching())
        return 1;
    return app.exec();
}
