// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/Folders.h"

#include <QDir>
#include <QStandardPaths>

// Derives the storage paths from one process-wide home string: while it is empty they come from
// QStandardPaths, otherwise they are fixed subfolders of it. Each call computes its path afresh
// and creates no folder, so configure() or setHome() must run before a caller keeps a path.
QString& Folders::homeStorage()
{
    static QString home;
    return home;
}

void Folders::configure(const QStringList& arguments)
{
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& arg = arguments[i];
        // A trailing `--home` without a value is passed over, which leaves the choice to
        // MURMO_HOME.
        if (arg == QLatin1String("--home") && i + 1 < arguments.size()) {
            setHome(arguments[i + 1]);
            return;
        }
        if (arg.startsWith(QLatin1String("--home="))) {
            setHome(arg.mid(7));
            return;
        }
    }
    setHome(qEnvironmentVariable("MURMO_HOME"));
}

void Folders::setHome(const QString& home)
{
    // Made absolute at once, so a later change of working directory does not move the files.
    homeStorage() = home.isEmpty() ? QString() : QDir(home).absolutePath();
}

QString Folders::home()
{
    return homeStorage();
}

QString Folders::documentsPath()
{
    if (!home().isEmpty())
        return home() + QLatin1String("/Documents");
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + QLatin1String("/Murmo");
}

QString Folders::libraryPath()
{
    if (!home().isEmpty())
        return home() + QLatin1String("/Library");
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QLatin1String("/murmo");
}

QString Folders::settingsFilePath()
{
    if (!home().isEmpty())
        return home() + QLatin1String("/Library/Preferences/murmo.conf");
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QLatin1String("/murmo/murmo.conf");
}
