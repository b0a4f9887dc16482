// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/ServeCommand.h"

#include "app/CommandOptions.h"
#include "app/Logging.h"
#include "library/RecordingController.h"
#include "platform/EventNames.h"
#include "platform/NotificationCenter.h"
#include "platform/ProcessLock.h"
#include "platform/TerminationSignals.h"
#include "platform/UserDefaults.h"
#include "sync/CHTTPConnection.h"
#include "sync/CHTTPServer.h"
#include "sync/CNetService.h"
#include "sync/CSyncAppDelegate.h"
#include "sync/CSyncHTTPHandler.h"
#include "sync/CTCPSocketListener.h"
#include "sync/ConnectionPermission.h"
#include "sync/HTTPAuthenticationRequest.h"
#include "sync/SyncServer.h"
#include "sync/URLQueryExtensions.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QSet>
#include <QSocketNotifier>

#include <cstdio>
#include <unistd.h>

const QString ServeCommand::kAllowedCompanionsKey = QStringLiteral("SyncAllowedCompanions");

namespace {

// One line of the server's log on standard output, with the time it happened.
void logLine(const QString& text)
{
    const QString line = QDateTime::currentDateTime().toString(Qt::ISODate) + u' ' + text + u'\n';
    std::fputs(line.toUtf8().constData(), stdout);
    std::fflush(stdout);
}

// Names come from the network (a companion's computer name, a recording's name it set):
// on the terminal they are shown as the window's prompt shows them, cut to a sane length
// with control characters visible, so that none can move the cursor or recolour the
// terminal.
QString quoted(const QString& name)
{
    return QStringLiteral("“%1”").arg(ConnectionPermission::displayName(name));
}

// Whether a person can be asked on this process's terminal: standard input is one, and
// this process is in its foreground (a job put in the background cannot read it).
bool terminalInFront()
{
    if (!::isatty(STDIN_FILENO))
        return false;
    const pid_t foreground = ::tcgetpgrp(STDIN_FILENO);
    return foreground >= 0 && foreground == ::getpgrp();
}

// First in the server's handler chain: remembers each request for the log lines that
// the sync handler's notices lead to, and handles nothing itself.
class RequestRecorder final : public CHTTPRequestHandler {
public:
    bool handleRequest(const CHTTPMessage& request, CHTTPConnection*, std::optional<CHTTPMessage>&, QString*) override
    {
        lastQuery = URLQueryExtensions::queryDictionary(request.requestURL());
        // The name the request claims; only requests whose credentials hold up reach the
        // sync handler, so whenever it asks about a companion this is that companion.
        lastUser = HTTPAuthenticationRequest(request.headerForKey(u"Authorization")).username().value_or(QString());
        return false;
    }
    QMap<QString, QString> lastQuery;
    QString lastUser;
};

// Asks whoever runs `murmo serve` about each companion: on the terminal when there is
// one, else by the list of allowed companions; everything else is refused. A companion a
// person allowed once is let in again without asking until the server stops.
class HeadlessSyncDelegate final : public CSyncAppDelegate {
public:
    HeadlessSyncDelegate(QStringList allowed, const RequestRecorder& requests)
        : m_allowed(allowed.begin(), allowed.end())
        , m_requests(requests)
    {
    }
    ~HeadlessSyncDelegate() override { delete m_input; }

    qint32 getAuthStatus() override
    {
        // An answer is for the companion it was asked about: another one that asks
        // meanwhile is still waiting, and is asked about once this answer is read.
        // An answer that its companion has not come back for in a minute gives way.
        if ((m_status == 1 || m_status == 2) && m_requests.lastUser != m_asking) {
            if (!m_answered.hasExpired(kAnswerKeptMs))
                return 3;
            logLine(QStringLiteral("%1 did not come back for the answer").arg(quoted(m_asking)));
            m_status = 0;
        }
        const qint32 status = m_status;
        if (status == 1 || status == 2)
            m_status = 0;
        return status;
    }

    void authorizeConnection(const QString& computerName) override
    {
        m_status = 3;
        m_asking = computerName;
        if (m_allowed.contains(computerName) || m_allowedNow.contains(computerName)) {
            logLine(QStringLiteral("allowed %1 (an allowed companion)").arg(quoted(computerName)));
            decide(1);
            return;
        }
        if (!::isatty(STDIN_FILENO)) {
            logLine(QStringLiteral("refused %1: not an allowed companion, and no terminal to ask on")
                        .arg(quoted(computerName)));
            decide(2);
            return;
        }
        const QString prompt = QStringLiteral("Allow %1 to connect? [y/N] ").arg(quoted(computerName));
        std::fputs(prompt.toUtf8().constData(), stdout);
        std::fflush(stdout);
        if (!m_input) {
            m_input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read);
            QObject::connect(m_input, &QSocketNotifier::activated, [this] { readAnswer(); });
        }
        m_input->setEnabled(true);
    }

    qint32 getCurrentAPIVersion() const override { return 3; }
    // With a terminal that this process is not in front of, nobody can answer a prompt;
    // a companion that needs none is let in all the same.
    bool isApplicationInactive() const override
    {
        return ::isatty(STDIN_FILENO) && !terminalInFront() && !m_allowed.contains(m_requests.lastUser)
            && !m_allowedNow.contains(m_requests.lastUser);
    }

private:
    static constexpr qint64 kAnswerKeptMs = 60000;

    void decide(qint32 status)
    {
        m_status = status;
        m_answered.start();
    }

    void readAnswer()
    {
        char buffer[256];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0)
            return;
        m_line.append(buffer, int(n));
        const bool ended = n == 0;
        if (!ended && !m_line.contains('\n'))
            return;
        const QByteArray answer = m_line.left(m_line.indexOf('\n')).trimmed().toLower();
        m_line.clear();
        m_input->setEnabled(false);
        if (ended) {
            // Nobody is left to ask: the terminal is gone.
            std::fputs("\n", stdout);
            m_input->deleteLater();
            m_input = nullptr;
        }
        if (m_status != 3)
            return;
        if (answer == "y" || answer == "yes") {
            m_allowedNow.insert(m_asking);
            logLine(QStringLiteral("allowed %1").arg(quoted(m_asking)));
            decide(1);
        } else {
            logLine(QStringLiteral("refused %1").arg(quoted(m_asking)));
            decide(2);
        }
    }

    QSet<QString> m_allowed;
    const RequestRecorder& m_requests;
    QSet<QString> m_allowedNow;
    QString m_asking;
    QElapsedTimer m_answered;
    QByteArray m_line;
    QSocketNotifier* m_input = nullptr;
    qint32 m_status = 0;
};

QString nameOf(const Notification& notification)
{
    const auto record = notification.userInfo.value(QStringLiteral("recording")).value<RecordingRef>();
    return record ? quoted(record->recordingName.value_or(QString())) : QString();
}

} // namespace

std::optional<ServeCommand::Options> ServeCommand::parse(const QStringList& list, QString* error)
{
    Options options;
    CommandOptions arguments(list);
    while (arguments.next()) {
        const QString& option = arguments.option();
        if (option == QLatin1String("--help") || option == QLatin1String("-h")) {
            options.help = true;
        } else if (option == QLatin1String("--port")) {
            const auto port = arguments.port(0, error);
            if (!port)
                return std::nullopt;
            options.port = *port;
        } else if (option == QLatin1String("--allow")) {
            const auto name = arguments.value(error);
            if (!name)
                return std::nullopt;
            if (name->isEmpty()) {
                *error = QStringLiteral("--allow needs a companion's name");
                return std::nullopt;
            }
            options.allowed << *name;
        } else {
            *error = QStringLiteral("serve: unknown argument \"%1\"").arg(arguments.argument());
            return std::nullopt;
        }
    }
    return options;
}

QString ServeCommand::helpText()
{
    return QStringLiteral("Usage: murmo [--home DIR] serve [--port PORT] [--allow NAME]...\n"
                          "\n"
                          "Runs the sync server on the library without a window, until Ctrl+C or SIGTERM.\n"
                          "Companions find it by DNS-SD and log in with the sync password.\n"
                          "\n"
                          "When standard input is a terminal, each companion that connects is asked about there:\n"
                          "  Allow “NAME” to connect? [y/N]\n"
                          "Otherwise only allowed companions get in: those named with --allow, and those listed\n"
                          "in the SyncAllowedCompanions setting; any other is refused.\n"
                          "\n"
                          "Options:\n"
                          "  --port PORT     listen on PORT instead of 50000 (0: any free port)\n"
                          "  --allow NAME    let the companion NAME in without asking (repeatable)\n"
                          "  --help          print this help\n"
                          "\n"
                          "Each connection, transfer and change is printed on a line of its own. Only one process\n"
                          "serves a library at a time: a second one, or the window, leaves it to the first.\n");
}

int ServeCommand::run(const Options& options)
{
    RecordingController& store = RecordingController::sharedFileManager();
    ProcessLock lock(SyncServer::lockFilePath());
    if (!lock.tryLock()) {
        if (lock.holder())
            std::fprintf(stderr, "murmo: process %lld is serving this library already (%s)\n",
                static_cast<long long>(*lock.holder()), qPrintable(lock.path()));
        else
            std::fprintf(stderr, "murmo: cannot lock %s: %s\n", qPrintable(lock.path()), qPrintable(lock.error()));
        return 1;
    }

    store.loadRecordings();
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    defaults.registerDefaultsFromResource();
    QStringList allowed = options.allowed;
    const QVariant setting = defaults.objectForKey(kAllowedCompanionsKey);
    if (setting.typeId() == QMetaType::QString)
        allowed << setting.toString().split(u',', Qt::SkipEmptyParts);
    else
        allowed << setting.toStringList();
    for (QString& name : allowed)
        name = name.trimmed();

    auto recorder = std::make_shared<RequestRecorder>();
    HeadlessSyncDelegate delegate(allowed, *recorder);
    CSyncAppDelegate::setShared(&delegate);
    TerminationSignals::install();

    std::unique_ptr<CHTTPServer> server = SyncServer::create(store, options.port);
    server->defaultRequestHandlers().prepend(recorder);
    CTCPSocketListener* listener = server->socketListener();
    CTCPSocketListener::Error error;
    if (!listener->start(&error)) {
        CSyncAppDelegate::setShared(nullptr);
        std::fprintf(stderr, "murmo: the sync server cannot listen: %s\n", qPrintable(error.description));
        return 1;
    }
    logLine(QStringLiteral("serving %1 recordings from %2 on port %3")
                .arg(store.recordings().size())
                .arg(RecordingController::documentsPath())
                .arg(listener->port()));
    if (CNetService* service = listener->netService())
        QObject::connect(service, &CNetService::didPublish,
            [](const QString& name) { logLine(QStringLiteral("published as %1").arg(quoted(name))); });

    CSyncHTTPHandler* sync = nullptr;
    NotificationCenter& center = NotificationCenter::defaultCenter();
    QList<NotificationCenter::ObserverToken> observers;
    observers << center.addObserver(EventNames::HTTPRequest, nullptr, [&](const Notification& n) {
        sync = qobject_cast<CSyncHTTPHandler*>(n.object);
        const QString who = sync ? quoted(sync->lastUsername().value_or(QString())) : QString();
        QString name = nameOf(n);
        if (name.isEmpty()) {
            bool ok = false;
            const quint32 reference = recorder->lastQuery.value(QStringLiteral("ref")).toUInt(&ok, 16);
            if (const RecordingRef record = ok ? store.recordingWithReference(reference) : nullptr)
                name = quoted(record->recordingName.value_or(QString()));
        }
        switch (n.userInfo.value(QStringLiteral("action")).toInt()) {
        case CSyncHTTPHandler::kSyncActionConnected:
            logLine(QStringLiteral("connected %1").arg(who));
            break;
        case CSyncHTTPHandler::kSyncActionDisconnected:
            logLine(QStringLiteral("disconnected %1").arg(who));
            break;
        case CSyncHTTPHandler::kSyncActionDownload: {
            const qint64 start = recorder->lastQuery.value(QStringLiteral("start")).toLongLong();
            logLine(start > 0 ? QStringLiteral("sending %1 to %2 from byte %3").arg(name, who).arg(start)
                              : QStringLiteral("sending %1 to %2").arg(name, who));
            break;
        }
        case CSyncHTTPHandler::kSyncActionRecordingList:
            logLine(QStringLiteral("listed the recordings for %1").arg(who));
            break;
        case CSyncHTTPHandler::kSyncActionDeletedList:
            logLine(QStringLiteral("listed the deleted recordings for %1").arg(who));
            break;
        case CSyncHTTPHandler::kSyncActionNewName:
            logLine(QStringLiteral("renaming %1 for %2").arg(name, who));
            break;
        case CSyncHTTPHandler::kSyncActionNewNotes:
            logLine(QStringLiteral("new notes of %1 for %2").arg(name, who));
            break;
        case CSyncHTTPHandler::kSyncActionDelete:
            logLine(QStringLiteral("deleted %1 for %2").arg(name, who));
            break;
        case CSyncHTTPHandler::kSyncActionUndelete:
            logLine(QStringLiteral("restored %1 for %2").arg(name, who));
            break;
        case CSyncHTTPHandler::kSyncActionDeletePermanently:
            logLine(QStringLiteral("removed %1 for good for %2").arg(name, who));
            break;
        default:
            break;
        }
    });
    observers << center.addObserver(
        EventNames::DownloadFinished, nullptr, [](const Notification&) { logLine(QStringLiteral("transfer ended")); });
    observers << center.addObserver(EventNames::LostConnection, nullptr,
        [](const Notification&) { logLine(QStringLiteral("the companion stopped sending heartbeats")); });

    const int code = QCoreApplication::exec();

    for (auto token : std::as_const(observers))
        center.removeObserver(token);
    // Destroying the server closes its connections: a transfer still running is cut
    // with its connection closed, which the companion resumes from where it stopped.
    const int open = int(listener->connections().size());
    listener->stop();
    server.reset();
    CSyncAppDelegate::setShared(nullptr);
    const RecordingController::Change saved = store.saveRecordings();
    logLine(open == 0   ? QStringLiteral("stopped")
            : open == 1 ? QStringLiteral("stopped, 1 connection closed")
                        : QStringLiteral("stopped, %1 connections closed").arg(open));
    if (!saved) {
        std::fprintf(stderr, "murmo: the library could not be saved: %s\n", qPrintable(saved.error()));
        return 1;
    }
    return code;
}
