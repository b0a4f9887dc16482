// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/BackgroundTask.h"

#include "SessionBusSupport.h"
#include "TestSupport.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusUnixFileDescriptor>
#include <QMutex>
#include <QMutexLocker>
#include <QSignalSpy>
#include <QThread>

#include <gtest/gtest.h>

#include <cmath>
#include <poll.h>
#include <set>
#include <unistd.h>

namespace {

// logind's manager, played on a bus of the test's own: Inhibit hands out the write end
// of a pipe and keeps the read end, so the test sees the block released when every copy
// of the write end is closed (as logind does). Answers on a thread of its own, because
// the inhibitor is taken with a blocking call.
class FakeLogindManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
public:
    // No lock is needed here: FakeLogind stops the thread that runs the slots before its manager
    // is destroyed. Until then the read ends stay open, so the positions used by isHeld remain
    // valid.
    ~FakeLogindManager() override
    {
        for (int fd : m_readEnds)
            ::close(fd);
    }

    // Returns a copy made under the lock, since Inhibit may append from the other thread at the
    // same moment.
    QStringList calls() const
    {
        QMutexLocker lock(&m_mutex);
        return m_calls;
    }
    // Whether the inhibitor handed out by the n-th call is still held by someone.
    bool isHeld(int call) const
    {
        QMutexLocker lock(&m_mutex);
        // The timeout of 0 makes poll return at once. While a write end is open and nothing has
        // been written, no event is pending and the result is 0. After the last write end closes,
        // poll reports a hang-up even though only POLLIN was asked for, so the result is 1 and the
        // block counts as released. Calls are numbered from 0.
        pollfd p { m_readEnds.at(call), POLLIN, 0 };
        return ::poll(&p, 1, 0) == 0;
    }

public slots:
    // Exported over D-Bus under this exact name, so the name and the order of the arguments are
    // the interface the client calls.
    QDBusUnixFileDescriptor Inhibit(const QString& what, const QString& who, const QString& why, const QString& mode)
    {
        int fds[2];
        if (::pipe(fds) != 0)
            return {};
        // The original is closed straight afterwards. Left open, it would keep the pipe's write
        // side alive in this process, and isHeld would stay true after the client let go.
        QDBusUnixFileDescriptor handedOut(fds[1]); // takes a copy of its own
        ::close(fds[1]);
        QMutexLocker lock(&m_mutex);
        m_calls << QStringList { what, who, why, mode }.join(QLatin1Char('|'));
        // Added under the same lock as the call text, so the same index finds a call and its pipe.
        m_readEnds.push_back(fds[0]);
        return handedOut;
    }

private:
    mutable QMutex m_mutex;
    QStringList m_calls;
    std::vector<int> m_readEnds;
};

// Runs the manager on its own thread and puts it on the given bus under logind's name. Check
// isRegistered() before relying on it, since the constructor only records a failure.
class FakeLogind {
public:
    explicit FakeLogind(const QString& busAddress)
    {
        m_thread.start();
        // The manager is moved before it is registered, so its slots run on m_thread. On the
        // test's own thread they could not answer while that thread is blocked waiting for the
        // reply.
        m_manager.moveToThread(&m_thread);
        QDBusConnection connection = QDBusConnection::connectToBus(busAddress, m_connectionName);
        // The chain stops at the first step that fails. The object is exported before the name is
        // claimed, so a client that sees the name also finds the object.
        m_registered = connection.isConnected()
            && connection.registerObject(
                QStringLiteral("/org/freedesktop/login1"), &m_manager, QDBusConnection::ExportAllSlots)
            && connection.registerService(QStringLiteral("org.freedesktop.login1"));
    }
    ~FakeLogind()
    {
        // The order matters: leaving the bus stops new calls, then the thread is ended and waited
        // for, so no slot can be running when m_manager is destroyed.
        QDBusConnection::disconnectFromBus(m_connectionName);
        m_thread.quit();
        m_thread.wait();
    }
    bool isRegistered() const { return m_registered; }
    FakeLogindManager& manager() { return m_manager; }

private:
    QThread m_thread;
    FakeLogindManager m_manager;
    QString m_connectionName = QStringLiteral("fake-logind");
    bool m_registered = false;
};

bool logindRunsHere()
{
    // Without a connection there may be no interface object, hence the tests before it is used. A
    // failed query gives the default value, false, and counts as no logind.
    QDBusConnection bus = QDBusConnection::systemBus();
    return bus.isConnected() && bus.interface()
        && bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.login1")).value();
}

} // namespace

TEST(BackgroundTask, IdentifiersAreValidDistinctAndNeverReused)
{
    std::set<BackgroundTask::Identifier> seen;
    std::vector<BackgroundTask::Identifier> held;
    // seen is kept across the rounds while held is emptied, so an identifier reused after its task
    // ended is caught as well as one given to two tasks at once.
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 3; ++i) {
            const BackgroundTask::Identifier id = BackgroundTask::beginBackgroundTask({});
            EXPECT_NE(id, BackgroundTask::kInvalidIdentifier);
            EXPECT_TRUE(seen.insert(id).second) << "identifier " << id << " handed out twice";
            held.push_back(id);
        }
        EXPECT_EQ(BackgroundTask::heldTaskCount(), 3);
        for (BackgroundTask::Identifier id : held)
            BackgroundTask::endBackgroundTask(id);
        EXPECT_EQ(BackgroundTask::heldTaskCount(), 0);
        held.clear();
    }

    // Ending a task twice, one never handed out or "no task" changes nothing.
    const BackgroundTask::Identifier kept = BackgroundTask::beginBackgroundTask({});
    // The smallest identifier of the earlier rounds, whose task ended long ago.
    BackgroundTask::endBackgroundTask(*seen.begin());
    BackgroundTask::endBackgroundTask(kept + 1000);
    BackgroundTask::endBackgroundTask(BackgroundTask::kInvalidIdentifier);
    EXPECT_EQ(BackgroundTask::heldTaskCount(), 1);
    BackgroundTask::endBackgroundTask(kept);
    EXPECT_EQ(BackgroundTask::heldTaskCount(), 0);
}

TEST(BackgroundTask, ADesktopGivesUnlimitedTimeAndNeverExpires)
{
    // The variable can set a finite allowance, and the expectations below hold only for the
    // default.
    if (!qEnvironmentVariableIsEmpty("MURMO_BACKGROUND_TIME"))
        GTEST_SKIP() << "MURMO_BACKGROUND_TIME is set for this run";
    EXPECT_TRUE(std::isinf(BackgroundTask::backgroundTimeRemaining()));
    bool expired = false;
    const BackgroundTask::Identifier id = BackgroundTask::beginBackgroundTask([&] { expired = true; });
    EXPECT_TRUE(std::isinf(BackgroundTask::backgroundTimeRemaining()));
    // qWait keeps the event loop running, so an expiry timer or a queued handler would get its
    // chance to fire.
    QTest::qWait(200);
    EXPECT_FALSE(expired);
    BackgroundTask::endBackgroundTask(id);
}

// A finite allowance runs down while tasks are held. When it is used up each held task's
// handler runs once, on the main thread, and a task whose handler does not end it is
// ended anyway.
TEST(BackgroundTask, AFiniteAllowanceExpiresTheHeldTasksOnTheMainThread)
{
    BackgroundTask::setBackgroundTimeAllowance(0.6);
    EXPECT_DOUBLE_EQ(BackgroundTask::backgroundTimeRemaining(), 0.6) << "the whole allowance while nothing is held";

    // Declared before the handler, which captures it by reference, because the identifier is known
    // only once beginBackgroundTask has returned. This relies on the handler not being called from
    // within that function.
    BackgroundTask::Identifier polite = BackgroundTask::kInvalidIdentifier;
    int politeCalls = 0;
    int stubbornCalls = 0;
    QThread* handlerThread = nullptr;
    polite = BackgroundTask::beginBackgroundTask([&] {
        ++politeCalls;
        handlerThread = QThread::currentThread();
        BackgroundTask::endBackgroundTask(polite);
    });
    const BackgroundTask::Identifier stubborn = BackgroundTask::beginBackgroundTask([&] { ++stubbornCalls; });
    // Uses up about a quarter of the 0.6 seconds. The checks ask only for a value between 0 and
    // 0.6, so ordinary timing differences do not matter.
    QTest::qWait(150);
    const double remaining = BackgroundTask::backgroundTimeRemaining();
    EXPECT_LT(remaining, 0.6);
    EXPECT_GT(remaining, 0.0);

    // The macro processes events while it waits, which is what lets handlers run on this thread.
    // The five seconds are an upper bound for slow machines.
    QTRY_COMPARE_WITH_TIMEOUT(BackgroundTask::heldTaskCount(), 0, 5000);
    EXPECT_EQ(politeCalls, 1);
    EXPECT_EQ(stubbornCalls, 1);
    EXPECT_EQ(handlerThread, QThread::currentThread());
    // The stubborn handler never ended its task, so its removal from the held tasks and the end of
    // any sleep block are the work of the expiry itself.
    EXPECT_FALSE(BackgroundTask::isKeepingAwake(stubborn));

    // Nothing runs twice, and the next task starts a fresh allowance.
    QTest::qWait(200);
    EXPECT_EQ(politeCalls, 1);
    EXPECT_EQ(stubbornCalls, 1);
    EXPECT_DOUBLE_EQ(BackgroundTask::backgroundTimeRemaining(), 0.6);
}

TEST(BackgroundTask, ATaskEndedInTimeIsNotExpired)
{
    BackgroundTask::setBackgroundTimeAllowance(0.3);
    int expired = 0;
    const BackgroundTask::Identifier id = BackgroundTask::beginBackgroundTask([&] { ++expired; });
    BackgroundTask::endBackgroundTask(id);
    // A second period starts afresh and its task is the only one told.
    int laterExpired = 0;
    const BackgroundTask::Identifier later = BackgroundTask::beginBackgroundTask([&] { ++laterExpired; });
    // The first period began earlier with the same length, so by the time the later task expires,
    // a timer left over from it would have run out too.
    QTRY_COMPARE_WITH_TIMEOUT(laterExpired, 1, 5000);
    EXPECT_EQ(expired, 0);
    EXPECT_EQ(BackgroundTask::heldTaskCount(), 0);
    BackgroundTask::endBackgroundTask(later);
}

TEST(BackgroundTask, ChangingTheAllowanceAppliesToTheTasksAlreadyHeld)
{
    int expired = 0;
    const BackgroundTask::Identifier id = BackgroundTask::beginBackgroundTask([&] { ++expired; });
    // The task was begun before this call, yet the new limit applies to it. The check allows one
    // second to pass between setting the allowance and reading it.
    BackgroundTask::setBackgroundTimeAllowance(600.0);
    EXPECT_LE(BackgroundTask::backgroundTimeRemaining(), 600.0);
    EXPECT_GT(BackgroundTask::backgroundTimeRemaining(), 599.0);
    BackgroundTask::setBackgroundTimeAllowance(0.2);
    QTRY_COMPARE_WITH_TIMEOUT(expired, 1, 5000);
    EXPECT_EQ(BackgroundTask::heldTaskCount(), 0);

    // The allowance belongs to the process rather than to a task, so it is set back to unlimited
    // for whatever runs next.
    BackgroundTask::setBackgroundTimeAllowance(std::numeric_limits<double>::infinity());
    EXPECT_TRUE(std::isinf(BackgroundTask::backgroundTimeRemaining()));
    BackgroundTask::endBackgroundTask(id);
}

struct AllowanceRow {
    const char* name;
    const char* environment;
    // In seconds, like the number in the variable.
    double expected; // infinity: unlimited
};

class BackgroundTimeFromTheEnvironment : public ::testing::TestWithParam<AllowanceRow> { };

// Each row runs in a process of its own, so the variable is read afresh.
TEST_P(BackgroundTimeFromTheEnvironment, IsReadOnce)
{
    // Must come before the first use of BackgroundTask, because the variable is read only once.
    qputenv("MURMO_BACKGROUND_TIME", GetParam().environment);
    const double remaining = BackgroundTask::backgroundTimeRemaining();
    // Infinity is checked separately because EXPECT_DOUBLE_EQ also accepts the largest finite
    // double as equal to it.
    if (std::isinf(GetParam().expected))
        EXPECT_TRUE(std::isinf(remaining)) << remaining;
    else
        EXPECT_DOUBLE_EQ(remaining, GetParam().expected);
}

// Spaces around a number are ignored, so " 2.5 " gives 2.5. Empty text, words, zero and negative
// numbers all mean unlimited time, not an allowance that is already used up.
INSTANTIATE_TEST_SUITE_P(Rows, BackgroundTimeFromTheEnvironment,
    ::testing::Values(AllowanceRow { "TenMinutes", "600", 600.0 }, AllowanceRow { "Fraction", " 2.5 ", 2.5 },
        AllowanceRow { "Empty", "", INFINITY }, AllowanceRow { "NotANumber", "soon", INFINITY },
        AllowanceRow { "Zero", "0", INFINITY }, AllowanceRow { "Negative", "-30", INFINITY }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BackgroundTask, WithoutLogindTheTaskIsGrantedAndNothingIsHeld)
{
    if (logindRunsHere())
        GTEST_SKIP() << "logind runs here; this case is about machines without it";
    const BackgroundTask::Identifier first = BackgroundTask::beginBackgroundTask({});
    const BackgroundTask::Identifier second = BackgroundTask::beginBackgroundTask({});
    EXPECT_NE(first, BackgroundTask::kInvalidIdentifier);
    EXPECT_NE(second, BackgroundTask::kInvalidIdentifier);
    // Being granted a task and keeping the machine awake are separate: the identifier is valid and
    // counted as held even though no sleep block stands behind it.
    EXPECT_FALSE(BackgroundTask::isKeepingAwake(first));
    EXPECT_EQ(BackgroundTask::heldTaskCount(), 2);
    BackgroundTask::endBackgroundTask(first);
    BackgroundTask::endBackgroundTask(second);
    EXPECT_EQ(BackgroundTask::heldTaskCount(), 0);
}

TEST(BackgroundTask, EachTaskHoldsALogindSleepBlockUntilItEnds)
{
    // A bus of our own stands in for the system bus, with logind on it.
    TestSupport::PrivateSessionBus bus;
    if (bus.address().isEmpty())
        GTEST_SKIP() << "dbus-daemon is not available";
    // Qt keeps its system bus connection once it is made, so the address has to be replaced before
    // anything in this process asks for that bus.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address().toUtf8());
    FakeLogind logind(bus.address());
    ASSERT_TRUE(logind.isRegistered());

    const BackgroundTask::Identifier first
        = BackgroundTask::beginBackgroundTask({}, QStringLiteral("Uploading recordings"));
    const BackgroundTask::Identifier second
        = BackgroundTask::beginBackgroundTask({}, QStringLiteral("Uploading recordings"));
    ASSERT_EQ(logind.manager().calls().size(), 2) << "one inhibitor per task";
    // Matches the way Inhibit joins its arguments: what, who, why and mode, with a bar between
    // them.
    const QString expected
        = QStringLiteral("sleep|%1|Uploading recordings|block").arg(QCoreApplication::applicationName());
    EXPECT_EQ(logind.manager().calls().at(0), expected);
    EXPECT_TRUE(BackgroundTask::isKeepingAwake(first));
    EXPECT_TRUE(BackgroundTask::isKeepingAwake(second));
    QTRY_VERIFY_WITH_TIMEOUT(logind.manager().isHeld(0) && logind.manager().isHeld(1), 5000);

    BackgroundTask::endBackgroundTask(first);
    // The release is seen only after the descriptor's last copy is closed, including any still
    // held by the fake's side, so it is waited for rather than checked at once.
    QTRY_VERIFY_WITH_TIMEOUT(!logind.manager().isHeld(0), 5000);
    // Both tasks gave the same reason text, so this also shows that blocks are not shared between
    // tasks with equal reasons.
    EXPECT_TRUE(logind.manager().isHeld(1)) << "the other task keeps its own";
    EXPECT_FALSE(BackgroundTask::isKeepingAwake(first));

    BackgroundTask::endBackgroundTask(second);
    QTRY_VERIFY_WITH_TIMEOUT(!logind.manager().isHeld(1), 5000);
}

#include "BackgroundTaskTest.moc"
