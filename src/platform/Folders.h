// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>

// Where Murmo keeps its files. By default the user's own folders: recordings in the
// documents folder + "Murmo", the manifest and logs in the application data folder, the
// settings in the configuration folder. A home folder (MURMO_HOME or --home DIR) puts
// everything under one folder instead: DIR/Documents, DIR/Library and the settings in
// DIR/Library/Preferences. Tests and portable installs use that.
class Folders {
public:
    // Takes the home folder from `--home DIR` (or `--home=DIR`) in the arguments, else
    // from MURMO_HOME; without either the user's folders are used.
    static void configure(const QStringList& arguments);
    // Sets the home folder directly; an empty path goes back to the user's folders.
    static void setHome(const QString& home);
    static QString home();

    static QString documentsPath();
    static QString libraryPath();
    static QString settingsFilePath();

private:
    static QString& homeStorage();
};
