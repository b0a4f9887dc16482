// SPDX-License-Identifier: GPL-3.0-or-later
// The sync server runs while a local network is there and the application is in the
// foreground; it is advertised by DNS-SD with its TXT record, and the connected
// companion is told before the server goes.
#include "app/MurmoAppDelegate.h"
#include "library/DeviceModel.h"
#include "platform/AlertPresenter.h"
#include "platform/EventNames.h"
#include "platform/NotificationCenter.h"
#include "platform/Reachability.h"
#include "sync/CHTTPDigestAuthHandler.h"
#include "sync/CHTTPServer.h"
#include "sync/CNetService.h"
#include "sync/CTCPConnection.h"
#include "sync/CTCPSocketListener.h"

#include "TestSupport.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Status code of one GET as a companion computer (curl with digest credentials).
int companionGet(quint16 port, const QString& path, const QString& user = QStringLiteral("Alice's Mac"))
{
    // The server answers from this process, so its events must be handled while curl runs. The
    // body is thrown away and only the final status is printed, the one after the digest exchange:
    // "202" becomes 202, and curl's "000" for no answer becomes 0.
    const QByteArray out = TestSupport::runPumping("curl",
        { "-s", "--max-time", "20", "--digest", "-u", user + ":" + CHTTPDigestAuthHandler::syncDigestPassword(), "-o",
            "/dev/null", "-w", "%{http_code}", QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path) })
                               .out;
    return out.toInt(); // 0: no server answered
}

bool portAcceptsConnections(quint16 port)
{
    // A plain TCP connect, with no request sent. The system completes the handshake for a
    // listening socket by itself, so this works without the server's event loop turning.
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(2000);
}

// One resolution by avahi-browse of the services of our type: the TXT record of the
// one on `port`, or nothing when it does not show within `timeoutMs`. Read as it comes
// and stopped once the service is there.
QStringList resolveTxtForPort(quint16 port, int timeoutMs)
{
    QProcess browse;
    // -r resolves each service and -p prints one line of semicolon-separated fields. Without a
    // terminate option the tool goes on browsing, so the function has to stop it.
    browse.start("avahi-browse", { "-r", "-p", "_murmosync._tcp" });
    if (!browse.waitForStarted(5000))
        return {};
    QStringList txt;
    QByteArray pending;
    QElapsedTimer clock;
    clock.start();
    // Ends on the first match, on the timeout, or when avahi-browse quits by itself, for instance
    // because no daemon answers.
    while (txt.isEmpty() && clock.elapsed() < timeoutMs && browse.state() != QProcess::NotRunning) {
        QTest::qWait(20);
        pending += browse.readAllStandardOutput();
        qsizetype newline;
        // Output arrives in arbitrary pieces: only whole lines are taken, and an unfinished one
        // stays in pending for the next read. Stopping at the first match keeps the same service,
        // seen on a second interface, from doubling the entries.
        while (txt.isEmpty() && (newline = pending.indexOf('\n')) >= 0) {
            // =;iface;proto;name;type;domain;host;address;port;txt
            const QList<QByteArray> fields = pending.left(newline).split(';');
            pending.remove(0, newline + 1);
            // Only lines starting with "=" are resolved and carry a port and TXT data. The count
            // is checked first because fields[8] and the TXT part must exist.
            if (fields.size() < 10 || fields[0] != "=" || fields[8].toUShort() != port)
                continue;
            static const QRegularExpression quoted(QStringLiteral("\"([^\"]*)\""));
            // A TXT value may itself contain semicolons, so everything from field 9 on is joined
            // again before the quoted strings are picked out. "type=Premium" "version=1.1.0" gives
            // two entries.
            auto it = quoted.globalMatch(QString::fromUtf8(fields.mid(9).join(';')));
            while (it.hasNext())
                txt << TestSupport::unescapeAvahi(it.next().captured(1).toUtf8());
            // Sorted so that the order in which the entries arrive doesn't matter; the expected
            // list is written alphabetically.
            txt.sort();
        }
    }
    browse.kill();
    // Collects the killed process before the QProcess object is destroyed.
    browse.waitForFinished(2000);
    return txt;
}

// The TXT record advertised for the service on `port`. Tests running side by side
// publish and withdraw the host's name in quick succession, so a resolution may still
// meet an earlier holder's records: it is tried afresh until ours shows.
QStringList advertisedTxtForPort(quint16 port)
{
    QElapsedTimer clock;
    clock.start();
    QStringList txt;
    // The limit is checked only between attempts, so one begun just before 20 seconds may still
    // run its 3 seconds.
    while (txt.isEmpty() && clock.elapsed() < 20000)
        txt = resolveTxtForPort(port, 3000);
    return txt;
}

// Drives the delegate through network and foreground changes and records what comes out: the
// alerts shown, and for each Disconnect whether the server was still listening. Both hooks are in
// place before a test calls startUp(), so nothing raised during launch is missed.
class SyncAvailability : public ::testing::Test {
protected:
    void SetUp() override
    {
        AlertPresenter::setPresenter([this](const Alert& alert) { alerts.push_back(alert); });
        token = NotificationCenter::defaultCenter().addObserver(
            EventNames::Disconnect, nullptr, [this](const Notification& n) {
                // What the server looked like when the companion was told to go.
                CHTTPServer* server = delegate.theHTTPServer();
                // Sampled inside the notification, because afterwards the server is gone and the
                // order could no longer be told.
                disconnectsSeen.push_back({ n.object, server && server->socketListener()->isListening() });
            });
        // Port 0 lets the system pick a free one, so tests running side by side don't collide.
        delegate.setSyncServerPort(0);
    }
    void TearDown() override
    {
        // Both callbacks capture the fixture and write to vectors that are destroyed before the
        // delegate, so they are taken away while everything still exists.
        NotificationCenter::defaultCenter().removeObserver(token);
        AlertPresenter::setPresenter({});
    }

    // The override comes first because launching already acts on it: with 2 the server is there
    // when start-up returns, with 0 there is none.
    void startUp(int reachability)
    {
        Reachability::setStatusOverride(reachability);
        ASSERT_TRUE(delegate.applicationDidFinishLaunching());
    }

    // Gives 0 when there is no server. Tests that need the port after a stop must keep a copy.
    quint16 serverPort() const
    {
        return delegate.theHTTPServer() ? delegate.theHTTPServer()->socketListener()->port() : 0;
    }

    struct DisconnectSeen {
        QObject* object;
        bool serverWasListening;
    };

    // Declared before the delegate, so the temporary home is set up first and outlives it.
    TestSupport::TemporaryHome home;
    MurmoAppDelegate delegate;
    std::vector<Alert> alerts;
    std::vector<DisconnectSeen> disconnectsSeen;
    NotificationCenter::ObserverToken token = 0;
};

} // namespace

TEST_F(SyncAvailability, StartingOnTheNetworkStartsTheAdvertisedServerDuringStartUp)
{
    startUp(2);
    ASSERT_NE(delegate.theHTTPServer(), nullptr);
    CTCPSocketListener* listener = delegate.theHTTPServer()->socketListener();
    ASSERT_NE(listener, nullptr);
    EXPECT_TRUE(listener->isListening());
    EXPECT_NE(listener->port(), 0) << "the port the system chose";
    EXPECT_EQ(listener->type(), "_murmosync._tcp.");
    const QMap<QString, QString> txt { { "version", "1.1.0" }, { "type", "Premium" },
        { "device", DeviceModel::specificModel() } };
    EXPECT_EQ(listener->txtRecord(), txt);
    EXPECT_TRUE(portAcceptsConnections(listener->port()));
    EXPECT_EQ(companionGet(listener->port(), "/connect"), 202) << "the sync protocol answers";
    // The one alert is the prompt raised by the /connect above, so start-up itself showed none.
    EXPECT_EQ(alerts.size(), 1u);

    if (qEnvironmentVariableIntValue("MURMO_HAVE_AVAHI") != 1)
        return; // the advertisement needs the Avahi daemon (scripts/with-services)
    const QStringList advertised = advertisedTxtForPort(listener->port());
    const QStringList expected { "device=" + DeviceModel::specificModel(), "type=Premium", "version=1.1.0" };
    EXPECT_EQ(advertised, expected) << "avahi-browse resolves the service with its TXT record";
}

TEST_F(SyncAvailability, StartingWithoutTheNetworkWaitsForIt)
{
    startUp(0);
    EXPECT_EQ(delegate.theHTTPServer(), nullptr);
    // No event loop runs between this call and the next check: the change is delivered, and the
    // server started, before the call returns.
    Reachability::setStatusOverride(2);
    ASSERT_NE(delegate.theHTTPServer(), nullptr) << "started on the change notification";
    EXPECT_TRUE(delegate.theHTTPServer()->socketListener()->isListening());
    EXPECT_TRUE(disconnectsSeen.empty());
}

TEST_F(SyncAvailability, LosingTheNetworkTellsTheCompanionBeforeTheServerStops)
{
    startUp(2);
    const quint16 firstPort = serverPort();
    ASSERT_NE(firstPort, 0);

    Reachability::setStatusOverride(0);
    ASSERT_EQ(disconnectsSeen.size(), 1u);
    EXPECT_EQ(disconnectsSeen[0].object, &delegate);
    EXPECT_TRUE(disconnectsSeen[0].serverWasListening) << "the disconnect comes first";
    EXPECT_EQ(delegate.theHTTPServer(), nullptr);
    EXPECT_FALSE(portAcceptsConnections(firstPort));

    // Called directly with the network still away: a second stop must not send a second
    // Disconnect.
    delegate.reachabilityChanged();
    EXPECT_EQ(disconnectsSeen.size(), 1u) << "no server, nothing to stop";

    Reachability::setStatusOverride(2);
    ASSERT_NE(delegate.theHTTPServer(), nullptr) << "regaining the network starts a new server";
    EXPECT_TRUE(delegate.theHTTPServer()->socketListener()->isListening());
    // With the network there and the server running, a repeated notification must not restart it,
    // which would show as another Disconnect.
    delegate.reachabilityChanged();
    EXPECT_EQ(disconnectsSeen.size(), 1u);
}

TEST_F(SyncAvailability, TheBackgroundStopsTheServerWithTheCompanionAndTheForegroundBringsItBack)
{
    // A companion connects for real: prompt, Allow, and the protocol's 200.
    startUp(2);
    const quint16 port = serverPort();
    ASSERT_EQ(companionGet(port, "/connect"), 202);
    ASSERT_EQ(alerts.size(), 1u);
    // Answers the prompt with button 1, Allow. The same /connect that got 202 while the answer was
    // pending now gets 200.
    alerts[0].completion(1);
    ASSERT_EQ(companionGet(port, "/connect"), 200);
    ASSERT_EQ(companionGet(port, "/recordinglist"), 200);

    delegate.applicationDidEnterBackground();
    ASSERT_EQ(disconnectsSeen.size(), 1u);
    EXPECT_TRUE(disconnectsSeen[0].serverWasListening);
    EXPECT_EQ(delegate.theHTTPServer(), nullptr);
    EXPECT_EQ(companionGet(port, "/recordinglist"), 0) << "nobody listens any more";

    // The network coming and going in the background starts nothing.
    Reachability::setStatusOverride(0);
    // The network ends up present, so it is the background alone that keeps the server away here.
    Reachability::setStatusOverride(2);
    EXPECT_EQ(delegate.theHTTPServer(), nullptr);

    delegate.applicationWillEnterForeground();
    ASSERT_NE(delegate.theHTTPServer(), nullptr);
    const quint16 newPort = serverPort();
    // The permission given earlier went with the old server: the list is refused with 409, and
    // /connect starts again at 202.
    EXPECT_EQ(companionGet(newPort, "/recordinglist"), 409) << "a new server has no companion yet";
    EXPECT_EQ(companionGet(newPort, "/connect"), 202);
}

TEST_F(SyncAvailability, ReturningToTheForegroundWithoutTheNetworkStartsNothing)
{
    startUp(2);
    delegate.applicationDidEnterBackground();
    // Changed while in the background, so the return has to go by the present state of the network
    // and not by the one it left with.
    Reachability::setStatusOverride(0);
    delegate.applicationWillEnterForeground();
    EXPECT_EQ(delegate.theHTTPServer(), nullptr);
    EXPECT_EQ(disconnectsSeen.size(), 1u) << "only the trip to the background disconnected";
}

TEST_F(SyncAvailability, ATakenPortLeavesTheServerNotListeningUntilTheNextStop)
{
    QTcpServer squatter;
    ASSERT_TRUE(squatter.listen(QHostAddress::Any, 0));
    // Replaces the port 0 from SetUp, and has to come before startUp(), which tries to listen.
    delegate.setSyncServerPort(squatter.serverPort());
    startUp(2);
    ASSERT_NE(delegate.theHTTPServer(), nullptr) << "the server object stays in place";
    EXPECT_FALSE(delegate.theHTTPServer()->socketListener()->isListening());
    ASSERT_EQ(alerts.size(), 1u) << "the user is told, not only the log";
    EXPECT_EQ(alerts.at(0).title, QStringLiteral("Sync Unavailable"));
    EXPECT_TRUE(alerts.at(0).message.contains(QString::number(squatter.serverPort())));
    // Kept to compare identity: the same pointer afterwards shows that the server was neither
    // replaced nor removed.
    const CHTTPServer* stuck = delegate.theHTTPServer();
    delegate.reachabilityChanged();
    EXPECT_EQ(delegate.theHTTPServer(), stuck) << "no retry while it exists";

    squatter.close();
    // Freeing the port is followed by a full stop and start, since a server that exists is left as
    // it is. The loss removes it and the return creates one that can listen.
    Reachability::setStatusOverride(0);
    Reachability::setStatusOverride(2);
    ASSERT_NE(delegate.theHTTPServer(), nullptr);
    EXPECT_TRUE(delegate.theHTTPServer()->socketListener()->isListening()) << "the next start gets the port";
    EXPECT_EQ(alerts.size(), 1u) << "told once";
}

TEST_F(SyncAvailability, AWindowLeavesTheLibraryToMurmoServeAndTakesItOverOnceServeEnds)
{
    // A real second process on the same home folder, so the library is held across processes.
    // Separate channels keep error output out of the text searched below.
    QProcess serve;
    serve.setProcessChannelMode(QProcess::SeparateChannels);
    serve.setStandardInputFile(QProcess::nullDevice());
    serve.start(QStringLiteral(MURMO_BINARY_DIR "/src/murmo"), { "--home", home.path(), "serve", "--port", "0" });
    ASSERT_TRUE(serve.waitForStarted(10000));
    QByteArray out;
    QElapsedTimer clock;
    clock.start();
    // Waits for the announcement, not merely for the process to start: before it, the window could
    // reach the library first. A process that exits early ends the loop too.
    while (!out.contains(" serving ") && clock.elapsed() < 20000 && serve.state() == QProcess::Running) {
        serve.waitForReadyRead(100);
        out += serve.readAllStandardOutput();
    }
    ASSERT_TRUE(out.contains(" serving ")) << out.toStdString() << serve.readAllStandardError().toStdString();

    startUp(2);
    EXPECT_EQ(delegate.theHTTPServer(), nullptr) << "no second server on the same library";
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].message,
        QStringLiteral("Another Murmo (process %1) is serving this library, so this window runs without its own sync "
                       "server.")
            .arg(serve.processId()));
    // The library is still taken, so this attempt also starts nothing, but the alert isn't
    // repeated.
    delegate.reachabilityChanged();
    EXPECT_EQ(alerts.size(), 1u) << "said once";

    serve.terminate();
    ASSERT_TRUE(serve.waitForFinished(20000));
    // An exit code of 0 shows that serve handled the termination request and ended in order.
    EXPECT_EQ(serve.exitCode(), 0);
    // Losing and regaining the network makes the window try again, now that the other process is
    // gone.
    Reachability::setStatusOverride(0);
    Reachability::setStatusOverride(2);
    ASSERT_NE(delegate.theHTTPServer(), nullptr) << "the lock is free once serve has gone";
    EXPECT_TRUE(delegate.theHTTPServer()->socketListener()->isListening());
}
