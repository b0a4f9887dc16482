// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/CompanionCommand.h"

#include "app/CommandOptions.h"

#include "app/Logging.h"
#include "companion/RemoteRecording.h"
#include "companion/ServiceBrowser.h"
#include "companion/SyncClient.h"
#include "library/StringFormatter.h"
#include "platform/SecretStore.h"
#include "platform/UserDefaults.h"
#include "sync/CHTTPDigestAuthHandler.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QScopeGuard>
#include <QSysInfo>
#include <QThread>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

// Runs one sync action against another computer from the terminal: arguments become options, a
// server is chosen, and the action's outcome becomes the exit code. parse() settles which operands
// and options go together, and run() relies on that when it picks operands by position. run()
// looks the server up by DNS-SD unless a host is given, fetches the password and builds a Session,
// which has to pass the permission handshake before the recordings can be listed or changed;
// discover and disconnect leave before that step. Results go to standard output, complaints and
// progress to standard error.
const QString CompanionCommand::kPasswordKey = QStringLiteral("CompanionSyncPassword");

namespace {

// parse() accepts exactly these words as the action. A new one also needs its operand count below
// and its own branch in run(), where the last else treats whatever is left as undelete.
const QStringList kActions = { "discover", "list", "get", "rename", "notes", "delete", "undelete", "disconnect" };
// How many operands each action takes.
int operandCount(const QString& action)
{
    if (action == QLatin1String("get") || action == QLatin1String("delete") || action == QLatin1String("undelete"))
        return 1;
    if (action == QLatin1String("rename") || action == QLatin1String("notes"))
        return 2;
    return 0;
}

// What the other side sends (its name, the recordings' names and notes) reaches the
// user's terminal: control characters other than tab and line feed would let it move the
// cursor, recolour or retitle the terminal, so they are shown as U+FFFD.
QString printable(const QString& text)
{
    QString shown = text;
    for (QChar& c : shown) {
        const char16_t u = c.unicode();
        // Covers the C0 controls, DEL and the C1 range 0x80 to 0x9f. An escape sequence such as
        // ESC [2J loses its ESC (0x1b) and appears as a replacement character followed by "[2J"
        // instead of clearing the screen.
        if ((u < 0x20 && u != u'\t' && u != u'\n') || (u >= 0x7f && u <= 0x9f))
            c = QChar(0xfffd);
    }
    return shown;
}

// Prints one line of output. Flushing each time makes the line appear at once even where standard
// output is a pipe or a file, which the C library buffers in blocks.
void say(const QString& text)
{
    std::fputs((printable(text) + u'\n').toUtf8().constData(), stdout);
    std::fflush(stdout);
}

// Errors keep to standard error, so a script that reads the output of `list --json` does not find
// them mixed into it.
void complain(const QString& text)
{
    std::fputs((QStringLiteral("murmo: ") + printable(text) + u'\n').toUtf8().constData(), stderr);
}

QString quoted(const QString& name)
{
    return QStringLiteral("“%1”").arg(name);
}

// The password this companion logs in with: a file named on the command line, else the
// secret store, else the setting, else the value every server starts with.
std::optional<QString> passwordFor(const CompanionCommand::Options& options)
{
    // A password file that was named but cannot be opened ends the search: the result is empty and
    // the caller gives up, rather than trying another password the user did not ask for.
    if (!options.passwordFile.isEmpty()) {
        QFile file(options.passwordFile);
        if (!file.open(QIODevice::ReadOnly)) {
            complain(
                QStringLiteral("cannot read the password file %1: %2").arg(options.passwordFile, file.errorString()));
            return std::nullopt;
        }
        // Just the first line counts. Its line ending is stripped whether it is LF or CR LF, while
        // spaces stay, since they may belong to the password.
        QByteArray line = file.readLine();
        while (line.endsWith('\n') || line.endsWith('\r'))
            line.chop(1);
        return QString::fromUtf8(line);
    }
    if (const auto stored = SecretStore::shared().lookup(QString::fromLatin1(CompanionCommand::kPasswordSecret)))
        return QString::fromUtf8(*stored);
    // An empty setting counts as not set and falls through to the default.
    const QString setting = UserDefaults::standardUserDefaults().stringForKey(CompanionCommand::kPasswordKey);
    if (!setting.isEmpty())
        return setting;
    return CHTTPDigestAuthHandler::kDefaultSyncDigestPassword;
}

// Builds one redraw of the progress bar. The carriage return and the erase sequence at its start
// overwrite the previous bar in place, so the text carries no line feed. With 3000000 of 12000000
// bytes after 2 seconds, the share is 0.25: int(7.5) gives 7 hashes and 23 dashes, 25%, and a rate
// of 1500000 bytes per second. A total or a time of zero gives 0 instead of a division by zero.
QString progressLine(qint64 received, qint64 total, double seconds)
{
    const int width = 30;
    const double share = total > 0 ? std::min(1.0, double(received) / double(total)) : 0.0;
    const int filled = int(share * width);
    const double rate = seconds > 0 ? double(received) / seconds : 0.0;
    return QStringLiteral("\r\033[K[%1%2] %3%  %4 of %5  %6/s")
        .arg(QString(filled, u'#'), QString(width - filled, u'-'))
        .arg(int(share * 100), 3)
        .arg(StringFormatter::formattedFileSizeString(quint64(received)),
            StringFormatter::formattedFileSizeString(quint64(total)),
            StringFormatter::formattedFileSizeString(quint64(rate)));
}

// The dealings of one command with one server: the client, the name used in messages and whether
// the handshake succeeded. It keeps a reference to the options, so they must outlive it; run()
// passes its own local copy. The methods that can fail print their complaint themselves, which
// leaves callers with nothing to do but return 1.
class Session {
public:
    Session(const CompanionCommand::Options& options, QString server, QString host, quint16 port, QString password)
        : m_options(options)
        , m_server(std::move(server))
        , m_client(std::move(host), port, options.user.isEmpty() ? QSysInfo::machineHostName() : options.user,
              std::move(password))
    {
    }

    // The permission hand-shake. True once the other side has let this computer in.
    bool connect()
    {
        // The time limit is looked at only after a 202, from the second one on. With `--wait 0`
        // there are therefore still two asks, about 20 ms apart, which is enough for a server that
        // already allows this computer.
        QElapsedTimer waited;
        waited.start();
        bool told = false;
        int asked = 0;
        for (;;) {
            const SyncClient::Reply reply = m_client.get(QStringLiteral("/connect"));
            if (reply.status == 202) {
                // The first 202 raises the question; a server that answers it at once
                // (an allowed companion) lets this computer in on the next ask.
                if (++asked == 1) {
                    QThread::msleep(20);
                    continue;
                }
                if (!told) {
                    // On standard error, so that what a command prints (a JSON list)
                    // stays clean.
                    std::fputs((CompanionCommand::explain(202, m_server) + u'\n').toUtf8().constData(), stderr);
                    told = true;
                }
                // The option is in seconds and the timer in milliseconds, so 1.5 becomes 1500. The
                // check comes before the pause, so the real wait can run over the limit by up to
                // one pause and one request.
                if (waited.elapsed() > qint64(m_options.wait * 1000)) {
                    complain(QStringLiteral("nobody allowed this computer on %1 in time").arg(quoted(m_server)));
                    return false;
                }
                QThread::msleep(500);
                continue;
            }
            // A 200 that comes with an error text is a reply that broke off, and is reported as a
            // failure below.
            if (reply.status == 200 && reply.error.isEmpty()) {
                // Set nowhere else, so disconnect() sends its request only for a connection that
                // this session opened.
                m_connected = true;
                return true;
            }
            fail(reply);
            return false;
        }
    }

    void disconnect()
    {
        if (!m_connected)
            return;
        // Cleared before the request goes out, so a second call does nothing even if this one
        // fails. A failure is only logged and does not alter the command's exit code.
        m_connected = false;
        const SyncClient::Reply reply = m_client.get(QStringLiteral("/disconnect"));
        if (!reply.ok())
            qCInfo(lcApp) << "disconnecting:" << reply.status << reply.error;
    }

    // Says why `reply` is not the answer wanted.
    void fail(const SyncClient::Reply& reply) const
    {
        // Three cases: an error without a status means no answer came at all, an error with a
        // status means the answer began and was cut off, and a status alone is the server's own
        // refusal, put into words by explain().
        if (!reply.error.isEmpty() && reply.status == 0)
            complain(
                QStringLiteral("cannot reach %1 at %2: %3").arg(quoted(m_server), m_client.baseURL(), reply.error));
        else if (!reply.error.isEmpty())
            complain(QStringLiteral("the transfer from %1 broke off: %2").arg(quoted(m_server), reply.error));
        else
            complain(CompanionCommand::explain(reply.status, m_server));
    }

    // An empty result means failure, already reported here; a server without recordings gives a
    // list with no entries instead.
    std::optional<QList<RemoteRecording>> list(bool deleted)
    {
        const SyncClient::Reply reply
            = m_client.get(deleted ? QStringLiteral("/deletedlist") : QStringLiteral("/recordinglist"));
        if (!reply.ok()) {
            fail(reply);
            return std::nullopt;
        }
        auto parsed = RemoteRecording::parseList(reply.body);
        if (!parsed)
            complain(QStringLiteral("%1 sent a list that cannot be read").arg(quoted(m_server)));
        return parsed;
    }

    // Fetches the whole live or deleted list and searches it for the name or reference. The match
    // is returned as a copy, because the list it was found in ends with this function.
    std::optional<RemoteRecording> find(const QString& nameOrReference, bool deleted)
    {
        const auto recordings = list(deleted);
        if (!recordings)
            return std::nullopt;
        if (const RemoteRecording* record = RemoteRecording::find(*recordings, nameOrReference))
            return *record;
        complain(QStringLiteral("%1 has no %2recording named %3")
                     .arg(quoted(m_server), deleted ? QStringLiteral("deleted ") : QString(), quoted(nameOrReference)));
        return std::nullopt;
    }

    SyncClient& client() { return m_client; }
    const QString& server() const { return m_server; }

private:
    const CompanionCommand::Options& m_options;
    QString m_server;
    SyncClient m_client;
    bool m_connected = false;
};

// Finding no server is a valid outcome with exit code 0; only a lookup that could not be made
// gives 1.
int discover(const CompanionCommand::Options& options)
{
    QString error;
    const auto services = ServiceBrowser::browse(std::chrono::milliseconds(qint64(options.wait * 1000)), &error);
    if (!services) {
        complain(QStringLiteral("cannot look for sync servers: %1").arg(error));
        return 1;
    }
    if (services->isEmpty()) {
        say(QStringLiteral("No sync server was found."));
        return 0;
    }
    if (options.json) {
        QJsonArray array;
        for (const auto& s : *services)
            array.append(QJsonObject { { "name", s.name }, { "host", s.host }, { "address", s.address },
                { "port", int(s.port) }, { "device", s.device }, { "version", s.version } });
        std::fputs(QJsonDocument(array).toJson().constData(), stdout);
        return 0;
    }
    for (const auto& s : *services)
        say(QStringLiteral("%1\t%2\t%3:%4\t%5\t%6")
                .arg(s.name, s.host, s.address)
                .arg(s.port)
                .arg(s.device, s.version));
    return 0;
}

// Fetches `record` into `target`, through `target`.part, resuming from what the part
// file holds (an earlier run that was cut off) and after a transfer breaks off.
int fetch(Session& session, const RemoteRecording& record, bool deleted, const QString& target)
{
    // The part file lies beside the target, so the final rename stays within one folder. Until
    // then an existing target is left as it is.
    const QString partPath = target + QLatin1String(".part");
    const QByteArray partName = QFile::encodeName(partPath);
    // Opened without O_TRUNC: what an earlier run left in the part file is the piece to resume
    // from.
    const int fd = ::open(partName.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        complain(QStringLiteral("cannot write %1: %2").arg(partPath, QString::fromLocal8Bit(std::strerror(errno))));
        return 1;
    }
    auto closeFile = qScopeGuard([fd] { ::close(fd); });
    // Seeking to the end does two things: it yields the size already there and places the next
    // write after it. With 300 bytes of a 1000 byte recording on disk, `have` is 300 and new data
    // lands from byte 300 on.
    qint64 have = ::lseek(fd, 0, SEEK_END);
    // More than the whole file is not a piece of it: start again.
    if (have > record.fileSize) {
        // Both calls are needed. Truncating does not move the file offset, so without the seek the
        // next write would land at the old position and leave a gap of zeros before it.
        if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0) {
            complain(QStringLiteral("cannot empty %1").arg(partPath));
            return 1;
        }
        have = 0;
    }
    const bool terminal = ::isatty(STDERR_FILENO);
    QString writeError;
    // Writes one received block in full, going on after short writes and interrupted calls. `have`
    // grows only by what write() accepted, so it stays the exact offset to ask for next. On a
    // failure the reason is left in `writeError` and false is returned.
    const SyncClient::Sink sink = [&](const char* data, size_t size) {
        while (size > 0) {
            const ssize_t n = ::write(fd, data, size);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                writeError = QString::fromLocal8Bit(std::strerror(errno));
                return false;
            }
            data += n;
            size -= size_t(n);
            have += n;
        }
        return true;
    };
    QElapsedTimer clock;
    clock.start();
    // Far enough below zero for the first call to pass the 200 ms check at once.
    qint64 lastShown = -1000;
    // Remembered so that the closing message can tell the bytes of this run from those of earlier
    // ones.
    const qint64 startedAt = have;
    // Ignores the counts it is handed and draws from `have` and the listed size, so the bar
    // includes what earlier runs and attempts brought. It redraws at most every 200 ms, and not at
    // all when standard error is no terminal.
    const SyncClient::Progress progress = [&](qint64, qint64) {
        if (!terminal || clock.elapsed() - lastShown < 200)
            return;
        lastShown = clock.elapsed();
        const QString line = progressLine(have, record.fileSize, double(clock.elapsed()) / 1000.0);
        std::fputs(line.toUtf8().constData(), stderr);
    };
    if (have > 0)
        say(QStringLiteral("Resuming %1 at byte %2 of %3.").arg(quoted(record.name)).arg(have).arg(record.fileSize));

    constexpr int kAttempts = 5;
    // The first pass runs even if the part file is already full or the recording has no bytes;
    // further passes run only while bytes are missing. If the first pass brings 400 of 1000 bytes
    // and breaks off, the second asks with start=400.
    for (int attempt = 1; have < record.fileSize || attempt == 1; ++attempt) {
        SyncClient::Query query { { QStringLiteral("ref"), record.reference },
            { QStringLiteral("start"), QString::number(have) } };
        if (deleted)
            query.insert(QStringLiteral("deleted"), QStringLiteral("1"));
        // Compared after the download to see whether this attempt brought anything.
        const qint64 before = have;
        const SyncClient::Reply reply = session.client().download(QStringLiteral("/download"), query, sink, progress);
        // Looked at before the reply, so that a local trouble such as a full disk is not reported
        // as a fault of the server.
        if (!writeError.isEmpty()) {
            complain(QStringLiteral("cannot write %1: %2").arg(partPath, writeError));
            return 1;
        }
        // An error after the last byte does no harm, so a full count also ends the loop. A clean
        // 200 ends it even when bytes are missing; the size check after the loop catches that.
        if (reply.status == 200 && (reply.error.isEmpty() || have >= record.fileSize))
            break;
        // A transfer that brought something and broke off is asked for again from where
        // it stopped; one that brought nothing (the server is gone) ends here.
        if (reply.status != 200 || have == before || attempt >= kAttempts) {
            // Moves off the progress line, which has no line feed of its own, so the complaint
            // does not run into the bar.
            if (terminal)
                std::fputs("\n", stderr);
            session.fail(reply);
            if (have > 0)
                complain(QStringLiteral("%1 of %2 bytes are kept in %3; the same command resumes from there")
                             .arg(have)
                             .arg(record.fileSize)
                             .arg(partPath));
            return 1;
        }
        say(QStringLiteral("The transfer broke off at byte %1 (%2); resuming.").arg(have).arg(reply.error));
    }
    if (terminal) {
        std::fputs(progressLine(have, record.fileSize, double(clock.elapsed()) / 1000.0).toUtf8().constData(), stderr);
        std::fputs("\n", stderr);
    }
    // Catches too many bytes as well as too few, for instance when the recording changed after the
    // list was fetched. The part file is then kept and the target is not touched.
    if (have != record.fileSize) {
        complain(QStringLiteral("%1 arrived with %2 bytes, but %3 has %4: it is kept as %5")
                     .arg(quoted(record.name))
                     .arg(have)
                     .arg(quoted(session.server()))
                     .arg(record.fileSize)
                     .arg(partPath));
        return 1;
    }
    // Forces the data to disk before the rename, so that a crash in between does not leave the
    // final name on a file whose contents were not yet stored.
    if (::fsync(fd) != 0) {
        complain(QStringLiteral("cannot save %1: %2").arg(partPath, QString::fromLocal8Bit(std::strerror(errno))));
        return 1;
    }
    // From here on the descriptor is closed by hand, because the result of close() matters. With
    // the guard still active it would be closed twice.
    closeFile.dismiss();
    // close() can report a write error that came late; in that case the rename is skipped and the
    // data stays under the part name. A successful rename replaces an existing target in one step.
    if (::close(fd) != 0 || std::rename(partName.constData(), QFile::encodeName(target).constData()) != 0) {
        complain(QStringLiteral("cannot save %1: %2").arg(target, QString::fromLocal8Bit(std::strerror(errno))));
        return 1;
    }
    const double seconds = double(clock.elapsed()) / 1000.0;
    // Gives the size of the whole recording and, apart from it, the amount this run brought:
    // resumed at 300 of 1000 bytes, it names 1000 bytes and a transfer of 700.
    say(QStringLiteral("Saved %1 as %2 (%3 bytes, %4 in %5 s).")
            .arg(quoted(record.name), target)
            .arg(record.fileSize)
            .arg(StringFormatter::formattedFileSizeString(quint64(have - startedAt)))
            .arg(seconds, 0, 'f', 1));
    return 0;
}

// Length and size are padded on the left to 8 and 9 characters so that their columns line up. The
// name comes last because its width varies.
QString listLine(const RemoteRecording& r)
{
    return QStringLiteral("%1  %2  %3  %4  %5")
        .arg(r.reference, StringFormatter::formattedTimeString(double(r.trackLength)).rightJustified(8),
            StringFormatter::formattedFileSizeString(quint64(r.fileSize)).rightJustified(9), r.date, r.name);
}

} // namespace

// Puts an HTTP status of the sync server into words for the user. connect() uses the 202 text
// while it waits, and fail() uses the others; a status without its own case is shown as a number.
QString CompanionCommand::explain(long status, const QString& server)
{
    switch (status) {
    case 202:
        return QStringLiteral("Waiting for %1 to allow this computer: tap Allow there (or answer y where murmo serve "
                              "asks).")
            .arg(quoted(server));
    case 401:
        return QStringLiteral("Wrong password: %1 did not accept the sync password (give it with --password-file, "
                              "the keyring or the %2 setting).")
            .arg(quoted(server), kPasswordKey);
    case 403:
        return QStringLiteral("%1 refused this computer.").arg(quoted(server));
    case 404:
        return QStringLiteral("%1 has no such recording any more.").arg(quoted(server));
    case 409:
        return QStringLiteral("%1 is busy with another computer; try again once it has finished.").arg(quoted(server));
    case 412:
        return QStringLiteral("Murmo on %1 is not in front, so nobody can allow this computer: bring it to the front "
                              "and try again.")
            .arg(quoted(server));
    default:
        return QStringLiteral("%1 answered %2.").arg(quoted(server)).arg(status);
    }
}

// Reads the arguments in one pass, then checks how action, operands and options combine. An empty
// result comes with a message in *error. Options may stand before, between or after the action and
// its operands.
std::optional<CompanionCommand::Options> CompanionCommand::parse(const QStringList& list, QString* error)
{
    Options options;
    CommandOptions arguments(list);
    while (arguments.next()) {
        const QString& arg = arguments.argument();
        const QString& option = arguments.option();
        // Reads through the shared cursor and may consume the next argument, so it is called only
        // in the branches whose option takes a value.
        const auto value = [&] { return arguments.value(error); };
        if (option == QLatin1String("--help") || option == QLatin1String("-h")) {
            options.help = true;
        } else if (option == QLatin1String("--host")) {
            const auto v = value();
            if (!v)
                return std::nullopt;
            options.host = *v;
        } else if (option == QLatin1String("--port")) {
            // The lowest port is 1, since there is no connecting to port 0.
            const auto port = arguments.port(1, error);
            if (!port)
                return std::nullopt;
            options.port = *port;
        } else if (option == QLatin1String("--server")) {
            const auto v = value();
            if (!v)
                return std::nullopt;
            options.server = *v;
        } else if (option == QLatin1String("--user")) {
            const auto v = value();
            if (!v)
                return std::nullopt;
            options.user = *v;
        } else if (option == QLatin1String("--password-file")) {
            const auto v = value();
            if (!v)
                return std::nullopt;
            options.passwordFile = *v;
        } else if (option == QLatin1String("--wait")) {
            const auto v = value();
            if (!v)
                return std::nullopt;
            bool ok = false;
            options.wait = v->toDouble(&ok);
            // Written as a negated >= so that NaN, for which every such comparison is false, is
            // refused together with negative numbers.
            if (!ok || !(options.wait >= 0)) {
                *error = QStringLiteral("--wait needs a number of seconds, not \"%1\"").arg(*v);
                return std::nullopt;
            }
        } else if (option == QLatin1String("-o") || option == QLatin1String("--output")) {
            const auto v = value();
            if (!v)
                return std::nullopt;
            options.output = *v;
        } else if (option == QLatin1String("--deleted")) {
            options.deleted = true;
        } else if (option == QLatin1String("--json")) {
            options.json = true;
        } else if (arg.startsWith(u'-') && arg.size() > 1) {
            *error = QStringLiteral("companion: unknown option \"%1\"").arg(arg);
            return std::nullopt;
        } else if (options.action.isEmpty()) {
            // The first argument that is not an option names the action, and later ones are its
            // operands. In `get --deleted Lecture`, "get" is the action and "Lecture" the operand.
            if (!kActions.contains(arg)) {
                *error = QStringLiteral("companion: unknown command \"%1\"").arg(arg);
                return std::nullopt;
            }
            options.action = arg;
        } else {
            options.operands << arg;
        }
    }
    // Returned before the checks below, so `companion get --help` works without naming a
    // recording.
    if (options.help)
        return options;
    if (options.action.isEmpty()) {
        *error = QStringLiteral("companion needs a command: %1").arg(kActions.join(QStringLiteral(", ")));
        return std::nullopt;
    }
    // run() reads operands.at(0) and at(1) without looking at the count again, and depends on this
    // check for it.
    if (options.operands.size() != operandCount(options.action)) {
        *error = QStringLiteral("companion %1 takes %2").arg(options.action, [&] {
            switch (operandCount(options.action)) {
            case 0:
                return QStringLiteral("no operand");
            case 1:
                return QStringLiteral("one recording (its name or reference)");
            default:
                return QStringLiteral("a recording (its name or reference) and the new text");
            }
        }());
        return std::nullopt;
    }
    if (options.json && options.action != QLatin1String("list") && options.action != QLatin1String("discover")) {
        *error = QStringLiteral("--json goes with list and discover");
        return std::nullopt;
    }
    // undelete is not in this list because run() makes it search the deleted recordings by itself.
    if (options.deleted && !QStringList { "list", "get", "delete" }.contains(options.action)) {
        *error = QStringLiteral("--deleted goes with list, get and delete");
        return std::nullopt;
    }
    if (!options.output.isEmpty() && options.action != QLatin1String("get")) {
        *error = QStringLiteral("-o goes with get");
        return std::nullopt;
    }
    // Only names must not be empty. For notes an empty text is allowed and clears them.
    if (options.action == QLatin1String("rename") && options.operands.at(1).isEmpty()) {
        *error = QStringLiteral("companion rename needs a name that is not empty");
        return std::nullopt;
    }
    return options;
}

// The commands, the port 50000 and the wait of 120 seconds are written out here as plain text, so
// a change to kActions or to the defaults has to be repeated in this text.
QString CompanionCommand::helpText()
{
    return QStringLiteral("Usage: murmo companion COMMAND [OPTIONS]\n"
                          "\n"
                          "Works with the recordings of another Murmo (its window, or murmo serve) over the local\n"
                          "network. Each command connects, which the other side allows once, and disconnects.\n"
                          "\n"
                          "Commands:\n"
                          "  discover                  list the sync servers found by DNS-SD:\n"
                          "                            name, host, address:port, device, version\n"
                          "  list [--deleted] [--json] list the recordings (or the deleted ones):\n"
                          "                            reference, length, size, date, name\n"
                          "  get REC [-o FILE]         fetch a recording (to NAME.aiff by default); an interrupted\n"
                          "                            transfer resumes where it stopped, also on the next run\n"
                          "  rename REC NAME           give a recording a new name\n"
                          "  notes REC TEXT            set a recording's notes (\"\" clears them)\n"
                          "  delete REC                move a recording to the Deleted area;\n"
                          "                            with --deleted, remove a deleted recording for good\n"
                          "  undelete REC              restore a deleted recording\n"
                          "  disconnect                drop this computer's connection\n"
                          "REC is a recording's name, or its reference as list shows it.\n"
                          "\n"
                          "Options:\n"
                          "  --server NAME         the server with this DNS-SD name (when several are found)\n"
                          "  --host HOST           the server's address, without looking it up by DNS-SD\n"
                          "  --port PORT           its port (50000 unless given or found)\n"
                          "  --user NAME           the name the other side sees (this computer's host name)\n"
                          "  --password-file FILE  the sync password is the file's first line; otherwise it is\n"
                          "                        taken from the keyring (companion/sync-password), the\n"
                          "                        CompanionSyncPassword setting, or the default password\n"
                          "  --wait SECONDS        how long to wait for the other side to allow this computer\n"
                          "                        (120), or for discover to hear from servers\n"
                          "  --help                print this help\n");
}

int CompanionCommand::run(const Options& given)
{
    // A copy, because discover may shorten the wait. The Session below also refers to this copy,
    // which lives until run() returns.
    Options options = given;
    // Its output is for the person at this computer: the services' notes of what they do
    // stay out of it unless asked for (QT_LOGGING_RULES).
    if (qEnvironmentVariableIsEmpty("QT_LOGGING_RULES"))
        QLoggingCategory::setFilterRules(QStringLiteral("murmo.*.info=false"));
    // Has to happen before passwordFor() reads the password setting, so that registered defaults
    // are in place by then.
    UserDefaults::standardUserDefaults().registerDefaultsFromResource();
    if (options.action == QLatin1String("discover")) {
        // The 120 seconds are meant for a person answering the permission question; discover
        // listens for 3 instead. Another value, such as `--wait 10`, is kept.
        if (options.wait == 120)
            options.wait = 3;
        return discover(options);
    }

    QString server = options.server;
    QString host = options.host;
    quint16 port = options.port.value_or(50000);
    if (host.isEmpty()) {
        QString error;
        const auto services = ServiceBrowser::browse(std::chrono::seconds(3), &error);
        if (!services) {
            complain(QStringLiteral("cannot look for sync servers (give --host instead): %1").arg(error));
            return 1;
        }
        // Exactly one server has to remain. None or several is an error, so a command such as
        // delete does not act on a server picked by chance.
        QList<ServiceBrowser::Service> matching;
        for (const auto& s : *services) {
            if (options.server.isEmpty() || s.name == options.server)
                matching << s;
        }
        if (matching.isEmpty()) {
            complain(options.server.isEmpty()
                    ? QStringLiteral("no sync server was found; give --host, or start one (murmo serve)")
                    : QStringLiteral("no sync server named %1 was found").arg(quoted(options.server)));
            return 1;
        }
        if (matching.size() > 1) {
            QStringList names;
            for (const auto& s : matching)
                names << quoted(s.name);
            complain(QStringLiteral("several sync servers were found (%1): choose one with --server")
                         .arg(names.join(QStringLiteral(", "))));
            return 1;
        }
        server = matching.first().name;
        // Connects to the address that was found and keeps the service name for messages.
        host = matching.first().address;
        // A port given by the user wins over the announced one: with `--port 50020` and a service
        // on 50010, 50020 is used.
        if (!options.port)
            port = matching.first().port;
    } else if (server.isEmpty()) {
        // With --host there is no lookup, and the server's name serves only in messages; without
        // --server the host is shown in its place.
        server = host;
    }

    const auto password = passwordFor(options);
    if (!password)
        return 1;
    Session session(options, server, host, port, *password);

    // Handled before connect(), which would otherwise raise the permission question just to drop
    // the connection again.
    if (options.action == QLatin1String("disconnect")) {
        const SyncClient::Reply reply = session.client().get(QStringLiteral("/disconnect"));
        if (!reply.ok()) {
            // For this request a 409 is taken to mean that there was no connection to drop, which
            // is what the user wanted, so the exit code is 0. It is caught ahead of fail(), whose
            // text for 409 speaks of another computer.
            if (reply.status == 409 && reply.error.isEmpty()) {
                say(QStringLiteral("This computer is not connected to %1.").arg(quoted(server)));
                return 0;
            }
            session.fail(reply);
            return 1;
        }
        say(QStringLiteral("Disconnected from %1.").arg(quoted(server)));
        return 0;
    }

    if (!session.connect())
        return 1;
    // Covers each return below, failed ones included, so the server is not left holding the
    // connection. Being declared after the session, it runs before the session is destroyed.
    auto disconnectAtEnd = qScopeGuard([&session] { session.disconnect(); });

    const QString& action = options.action;
    if (action == QLatin1String("list")) {
        const auto recordings = session.list(options.deleted);
        if (!recordings)
            return 1;
        if (options.json) {
            QJsonArray array;
            for (const auto& r : *recordings)
                array.append(QJsonObject { { "name", r.name }, { "date", r.date }, { "fileSize", r.fileSize },
                    { "trackLength", r.trackLength }, { "quality", r.quality }, { "notes", r.notes },
                    { "reference", r.reference } });
            std::fputs(QJsonDocument(array).toJson().constData(), stdout);
        } else {
            for (const auto& r : *recordings)
                say(listLine(r));
        }
        // The JSON text may still be in the buffer here. Flushing it brings out a failed write,
        // such as on a full disk, as exit code 1.
        return std::fflush(stdout) == 0 ? 0 : 1;
    }

    // undelete searches the deleted list without needing --deleted.
    const bool fromDeleted = options.deleted || action == QLatin1String("undelete");
    const auto record = session.find(options.operands.at(0), fromDeleted);
    if (!record)
        return 1;
    // The requests below carry the reference from the list, even if the user typed the name.
    SyncClient::Query query { { QStringLiteral("ref"), record->reference } };

    if (action == QLatin1String("get")) {
        QString target = options.output;
        if (target.isEmpty()) {
            target = record->name + QLatin1String(".aiff");
            // A slash in the name would be taken for a folder: "Mon/Tue" is saved as
            // "Mon_Tue.aiff". A path given with -o is used as it stands.
            target.replace(u'/', u'_');
        }
        return fetch(session, *record, fromDeleted, target);
    }

    SyncClient::Reply reply;
    // Worded before the outcome is known, and printed only once the reply turns out good.
    QString done;
    if (action == QLatin1String("rename")) {
        // The new text travels as the UTF-8 body of the request; the query holds nothing but the
        // reference.
        reply = session.client().post(QStringLiteral("/newname"), query, options.operands.at(1).toUtf8());
        done = QStringLiteral("Renamed %1 to %2.").arg(quoted(record->name), quoted(options.operands.at(1)));
    } else if (action == QLatin1String("notes")) {
        reply = session.client().post(QStringLiteral("/newnotes"), query, options.operands.at(1).toUtf8());
        done = QStringLiteral("Set the notes of %1.").arg(quoted(record->name));
    } else if (action == QLatin1String("delete")) {
        // Without this parameter the same request moves a live recording to the Deleted area; with
        // it, the deleted recording is removed for good.
        if (options.deleted)
            query.insert(QStringLiteral("perm"), QStringLiteral("1"));
        reply = session.client().get(QStringLiteral("/delete"), query);
        done = options.deleted ? QStringLiteral("Removed %1 for good.").arg(quoted(record->name))
                               : QStringLiteral("Moved %1 to the Deleted area.").arg(quoted(record->name));
    } else {
        // Only undelete gets here: parse() admits no other action that the branches above have not
        // dealt with.
        reply = session.client().get(QStringLiteral("/undelete"), query);
        done = QStringLiteral("Restored %1.").arg(quoted(record->name));
    }
    if (!reply.ok()) {
        session.fail(reply);
        return 1;
    }
    say(done);
    return 0;
}
