// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/NotificationCenter.h"

#include <QCoreApplication>
#include <QObject>
#include <QThread>

#include <gtest/gtest.h>

// Checks how NotificationCenter matches, orders and delivers notifications, with a fresh center in
// each test. Observers write into a list or a counter that is compared as a whole, so a missing,
// extra or misplaced call shows up. A post on the main thread is delivered before
// postNotification() returns; one from a worker thread waits for the main thread's event loop.
TEST(NotificationCenter, DeliversByNameAndPosterInRegistrationOrder)
{
    NotificationCenter center;
    QObject poster, other;
    QStringList calls;
    center.addObserver(
        "A", nullptr, [&](const Notification& n) { calls << "any:" + n.userInfo.value("k").toString(); });
    center.addObserver(
        "A", &poster, [&](const Notification& n) { calls << QString("poster:%1").arg(n.object == &poster); });
    center.addObserver("B", nullptr, [&](const Notification&) { calls << "B"; });
    // Without a name the observer matches notifications of any name, as a null poster matches any
    // sender.
    center.addObserver(QString(), nullptr, [&](const Notification& n) { calls << "all:" + n.name; });

    center.postNotification("A", &poster, { { "k", "v" } });
    // Sent by other, so the observer bound to poster is passed over; without user info the first
    // observer records just "any:".
    center.postNotification("A", &other);
    EXPECT_EQ(calls, QStringList({ "any:v", "poster:1", "all:A", "any:", "all:A" }));
}

TEST(NotificationCenter, RemovalDuringDeliveryIsSafe)
{
    NotificationCenter center;
    QStringList calls;
    // Declared ahead of the first observer, whose lambda captures it by reference and reads it
    // only during the post, when the real token has been stored.
    NotificationCenter::ObserverToken second = 0;
    NotificationCenter::ObserverToken first = center.addObserver("E", nullptr, [&](const Notification&) {
        calls << "first";
        center.removeObserver(first); // itself
        center.removeObserver(second); // one still to be called in this delivery
        center.addObserver("E", nullptr, [&](const Notification&) { calls << "added"; });
    });
    second = center.addObserver("E", nullptr, [&](const Notification&) { calls << "second"; });

    center.postNotification("E");
    EXPECT_EQ(calls, QStringList({ "first" })) << "a removed observer is skipped; one added during delivery waits";
    calls.clear();
    center.postNotification("E");
    EXPECT_EQ(calls, QStringList({ "added" }));
    center.removeObserver(12345); // unknown tokens are ignored
}

TEST(NotificationCenter, PostFromAnotherThreadArrivesOnTheMainThread)
{
    NotificationCenter center;
    QThread* deliveredOn = nullptr;
    int count = 0;
    center.addObserver("T", nullptr, [&](const Notification&) {
        deliveredOn = QThread::currentThread();
        ++count;
    });
    std::unique_ptr<QThread> worker(QThread::create([&] { center.postNotification("T"); }));
    worker->start();
    worker->wait();
    // The worker has finished, yet nothing has been delivered, because the main thread has not run
    // its event loop since.
    EXPECT_EQ(count, 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(count, 1);
    EXPECT_EQ(deliveredOn, QCoreApplication::instance()->thread());
}
