// SPDX-License-Identifier: GPL-3.0-or-later
// DNS-SD publication against the real Avahi daemon, checked by two independent peers:
// avahi-browse (another client of the daemon) and Python's zeroconf, which listens on
// the wire (the test daemon works on loopback only).
#include "sync/CNetService.h"

#include "TestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>

using namespace std::chrono_literals;

namespace {

constexpr int kPublishTimeoutMs = 15000;
// A missing bus is tried again this soon, not after the application's few seconds.
const CNetService::Timeouts kQuickRetries { .busRetry = 300ms };
const QString kType = QStringLiteral("_murmosync._tcp.");

bool haveAvahi()
{
    return qEnvironmentVariableIntValue("MURMO_HAVE_AVAHI") == 1;
}

// A name no other test (nor a parallel run) uses.
QString uniqueName(const char* what)
{
    return QStringLiteral("Murmo %1 %2").arg(QLatin1String(what)).arg(QCoreApplication::applicationPid());
}

// A peer run while the loop turns: the publisher's call-backs come through it.
QByteArray runPumping(const QString& program, const QStringList& arguments)
{
    const TestSupport::ProcessResult result = TestSupport::runPumping(program, arguments, {}, 20000);
    if (result.err.startsWith("timed out"))
        ADD_FAILURE() << program.toStdString() << " did not finish in time";
    return result.out;
}

struct Resolved {
    QString host;
    quint16 port = 0;
    QStringList txt;
};

Resolved parseResolvedLine(const QList<QByteArray>& fields)
{
    Resolved r;
    r.host = QString::fromUtf8(fields[6]);
    r.port = fields[8].toUShort();
    static const QRegularExpression quoted(QStringLiteral("\"([^\"]*)\""));
    auto it = quoted.globalMatch(QString::fromUtf8(fields.mid(9).join(';')));
    while (it.hasNext())
        r.txt << TestSupport::unescapeAvahi(it.next().captured(1).toUtf8());
    r.txt.sort();
    return r;
}

// The instance names of the type that avahi-browse lists right now (it stops by itself
// once the daemon has told it all it knows).
QStringList browseNames()
{
    const QByteArray out = runPumping(QStringLiteral("avahi-browse"),
        { QStringLiteral("-t"), QStringLiteral("-p"), QStringLiteral("_murmosync._tcp") });
    QStringList names;
    for (const QByteArray& line : out.split('\n')) {
        // +;iface;proto;name;type;domain
        const QList<QByteArray> fields = line.split(';');
        if (fields.size() >= 6 && fields[0] == "+")
            names << TestSupport::unescapeAvahi(fields[3]);
    }
    return names;
}

// One resolution of `name` by avahi-browse; nullopt when it does not show within the
// timeout. Read as it comes: other tests' services that vanish while being resolved
// would keep a browse that waits for every resolution busy.
std::optional<Resolved> resolveOnce(const QString& name, int timeoutMs)
{
    QProcess process;
    process.start(QStringLiteral("avahi-browse"),
        { QStringLiteral("-r"), QStringLiteral("-p"), QStringLiteral("_murmosync._tcp") });
    if (!process.waitForStarted(5000))
        return std::nullopt;
    std::optional<Resolved> found;
    QByteArray pending;
    QElapsedTimer clock;
    clock.start();
    while (!found && clock.elapsed() < timeoutMs && process.state() != QProcess::NotRunning) {
        QTest::qWait(20);
        pending += process.readAllStandardOutput();
        qsizetype newline;
        while (!found && (newline = pending.indexOf('\n')) >= 0) {
            const QList<QByteArray> fields = pending.left(newline).split(';');
            pending.remove(0, newline + 1);
            if (fields.size() >= 10 && fields[0] == "=" && TestSupport::unescapeAvahi(fields[3]) == name)
                found = parseResolvedLine(fields);
        }
    }
    process.kill();
    process.waitForFinished(2000);
    return found;
}

// The service `name` as avahi-browse resolves it. A name that other tests published and
// withdrew a moment ago (the host's name) may first resolve to an earlier holder's
// records, so it is tried afresh until `expectedPort` shows (when given) or time is up.
std::optional<Resolved> resolve(const QString& name, std::optional<quint16> expectedPort = std::nullopt)
{
    QElapsedTimer clock;
    clock.start();
    std::optional<Resolved> found;
    do {
        found = resolveOnce(name, 3000);
        if (found && (!expectedPort || found->port == *expectedPort))
            return found;
    } while (clock.elapsed() < 15000);
    return found;
}

quint16 portOf(const QString& name)
{
    const auto resolved = resolve(name);
    return resolved ? resolved->port : 0;
}

// The service as Python's zeroconf resolves it off the wire; nullopt when it is not
// found within a few seconds.
std::optional<QJsonObject> zeroconfResolve(const QString& name)
{
    const QString script = QStringLiteral(R"PY(
import json, sys
from zeroconf import Zeroconf, IPVersion
zc = Zeroconf(interfaces=["127.0.0.1"], ip_version=IPVersion.V4Only)
try:
    info = zc.get_service_info("_murmosync._tcp.local.", sys.argv[1] + "._murmosync._tcp.local.", timeout=4000)
    if info is None:
        print("{}")
    else:
        print(json.dumps({"port": info.port,
                          "txt": {k.decode(): (v or b"").decode() for k, v in info.properties.items()}}))
finally:
    zc.close()
)PY");
    const QByteArray out = runPumping(TestSupport::python(), { QStringLiteral("-c"), script, name });
    const QJsonObject object = QJsonDocument::fromJson(out).object();
    if (object.isEmpty())
        return std::nullopt;
    return object;
}

bool waitForPublish(QSignalSpy& spy)
{
    return spy.count() > 0 || spy.wait(kPublishTimeoutMs);
}

} // namespace

TEST(CNetService, PublishesPortAndTxtRecordAndWithdrawsOnStop)
{
    if (!haveAvahi())
        GTEST_SKIP() << "needs the Avahi daemon (scripts/with-services)";
    const QString name = uniqueName("publish");
    CNetService service(QStringLiteral("local."), kType, name, 50123);
    service.setTXTRecord({ { "version", "1.1.0" }, { "type", "Premium" }, { "device", QString::fromUtf8("Büro PC") } });
    QSignalSpy published(&service, &CNetService::didPublish);
    QSignalSpy failed(&service, &CNetService::didNotPublish);

    service.publish();
    EXPECT_FALSE(service.isPublished()) << "publishing is asynchronous";
    ASSERT_TRUE(waitForPublish(published));
    EXPECT_EQ(published.count(), 1);
    EXPECT_EQ(published.at(0).at(0).toString(), name);
    EXPECT_EQ(service.name(), name);
    EXPECT_TRUE(service.isPublished());
    EXPECT_EQ(failed.count(), 0);

    const auto seen = resolve(name);
    ASSERT_TRUE(seen.has_value()) << "avahi-browse resolves the service";
    EXPECT_EQ(seen->port, 50123);
    EXPECT_EQ(seen->txt, QStringList({ QString::fromUtf8("device=Büro PC"), "type=Premium", "version=1.1.0" }));

    const auto wire = zeroconfResolve(name);
    ASSERT_TRUE(wire.has_value()) << "zeroconf resolves the service off the wire";
    EXPECT_EQ(wire->value("port").toInt(), 50123);
    const QJsonObject txt = wire->value("txt").toObject();
    EXPECT_EQ(txt.value("version").toString(), "1.1.0");
    EXPECT_EQ(txt.value("type").toString(), "Premium");
    EXPECT_EQ(txt.value("device").toString(), QString::fromUtf8("Büro PC"));

    service.stop();
    EXPECT_FALSE(service.isPublished());
    // The withdrawal's goodbye takes a moment to clear the daemon's cache of its own
    // loopback traffic.
    QElapsedTimer clock;
    clock.start();
    bool gone = false;
    while (!gone && clock.elapsed() < 15000) {
        gone = !browseNames().contains(name);
        if (!gone)
            QTest::qWait(300);
    }
    EXPECT_TRUE(gone) << "avahi-browse no longer lists the service after stop";
    EXPECT_FALSE(zeroconfResolve(name).has_value()) << "zeroconf no longer resolves it";
    EXPECT_EQ(published.count(), 1);
}

TEST(CNetService, TxtRecordChangesWhilePublished)
{
    if (!haveAvahi())
        GTEST_SKIP() << "needs the Avahi daemon (scripts/with-services)";
    const QString name = uniqueName("txt");
    CNetService service(QStringLiteral("local."), kType, name, 50124);
    service.setTXTRecord({ { "version", "1.0.0" } });
    QSignalSpy published(&service, &CNetService::didPublish);
    service.publish();
    ASSERT_TRUE(waitForPublish(published));

    service.setTXTRecord({ { "version", "1.1.0" }, { "type", "Premium" } });
    QElapsedTimer clock;
    clock.start();
    QStringList txt;
    while (clock.elapsed() < 10000) {
        const auto seen = resolve(name);
        txt = seen ? seen->txt : QStringList();
        if (txt == QStringList({ "type=Premium", "version=1.1.0" }))
            break;
        QTest::qWait(300);
    }
    EXPECT_EQ(txt, QStringList({ "type=Premium", "version=1.1.0" }));
}

TEST(CNetService, EmptyNameIsTheHostName)
{
    if (!haveAvahi())
        GTEST_SKIP() << "needs the Avahi daemon (scripts/with-services)";
    CNetService service(QStringLiteral("local."), kType, QString(), 50125);
    QSignalSpy published(&service, &CNetService::didPublish);
    service.publish();
    ASSERT_TRUE(waitForPublish(published));
    const QString name = service.name();
    ASSERT_FALSE(name.isEmpty());

    const auto seen = resolve(name, 50125);
    ASSERT_TRUE(seen.has_value());
    QString host = seen->host;
    host.chop(QStringLiteral(".local").size());
    // Another test may hold the host's name at this moment; then ours is its alternative.
    EXPECT_TRUE(name == host || name.startsWith(host + " #"))
        << name.toStdString() << " vs host " << host.toStdString();
    EXPECT_EQ(seen->port, 50125);
}

TEST(CNetService, ASecondServiceOfTheSameNameTakesTheAlternativeName)
{
    if (!haveAvahi())
        GTEST_SKIP() << "needs the Avahi daemon (scripts/with-services)";
    const QString name = uniqueName("twice");
    CNetService first(QStringLiteral("local."), kType, name, 50126);
    QSignalSpy firstPublished(&first, &CNetService::didPublish);
    first.publish();
    ASSERT_TRUE(waitForPublish(firstPublished));

    CNetService second(QStringLiteral("local"), QStringLiteral("_murmosync._tcp"), name, 50127);
    QSignalSpy secondPublished(&second, &CNetService::didPublish);
    second.publish();
    ASSERT_TRUE(waitForPublish(secondPublished));
    EXPECT_EQ(secondPublished.at(0).at(0).toString(), name + " #2");
    EXPECT_EQ(second.name(), name + " #2");
    EXPECT_EQ(first.name(), name);

    EXPECT_EQ(portOf(name), 50126);
    EXPECT_EQ(portOf(name + " #2"), 50127);
}

TEST(CNetService, ANameAlreadyPublishedByAnotherProgramTakesTheAlternativeName)
{
    if (!haveAvahi())
        GTEST_SKIP() << "needs the Avahi daemon (scripts/with-services)";
    const QString name = uniqueName("taken");
    QProcess other;
    other.setProcessChannelMode(QProcess::MergedChannels);
    other.start(QStringLiteral("avahi-publish"),
        { QStringLiteral("-s"), name, QStringLiteral("_murmosync._tcp"), QStringLiteral("50128") });
    ASSERT_TRUE(other.waitForStarted(5000));
    QByteArray said;
    QElapsedTimer clock;
    clock.start();
    while (!said.contains("Established") && clock.elapsed() < 10000) {
        QTest::qWait(50);
        said += other.readAll();
    }
    ASSERT_TRUE(said.contains("Established")) << said.toStdString();

    CNetService service(QStringLiteral("local."), kType, name, 50129);
    QSignalSpy published(&service, &CNetService::didPublish);
    service.publish();
    ASSERT_TRUE(waitForPublish(published));
    EXPECT_EQ(service.name(), name + " #2");
    EXPECT_EQ(portOf(name), 50128);
    EXPECT_EQ(portOf(name + " #2"), 50129);

    other.terminate();
    other.waitForFinished(5000);
}

TEST(CNetService, StopBeforeThePublicationRunsPublishesNothing)
{
    if (!haveAvahi())
        GTEST_SKIP() << "needs the Avahi daemon (scripts/with-services)";
    const QString name = uniqueName("cancelled");
    CNetService service(QStringLiteral("local."), kType, name, 50130);
    QSignalSpy published(&service, &CNetService::didPublish);
    service.publish();
    service.stop();
    QTest::qWait(1500);
    EXPECT_EQ(published.count(), 0);
    EXPECT_FALSE(service.isPublished());
    EXPECT_FALSE(browseNames().contains(name));
}

TEST(CNetService, ARegistrationTheDaemonRefusesIsReported)
{
    if (!haveAvahi())
        GTEST_SKIP() << "needs the Avahi daemon (scripts/with-services)";
    CNetService service(QStringLiteral("local."), QStringLiteral("not a service type"), uniqueName("refused"), 50133);
    QSignalSpy published(&service, &CNetService::didPublish);
    QSignalSpy failed(&service, &CNetService::didNotPublish);
    service.publish();
    ASSERT_TRUE(failed.wait(kPublishTimeoutMs));
    EXPECT_FALSE(failed.at(0).at(0).toString().isEmpty()) << "with the daemon's reason";
    EXPECT_FALSE(service.isPublished());
    EXPECT_EQ(published.count(), 0);

    // Asking again tries again (and is refused again), rather than being ignored.
    service.publish();
    EXPECT_TRUE(failed.wait(kPublishTimeoutMs));
    EXPECT_EQ(failed.count(), 2);
}

// A stand-in for the system bus that can come and go: a relay on a socket path of its
// own that forwards to the real system bus. The test points libdbus at the relay's path.
class BusRelay {
public:
    BusRelay()
    {
        QString systemBus = qEnvironmentVariable("DBUS_SYSTEM_BUS_ADDRESS");
        if (systemBus.isEmpty())
            systemBus = QStringLiteral("unix:path=/var/run/dbus/system_bus_socket"); // libdbus default
        if (systemBus.startsWith("unix:path="))
            m_target = systemBus.mid(QStringLiteral("unix:path=").size()).section(u',', 0, 0);
        m_path = m_dir.filePath("bus");
    }
    ~BusRelay() { stop(); }

    bool usable() const { return !m_target.isEmpty() && m_dir.isValid(); }
    QByteArray address() const { return ("unix:path=" + m_path).toUtf8(); }

    bool start()
    {
        const QString relay = QStringLiteral(R"PY(
import os, socket, sys, threading
listen_path, target = sys.argv[1], sys.argv[2]
if os.path.exists(listen_path):
    os.unlink(listen_path)
server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
server.bind(listen_path)
server.listen(8)
print("listening", flush=True)
def pump(a, b):
    try:
        while True:
            data = a.recv(65536)
            if not data:
                break
            b.sendall(data)
    except OSError:
        pass
    finally:
        for s in (a, b):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
while True:
    client, _ = server.accept()
    upstream = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    upstream.connect(target)
    threading.Thread(target=pump, args=(client, upstream), daemon=True).start()
    threading.Thread(target=pump, args=(upstream, client), daemon=True).start()
)PY");
        m_process.start(TestSupport::python(), { QStringLiteral("-c"), relay, m_path, m_target });
        if (!m_process.waitForStarted(5000))
            return false;
        QElapsedTimer clock;
        clock.start();
        while (!m_process.readAllStandardOutput().contains("listening") && clock.elapsed() < 5000)
            QTest::qWait(20);
        return clock.elapsed() < 5000;
    }

    // Kills the relay: every connection through it drops, as when the bus goes away.
    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.kill();
        m_process.waitForFinished(5000);
    }

private:
    QTemporaryDir m_dir;
    QString m_path;
    QString m_target;
    QProcess m_process;
};

QStringList& syncLog()
{
    static QStringList lines;
    return lines;
}

void collectSyncLog(QtMsgType, const QMessageLogContext& context, const QString& message)
{
    if (QLatin1String(context.category) == QLatin1String("murmo.sync"))
        syncLog() << message;
}

qsizetype notAdvertisedLines()
{
    return std::count_if(
        syncLog().begin(), syncLog().end(), [](const QString& m) { return m.contains("not advertised"); });
}

// Without a system bus the service waits, says so once in the log, tries again every
// few seconds and is published as soon as the bus is there.
TEST(CNetService, WaitsForAMissingBusAndPublishesWhenItAppears)
{
    if (!haveAvahi())
        GTEST_SKIP() << "needs the Avahi daemon (scripts/with-services)";
    BusRelay bus;
    if (!bus.usable())
        GTEST_SKIP() << "the relay speaks only to a unix:path= system bus";
    // libdbus reads the address when it first connects, which is below.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address());
    const QtMessageHandler previous = qInstallMessageHandler(collectSyncLog);

    const QString name = uniqueName("late bus");
    CNetService service(QStringLiteral("local."), kType, name, 50131);
    service.setTimeouts(kQuickRetries);
    QSignalSpy published(&service, &CNetService::didPublish);
    QSignalSpy failed(&service, &CNetService::didNotPublish);
    service.publish();
    // Long enough for a first attempt and at least one retry.
    QTest::qWait(int((kQuickRetries.busRetry + 1500ms).count()));
    EXPECT_EQ(published.count(), 0);
    EXPECT_EQ(failed.count(), 0) << "a missing bus is waited out, not reported as a failure";
    EXPECT_EQ(notAdvertisedLines(), 1) << "said once: " << syncLog().join(" | ").toStdString();

    ASSERT_TRUE(bus.start());
    EXPECT_TRUE(published.wait(kPublishTimeoutMs)) << "published once the bus is there";
    EXPECT_TRUE(service.isPublished());
    EXPECT_EQ(notAdvertisedLines(), 1);
    qInstallMessageHandler(previous);
    EXPECT_EQ(portOf(name), 50131);
    service.stop();
}

// Losing the bus (or the daemon) under a published service: the service is gone from the
// network with its client, and comes back by itself when the bus returns.
TEST(CNetService, PublishesAgainAfterTheBusCameBack)
{
    if (!haveAvahi())
        GTEST_SKIP() << "needs the Avahi daemon (scripts/with-services)";
    BusRelay bus;
    if (!bus.usable())
        GTEST_SKIP() << "the relay speaks only to a unix:path= system bus";
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address());
    ASSERT_TRUE(bus.start());

    const QString name = uniqueName("bus comes back");
    CNetService service(QStringLiteral("local."), kType, name, 50132);
    service.setTimeouts(kQuickRetries);
    QSignalSpy published(&service, &CNetService::didPublish);
    service.publish();
    ASSERT_TRUE(waitForPublish(published));

    bus.stop();
    QTRY_VERIFY_WITH_TIMEOUT(!service.isPublished(), 5000);
    QTest::qWait(1000);
    EXPECT_EQ(published.count(), 1);

    ASSERT_TRUE(bus.start());
    EXPECT_TRUE(published.wait(kPublishTimeoutMs)) << "published again once the bus is back";
    EXPECT_EQ(published.count(), 2);
    EXPECT_EQ(published.last().at(0).toString(), name);
    EXPECT_EQ(portOf(name), 50132);
}
