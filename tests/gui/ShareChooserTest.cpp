// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/ShareChooser.h"
#include "gui/AccountSettingsScreenView.h"
#include "gui/CloudLinkScreenView.h"
#include "gui/DropboxBrowseScreenView.h"
#include "gui/MailComposeScreenView.h"
#include "gui/SaveCopyScreenView.h"
#include "gui/ScreenHost.h"
#include "gui/SettingsScreenView.h"
#include "library/RecordingController.h"
#include "platform/AlertPresenter.h"
#include "platform/UserDefaults.h"

#include "TestScreenServices.h"
#include "TestSupport.h"
#include "share/ScriptedCloudService.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// The chooser on a screen host without a window: what it presents shows in the host's
// lists of screens.
class ShareChooserTest : public ::testing::Test {
protected:
    // Alerts go into a list instead of to a user, so a test can check their titles and call their
    // completions itself.
    void SetUp() override
    {
        AlertPresenter::setPresenter([this](const Alert& alert) { alerts << alert; });
        recording = RecordingFileInfo::createEmpty();
        recording->fileName = QStringLiteral("Take 1.aiff");
        recording->recordingName = QStringLiteral("Take 1");
        recording->fileSize = 2048;
    }
    void TearDown() override
    {
        // The presenter captured this fixture and the shared service was installed by the test.
        // Both are process-wide settings, so they are cleared here; a later alert would otherwise
        // write into a list that no longer exists.
        AlertPresenter::setPresenter({});
        CloudService::setSharedService(nullptr);
    }

    // Starts sharing and picks `button` of the sheet; e-mail and Dropbox then ask for
    // the form, answered with `form` ("Original (AIFF)" unless told).
    QPointer<ShareChooser> share(int button, int form = 0)
    {
        // Held through a QPointer because the chooser deletes itself when it is done, and the
        // tests watch for that moment.
        QPointer<ShareChooser> chooser = ShareChooser::start(&host, recording, wiring.services);
        EXPECT_TRUE(host.showingActionSheet());
        EXPECT_EQ(host.actionSheetTitle(), QStringLiteral("Send Murmo recording using:"));
        host.answerActionSheet(button);
        // Buttons 0 and 1 lead to the second sheet. For another index, such as 3 for Cancel,
        // `form` goes unused and no second sheet is expected.
        if (button == 0 || button == 1) {
            EXPECT_TRUE(host.showingActionSheet());
            EXPECT_EQ(host.actionSheetTitle(), QStringLiteral("Send the recording as:"));
            host.answerActionSheet(form);
        }
        return chooser;
    }
    // The chooser ends through a deferred delete, which no running event loop picks up here.
    // Sending those events by hand carries out a pending deletion, so false means that the chooser
    // really is staying, not that its end is still queued.
    static bool gone(const QPointer<ShareChooser>& chooser)
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return chooser.isNull();
    }
    // Collects only the Dropbox folder screens, back to front. Other screens are skipped, so an
    // empty list means that no browser is open, not that the host is empty.
    QStringList modalTitles() const
    {
        QStringList titles;
        for (QObject* screen : host.modalViewControllers())
            if (auto* browser = qobject_cast<DropboxBrowseScreenView*>(screen))
                titles << browser->title();
        return titles;
    }

    TestSupport::TemporaryHome home;
    QList<Alert> alerts;
    RecordingRef recording;
    // No library store is needed for these tests. Declared before the host so that it is destroyed
    // after it, as the services must outlive the screens.
    TestScreenServices wiring { nullptr };
    ScreenHost host;
};

} // namespace

TEST_F(ShareChooserTest, DropboxOpensTheRememberedFolderStackAndTheChooserGoes)
{
    auto cloud = ScriptedCloudService::install();
    // Two path components give three screens: the root, then Music, then Work in front.
    UserDefaults::standardUserDefaults().setObject(QStringLiteral("dropboxPath"), QStringLiteral("/Music/Work"));
    const QPointer<ShareChooser> chooser = share(1);
    EXPECT_EQ(modalTitles(), QStringList({ "My Dropbox", "Music", "Work" }));
    const QList<QObject*> stack = host.navigationStackOf(host.modalViewControllers().last());
    EXPECT_EQ(stack, host.modalViewControllers()) << "one navigation stack";
    // Only the folder in front lists itself; the ones behind wait until the user goes back.
    ASSERT_EQ(cloud->clients.size(), 1);
    EXPECT_NE(clientListing(*cloud, QStringLiteral("/Music/Work")), nullptr);
    // The browser no longer needs the chooser once it is open, so the chooser ends without waiting
    // for the user to pick a folder.
    EXPECT_TRUE(gone(chooser));
}

TEST_F(ShareChooserTest, CancelAndNoMailAccountEndTheChooser)
{
    ScriptedCloudService::install();
    const QPointer<ShareChooser> cancelled = share(3);
    EXPECT_TRUE(host.modalViewControllers().isEmpty());
    EXPECT_TRUE(gone(cancelled));

    // The settings name no mail account.
    const QPointer<ShareChooser> mailed = share(0);
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_EQ(alerts[0].title, QStringLiteral("No Email Support"));
    EXPECT_TRUE(gone(mailed));

    // Its second button, answered after the chooser went, opens where the account is set up.
    ASSERT_EQ(alerts[0].buttons, QStringList({ "Close", "Mail Settings" }));
    ASSERT_TRUE(alerts[0].completion);
    // The completion takes the index of the button in the list above: 0 for Close, 1 for Mail
    // Settings. The chooser is already deleted at this point, so the completion must not reach
    // back into it.
    alerts[0].completion(0);
    EXPECT_TRUE(host.modalViewControllers().isEmpty()) << "Close opens nothing";
    alerts[0].completion(1);
    ASSERT_FALSE(host.modalViewControllers().isEmpty());
    const QList<QObject*> stack = host.navigationStackOf(host.modalViewControllers().first());
    ASSERT_EQ(stack.size(), 2) << "the settings, with Mail and Sync Settings in front";
    EXPECT_NE(qobject_cast<SettingsScreenView*>(stack.first()), nullptr);
    EXPECT_NE(qobject_cast<AccountSettingsScreenView*>(stack.last()), nullptr);
}

TEST_F(ShareChooserTest, WithoutALinkedAccountTheLinkScreenComesFirst)
{
    // No application key: the link screen says it cannot link rather than open a browser.
    auto cloud = ScriptedCloudService::install(QString());
    // Set before sharing starts, since the account's state decides whether the link screen or the
    // browser is presented.
    cloud->linked = false;
    const QPointer<ShareChooser> chooser = share(1);
    ASSERT_EQ(host.modalViewControllers().size(), 1);
    auto* link = qobject_cast<CloudLinkScreenView*>(host.modalViewControllers().first());
    ASSERT_NE(link, nullptr);
    EXPECT_FALSE(gone(chooser)) << "the chooser waits for the link screen";

    // Giving up on the link ends the whole share: no browser follows, and the chooser has nothing
    // left to wait for.
    link->cancelClicked();
    EXPECT_TRUE(modalTitles().isEmpty());
    EXPECT_TRUE(gone(chooser));
}

TEST_F(ShareChooserTest, ALinkThatSucceedsOpensTheBrowserHalfASecondLater)
{
    auto cloud = ScriptedCloudService::install(QString());
    cloud->linked = false;
    const QPointer<ShareChooser> chooser = share(1);
    ASSERT_FALSE(chooser.isNull());
    // The service has to report a linked account before the controller hears of the success. The
    // call below stands for the link screen's report, so no real linking takes place.
    cloud->linked = true;
    chooser->controller()->cloudLinkDidSucceed();
    // Checked before the event loop runs again: the browser must not open within the call itself.
    // The polling check that follows lets the delay pass, and with no remembered folder only the
    // root screen appears.
    EXPECT_TRUE(modalTitles().isEmpty());
    QTRY_COMPARE(modalTitles(), QStringList { "My Dropbox" });
    EXPECT_TRUE(gone(chooser));
}

TEST_F(ShareChooserTest, EmailOpensTheComposerWithTheRecordingAndItsResultEndsTheChooser)
{
    ScriptedCloudService::install();
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    // With a server and a sender named, sharing gets past the "No Email Support" alert and reaches
    // the composer.
    defaults.setObject(QStringLiteral("Mail/Server"), QStringLiteral("127.0.0.1"));
    defaults.setObject(QStringLiteral("Mail/From"), QStringLiteral("murmo@example.org"));
    // The attachment is read from the recordings folder under the recording's fileName, so a file
    // has to exist there. Its four bytes need not match the fileSize of 2048, as only the subject
    // and the name are checked.
    ASSERT_TRUE(TestSupport::writeFile(RecordingController::recordingsPath() + QStringLiteral("/Take 1.aiff"), "FORM"));

    const QPointer<ShareChooser> chooser = share(0);
    ASSERT_EQ(host.modalViewControllers().size(), 1);
    auto* composer = qobject_cast<MailComposeScreenView*>(host.modalViewControllers().first());
    ASSERT_NE(composer, nullptr);
    EXPECT_EQ(composer->subject(), QStringLiteral("Murmo Recording: Take 1"));
    // The first form, the original AIFF, keeps the file's own name.
    EXPECT_EQ(composer->attachmentName(), QStringLiteral("Take 1.aiff"));
    EXPECT_FALSE(gone(chooser));

    // The result is handed in directly, so nothing is sent. A failure must close the composer,
    // raise one alert and end the chooser, which has stayed alive until now to receive the result.
    composer->composeDidFinish(MailComposeResult::Failed, QStringLiteral("connection refused"));
    EXPECT_TRUE(host.modalViewControllers().isEmpty());
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_EQ(alerts[0].title, QStringLiteral("Email Send Failed"));
    EXPECT_TRUE(gone(chooser));
}

TEST_F(ShareChooserTest, SaveACopyStartsAtTheFileDialogAndACancelEndsTheChooser)
{
    ScriptedCloudService::install();
    // This entry point skips both sheets, which is why the test does not go through share().
    const QPointer<ShareChooser> chooser = ShareChooser::startSaveCopy(&host, recording, wiring.services);
    EXPECT_FALSE(host.showingActionSheet());
    ASSERT_EQ(host.modalViewControllers().size(), 1);
    auto* screen = qobject_cast<SaveCopyScreenView*>(host.modalViewControllers().first());
    ASSERT_TRUE(screen);
    EXPECT_TRUE(screen->choosing());
    EXPECT_EQ(screen->nameFilters().size(), 5);
    // Stands for the user dismissing the file dialog. The cancel has to take the screen away as
    // well as the chooser, or an empty screen would stay on the host.
    screen->dialogCancelled();
    EXPECT_TRUE(host.modalViewControllers().isEmpty());
    EXPECT_TRUE(gone(chooser));
}
