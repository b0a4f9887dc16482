// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/Reachability.h"

#include "platform/EventNames.h"
#include "platform/NotificationCenter.h"

#include "TestSupport.h"

#include <QTest>

#include <cerrno>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

using Flags = QNetworkInterface::InterfaceFlags;

namespace {

// Tests how Reachability turns a list of network interfaces into a status, 2 for a usable local
// network and 0 for none, and when it announces a change. The table calls statusForInterfaces
// directly. Later tests drive the process-wide Reachability object through a replaced scanner, a
// short poll interval and a status override, while ChangeCounter listens on the default
// NotificationCenter. That object keeps its settings from one test to the next, so tests that use
// it set their own scanner and switch notifications on before they check.
constexpr auto kUpRunning = Flags(QNetworkInterface::IsUp | QNetworkInterface::IsRunning);

Reachability::Interface loopback()
{
    // Up, running and with addresses, like a real lo, so only its being a loopback can rule it
    // out.
    return { "lo", kUpRunning | QNetworkInterface::IsLoopBack, { QHostAddress("127.0.0.1"), QHostAddress("::1") } };
}

struct ScanCase {
    const char* name;
    QList<Reachability::Interface> interfaces;
    int status;
};

class ReachabilityScan : public ::testing::TestWithParam<ScanCase> { };

// Counts the monitor's change notifications while it lives.
class ChangeCounter {
public:
    // The observer captures this, so a counter must stay at its address until the destructor has
    // removed the observer.
    ChangeCounter()
    {
        m_token = NotificationCenter::defaultCenter().addObserver(
            EventNames::NetworkReachabilityChanged, nullptr, [this](const Notification& n) {
                ++m_count;
                // Asks for the status from inside the notification, so the new status must be in
                // place before it is posted.
                m_statusSeen << Reachability::sharedReachability().localWiFiConnectionStatus();
                EXPECT_EQ(n.object, nullptr);
                EXPECT_TRUE(n.userInfo.isEmpty());
            });
    }
    ~ChangeCounter() { NotificationCenter::defaultCenter().removeObserver(m_token); }
    int count() const { return m_count; }
    QList<int> statusSeen() const { return m_statusSeen; }

private:
    NotificationCenter::ObserverToken m_token = 0;
    int m_count = 0;
    QList<int> m_statusSeen;
};

} // namespace

TEST_P(ReachabilityScan, JudgesTheLocalNetwork)
{
    EXPECT_EQ(Reachability::statusForInterfaces(GetParam().interfaces), GetParam().status);
}

INSTANTIATE_TEST_SUITE_P(Interfaces, ReachabilityScan,
    ::testing::Values(ScanCase { "Nothing", {}, 0 }, ScanCase { "LoopbackOnly", { loopback() }, 0 },
        ScanCase { "EthernetWithIPv4", { loopback(), { "eth0", kUpRunning, { QHostAddress("192.168.1.20") } } }, 2 },
        ScanCase { "WiFiWithLinkLocalIPv4", { { "wlan0", kUpRunning, { QHostAddress("169.254.12.7") } } }, 2 },
        ScanCase { "UpButNoCarrier", { { "eth0", Flags(QNetworkInterface::IsUp), { QHostAddress("10.0.0.2") } } }, 0 },
        ScanCase { "Down", { { "eth0", Flags(), { QHostAddress("10.0.0.2") } } }, 0 },
        ScanCase {
            "IPv6Only", { { "eth0", kUpRunning, { QHostAddress("fe80::1"), QHostAddress("2001:db8::5") } } }, 0 },
        ScanCase { "NoAddress", { { "eth0", kUpRunning, {} } }, 0 },
        ScanCase { "PointToPointTunnel",
            { { "tun0", kUpRunning | QNetworkInterface::IsPointToPoint, { QHostAddress("10.8.0.6") } } }, 0 },
        ScanCase {
            "LoopbackAddressOnAnotherInterface", { { "dummy0", kUpRunning, { QHostAddress("127.0.0.2") } } }, 0 },
        ScanCase { "OneGoodAmongMany",
            { loopback(), { "eth0", Flags(QNetworkInterface::IsUp), { QHostAddress("10.0.0.2") } },
                { "wlan0", kUpRunning, { QHostAddress("fe80::2"), QHostAddress("192.168.0.9") } } },
            2 }),
    [](const ::testing::TestParamInfo<ScanCase>& info) { return std::string(info.param.name); });

// Uses the machine's real interfaces instead of made-up ones, so the flags and addresses the
// system gives lo are covered too.
TEST(Reachability, TheMachinesOwnLoopbackNeverCounts)
{
    const auto interfaces = Reachability::systemInterfaces();
    QList<Reachability::Interface> loopbacks;
    for (const auto& interface : interfaces)
        if (interface.flags & QNetworkInterface::IsLoopBack)
            loopbacks << interface;
    ASSERT_FALSE(loopbacks.isEmpty()) << "every Linux machine has lo";
    EXPECT_EQ(Reachability::statusForInterfaces(loopbacks), 0);
}

TEST(Reachability, ScanningPostsOnceForEachChangeAndNotWhileNothingChanges)
{
    Reachability& reachability = Reachability::sharedReachability();
    // The scanner captures this list by reference, so an edit here is what the next poll finds.
    QList<Reachability::Interface> current { loopback() };
    reachability.setPollInterval(std::chrono::milliseconds(20));
    reachability.setInterfaceScanner([&] { return current; });
    EXPECT_EQ(reachability.source(), "interfaces");
    // Created before notifications are switched on, so a post caused by the switching itself would
    // be counted and fail the test.
    ChangeCounter changes;
    reachability.setNetworkStatusNotificationsEnabled(true);
    EXPECT_EQ(reachability.localWiFiConnectionStatus(), 0);

    // Ten poll intervals of 20 ms, time for several scans that find the same thing.
    QTest::qWait(200);
    EXPECT_EQ(changes.count(), 0) << "no change, no notification";

    current << Reachability::Interface { "wlan0", kUpRunning, { QHostAddress("192.168.0.9") } };
    QTRY_COMPARE_WITH_TIMEOUT(changes.count(), 1, 5000);
    EXPECT_EQ(reachability.localWiFiConnectionStatus(), 2);
    // More scans see the same good network and the count must stay at 1: a post needs a change,
    // not just a status of 2.
    QTest::qWait(200);
    EXPECT_EQ(changes.count(), 1);

    // The address stays; losing IsRunning alone takes the status from 2 to 0.
    current[1].flags = Flags(QNetworkInterface::IsUp); // the link drops
    QTRY_COMPARE_WITH_TIMEOUT(changes.count(), 2, 5000);
    EXPECT_EQ(changes.statusSeen(), QList<int>({ 2, 0 }));

    reachability.setNetworkStatusNotificationsEnabled(false);
    // The link is back while notifications are off. A direct question must give the new 2, not the
    // 0 that was announced last.
    current[1].flags = kUpRunning;
    QTest::qWait(200);
    EXPECT_EQ(changes.count(), 2) << "disabled notifications stay quiet";
    EXPECT_EQ(reachability.localWiFiConnectionStatus(), 2) << "the status is still answered";
}

TEST(Reachability, AnOverrideAnswersAndPostsWhenItChangesTheStatus)
{
    Reachability& reachability = Reachability::sharedReachability();
    // The scan says 0 throughout, so overriding with 2 is a change, while dropping an override of
    // 0 is not.
    reachability.setInterfaceScanner([] { return QList<Reachability::Interface> { loopback() }; });
    reachability.setNetworkStatusNotificationsEnabled(true);
    ChangeCounter changes;

    Reachability::setStatusOverride(2);
    EXPECT_EQ(reachability.localWiFiConnectionStatus(), 2);
    EXPECT_EQ(reachability.source(), "override");
    // No event loop has run in between, so setStatusOverride() must post before it returns.
    EXPECT_EQ(changes.count(), 1);
    Reachability::setStatusOverride(2);
    EXPECT_EQ(changes.count(), 1) << "the same status again is no change";
    Reachability::setStatusOverride(0);
    EXPECT_EQ(changes.count(), 2);
    Reachability::setStatusOverride(std::nullopt);
    EXPECT_EQ(reachability.localWiFiConnectionStatus(), 0);
    EXPECT_EQ(changes.count(), 2) << "back to the scan, which also says 0";
}

// Out of descriptors, the system's interface list comes back empty: a failed scan, not
// a lost network, so the server it decides about is not torn down.
TEST(Reachability, AScanThatFailsKeepsTheLastKnownState)
{
    Reachability& reachability = Reachability::sharedReachability();
    const Reachability::Interface lan { "eth0", kUpRunning, { QHostAddress("192.168.7.3") } };
    // The machine's own scan, with a LAN beside it whenever the scan works.
    reachability.setInterfaceScanner([&lan] {
        QList<Reachability::Interface> interfaces = Reachability::systemInterfaces();
        // A failed scan is passed on as the empty list it is; adding the LAN to it would turn the
        // failure into a good result.
        if (!interfaces.isEmpty())
            interfaces << lan;
        return interfaces;
    });
    reachability.setPollInterval(std::chrono::milliseconds(20));
    reachability.setNetworkStatusNotificationsEnabled(true);
    // Makes 2 the last known state before the descriptors run out; the rest of the test is about
    // keeping it.
    ASSERT_EQ(reachability.localWiFiConnectionStatus(), 2);
    ChangeCounter changes;

    rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    std::vector<int> taken;
    {
        // Every descriptor below a small limit in use.
        rlimit lowered = saved;
        // Only the soft limit is lowered, so it can be raised again without special rights. A
        // small number also keeps the loop below short.
        lowered.rlim_cur = 64;
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
        // Opens files until the system refuses; the failing -1 ends the loop and is not stored.
        // errno then still belongs to that last open(), and EMFILE confirms that the process limit
        // was the reason.
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
            taken.push_back(fd);
        ASSERT_EQ(errno, EMFILE);
        EXPECT_TRUE(Reachability::systemInterfaces().isEmpty()) << "the scan cannot run";
        EXPECT_EQ(reachability.localWiFiConnectionStatus(), 2);
        // Ten poll intervals in which scans fail; none of them may post a change.
        QTest::qWait(200);
    }
    // With the descriptors closed and the limit restored, scans work again and must find the same
    // 2 as before.
    for (int fd : taken)
        ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_EQ(changes.count(), 0) << "no \"network gone\" for a scan that failed";
    EXPECT_EQ(reachability.localWiFiConnectionStatus(), 2);
    reachability.setNetworkStatusNotificationsEnabled(false);
}
