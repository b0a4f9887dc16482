// SPDX-License-Identifier: GPL-3.0-or-later
// The listener and the streaming connection on real loopback sockets: the send machine,
// its notifications, and the listener's start, stop and publication.
#include "sync/CStreamTCPConnection.h"
#include "sync/CNetService.h"
#include "sync/CSocketStreamPair.h"
#include "sync/CTCPSocketListener.h"

#include "platform/EventNames.h"
#include "platform/NotificationCenter.h"

#include "SyncTestSupport.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTest>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// One recorded notification. The sender is a bare pointer kept for comparing identity: a
// connection may be gone by the time a test reads the log, so it must not be dereferenced.
struct Posted {
    QString name;
    QObject* object;
    // -1 when the notification carries no "byteswritten" value, so a missing count cannot pass for
    // a count of zero.
    qint64 bytesWritten;
};

// Every notification the send machine posts, in order.
class NotificationLog {
public:
    NotificationLog()
    {
        // The lambda writes through `this`, so a log has to stay at one address while it is
        // registered. With no object given, posts of whichever connection sends are recorded, and
        // tests check the sender themselves.
        for (const QString& name : { QString(EventNames::DownloadProgress), QString(EventNames::DataDoneSending) })
            m_tokens << NotificationCenter::defaultCenter().addObserver(name, nullptr, [this](const Notification& n) {
                posted.push_back({ n.name, n.object, n.userInfo.value("byteswritten", -1).toLongLong() });
            });
    }
    ~NotificationLog()
    {
        // Runs before the members are destroyed, so no notification can reach a `posted` that is
        // already gone.
        for (auto token : m_tokens)
            NotificationCenter::defaultCenter().removeObserver(token);
    }
    int count(QLatin1StringView name) const
    {
        return int(std::count_if(posted.begin(), posted.end(), [&](const Posted& p) { return p.name == name; }));
    }
    // Takes only the DownloadProgress counts, in posting order. The result is empty when no body
    // byte was reported, so a caller that uses back() must first be sure that some of the body
    // went out.
    std::vector<qint64> progress() const
    {
        std::vector<qint64> values;
        for (const Posted& p : posted)
            if (p.name == EventNames::DownloadProgress)
                values.push_back(p.bytesWritten);
        return values;
    }
    std::vector<Posted> posted;

private:
    QList<NotificationCenter::ObserverToken> m_tokens;
};

// A plain blocking client socket on loopback; reads are done while the event loop turns.
class Client {
public:
    explicit Client(quint16 port, int receiveBuffer = 0)
    {
        // The receive buffer is set between socket() and connect() because TCP settles its window
        // scaling in the handshake. A small buffer makes the kernel hold little for a slow reader,
        // which pushes the waiting back to the sender; 0 keeps the system's default.
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (receiveBuffer > 0)
            ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The kernel completes a loopback handshake from the listen queue, so this returns
        // although the server's event loop, on the same thread, is not turning. The listener's
        // connection object appears only later, hence the waitForConnections() that follows in the
        // tests.
        connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~Client() { close(); }
    void close()
    {
        // The descriptor is set to -1 after closing, so an explicit close() followed by the
        // destructor does not close a number that another socket may have been given meanwhile.
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }
    // Reads while the loop turns until `count` bytes came, the peer closed or time ran out.
    // `chunk` bytes at most per turn, so a slow reader can be played.
    QByteArray read(qsizetype count, int timeoutMs = 10000, qsizetype chunk = 1 << 20)
    {
        QByteArray data;
        QElapsedTimer clock;
        clock.start();
        std::vector<char> buffer(static_cast<size_t>(chunk));
        while (data.size() < count && clock.elapsed() < timeoutMs) {
            // The sender lives on this same thread. A blocking recv would stop it from ever
            // writing, so each turn runs the loop once and then polls with MSG_DONTWAIT.
            QCoreApplication::processEvents();
            // Asks for no more than is still missing, so bytes beyond `count` stay in the socket
            // for the next read. For 1038 wanted and 1000 held, at most 38 are taken.
            const ssize_t n = ::recv(m_fd, buffer.data(), size_t(std::min(chunk, count - data.size())), MSG_DONTWAIT);
            if (n > 0)
                data.append(buffer.data(), n);
            else if (n == 0) {
                // Zero is an orderly close; an error other than "nothing there yet", such as a
                // reset, counts as closed too. A read that gets all its bytes stops before it
                // looks for a close, so a test that wants to see one must ask for more than will
                // come.
                peerClosed = true;
                break;
            } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
                peerClosed = true;
                break;
            }
        }
        return data;
    }
    // True when the peer closed within the time (reading and dropping what comes).
    bool waitForClose(int timeoutMs)
    {
        // A count that cannot be reached, so only a close or the timeout ends the read. Halving
        // the maximum leaves room in the size arithmetic.
        read(std::numeric_limits<qsizetype>::max() / 2, timeoutMs);
        return peerClosed;
    }
    int handle() const { return m_fd; }
    bool connected = false;
    bool peerClosed = false;

private:
    int m_fd = -1;
};

class StreamConnectionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Set before start(), so that the first accepted socket already gets the streaming class.
        // The tests rely on it when they cast a listed connection or call
        // CStreamTCPConnection::sentsofar().
        listener.setConnectionClass([](CTCPSocketListener* l, const std::optional<QByteArray>& address,
                                        std::unique_ptr<CSocketStreamPair> streams) {
            return std::make_unique<CStreamTCPConnection>(l, address, std::move(streams));
        });
        listener.setPort(0);
        ASSERT_TRUE(listener.start());
    }

    bool waitForConnections(int count)
    {
        // Waits for exactly `count` connections, not for at least that many, so the same helper
        // serves arrival (1) and disappearance (0). It gives up after five seconds and then
        // reports whether the number matches.
        QElapsedTimer clock;
        clock.start();
        while (listener.connections().size() != count && clock.elapsed() < 5000) {
            QCoreApplication::processEvents();
            // processEvents() called in a hand-written loop does not carry out deleteLater()
            // requests, so they are delivered explicitly; an object released that way would
            // otherwise stay alive for the whole wait.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        return listener.connections().size() == count;
    }

    std::unique_ptr<QFile> file(const QByteArray& bytes)
    {
        // The running number gives each body its own file, so a second call in one test does not
        // overwrite a file that is still being sent. The checks are EXPECT because ASSERT cannot
        // be used in a function that returns a value.
        const QString path = dir.path() + QStringLiteral("/body%1").arg(++m_files);
        EXPECT_TRUE(TestSupport::writeFile(path, bytes));
        auto f = std::make_unique<QFile>(path);
        EXPECT_TRUE(f->open(QIODevice::ReadOnly));
        return f;
    }

    // The size doubles as the second argument, so the call depends on the length alone and a
    // failing comparison can be repeated with the same request.
    static QByteArray randomBytes(qsizetype size) { return SyncTestSupport::randomBytes(size, quint32(size)); }

    // Members are destroyed in reverse order: the log unregisters first, then the listener goes
    // with its connections, and the directory holding their body files is removed last.
    QTemporaryDir dir;
    CTCPSocketListener listener;
    NotificationLog log;
    int m_files = 0;
};

// The head is 38 bytes and goes out as it stands: the literal "n" is not filled in. The length
// that governs the body is the third argument of sendData().
const QByteArray kHead = "HTTP/1.1 200 OK\r\nContent-Length: n\r\n\r\n";

TEST_F(StreamConnectionTest, EmptyBodyPostsOneCompletionAndNoProgress)
{
    Client client(listener.port());
    ASSERT_TRUE(client.connected);
    ASSERT_TRUE(waitForConnections(1));
    auto* connection = qobject_cast<CStreamTCPConnection*>(listener.connections().first());
    ASSERT_TRUE(connection);
    // The return value is the head plus the announced body, here 38 + 0. An empty file still
    // counts as a body and so earns a completion, unlike the null source in the next test.
    EXPECT_EQ(connection->sendData(kHead, file({}), 0), quint32(kHead.size()));
    EXPECT_EQ(client.read(kHead.size()), kHead);
    // The bytes can reach the client before the completion is posted, and a wrong second
    // completion would come later still; the wait gives both time to show up.
    QTest::qWait(100);
    EXPECT_EQ(log.count(EventNames::DataDoneSending), 1);
    EXPECT_EQ(log.count(EventNames::DownloadProgress), 0);
    ASSERT_FALSE(log.posted.empty());
    EXPECT_EQ(log.posted.front().object, connection);
}

TEST_F(StreamConnectionTest, ResponseWithoutBodyPostsNothing)
{
    Client client(listener.port());
    ASSERT_TRUE(waitForConnections(1));
    // Without a source there is no body to finish, so even the completion is left out. Listeners
    // may therefore take DataDoneSending as the end of a body, not of a response.
    listener.connections().first()->sendData(kHead, nullptr, 0);
    EXPECT_EQ(client.read(kHead.size()), kHead);
    QTest::qWait(50);
    EXPECT_TRUE(log.posted.empty());
}

TEST_F(StreamConnectionTest, SmallBodyTakenAtOnceGivesOneProgressThenCompletion)
{
    Client client(listener.port());
    ASSERT_TRUE(waitForConnections(1));
    const QByteArray body = randomBytes(1000);
    EXPECT_EQ(listener.connections().first()->sendData(kHead, file(body), 1000), quint32(kHead.size() + 1000));
    EXPECT_EQ(client.read(kHead.size() + 1000), kHead + body);
    QTest::qWait(50);
    ASSERT_EQ(log.posted.size(), 2u);
    EXPECT_EQ(log.posted[0].name, EventNames::DownloadProgress);
    EXPECT_EQ(log.posted[0].bytesWritten, 1000);
    EXPECT_EQ(log.posted[1].name, EventNames::DataDoneSending);
    // The count is read from the class, not from a connection, and leaves out the head: 1000 here,
    // although 1038 bytes went through the socket.
    EXPECT_EQ(CStreamTCPConnection::sentsofar(), 1000);
}

TEST_F(StreamConnectionTest, BodyTakenInManyWritesReportsGrowingCounts)
{
    Client client(listener.port(), 8192);
    ASSERT_TRUE(waitForConnections(1));
    CTCPConnection* connection = listener.connections().first();
    // Small buffers at both ends make the socket accept only part of a chunk at a time, which is
    // what forces the send machine through its partial-write path.
    const int small = 8192;
    ::setsockopt(connection->nativeHandle(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    // Two full chunks and a third of half a chunk plus 123 bytes, so the body ends in the middle
    // of a chunk.
    const QByteArray body = randomBytes(5 * CStreamTCPConnection::kChunkSize / 2 + 123);
    connection->sendData(kHead, file(body), quint32(body.size()));
    // A slow reader: the socket takes each chunk in many pieces.
    EXPECT_EQ(client.read(kHead.size() + body.size(), 30000, 16384), kHead + body);
    QTest::qWait(50);
    const auto progress = log.progress();
    // Three chunks make up this body, so more than three reports prove that at least one chunk
    // took several writes. The reports are running totals: strictly growing, and ending at the
    // body's size.
    ASSERT_GT(progress.size(), 3u) << "more writes than chunks";
    for (size_t i = 1; i < progress.size(); ++i)
        EXPECT_LT(progress[i - 1], progress[i]) << "at " << i;
    EXPECT_EQ(progress.back(), body.size());
    EXPECT_EQ(log.count(EventNames::DataDoneSending), 1);
    EXPECT_EQ(log.posted.back().name, EventNames::DataDoneSending);
}

TEST_F(StreamConnectionTest, PeerHangingUpMidBodyGivesExactlyOneCompletion)
{
    auto client = std::make_unique<Client>(listener.port(), 8192);
    ASSERT_TRUE(waitForConnections(1));
    CTCPConnection* connection = listener.connections().first();
    const int small = 8192;
    ::setsockopt(connection->nativeHandle(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    const QByteArray body = randomBytes(8 * 1024 * 1024);
    connection->sendData(kHead, file(body), quint32(body.size()));
    // With 8 MiB to send and 100000 bytes taken, most of the body is still unsent when the client
    // goes. Since those bytes hold more than the head, at least one progress report exists for the
    // back() below.
    EXPECT_EQ(client->read(100000, 10000, 8192).size(), 100000);
    client.reset();
    EXPECT_TRUE(waitForConnections(0)) << "the connection closes and goes away";
    // Closing the connection and finishing the body are two ways to a completion; the extra time
    // would reveal a second one.
    QTest::qWait(200);
    EXPECT_EQ(log.count(EventNames::DataDoneSending), 1);
    EXPECT_LT(log.progress().back(), body.size());
}

TEST_F(StreamConnectionTest, BodyShorterThanAnnouncedEndsByClosing)
{
    Client client(listener.port());
    ASSERT_TRUE(waitForConnections(1));
    const QByteArray body = randomBytes(3000);
    listener.connections().first()->sendData(kHead, file(body), 5000);
    // Asks for the announced 5000 although the file holds 3000, so the read can end only by the
    // peer's close or by the timeout.
    EXPECT_EQ(client.read(kHead.size() + 5000), kHead + body);
    EXPECT_TRUE(client.peerClosed) << "the peer learns that the body is incomplete";
    EXPECT_EQ(log.count(EventNames::DataDoneSending), 1);
}

TEST_F(StreamConnectionTest, BodyNeverRunsPastTheAnnouncedLength)
{
    Client client(listener.port());
    ASSERT_TRUE(waitForConnections(1));
    CTCPConnection* connection = listener.connections().first();
    const QByteArray body = randomBytes(5000);
    connection->sendData(kHead, file(body), 1000);
    // Asking for the whole file with a short timeout would catch bytes past the announced 1000.
    // The read is expected to run out of time, since the connection stays open.
    EXPECT_EQ(client.read(kHead.size() + 5000, 500), kHead + body.left(1000));
    EXPECT_FALSE(client.peerClosed);
    EXPECT_EQ(log.count(EventNames::DataDoneSending), 1);
    // The connection can send the next response.
    connection->sendData("next", nullptr, 0);
    EXPECT_EQ(client.read(4), QByteArray("next"));
}

// SIGPIPE with its default action, which ends the process, for the life of the scope.
class DefaultSigPipe {
public:
    // Handlers belong to the whole process, so the previous one is kept and put back for the tests
    // that follow. With SIGPIPE ignored, a stray signal would pass unnoticed.
    DefaultSigPipe() { m_before = std::signal(SIGPIPE, SIG_DFL); }
    ~DefaultSigPipe() { std::signal(SIGPIPE, m_before); }

private:
    void (*m_before)(int) = nullptr;
};

bool sigPipePending()
{
    // A signal raised while blocked stays pending and strikes once it is unblocked. Checking for
    // that tells apart a SIGPIPE that was consumed from one that was merely held back.
    sigset_t pending;
    sigemptyset(&pending);
    ::sigpending(&pending);
    return sigismember(&pending, SIGPIPE) == 1;
}

// A peer that vanishes while the file body goes out, by a plain close or by a reset:
// the connection ends with one completion and the process lives on with SIGPIPE at its
// default action.
TEST_F(StreamConnectionTest, PeerGoneMidFileBodyEndsTheConnectionWithoutSigpipe)
{
    for (const bool reset : { false, true }) {
        SCOPED_TRACE(reset ? "reset" : "close");
        DefaultSigPipe sigPipe;
        // A fresh log for each pass: the fixture's own log lives through both and would have
        // counted two completions by the end of the second.
        NotificationLog local;
        auto client = std::make_unique<Client>(listener.port(), 8192);
        ASSERT_TRUE(waitForConnections(1));
        CTCPConnection* connection = listener.connections().first();
        const int small = 8192;
        ::setsockopt(connection->nativeHandle(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        const QByteArray body = randomBytes(8 * 1024 * 1024);
        connection->sendData(kHead, file(body), quint32(body.size()));
        EXPECT_EQ(client->read(100000, 10000, 8192), (kHead + body).left(100000));
        if (reset) {
            // Linger on with a time of zero makes close() drop the connection with a reset instead
            // of the usual closing sequence.
            const linger abort { 1, 0 };
            ::setsockopt(client->handle(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        }
        client.reset();
        EXPECT_TRUE(waitForConnections(0));
        QTest::qWait(100);
        EXPECT_EQ(local.count(EventNames::DataDoneSending), 1);
        EXPECT_LT(local.progress().back(), body.size());
        EXPECT_FALSE(sigPipePending());
    }
}

// The socket pair's own call, driven until the kernel answers EPIPE (after the reset's
// ECONNRESET): the SIGPIPE it raises is neither delivered nor left pending.
TEST(SocketStreamPairTest, SendFileToAResetPeerFailsWithoutSigpipe)
{
    DefaultSigPipe sigPipe;
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/body");
    ASSERT_TRUE(TestSupport::writeFile(path, QByteArray(1 << 20, 'x')));
    QFile body(path);
    ASSERT_TRUE(body.open(QIODevice::ReadOnly));

    const int server = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // getsockname() reads this as the room available and writes back the length used. It is needed
    // to learn the port, because bind() was given port zero and the system chose one.
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(server, 1), 0);
    ASSERT_EQ(::getsockname(server, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const int client = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // connect() has already succeeded, so a finished connection is waiting and accept() does not
    // block. Closing the listening socket afterwards leaves the accepted one untouched.
    auto pair = CSocketStreamPair::create(::accept(server, nullptr, nullptr));
    ::close(server);
    ASSERT_TRUE(pair);
    const linger abort { 1, 0 };
    ::setsockopt(client, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    ::close(client);

    qint64 offset = 0;
    CSocketStreamPair::IOResult result { CSocketStreamPair::IOResult::Kind::Bytes };
    QElapsedTimer clock;
    clock.start();
    while (result.error != EPIPE && clock.elapsed() < 5000) {
        // The offset lives outside the loop, so a retry goes on from wherever earlier calls left
        // it. After a failure the next call follows at once, which is how ECONNRESET gives way to
        // EPIPE.
        result = pair.value()->sendFile(body.handle(), &offset, 4096);
        if (result.kind != CSocketStreamPair::IOResult::Kind::Failed)
            QTest::qWait(10); // the reset may still be on its way
    }
    EXPECT_EQ(result.kind, CSocketStreamPair::IOResult::Kind::Failed);
    EXPECT_EQ(result.error, EPIPE);
    EXPECT_FALSE(sigPipePending());
}

// Truncated to a page boundary while the body goes out: the peer gets exactly what the
// file still holds, then the close, and nothing made up past the end.
TEST_F(StreamConnectionTest, FileTruncatedMidBodyEndsByClosingAfterWhatRemains)
{
    Client client(listener.port(), 8192);
    ASSERT_TRUE(waitForConnections(1));
    CTCPConnection* connection = listener.connections().first();
    const int small = 8192;
    ::setsockopt(connection->nativeHandle(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    const QByteArray body = randomBytes(8 * 1024 * 1024);
    auto source = file(body);
    // Taken before the source is moved into sendData(), after which `source` is null.
    const QString path = source->fileName();
    connection->sendData(kHead, std::move(source), quint32(body.size()));
    QByteArray received = client.read(kHead.size() + 50000, 10000, 8192);
    ASSERT_EQ(received.size(), kHead.size() + 50000);
    // 1 MiB lies far beyond the 50000 bytes read so far plus what the small buffers can hold, so
    // the cut falls ahead of the sending position and not behind it.
    const qint64 kept = 1024 * 1024;
    ASSERT_TRUE(QFile::resize(path, kept));
    received += client.read(body.size(), 20000);
    EXPECT_TRUE(client.peerClosed) << "the connection ends instead of waiting";
    EXPECT_EQ(received, kHead + body.left(kept));
    EXPECT_EQ(log.count(EventNames::DataDoneSending), 1);
}

// A socket the system will not sendfile to (O_APPEND makes it refuse with EINVAL) gets
// the rest of the body through the buffer, from where the file body had got to.
TEST_F(StreamConnectionTest, RefusedSendfileGoesOnThroughTheBuffer)
{
    Client client(listener.port(), 8192);
    ASSERT_TRUE(waitForConnections(1));
    CTCPConnection* connection = listener.connections().first();
    const int small = 8192;
    ::setsockopt(connection->nativeHandle(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    const QByteArray body = randomBytes(3 * CStreamTCPConnection::kChunkSize + 77);
    connection->sendData(kHead, file(body), quint32(body.size()));
    QByteArray received = client.read(kHead.size() + 100000, 10000, 8192);
    // F_SETFL replaces the status flags as a set, so the present ones are read first and kept;
    // losing O_NONBLOCK here would let a write block the thread.
    const int flags = ::fcntl(connection->nativeHandle(), F_GETFL);
    ASSERT_EQ(::fcntl(connection->nativeHandle(), F_SETFL, flags | O_APPEND), 0);
    received += client.read(body.size() + kHead.size() - received.size(), 20000);
    // A switch that restarted the chunk or skipped ahead would repeat or lose bytes, and the
    // comparison would show it. The last progress report must likewise count both parts of the
    // body.
    EXPECT_EQ(received, kHead + body);
    EXPECT_FALSE(client.peerClosed);
    QTest::qWait(50);
    EXPECT_EQ(log.count(EventNames::DataDoneSending), 1);
    EXPECT_EQ(log.progress().back(), body.size());
}

// A body that starts past 4 GiB (a sparse file: a hole, then the bytes at its end): the
// offset reaches the system whole, so the peer gets those bytes and no others.
TEST_F(StreamConnectionTest, BodyFromAnOffsetPastFourGiBSendsThatTail)
{
    Client client(listener.port());
    ASSERT_TRUE(waitForConnections(1));
    // The cast comes before the shift because 5 << 30 does not fit an int. Cut to 32 bits, the
    // offset would be 1 GiB + 12345, which lies in the hole and would read as zeros.
    const qint64 offset = (qint64(5) << 30) + 12345;
    const QByteArray tail = randomBytes(70000);
    const QString path = dir.path() + QStringLiteral("/sparse");
    {
        QFile sparse(path);
        ASSERT_TRUE(sparse.open(QIODevice::WriteOnly));
        if (!sparse.seek(offset) || sparse.write(tail) != tail.size() || !sparse.flush())
            GTEST_SKIP() << "this file system holds no file of 5 GiB";
    }
    auto source = std::make_unique<QFile>(path);
    ASSERT_TRUE(source->open(QIODevice::ReadOnly | QIODevice::Unbuffered));
    // The body starts at the source's current position, not at the start of the file: five bytes
    // into the tail, leaving 69995 to send.
    ASSERT_TRUE(source->seek(offset + 5));
    listener.connections().first()->sendData(kHead, std::move(source), quint32(tail.size() - 5));
    EXPECT_EQ(client.read(kHead.size() + tail.size() - 5), kHead + tail.mid(5));
    EXPECT_FALSE(client.peerClosed);
    EXPECT_EQ(log.count(EventNames::DataDoneSending), 1);
}

TEST_F(StreamConnectionTest, PortZeroListensOnTheChosenPortAndPublishesNothingWithoutType)
{
    EXPECT_TRUE(listener.isListening());
    EXPECT_NE(listener.port(), 0);
    EXPECT_EQ(listener.netService(), nullptr);
    Client client(listener.port());
    EXPECT_TRUE(client.connected);
    EXPECT_TRUE(waitForConnections(1));
}

TEST_F(StreamConnectionTest, StartFailsWhenThePortIsTaken)
{
    // The fixture's listener already holds the port. A type is set, so the missing service is due
    // to the failed start and not to a missing type.
    CTCPSocketListener second;
    second.setPort(listener.port());
    second.setType(QStringLiteral("_murmosync._tcp."));
    CTCPSocketListener::Error error;
    EXPECT_FALSE(second.start(&error));
    EXPECT_EQ(error.code, 1);
    EXPECT_FALSE(second.isListening());
    EXPECT_EQ(second.netService(), nullptr) << "nothing is published";
    EXPECT_FALSE(second.start()) << "no error out-parameter is needed";
}

TEST_F(StreamConnectionTest, StopKeepsOpenConnectionsWorking)
{
    Client first(listener.port());
    // The connection must have been accepted before stop(); one still waiting in the listen queue
    // would be lost with the listening socket.
    ASSERT_TRUE(waitForConnections(1));
    const quint16 port = listener.port();
    listener.stop();
    EXPECT_FALSE(listener.isListening());
    Client refused(port);
    EXPECT_FALSE(refused.connected) << "no new peers";
    const QByteArray body = randomBytes(2000);
    listener.connections().first()->sendData(kHead, file(body), 2000);
    EXPECT_EQ(first.read(kHead.size() + 2000), kHead + body);
    first.close();
    EXPECT_TRUE(waitForConnections(0));
}

TEST_F(StreamConnectionTest, DestroyingTheListenerClosesItsConnections)
{
    auto own = std::make_unique<CTCPSocketListener>();
    own->setPort(0);
    ASSERT_TRUE(own->start());
    Client client(own->port());
    QElapsedTimer clock;
    clock.start();
    // waitForConnections() watches the fixture's listener, so this second one needs its own wait.
    while (own->connections().isEmpty() && clock.elapsed() < 5000)
        QCoreApplication::processEvents();
    ASSERT_EQ(own->connections().size(), 1);
    own.reset();
    EXPECT_TRUE(client.waitForClose(5000));
}

// The listener's DNS-SD registration, seen by avahi-browse: our port, the TXT record,
// and withdrawn again by stop().
std::optional<QString> browseForPort(quint16 port, int timeoutMs, bool untilAllForNow = false)
{
    // Runs avahi-browse and reads its parsable lines until one resolves to `port`, then returns
    // that line's TXT part. The answer is empty when the tool cannot be started, the time runs out
    // or the browse ends without a match. With `untilAllForNow` the tool stops by itself once the
    // known services are listed.
    QProcess browse;
    QStringList arguments { "-r", "-p", "_murmosync._tcp" };
    if (untilAllForNow)
        arguments.prepend("-t");
    browse.start(QStringLiteral("avahi-browse"), arguments);
    if (!browse.waitForStarted(5000))
        return std::nullopt;
    QElapsedTimer clock;
    clock.start();
    // Output arrives in arbitrary pieces, so an unfinished line waits here until its newline
    // comes.
    QByteArray pending;
    std::optional<QString> found;
    while (!found && clock.elapsed() < timeoutMs && browse.state() == QProcess::Running) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        pending += browse.readAllStandardOutput();
        qsizetype nl;
        while ((nl = pending.indexOf('\n')) >= 0) {
            const QByteArray line = pending.left(nl);
            pending.remove(0, nl + 1);
            // =;iface;proto;name;type;domain;host;address;port;txt
            const QList<QByteArray> fields = line.split(';');
            // Only "=" lines carry the resolved port. A ";" inside the TXT part is split like the
            // others, so everything from field 9 on is joined again.
            if (fields.size() >= 10 && fields[0] == "=" && fields[8].toUShort() == port)
                found = QString::fromUtf8(fields.mid(9).join(';'));
        }
    }
    browse.kill();
    browse.waitForFinished(2000);
    return found;
}

TEST(ListenerPublicationTest, PublishesTypePortAndTXTRecordUntilStopped)
{
    if (qEnvironmentVariableIsEmpty("MURMO_HAVE_AVAHI"))
        GTEST_SKIP() << "needs the Avahi daemon (scripts/with-services)";
    CTCPSocketListener listener;
    listener.setType(QStringLiteral("_murmosync._tcp."));
    listener.setPort(0);
    listener.setTXTRecord({ { "version", "1.1.0" }, { "type", "Premium" }, { "device", "Test Device" } });
    ASSERT_TRUE(listener.start());
    ASSERT_TRUE(listener.netService());
    // Registration is answered by the daemon later, so the check is repeated while the event loop
    // turns.
    QTRY_VERIFY_WITH_TIMEOUT(listener.netService()->isPublished(), 20000);
    const auto txt = browseForPort(listener.port(), 20000);
    ASSERT_TRUE(txt) << "not browsable on port " << listener.port();
    EXPECT_TRUE(txt->contains("\"version=1.1.0\"")) << txt->toStdString();
    EXPECT_TRUE(txt->contains("\"type=Premium\"")) << txt->toStdString();
    EXPECT_TRUE(txt->contains("\"device=Test Device\"")) << txt->toStdString();
    ASSERT_TRUE(browseForPort(listener.port(), 10000, true)) << "a browse that ends by itself lists it too";

    const quint16 port = listener.port();
    listener.stop();
    EXPECT_EQ(listener.netService(), nullptr);
    // The daemon may answer from its cache for a moment after the goodbye.
    QElapsedTimer clock;
    clock.start();
    bool gone = false;
    while (!gone && clock.elapsed() < 20000)
        gone = !browseForPort(port, 5000, true);
    EXPECT_TRUE(gone) << "withdrawn";
}

} // namespace
