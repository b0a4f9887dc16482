// SPDX-License-Identifier: GPL-3.0-or-later
// The HTTP layer on real loopback sockets: limits, the head timeout, and requests served
// one after the other on one connection, with raw sockets, curl and Python requests as
// the peers.
#include "sync/CHTTPConnection.h"
#include "sync/CHTTPRequestHandler.h"
#include "sync/CHTTPServer.h"
#include "sync/CSocketStreamPair.h"
#include "sync/CStreamTCPConnection.h"
#include "sync/CTCPSocketListener.h"

#include "platform/EventNames.h"
#include "platform/NotificationCenter.h"

#include "SyncTestSupport.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTest>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace SyncTestSupport;

namespace {

// "/big": a streamed file; "/ping": "pong"; "/echo": the body's length.
class TestHandler : public CHTTPRequestHandler {
public:
    explicit TestHandler(QString bigFile)
        : m_bigFile(std::move(bigFile))
    {
    }
    // Returns true with a 200 for any path, so a test that sees another status knows the HTTP
    // layer answered by itself and did not ask a handler.
    bool handleRequest(
        const CHTTPMessage& request, CHTTPConnection*, std::optional<CHTTPMessage>& response, QString*) override
    {
        paths << request.requestPath();
        response = CHTTPMessage::HTTPMessageResponseWithStatusCode(200, std::nullopt, CHTTPMessage::Version::Http11);
        if (request.requestPath() == "/big") {
            auto file = std::make_unique<QFile>(m_bigFile);
            file->open(QIODevice::ReadOnly);
            // Read before the file moves into the response, which owns it from then on. The length
            // header repeats the number given with the stream, so the peer knows where the body
            // ends and the next answer on the same connection begins.
            const quint32 size = quint32(file->size());
            response->setHeader(QString::number(size), "Content-Length");
            response->setInputStream(std::move(file), size);
        } else if (request.requestPath() == "/echo") {
            response->setContentType("text/plain", QByteArray::number(request.body().size()));
        } else {
            response->setContentType("text/plain", "pong");
        }
        return true;
    }

    QStringList paths;

private:
    QString m_bigFile;
};

class HTTPConnectionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // 6 MiB plus 5 bytes, 6291461 in all: too much for a socket to take at once, and not a
        // multiple of a usual block size, so the last piece is a short one.
        big = randomBytes(6 * 1024 * 1024 + 5, 7);
        ASSERT_TRUE(TestSupport::writeFile(dir.path() + "/big", big));
        CHTTPConnection::Settings settings;
        settings.headTimeout = std::chrono::milliseconds(400);
        server.setConnectionSettings(settings);
        server.createDefaultSocketListener();
        // Port 0 lets the system pick a free port. The real number is known once start() has
        // succeeded, which is why port() asks the listener at each call.
        server.socketListener()->setPort(0);
        server.socketListener()->setType(QString());
        handler = std::make_shared<TestHandler>(dir.path() + "/big");
        server.defaultRequestHandlers().append(handler);
        ASSERT_TRUE(server.socketListener()->start());
        // The callback captures the fixture, so the token is kept and handed back in TearDown,
        // before doneBy is destroyed.
        token = NotificationCenter::defaultCenter().addObserver(
            EventNames::DataDoneSending, nullptr, [this](const Notification& n) { doneBy << n.object; });
    }
    void TearDown() override { NotificationCenter::defaultCenter().removeObserver(token); }

    quint16 port() const { return server.socketListener()->port(); }
    QString url(const QString& path) const { return QStringLiteral("http://127.0.0.1:%1%2").arg(port()).arg(path); }
    QString sha(const QByteArray& bytes) const
    {
        return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    }
    // Expects one result per step. The check is an EXPECT because a fatal assertion cannot stand
    // in a function that returns a value, so a short list still reaches the caller.
    QJsonArray companion(const QJsonArray& plan)
    {
        QString failure;
        const QJsonArray results = runCompanion(port(), plan, &failure);
        EXPECT_EQ(results.size(), plan.size()) << failure.toStdString();
        return results;
    }

    QTemporaryDir dir;
    QByteArray big;
    CHTTPServer server;
    std::shared_ptr<TestHandler> handler;
    NotificationCenter::ObserverToken token = 0;
    // Senders of the notices in order of arrival. The pointers are compared and counted but not
    // followed, as a connection may be gone by then.
    QList<QObject*> doneBy;
};

// Builds a step that sends exact bytes. Hex carries what JSON text cannot, such as the raw bytes
// of the Garbage case. Extra keys in `step` are kept, but "op" and "data_hex" are overwritten.
QJsonObject raw(const QByteArray& data, QJsonObject step = {})
{
    step["op"] = "raw";
    step["data_hex"] = QString::fromLatin1(data.toHex());
    if (!step.contains("read_timeout"))
        step["read_timeout"] = 10;
    return step;
}

// Connects to `port`, sends `request`, half-closes (shutdown(SHUT_WR)) and reads with a
// small receive buffer while the loop turns, until the server closes or time runs out.
struct HalfClosingClient {
    QByteArray received;
    // Stays false on a reset, on a timeout or when an assertion ends run() early, so true means an
    // orderly end of the stream.
    bool closedByServer = false;

    void run(quint16 port, const QByteArray& request)
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        // Set before connecting, so that it holds from the first byte. With so little room here,
        // the server is still sending the 6 MiB body when it sees the end of its input.
        const int small = 16384;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        // MSG_NOSIGNAL turns a broken connection into an error return instead of a SIGPIPE that
        // would end the test program.
        ASSERT_EQ(::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL), request.size());
        ASSERT_EQ(::shutdown(fd, SHUT_WR), 0);
        QElapsedTimer clock;
        clock.start();
        std::vector<char> buffer(65536);
        while (clock.elapsed() < 30000) {
            // The server runs on this thread's event loop and makes its progress here; a blocking
            // recv below would leave both sides waiting for each other.
            QCoreApplication::processEvents();
            const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
            if (n > 0) {
                received.append(buffer.data(), n);
            } else if (n == 0) {
                closedByServer = true;
                break;
            } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
                break; // reset: the server closed before the peer had read everything
            }
        }
        ::close(fd);
    }
};

struct LimitCase {
    const char* name;
    QByteArray bytes;
    int status;
};

// Adds the parameter interface alone, because the fixture already derives from ::testing::Test and
// TestWithParam would bring in a second copy.
class HTTPLimitTest : public HTTPConnectionTest, public ::testing::WithParamInterface<LimitCase> { };

TEST_P(HTTPLimitTest, AnswersAndCloses)
{
    const LimitCase& c = GetParam();
    // After the half-close the peer can still read the refusal. The ping needs a connection of its
    // own, since the first one has to end closed.
    const QJsonArray r = companion(
        { raw(c.bytes, { { "half_close", true } }), raw("GET /ping HTTP/1.1\r\nConnection: close\r\n\r\n") });
    ASSERT_EQ(r.size(), 2);
    const QJsonArray responses = r[0]["responses"].toArray();
    // Exactly one answer: what is left of the refused bytes, such as an oversized body, must not
    // be parsed as another request.
    ASSERT_EQ(responses.size(), 1) << r[0]["raw"].toString().toStdString();
    EXPECT_EQ(responses[0]["status"].toInt(), c.status);
    EXPECT_EQ(responses[0]["version"].toInt(), 11);
    EXPECT_TRUE(r[0]["closed"].toBool());
    QList<QPair<QString, QString>> headers;
    for (const auto& h : responses[0]["headers"].toArray())
        headers << qMakePair(h[0].toString(), h[1].toString());
    EXPECT_TRUE(headers.contains(qMakePair(QString("Connection"), QString("close"))));
    // The server is unharmed.
    EXPECT_EQ(r[1]["responses"][0]["body"].toString(), "pong");
}

// The long request line has 5 + 9000 + 9 = 9014 bytes before its line end. In HeadTooLarge a
// header has 6003 bytes, less than the 9003 in HeaderTooLarge, but the whole head comes to 16 + 3
// * 6005 + 2 = 18033. The refused body is 2 MiB, twice what LargestBodyIsTaken sends. Garbage
// states its length, 11, because a NUL inside would otherwise cut the array short.
INSTANTIATE_TEST_SUITE_P(Limits, HTTPLimitTest,
    ::testing::Values(LimitCase { "RequestLineTooLong", "GET /" + QByteArray(9000, 'a') + " HTTP/1.1\r\n\r\n", 414 },
        LimitCase { "HeaderTooLarge", "GET / HTTP/1.1\r\nX: " + QByteArray(9000, 'v') + "\r\n\r\n", 431 },
        LimitCase { "TooManyHeaders", "GET / HTTP/1.1\r\n" + QByteArray("H: v\r\n").repeated(65) + "\r\n", 431 },
        LimitCase { "HeadTooLarge",
            "GET / HTTP/1.1\r\n" + QByteArray("X: " + QByteArray(6000, 'v') + "\r\n").repeated(3) + "\r\n", 431 },
        LimitCase {
            "BodyTooLarge", "POST /echo HTTP/1.1\r\nContent-Length: 2097152\r\n\r\n" + QByteArray(2097152, 'b'), 413 },
        LimitCase { "Garbage", QByteArray("\x16\x03\x01\x00\xa5\x01\x00\x00\xa1\x03\x03", 11), 400 },
        LimitCase { "NotHTTP", "HELLO THERE\r\n\r\n", 400 },
        LimitCase {
            "ChunkedBody", "POST /echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nbody\r\n0\r\n\r\n", 501 }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HTTPConnectionTest, LargestBodyIsTaken)
{
    const QJsonArray r = companion({ raw(
        "POST /echo HTTP/1.1\r\nContent-Length: 1048576\r\nConnection: close\r\n\r\n" + QByteArray(1048576, 'b')) });
    EXPECT_EQ(r[0]["responses"][0]["status"].toInt(), 200);
    EXPECT_EQ(r[0]["responses"][0]["body"].toString(), "1048576");
}

TEST_F(HTTPConnectionTest, SlowHeadTimesOutWith408)
{
    // A byte now and then does not keep a head alive.
    QJsonArray chunks;
    for (const char* piece :
        { "GET /ping HTTP/1.1\r\n", "X-A: 1\r\n", "X-B: 2\r\n", "X-C: 3\r\n", "X-D: 4\r\n", "X-E: 5\r\n" })
        chunks << piece;
    // Six pieces have five pauses between them, about 1.0 s in all, against a head timeout of 0.4
    // s. One pause is shorter than the timeout, so a timer restarted by every piece would not fire
    // while they arrive. None of the pieces is the blank line that would complete the head.
    const QJsonArray r = companion(
        { QJsonObject { { "op", "raw" }, { "chunks", chunks }, { "pause", 0.2 }, { "read_timeout", 10 } } });
    const QJsonArray responses = r[0]["responses"].toArray();
    ASSERT_EQ(responses.size(), 1) << r[0]["raw"].toString().toStdString();
    EXPECT_EQ(responses[0]["status"].toInt(), 408);
    EXPECT_TRUE(r[0]["closed"].toBool());
}

TEST_F(HTTPConnectionTest, IdleConnectionIsClosedWithoutAnAnswer)
{
    const QJsonArray r = companion({ QJsonObject { { "op", "raw" }, { "data", "" }, { "read_timeout", 10 } } });
    EXPECT_TRUE(r[0]["closed"].toBool());
    EXPECT_EQ(r[0]["raw"].toString(), "");
    // Well below the step's own read timeout of 10, so it was the server that ended the wait.
    EXPECT_LT(r[0]["elapsed"].toDouble(), 5.0);
}

TEST_F(HTTPConnectionTest, PipelinedRequestsAreAnsweredInOrderWithoutDisturbingTheBody)
{
    // The three requests go out as one block, so the later two have to wait while the big body is
    // streamed. Only the last asks for the close.
    const QJsonArray r = companion({ raw("GET /big HTTP/1.1\r\n\r\nGET /ping HTTP/1.1\r\n\r\nPOST /echo HTTP/1.1\r\n"
                                         "Content-Length: 3\r\nConnection: close\r\n\r\nabc") });
    const QJsonArray responses = r[0]["responses"].toArray();
    ASSERT_EQ(responses.size(), 3);
    EXPECT_EQ(responses[0]["body_len"].toInt(), big.size());
    EXPECT_EQ(responses[0]["body_sha256"].toString(), sha(big));
    EXPECT_EQ(responses[1]["body"].toString(), "pong");
    EXPECT_EQ(responses[2]["body"].toString(), "3");
    EXPECT_TRUE(r[0]["closed"].toBool()) << "closed after the request that asked for it";
}

TEST_F(HTTPConnectionTest, CurlReusesTheConnection)
{
    // One curl process fetches all three URLs. The -v is needed because the line about reuse is
    // part of curl's verbose output on stderr.
    const auto run = runCurl({ "-v", "-o", dir.path() + "/1", url("/big"), "-o", dir.path() + "/2", url("/ping"), "-o",
        dir.path() + "/3", url("/big") });
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains("Re-using existing connection")) << run.err.toStdString();
    EXPECT_TRUE(TestSupport::readFile(dir.path() + "/1") == big);
    EXPECT_EQ(TestSupport::readFile(dir.path() + "/2"), QByteArray("pong"));
    EXPECT_TRUE(TestSupport::readFile(dir.path() + "/3") == big);
}

TEST_F(HTTPConnectionTest, PythonRequestsReusesTheConnection)
{
    QJsonObject first { { "op", "request" }, { "path", "/big" }, { "session", "s" }, { "save", dir.path() + "/1" } };
    QJsonObject ping { { "op", "request" }, { "path", "/ping" }, { "session", "s" } };
    QJsonObject second = first;
    second["save"] = dir.path() + "/2";
    const QJsonArray r = companion({ first, ping, second });
    EXPECT_EQ(r[1]["body"].toString(), "pong");
    EXPECT_TRUE(TestSupport::readFile(dir.path() + "/1") == big);
    EXPECT_TRUE(TestSupport::readFile(dir.path() + "/2") == big);
    // Two notices for three requests, as "/ping" has no streamed body. A notice may come after the
    // peer has its bytes, hence the wait.
    QTRY_COMPARE(doneBy.size(), 2);
    EXPECT_EQ(doneBy[0], doneBy[1]) << "both bodies went out on one connection";
}

// A peer may half-close right after its request and still read the whole answer: the
// end of its input must not cut the body short (nor the answers to requests it sent
// before).
TEST_F(HTTPConnectionTest, HalfClosingPeerGetsTheWholeAnswer)
{
    HalfClosingClient client;
    client.run(port(), "GET /big HTTP/1.1\r\n\r\nGET /ping HTTP/1.1\r\n\r\n");
    const QByteArray bigHead = "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(big.size()) + "\r\n\r\n";
    ASSERT_TRUE(client.received.startsWith(bigHead)) << client.received.left(200).toStdString();
    const QByteArray rest = client.received.mid(bigHead.size());
    ASSERT_GE(rest.size(), big.size()) << "a body of " << big.size() << " bytes came short";
    EXPECT_TRUE(rest.left(big.size()) == big);
    EXPECT_TRUE(rest.mid(big.size()).endsWith("\r\n\r\npong")) << rest.mid(big.size()).toStdString();
    EXPECT_TRUE(client.closedByServer) << "the connection closes once everything went out";
    EXPECT_EQ(handler->paths, QStringList({ "/big", "/ping" }));
    QTRY_COMPARE(doneBy.size(), 1);
}

TEST_F(HTTPConnectionTest, HalfClosingPeerWithoutARequestIsClosed)
{
    HalfClosingClient client;
    // The input ends in the middle of the request line. That is met with a plain close, whereas
    // the slow head above gets a 408.
    client.run(port(), "GET /pi");
    EXPECT_TRUE(client.closedByServer);
    EXPECT_EQ(client.received, QByteArray());
    EXPECT_TRUE(handler->paths.isEmpty());
}

// The layers driven directly, so that the order of events within one turn of the loop
// is fixed: a response finishes, the connection closes in that same turn, and only then
// would the request queued behind the response be taken up.
TEST_F(HTTPConnectionTest, RequestQueuedBehindAResponseIsDroppedWhenTheConnectionCloses)
{
    // The connection gets fds[0]. The test keeps fds[1] and reads nothing from it, so the first
    // body cannot drain.
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    auto streams = CSocketStreamPair::create(fds[0]);
    ASSERT_TRUE(streams);
    auto connection = std::make_unique<CStreamTCPConnection>(nullptr, std::nullopt, std::move(streams).value());
    auto http = std::make_unique<CHTTPConnection>(
        std::make_shared<const CHTTPConnection::HandlerList>(server.defaultRequestHandlers()),
        CHTTPConnection::Settings {});
    // Taken before the move, since the connection owns the layer afterwards; the pointer is of no
    // use after connection.reset().
    CHTTPConnection* layer = http.get();
    connection->setUpperLink(std::move(http));
    ASSERT_TRUE(connection->open());

    // The first body is far larger than the socket takes at once, so it is in flight
    // when the second request arrives and waits.
    layer->dataReceived("GET /big HTTP/1.1\r\n\r\nGET /big HTTP/1.1\r\n\r\n");
    ASSERT_EQ(handler->paths, QStringList({ "/big" }));
    ASSERT_TRUE(doneBy.isEmpty());
    layer->sendDidFinish(); // as the layer below reports it ...
    connection->close(); // ... and the peer's hang-up in the same turn
    // Lets the loop run any dispatch put off to a later turn; without this the unchanged list
    // below would prove nothing.
    QTest::qWait(50);
    EXPECT_EQ(handler->paths, QStringList({ "/big" })) << "nothing is dispatched to a closed connection";

    // A body handed to the closed connection anyway still ends with its notice, once.
    doneBy.clear();
    auto file = std::make_unique<QFile>(dir.path() + "/big");
    ASSERT_TRUE(file->open(QIODevice::ReadOnly));
    // Returns 0 because nothing is sent, yet the file is taken over. The next call has no stream
    // and adds no notice, so the two counted below belong to the two bodies.
    EXPECT_EQ(connection->sendData("HTTP/1.1 200 OK\r\n\r\n", std::move(file), quint32(big.size())), 0u);
    EXPECT_EQ(connection->sendData("HTTP/1.1 200 OK\r\n\r\n", nullptr, 0), 0u);
    EXPECT_EQ(doneBy.size(), 2) << "the unfinished first body and the unsent one";
    connection.reset();
    EXPECT_EQ(doneBy.size(), 2) << "and no second notice for either";
    ::close(fds[1]);
}

} // namespace
