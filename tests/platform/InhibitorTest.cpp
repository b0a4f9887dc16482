// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/Inhibitor.h"

#include "SessionBusSupport.h"
#include "TestSupport.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QTest>

#include <gtest/gtest.h>

// Checks that Inhibitor::hold returns an object whether or not the service behind it is there, and
// that isHeld() tells whether something is really blocked. The idle cases use a private session
// bus, with or without a fake screen saver on it. The sleep case looks at the machine's own system
// bus and skips itself where logind runs.
TEST(Inhibitor, SleepWithoutLogindHoldsNothingAndDoesNotFail)
{
    QDBusConnection bus = QDBusConnection::systemBus();
    // Evaluated from left to right, so the bus interface is used only once there is a connection
    // and the pointer is not null.
    if (bus.isConnected() && bus.interface()
        && bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.login1")).value())
        GTEST_SKIP() << "logind runs here; this case is about machines without it";
    auto inhibitor = Inhibitor::hold(Inhibitor::Kind::Sleep, QStringLiteral("Recording"));
    ASSERT_TRUE(inhibitor);
    EXPECT_FALSE(inhibitor->isHeld());
    inhibitor->release();
}

TEST(Inhibitor, IdleIsHeldThroughTheScreenSaverAndReleasedWithItsCookie)
{
    TestSupport::PrivateSessionBus bus;
    if (bus.address().isEmpty())
        GTEST_SKIP() << "dbus-daemon is not available";
    TestSupport::FakeScreenSaver screenSaver(bus.address(), 42);
    ASSERT_TRUE(screenSaver.isRegistered());

    auto inhibitor = Inhibitor::hold(Inhibitor::Kind::Idle, QStringLiteral("Syncing recordings"));
    ASSERT_TRUE(inhibitor);
    EXPECT_TRUE(inhibitor->isHeld());
    EXPECT_EQ(screenSaver.calls(), QStringList { QStringLiteral("Inhibit Syncing recordings") });

    // Destroying the inhibitor must release it without a call to release(). The call may be
    // recorded after reset() has returned, hence the wait.
    inhibitor.reset();
    QTRY_COMPARE_WITH_TIMEOUT(screenSaver.calls().size(), 2, 5000);
    EXPECT_EQ(screenSaver.calls().at(1), QStringLiteral("UnInhibit 42"));
}

TEST(Inhibitor, IdleWithoutAScreenSaverHoldsNothing)
{
    TestSupport::PrivateSessionBus bus;
    if (bus.address().isEmpty())
        GTEST_SKIP() << "dbus-daemon is not available";
    auto inhibitor = Inhibitor::hold(Inhibitor::Kind::Idle, QStringLiteral("Syncing recordings"));
    ASSERT_TRUE(inhibitor);
    EXPECT_FALSE(inhibitor->isHeld());
}
