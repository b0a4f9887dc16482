// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/CommandLine.h"

#include "app/CompanionCommand.h"
#include "app/RecordCommand.h"
#include "app/ServeCommand.h"
#include "audio/AudioExporter.h"
#include "library/RecordingController.h"
#include "platform/SecretStore.h"
#include "platform/UserDefaults.h"
#include "share/MailAccount.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTextStream>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <termios.h>
#include <unistd.h>

namespace {

// One line from standard input, without its line end; not echoed when a person types it.
QByteArray readSecretLine()
{
    termios saved {};
    // False for a pipe or a file, or when the terminal's settings can't be read. Then there is no
    // prompt and nothing to restore, so a password can be piped in from a script.
    const bool terminal = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved) == 0;
    if (terminal) {
        termios quiet = saved;
        // Echo alone is switched off, so line editing such as backspace works as before. TCSAFLUSH
        // also drops what was typed but not yet read, and the prompt goes to stderr to leave
        // stdout to results.
        quiet.c_lflag &= ~tcflag_t(ECHO);
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
        std::fputs("SMTP password: ", stderr);
    }
    QByteArray line;
    // The character is kept as an int so that EOF stays distinct from a 0xFF byte. End of input
    // closes the line just as a newline does.
    for (int c; (c = std::getchar()) != EOF && c != '\n';)
        line.append(char(c));
    // A line piped in with a CRLF end would otherwise leave the carriage return in the password.
    if (line.endsWith('\r'))
        line.chop(1);
    if (terminal) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        std::fputs("\n", stderr);
    }
    return line;
}

// Names the commands that parse their own arguments through runOwn(). An export is absent here
// because parseExport() reads its arguments.
std::optional<CommandLine::Command> ownCommand(const QString& word)
{
    if (word == QLatin1String("serve"))
        return CommandLine::Command::Serve;
    if (word == QLatin1String("record"))
        return CommandLine::Command::Record;
    if (word == QLatin1String("companion"))
        return CommandLine::Command::Companion;
    return std::nullopt;
}

// Runs a command of its own file: its help, a one-line error (exit 2) or its work.
template <typename CommandClass> int runOwn(const QStringList& arguments)
{
    QString error;
    // CommandClass supplies parse(), helpText(), run() and kName. An empty result means that
    // parse() refused the arguments, and its reason is printed with the command's name. Help is
    // looked at before run(), so asking for it starts no work.
    const auto options = CommandClass::parse(arguments, &error);
    if (!options) {
        std::fprintf(stderr, "murmo: %s (murmo %s --help tells more)\n", qPrintable(error), CommandClass::kName);
        return 2;
    }
    if (options->help) {
        std::fputs(CommandClass::helpText().toUtf8().constData(), stdout);
        return 0;
    }
    return CommandClass::run(*options);
}

// Shared between the signal handler, which sets it, and the progress callback in executeExport(),
// which reads it. It is cleared before the handlers are installed.
std::atomic_bool exportInterrupted { false };

extern "C" void interruptExport(int)
{
    // Very little may be done inside a signal handler, so this just leaves a mark. The export
    // stops at its next progress call, not at the moment of the signal.
    exportInterrupted.store(true);
}

// A record by its display name, else by its file name, else by its reference as `list`
// prints it. Several records of one name are an error that lists them.
RecordingRef findRecording(const RecordingController& store, const QString& wanted, QString& error)
{
    const auto& records = store.recordings();
    QList<RecordingRef> byName;
    // A record without a name compares as an empty one. parseExport() refuses an empty recording
    // argument, so such a record is not picked by name through it.
    for (const auto& record : records)
        if (record->recordingName.value_or(QString()) == wanted)
            byName << record;
    if (byName.size() == 1)
        return byName.first();
    // An ambiguous name ends the search here, even if some file name matches too: guessing could
    // export the wrong recording.
    if (byName.size() > 1) {
        error = QStringLiteral("%1 recordings are named \"%2\"; give the file name or the reference instead:")
                    .arg(byName.size())
                    .arg(wanted);
        // The reference is padded to eight hex digits, so 0x1a2b appears as 00001a2b. That is the
        // form the search by reference below accepts, and the user can paste it back.
        for (const auto& record : byName)
            error += QStringLiteral("\n  %1  %2")
                         .arg(record->reference(), 8, 16, QLatin1Char('0'))
                         .arg(record->fileName.value_or(QString()));
        return nullptr;
    }
    for (const auto& record : records)
        if (record->fileName && *record->fileName == wanted)
            return record;
    // The length is checked as well because short words can be valid hex: "beef" parses as a
    // number but has four characters, so it is not taken for a reference. Names and file names
    // were tried first, so a recording called "deadbeef" wins over a reference that reads the
    // same.
    bool isNumber = false;
    const quint32 reference = wanted.toUInt(&isNumber, 16);
    if (isNumber && wanted.size() == 8)
        for (const auto& record : records)
            if (record->reference() == reference)
                return record;
    error = QStringLiteral("no recording named \"%1\"").arg(wanted);
    return nullptr;
}

// A file name from a display name: no folder separators, no leading dot.
QString fileNameFor(const QString& name)
{
    // Separators go first, then the dots: "../a" becomes ".._a" and then "_a". A name of nothing
    // but dots or spaces ends as "Recording". Trimming serves that test alone; spaces around an
    // ordinary name are kept.
    QString base = name;
    base.replace(u'/', u'_').replace(u'\\', u'_');
    while (base.startsWith(u'.'))
        base.remove(0, 1);
    return base.trimmed().isEmpty() ? QStringLiteral("Recording") : base;
}

} // namespace

// Reads the words from left to right, skipping the program name. Help, version, an error, export
// and the commands of ownCommand() return at once; list and set-mail-password set a flag and read
// on, so that later words can be checked against them.
CommandLine::Parsed CommandLine::parse(const QStringList& arguments)
{
    Parsed parsed;
    bool list = false;
    bool deleted = false;
    bool setMailPassword = false;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& arg = arguments[i];
        if (arg == QLatin1String("--help") || arg == QLatin1String("-h")) {
            // "list --help" comes here with list as the topic, while "--help list" gives the
            // general help because just the words before the option are searched. "serve --help"
            // and "export --help" do not arrive here, since those commands have already taken over
            // the rest of the line.
            parsed.command = Command::Help;
            // After a command, the help is that command's: the first word that is not
            // an option (nor the folder of --home).
            for (qsizetype j = 1; j < i; ++j) {
                if (arguments[j] == QLatin1String("--home"))
                    ++j;
                else if (!arguments[j].startsWith(u'-')) {
                    parsed.helpTopic = arguments[j];
                    break;
                }
            }
            return parsed;
        }
        if (arg == QLatin1String("--version")) {
            parsed.command = Command::Version;
            return parsed;
        }
        // The folder is checked for and stepped over, so that it is not mistaken for a command;
        // its value is not used in this function.
        if (arg == QLatin1String("--home")) {
            if (i + 1 >= arguments.size()) {
                parsed.command = Command::Error;
                parsed.error = QStringLiteral("--home needs a folder");
                return parsed;
            }
            ++i;
        } else if (arg.startsWith(QLatin1String("--home="))) {
            continue;
        } else if (const auto own = ownCommand(arg); own && !list && !setMailPassword) {
            // The remaining words go to the command's own parser, which judges them. Both forms of
            // --home are taken out first: "record --home /x a b" passes on "a b".
            parsed.command = *own;
            for (++i; i < arguments.size(); ++i) {
                if (arguments[i] == QLatin1String("--home"))
                    ++i;
                else if (!arguments[i].startsWith(QLatin1String("--home=")))
                    parsed.commandArguments << arguments[i];
            }
            return parsed;
        } else if (arg == QLatin1String("export") && !list && !setMailPassword) {
            return parseExport(arguments, i + 1);
        } else if (arg == QLatin1String("list") && !list && !setMailPassword) {
            list = true;
        } else if (arg == QLatin1String("set-mail-password") && !list && !setMailPassword) {
            setMailPassword = true;
        } else if (arg == QLatin1String("--deleted") && list) {
            deleted = true;
        } else if (arg.startsWith(u'-') && !list && !setMailPassword) {
            // Qt's own options (-platform, -style, ...) are for the window; pass them on.
            continue;
        } else {
            // Stray words arrive here, and so do a second command and unknown options after list
            // or set-mail-password. An unknown option before any command was passed over above,
            // but "list -x" is an error.
            parsed.command = Command::Error;
            parsed.error = QStringLiteral("unknown argument \"%1\"").arg(arg);
            return parsed;
        }
    }
    // At most one of the two flags is set, because each command is accepted only while both are
    // clear.
    if (list)
        parsed.command = deleted ? Command::ListDeleted : Command::List;
    if (setMailPassword)
        parsed.command = Command::SetMailPassword;
    return parsed;
}

// The index first is that of the word after "export". Options and the recording may come in any
// order, so what is required is checked once the loop is done.
CommandLine::Parsed CommandLine::parseExport(const QStringList& arguments, qsizetype first)
{
    Parsed parsed;
    parsed.command = Command::Export;
    // Changes the shared result into an error and returns a copy of it, so each refusal below is a
    // single return statement.
    const auto fail = [&parsed](const QString& error) {
        parsed.command = Command::Error;
        parsed.error = error;
        return parsed;
    };
    for (qsizetype i = first; i < arguments.size(); ++i) {
        const QString& arg = arguments[i];
        // Takes the next word and moves i onto it, so the loop's own step then passes it. With "-f
        // opus" the loop goes on after "opus". The word is taken whatever it looks like, dash
        // included; at the end of the line i stays put and the result is empty.
        const auto value = [&](const char* option) -> std::optional<QString> {
            if (i + 1 >= arguments.size())
                return std::nullopt;
            Q_UNUSED(option);
            return arguments[++i];
        };
        if (arg == QLatin1String("--help") || arg == QLatin1String("-h")) {
            // Drops whatever was gathered so far, so a request for help carries no half-read
            // export with it.
            parsed = {};
            parsed.command = Command::Help;
            parsed.helpTopic = QStringLiteral("export");
            return parsed;
        }
        if (arg == QLatin1String("--format") || arg == QLatin1String("-f")) {
            const auto format = value("--format");
            if (!format)
                return fail(QStringLiteral("--format needs one of %1").arg(AudioExporter::formatNames().join(u'|')));
            parsed.exportFormat = *format;
        } else if (arg.startsWith(QLatin1String("--format="))) {
            // Nine is the length of "--format=". Nothing after the equals sign leaves the format
            // empty, which the check after the loop reports as missing.
            parsed.exportFormat = arg.mid(9);
        } else if (arg == QLatin1String("-o") || arg == QLatin1String("--output")) {
            const auto output = value("-o");
            if (!output || output->isEmpty())
                return fail(QStringLiteral("-o needs a file"));
            parsed.exportOutput = *output;
        } else if (arg == QLatin1String("--home")) {
            if (!value("--home"))
                return fail(QStringLiteral("--home needs a folder"));
        } else if (arg.startsWith(QLatin1String("--home="))) {
            continue;
        } else if (arg.startsWith(u'-') && arg != QLatin1String("-")) {
            return fail(QStringLiteral("unknown option \"%1\" for export").arg(arg));
        } else if (parsed.exportRecording.isEmpty()) {
            // A lone "-" passes the option test above and is taken as a recording's name.
            parsed.exportRecording = arg;
        } else {
            return fail(QStringLiteral("export takes one recording, not also \"%1\"").arg(arg));
        }
    }
    if (parsed.exportRecording.isEmpty())
        return fail(QStringLiteral("export needs the name or the reference of a recording"));
    if (parsed.exportFormat.isEmpty())
        return fail(QStringLiteral("export needs --format %1").arg(AudioExporter::formatNames().join(u'|')));
    if (!AudioExporter::formatNamed(parsed.exportFormat))
        return fail(QStringLiteral("unknown format \"%1\" (%2)")
                        .arg(parsed.exportFormat, AudioExporter::formatNames().join(u'|')));
    return parsed;
}

int CommandLine::executeExport(const Parsed& parsed)
{
    RecordingController& store = RecordingController::sharedFileManager();
    store.loadRecordings();
    UserDefaults::standardUserDefaults().registerDefaultsFromResource();
    QString error;
    const RecordingRef record = findRecording(store, parsed.exportRecording, error);
    if (!record) {
        std::fprintf(stderr, "murmo: %s\n", qPrintable(error));
        return 1;
    }
    AudioExportOptions options;
    // The dereference relies on parseExport() having refused names that formatNamed() does not
    // know. A Parsed built in another way must keep to that.
    options.format = *AudioExporter::formatNamed(parsed.exportFormat);
    options.opusBitrate = AudioExporter::opusBitrateSetting();
    options.title = record->recordingName.value_or(QString());
    options.comment = record->notes.value_or(QString());
    // With no display name the file's name up to its first dot is used: "memo.aiff" gives "memo".
    // If that is missing too the name is empty, and fileNameFor() turns it into "Recording". A
    // path given with -o is used as it stands, with no extension added.
    const QString name = record->recordingName.value_or(QFileInfo(record->fileName.value_or(QString())).baseName());
    const QString output = parsed.exportOutput.isEmpty()
        ? QDir::current().filePath(fileNameFor(name) + u'.' + AudioExporter::fileExtension(options.format))
        : parsed.exportOutput;
    const QString source = RecordingController::pathInFolder(RecordingController::recordingsPath(), record->fileName);

    // Ctrl-C cancels: the partly written copy is removed before the process ends.
    exportInterrupted.store(false);
    struct sigaction action { };
    action.sa_handler = interruptExport;
    sigemptyset(&action.sa_mask);
    struct sigaction previousInt {
    }, previousTerm {};
    // The former handlers are kept and put back after the export, so that Ctrl-C does its usual
    // work again once nobody reads the flag.
    sigaction(SIGINT, &action, &previousInt);
    sigaction(SIGTERM, &action, &previousTerm);

    const bool terminal = isatty(STDERR_FILENO);
    const QByteArray label
        = QStringLiteral("Exporting \"%1\" as %2").arg(name, AudioExporter::displayName(options.format)).toUtf8();
    // Starts below zero so that 0% counts as a change and is printed. It also tells afterwards
    // whether a progress line was begun that still needs its newline.
    int shown = -1;
    const auto status = AudioExporter::exportFile(source, output, options, [&](double fraction) {
        // The fraction is cut, not rounded, so 0.999 shows as 99. In a log 0.304 prints 30%, 0.309
        // is skipped as the same number, and 0.31 is skipped for not being a tenth.
        const int percent = int(fraction * 100.0);
        // On a terminal one line counts up; in a log a line every tenth.
        if (percent != shown && (terminal || percent % 10 == 0 || percent == 100)) {
            shown = percent;
            // On a terminal the carriage return writes over the previous figure, and the fixed
            // width of three digits keeps the line from changing length.
            std::fprintf(stderr, terminal ? "\r%s: %3d%%" : "%s: %d%%\n", label.constData(), percent);
            std::fflush(stderr);
        }
        return !exportInterrupted.load();
    });
    sigaction(SIGINT, &previousInt, nullptr);
    sigaction(SIGTERM, &previousTerm, nullptr);
    if (terminal && shown >= 0)
        std::fputs("\n", stderr);
    if (!status) {
        std::fprintf(stderr, "murmo: %s\n", qPrintable(status.error().message));
        // By shell convention 130 is 128 plus the number of SIGINT. A cancel through SIGTERM gives
        // the same code, as both signals set one flag.
        return status.error().code == AudioExportError::Code::Cancelled ? 130 : 1;
    }
    std::printf("%s\n", QFile::encodeName(QFileInfo(output).absoluteFilePath()).constData());
    // Output is buffered, so a full disk or a closed pipe may show up only at the flush. Checking
    // it lets a script trust the printed path when the exit code is 0.
    return std::fflush(stdout) == 0 ? 0 : 1;
}

QString CommandLine::helpText()
{
    return QStringLiteral("Usage: murmo [--home DIR] [COMMAND]\n"
                          "\n"
                          "Records speech from the microphone, keeps a library of recordings and shares them.\n"
                          "\n"
                          "Commands:\n"
                          "  (none)          start Murmo\n"
                          "  list            print the recordings as an XML list, as the sync server sends it\n"
                          "  list --deleted  print the deleted recordings the same way\n"
                          "  set-mail-password\n"
                          "                  read the SMTP account's password from standard input (one line)\n"
                          "                  and keep it in the keyring, or in a file only you can read;\n"
                          "                  an empty line removes it\n"
                          "  serve           run the sync server without a window (murmo serve --help)\n"
                          "  record          record from the microphone into the library (murmo record --help)\n"
                          "  companion       list and fetch the recordings of another Murmo's sync server\n"
                          "                  (murmo companion --help)\n"
                          "  export NAME|REF --format opus|flac|mp3|wav|aiff [-o FILE]\n"
                          "                  save a copy of the recording of that name (or file name, or\n"
                          "                  reference as list prints it) in that format, as FILE or as\n"
                          "                  NAME.opus (...) here; prints where it was written\n"
                          "\n"
                          "Options:\n"
                          "  --home DIR      keep everything (recordings, library, settings) under DIR;\n"
                          "                  the environment variable MURMO_HOME does the same\n"
                          "  --version       print the version\n"
                          "  --help          print this help\n");
}

// Cuts one command's help out of the general text, so there is a single text to maintain. The
// price is that the layout of helpText() matters: its two headings, its blank lines and its
// indents steer this scan.
QString CommandLine::helpText(const QString& topic)
{
    // The command list gives each form of a command on a line of its own, "  NAME ARGS",
    // then two or more spaces and the description, or the description on the lines below
    // when the form is long; those lines are indented further.
    const QStringList lines = helpText().split(u'\n');
    // Words joined by single spaces form the captured part, and two or more spaces end it. "  list
    // --deleted  print the ..." captures "list --deleted", while a long form alone on its line is
    // captured whole.
    static const QRegularExpression form(QStringLiteral("^  (\\S+(?: \\S+)*)(?:  +\\S.*)?$"));
    QStringList usage;
    QStringList entries;
    QStringList options;
    enum class Section { Other, Commands, Options } section = Section::Other;
    bool inEntry = false;
    for (const QString& line : lines) {
        if (line == QLatin1String("Commands:")) {
            section = Section::Commands;
            continue;
        }
        if (line == QLatin1String("Options:")) {
            section = Section::Options;
            continue;
        }
        if (line.isEmpty()) {
            // A blank line closes the section, so text after it is ignored until the next known
            // heading.
            section = Section::Other;
            inEntry = false;
            continue;
        }
        if (section == Section::Options) {
            options.append(line);
        } else if (section == Section::Commands) {
            const QRegularExpressionMatch match = form.match(line);
            if (match.hasMatch() && !line.startsWith(QLatin1String("   "))) {
                const QString shape = match.captured(1);
                // The space after the topic makes it match whole words: "list" selects both "list"
                // and "list --deleted", but would not select a command that merely begins with
                // those letters.
                inEntry = shape == topic || shape.startsWith(topic + u' ');
                if (inEntry)
                    usage.append(QStringLiteral("murmo [--home DIR] ") + shape);
            }
            // Indented description lines do not match the form and leave inEntry alone, so they
            // follow the command they stand under.
            if (inEntry)
                entries.append(line);
        }
    }
    // A topic without an entry of its own gets the full help instead of an empty page.
    if (usage.isEmpty())
        return helpText();

    // "  or:  " is as wide as "Usage: ", so the forms line up beneath each other. For "list" there
    // are two of them.
    QString text = QStringLiteral("Usage: ") + usage.join(QStringLiteral("\n  or:  ")) + u'\n';
    text += QStringLiteral("\nCommands:\n") + entries.join(u'\n') + u'\n';
    text += QStringLiteral("\nOptions:\n") + options.join(u'\n') + u'\n';
    return text;
}

QString CommandLine::listDocument(const RecordingController& store, bool deleted)
{
    // The heading promises UTF-8, which becomes true when execute() converts the string; another
    // caller must do the same. With no records the result is still a complete document, an empty
    // pair of tags.
    QString out = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n");
    out += deleted ? QLatin1String("<DeletedRecordings>\r\n") : QLatin1String("<Recordings>\r\n");
    for (const auto& record : deleted ? store.deletedRecordings() : store.recordings())
        record->writeXMLElement(out);
    out += deleted ? QLatin1String("</DeletedRecordings>\r\n") : QLatin1String("</Recordings>\r\n");
    return out;
}

// Returns the exit code of the process: 2 for arguments that were refused, 1 for work that failed
// and 0 for success, with 130 added by a cancelled export. The commands run through runOwn()
// choose their own code once their arguments are accepted.
int CommandLine::execute(const Parsed& parsed)
{
    switch (parsed.command) {
    case Command::Help:
        std::fputs((parsed.helpTopic.isEmpty() ? helpText() : helpText(parsed.helpTopic)).toUtf8().constData(), stdout);
        return 0;
    case Command::Version:
        std::printf("murmo %s\n", MURMO_VERSION);
        return 0;
    case Command::Error:
        std::fprintf(stderr, "murmo: %s\n\n%s", qPrintable(parsed.error), helpText().toUtf8().constData());
        return 2;
    case Command::List:
    case Command::ListDeleted: {
        // The same load as start-up, migration included, without a window.
        RecordingController& store = RecordingController::sharedFileManager();
        store.loadRecordings();
        UserDefaults::standardUserDefaults().registerDefaultsFromResource();
        const QByteArray document = listDocument(store, parsed.command == Command::ListDeleted).toUtf8();
        std::fwrite(document.constData(), 1, size_t(document.size()), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    case Command::SetMailPassword: {
        const QByteArray password = readSecretLine();
        SecretStore& secrets = SecretStore::shared();
        const QString name = QString::fromLatin1(MailAccount::kPasswordSecret);
        // An empty password means removal, so one command both sets and clears it. A failure of
        // either ends with the same message and exit code 1.
        const bool stored = password.isEmpty() ? secrets.remove(name) : secrets.store(name, password);
        if (!stored) {
            std::fputs("murmo: the password could not be stored\n", stderr);
            return 1;
        }
        if (password.isEmpty())
            std::puts("The SMTP password was removed.");
        else if (secrets.backend() == SecretStore::Backend::Keyring)
            std::puts("The SMTP password is kept in the keyring.");
        else
            std::puts("The SMTP password is kept in the Secrets file of the Library folder.");
        return 0;
    }
    case Command::Serve:
        return runOwn<ServeCommand>(parsed.commandArguments);
    case Command::Record:
        return runOwn<RecordCommand>(parsed.commandArguments);
    case Command::Companion:
        return runOwn<CompanionCommand>(parsed.commandArguments);
    case Command::Export:
        return executeExport(parsed);
    // Nothing is done for this value here; starting the window is left to the caller.
    case Command::RunApplication:
        break;
    }
    return 0;
}
