// SPDX-License-Identifier: GPL-3.0-or-later
// The sync server as the application runs it (listener, streaming connections, digest
// and sync handlers) over a one-recording library, for bench/sync_vs_nginx.sh.
//
//   murmo_bench_sync_server --file PATH [--port N] [--connect NAME] [--password SECRET]
//
// The library's recording is PATH (linked into a temporary home). With --connect NAME a
// companion of that name is connected from the start, so "/heartbeat" (which needs no
// credentials) can be driven by a load generator. --password sets the digest secret (the
// "SyncDigestPassword" setting) for this run. Prints, one per line:
//   PORT n / REF xxxxxxxx / SIZE bytes / USER name / PID pid
// then serves until it is killed. On standard error, one line per body sent: how many
// writes it took and how long.
#include "library/RecordingController.h"
#include "platform/DescriptorLimit.h"
#include "platform/EventNames.h"
#include "platform/Folders.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "sync/CHTTPDigestAuthHandler.h"
#include "sync/CHTTPServer.h"
#include "sync/CSyncAppDelegate.h"
#include "sync/CSyncHTTPHandler.h"
#include "sync/CTCPSocketListener.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>
#include <unistd.h>

namespace {

// Always allows, never inactive: the bench has no user to ask.
class AllowingAppDelegate : public CSyncAppDelegate {
public:
    qint32 getAuthStatus() override { return 1; }
    void authorizeConnection(const QString&) override { }
    qint32 getCurrentAPIVersion() const override { return 3; }
    bool isApplicationInactive() const override { return false; }
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({ "file", "The recording's audio file.", "path" });
    parser.addOption({ "port", "TCP port (0: any).", "port", "0" });
    parser.addOption({ "connect", "Connect a companion of this name from the start.", "name" });
    parser.addOption({ "password", "The digest password for this run.", "secret" });
    parser.process(app);
    const QString source = QFileInfo(parser.value("file")).absoluteFilePath();
    if (!QFileInfo(source).isFile()) {
        std::fprintf(stderr, "--file must name a file\n");
        return 2;
    }
    // As the application does at start-up.
    discard(DescriptorLimit::raiseToHardLimit());

    QTemporaryDir home;
    Folders::setHome(home.path());
    UserDefaults::standardUserDefaults().registerDefaultsFromResource();
    UserDefaults::standardUserDefaults().setBool(QStringLiteral("libraryHasBeenUpdated"), true);
    // The load generators send no heartbeats; the companion connected from the start
    // stays connected however long a run holds a flood.
    UserDefaults::standardUserDefaults().setObject(CSyncHTTPHandler::kHeartbeatIntervalKey, 86400.0);
    if (parser.isSet("password"))
        UserDefaults::standardUserDefaults().setObject(
            CHTTPDigestAuthHandler::kPasswordSettingsKey, parser.value("password"));
    RecordingController& store = RecordingController::sharedFileManager();
    store.loadRecordings();
    const QString fileName = QStringLiteral("Bench.aiff");
    // A fresh library has no recordings folder until its first save.
    if (!QDir().mkpath(RecordingController::recordingsPath())
        || !QFile::link(source, RecordingController::recordingsPath() + u'/' + fileName)) {
        std::fprintf(stderr, "cannot link the file into the library\n");
        return 1;
    }
    auto record = RecordingFileInfo::create();
    record->recordingName = QStringLiteral("Bench");
    record->fileName = fileName;
    record->recordingDate = QDateTime::currentDateTimeUtc();
    record->fileSize = QFileInfo(source).size();
    record->trackLength = 1.0;
    store.setRecordings({ record });

    AllowingAppDelegate delegate;
    CSyncAppDelegate::setShared(&delegate);

    CHTTPServer server;
    server.createDefaultSocketListener();
    server.socketListener()->setType(QString());
    server.socketListener()->setPort(quint16(parser.value("port").toUInt()));
    auto sync = std::make_shared<CSyncHTTPHandler>();
    auto digest = std::make_shared<CHTTPDigestAuthHandler>();
    digest->setDelegate(sync.get());
    digest->setChildHandler(sync);
    server.defaultRequestHandlers().append(digest);
    if (!server.socketListener()->start())
        return 1;

    const QString user = parser.value("connect");
    if (!user.isEmpty()) {
        // What a companion's authenticated "/connect" does, without the round trips.
        sync->HTTPAuthHandlerAuthenticated(digest.get(), user);
        CHTTPMessage connect = CHTTPMessage::HTTPMessageRequest();
        if (!connect.appendData("GET /connect HTTP/1.1\r\n\r\n")) {
            std::fprintf(stderr, "could not build the connect request\n");
            return 1;
        }
        std::optional<CHTTPMessage> response;
        sync->handleRequest(connect, nullptr, response, nullptr);
        if (!response || response->statusCode() != 200) {
            std::fprintf(stderr, "could not connect the companion\n");
            return 1;
        }
    }

    // Per download, on standard error: how many writes the body took and how long.
    qint64 writes = 0;
    QElapsedTimer clock;
    auto& center = NotificationCenter::defaultCenter();
    center.addObserver(EventNames::DownloadProgress, nullptr, [&](const Notification&) {
        if (writes++ == 0)
            clock.start();
    });
    center.addObserver(EventNames::DataDoneSending, nullptr, [&](const Notification&) {
        std::fprintf(stderr, "BODY writes=%lld ms=%lld\n", static_cast<long long>(writes),
            static_cast<long long>(writes ? clock.elapsed() : 0));
        writes = 0;
    });

    std::printf("PORT %u\nREF %08x\nSIZE %lld\nUSER %s\nPASSWORD %s\nPID %d\n",
        unsigned(server.socketListener()->port()), record->reference(), static_cast<long long>(*record->fileSize),
        qPrintable(user), qPrintable(CHTTPDigestAuthHandler::syncDigestPassword()), int(::getpid()));
    std::fflush(stdout);
    return app.exec();
}
