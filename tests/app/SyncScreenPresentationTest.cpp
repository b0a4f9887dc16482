// SPDX-License-Identifier: GPL-3.0-or-later
// An allowed companion brings the sync screen up over whatever the user is on: the
// list, or a record screen, which pauses first. Only one sync screen comes.
#include "app/MurmoAppDelegate.h"
#include "gui/RecordScreenView.h"
#include "gui/RecordingsScreenView.h"
#include "gui/ScreenHost.h"
#include "gui/SyncScreenView.h"
#include "platform/AlertPresenter.h"
#include "platform/EventNames.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"

#include "TestSupport.h"

#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

namespace {

class SyncScreenPresentation : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The prompt is answered by the test; the file-sharing alert was seen before.
        AlertPresenter::setPresenter([this](const Alert& alert) { alerts << alert; });
        UserDefaults::standardUserDefaults().setBool(QStringLiteral("HAVE_SHOWN_FILE_SHARING_ALERT"), true);
        ASSERT_TRUE(delegate.applicationDidFinishLaunching());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(delegate.window()));
    }
    void TearDown() override { AlertPresenter::setPresenter({}); }

    void allow(const QString& computer)
    {
        delegate.authorizeConnection(computer);
        ASSERT_FALSE(alerts.isEmpty());
        ASSERT_EQ(alerts.last().title, QStringLiteral("Murmo Sync"));
        alerts.last().completion(1);
    }
    QList<QObject*> modal() const { return delegate.screens()->modalViewControllers(); }

    TestSupport::TemporaryHome home;
    TestSupport::NoLocalNetwork noNetwork;
    MurmoAppDelegate delegate;
    QList<Alert> alerts;
};

} // namespace

TEST_F(SyncScreenPresentation, OverTheList)
{
    ASSERT_NO_FATAL_FAILURE(allow(QStringLiteral("Studio iMac")));
    ASSERT_EQ(modal().size(), 1);
    auto* sync = qobject_cast<SyncScreenView*>(modal().first());
    ASSERT_NE(sync, nullptr);
    EXPECT_EQ(sync->computerName(), QStringLiteral("Studio iMac"));

    // The companion says goodbye: the screen leaves and the list is in front again.
    NotificationCenter::defaultCenter().postNotification(
        EventNames::HTTPRequest, nullptr, { { QStringLiteral("action"), 2 } });
    EXPECT_TRUE(modal().isEmpty());
    EXPECT_EQ(delegate.screens()->topViewController(), delegate.playViewController());
}

TEST_F(SyncScreenPresentation, OverTheRecordScreenOnlyOnce)
{
    delegate.playViewController()->controller()->recordButtonTap();
    ASSERT_EQ(modal().size(), 1);
    ASSERT_NE(qobject_cast<RecordScreenView*>(modal().first()), nullptr);

    ASSERT_NO_FATAL_FAILURE(allow(QStringLiteral("Studio iMac")));
    ASSERT_EQ(modal().size(), 2) << "the list leaves it to the record screen";
    EXPECT_NE(qobject_cast<RecordScreenView*>(modal().at(0)), nullptr);
    EXPECT_NE(qobject_cast<SyncScreenView*>(modal().at(1)), nullptr);
}
