// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

class RecordingController;

// The commands Murmo answers without a window: --help, --version,
// `list [--deleted]`, which prints the library as the sync server lists it, and
// `set-mail-password`, which puts the SMTP account's password in the secret store, and
// the commands of their own files: `serve` (ServeCommand), `record` (RecordCommand) and
// `companion` (CompanionCommand), which get the arguments after their name, and
// `export`, which saves a copy of one recording in another format.
class CommandLine {
public:
    enum class Command {
        RunApplication,
        Help,
        Version,
        List,
        ListDeleted,
        SetMailPassword,
        Serve,
        Record,
        Companion,
        Export,
        Error
    };

    struct Parsed {
        Command command = Command::RunApplication;
        QString error;
        // With Help after a command (`murmo list --help`): that command's name.
        QString helpTopic;
        // The arguments after a command of its own file, the home folder options taken out.
        QStringList commandArguments;
        // export: the recording (its name, file name or reference), the format's name
        // and the output file (empty: the name and the format's extension, here).
        QString exportRecording;
        QString exportFormat;
        QString exportOutput;
    };

    // The home folder options are only stepped over here: Folders::configure reads them.
    static Parsed parse(const QStringList& arguments);
    static QString helpText();
    // The help of one command, drawn from helpText(): its usage lines, its lines of the
    // command list and the options. An unknown topic gives the whole help.
    static QString helpText(const QString& topic);
    // The XML document of the live or the deleted list, each record's element in order.
    static QString listDocument(const RecordingController& store, bool deleted);
    // Runs a windowless command; returns the process exit code.
    static int execute(const Parsed& parsed);

private:
    static Parsed parseExport(const QStringList& arguments, qsizetype first);
    static int executeExport(const Parsed& parsed);
};
