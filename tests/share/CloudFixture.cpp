// SPDX-License-Identifier: GPL-3.0-or-later
#include "CloudFixture.h"

#include "platform/SecretStore.h"
#include "platform/UserDefaults.h"
#include "share/CloudService.h"

#include <QJsonObject>
#include <QLoggingCategory>
#include <QMutex>
#include <QTcpSocket>
#include <QTest>

#include <chrono>

using namespace std::chrono_literals;

namespace {

QStringList& logLines()
{
    static QStringList lines;
    return lines;
}

// Guards logLines(), since Qt calls the message handler on whichever thread logs.
QMutex& logMutex()
{
    static QMutex mutex;
    return mutex;
}

// Holds the handler that SetUp replaced, for captureMessage to forward to and TearDown to restore;
// null until the first SetUp.
QtMessageHandler& previousHandler()
{
    static QtMessageHandler handler = nullptr;
    return handler;
}

void captureMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    {
        QMutexLocker lock(&logMutex());
        logLines().append(
            QString::fromLatin1(context.category ? context.category : "") + QLatin1String(": ") + message);
    }
    // Runs after the lock is released, so slow output here does not hold up other threads that
    // log.
    if (previousHandler())
        previousHandler()(type, context, message);
}

} // namespace

bool RedirectTarget::listen()
{
    // Port 0 lets the system pick a free port, so url() is meaningful only after this has
    // succeeded.
    if (!m_server.listen(QHostAddress::LocalHost, 0))
        return false;
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        // One signal can stand for several waiting connections, hence the loop.
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            ++m_connections;
            socket->setParent(this);
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
                m_received += socket->readAll();
                // A request may arrive in several pieces and raise readyRead each time; the
                // property limits each socket to one answer.
                if (m_received.contains("\r\n\r\n") && !socket->property("answered").toBool()) {
                    socket->setProperty("answered", true);
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n"
                                  "Connection: close\r\n\r\n{}");
                    // Closes only once the pending bytes are written, so the answer is not cut
                    // off.
                    socket->disconnectFromHost();
                }
            });
        }
    });
    return true;
}

QString RedirectTarget::url(const QString& path) const
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path);
}

QList<RecordingCloudDelegate::Event> RecordingCloudDelegate::results() const
{
    QList<Event> found;
    for (const Event& event : events)
        if (event.kind != QLatin1String("progress"))
            found.append(event);
    return found;
}

QList<float> RecordingCloudDelegate::progress() const
{
    QList<float> found;
    for (const Event& event : events)
        if (event.kind == QLatin1String("progress"))
            found.append(event.progress);
    return found;
}

// The count is a total since the delegate was made, not since the last wait: after one result,
// waiting for the next takes a count of 2. Progress events do not count.
bool RecordingCloudDelegate::waitForResults(int count, int timeoutMs) const
{
    return QTest::qWaitFor([&] { return results().size() >= count; }, timeoutMs);
}

void CloudFixture::SetUp()
{
    {
        // The list outlives each fixture, so lines of the previous test would otherwise be
        // searched in this one.
        QMutexLocker lock(&logMutex());
        logLines().clear();
    }
    previousHandler() = qInstallMessageHandler(captureMessage);
    // Turns on debug output too, so TearDown's search covers those lines.
    QLoggingCategory::setFilterRules(QStringLiteral("murmo.*.debug=true"));

    // No session bus here, so secrets go to the file in this test's home.
    qputenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + home.path() + "/no-bus").toUtf8());
    SecretStore::resetForTests();
    ASSERT_EQ(SecretStore::shared().backend(), SecretStore::Backend::File);

    ASSERT_TRUE(standin.start(home.path() + QStringLiteral("/standin")));
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    standin.configure(defaults);
    defaults.synchronize();
    // Retries come almost at once: that they come is what the tests look at, not how long
    // they wait.
    const DropboxSession::Timeouts quickRetries {
        .firstBackoff = 10ms, .rateLimited = 10ms, .longestRetryAfter = 10ms
    };
    CloudService::setSharedService(
        CloudService::create(kApplicationKey, QStringLiteral("test-app-secret"), quickRetries));
}

void CloudFixture::TearDown()
{
    // Every token the stand-in saw: bearer headers, and the forms of the token endpoint.
    QStringList secrets { granted.accessToken, granted.refreshToken };
    if (const auto stored = SecretStore::shared().lookup(QStringLiteral("cloud/refresh-token")))
        secrets << QString::fromUtf8(*stored);
    const QJsonArray log = standin.isRunning() ? standin.log() : QJsonArray();
    for (const QJsonValue& value : log) {
        const QJsonObject entry = value.toObject();
        const QString authorization
            = entry.value(QLatin1String("headers")).toObject().value(QLatin1String("Authorization")).toString();
        // "Bearer " is 7 characters long, so mid(7) leaves the bare token.
        if (authorization.startsWith(QLatin1String("Bearer ")))
            secrets << authorization.mid(7);
        const QJsonObject form = entry.value(QLatin1String("form")).toObject();
        for (const char* key : { "refresh_token", "code", "code_verifier" })
            secrets << form.value(QLatin1String(key)).toString();
    }
    // The service goes before the lines are copied, so whatever is logged while it shuts down is
    // searched as well.
    CloudService::setSharedService(nullptr);
    QTest::qWait(10); // let aborted replies go
    const QStringList lines = capturedLog();
    for (const QString& secret : std::as_const(secrets)) {
        // A field missing from a form gives an empty string, which every line contains; very short
        // values could match by chance.
        if (secret.size() < 8)
            continue;
        for (const QString& line : lines)
            EXPECT_FALSE(line.contains(secret)) << "a token reached the log: " << line.toStdString();
    }
    qInstallMessageHandler(previousHandler());
    QLoggingCategory::setFilterRules(QString());
    standin.stop();
}

CloudService* CloudFixture::service() const
{
    return CloudService::sharedService();
}

// Returns void because the ASSERT macros need it; a caller goes on even after a failure here.
void CloudFixture::link()
{
    granted = standin.grantTokens(kApplicationKey);
    ASSERT_FALSE(granted.refreshToken.isEmpty());
    ASSERT_TRUE(SecretStore::shared().store(QStringLiteral("cloud/refresh-token"), granted.refreshToken.toUtf8()));
}

std::unique_ptr<CloudClient> CloudFixture::linkedClient()
{
    if (!service()->hasLinkedAccount())
        link();
    std::unique_ptr<CloudClient> client = service()->createClient();
    // EXPECT rather than ASSERT, as the function returns a value. The caller gets the null pointer
    // and has to check it.
    EXPECT_TRUE(client);
    if (client)
        client->setDelegate(&delegate);
    return client;
}

QString CloudFixture::writeLocal(const QString& name, const QByteArray& bytes) const
{
    const QString path = home.documents() + QLatin1Char('/') + name;
    EXPECT_TRUE(TestSupport::writeFile(path, bytes));
    return path;
}

// Makes repeatable bytes whose pattern drifts, so misplaced blocks show up. With seed 0, byte 1 is
// 13 and byte 20 is 260 & 0xFF = 4. The i / 509 term breaks the period of 256: byte 256 is 0 like
// byte 0, but byte 512 is 6656 + 1, which gives 1.
QByteArray CloudFixture::patterned(qsizetype size, int seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char((i * 13 + i / 509 + seed) & 0xFF);
    return bytes;
}

QJsonArray CloudFixture::calls(const QString& endpoint) const
{
    QJsonArray found;
    const QJsonArray log = standin.log();
    for (const QJsonValue& value : log)
        if (value.toObject().value(QLatin1String("path")).toString() == endpoint)
            found.append(value);
    return found;
}

// Returns a copy taken under the lock, so callers can walk it while other threads still log.
QStringList CloudFixture::capturedLog()
{
    QMutexLocker lock(&logMutex());
    return logLines();
}
