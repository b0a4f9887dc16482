// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/MailComposeScreenView.h"
#include "gui/ScreenHost.h"
#include "library/StringFormatter.h"
#include "platform/UserDefaults.h"
#include "ui/share/MailComposeController.h"

#include "QuickTestSupport.h"
#include "TestSupport.h"
#include "share/MailTestSupport.h"

#include <QJsonArray>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

#include <string_view>

namespace {

using TestSupport::findItem;

// Builds an equal draft on each call, so a test can call it again for the expected body or
// attachment instead of keeping the one it handed to the composer.
MailDraft recordingDraft()
{
    MailDraft draft;
    draft.subject = QStringLiteral("Murmo Recording: Choir rehearsal");
    draft.body = QStringLiteral(
        "The Murmo recording \"Choir rehearsal\" is attached.\n\nRecorded: Yesterday 19:30\nLength: 4:05\n");
    // This is 2,097,152 + 512 = 2,097,664 bytes. The size label is checked against the same
    // expression, so the two must change together.
    draft.attachment = QByteArray(2 * 1024 * 1024 + 512, '\x21');
    draft.attachmentMimeType = QStringLiteral("audio/x-aiff");
    draft.attachmentFileName = QStringLiteral("Choir rehearsal.aiff");
    return draft;
}

// The host presents the adapter, and the fixture loads the QML by hand with that adapter as its
// "view" property. Members are destroyed in reverse order, so the QML item goes before the window,
// the engine and the host it relies on.
class MailComposeScreenTest : public ::testing::Test {
protected:
    // An ASSERT in here returns from present() only and does not stop the test that called it. The
    // finish callback appends to results rather than overwriting, so a composer that reported
    // twice would show up as a size of 2.
    void present()
    {
        MailComposeScreenView::present(&host, recordingDraft(), [this](MailComposeResult result, QString errorText) {
            results.push_back({ result, errorText });
            // The screen's adapter goes once the event loop turns; its QML goes first,
            // as the window's would after sliding out.
            screen.reset();
        });
        ASSERT_EQ(host.modalViewControllers().size(), 1);
        view = qobject_cast<MailComposeScreenView*>(host.modalViewControllers().first());
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(host.navigationStackOf(view), QList<QObject*>({ view.data() }));

        QString error;
        screen = TestSupport::loadItem(engine, window, QStringLiteral("MailComposeScreen.qml"),
            { { QStringLiteral("view"), QVariant::fromValue(view.data()) } }, &error);
        ASSERT_TRUE(screen) << error.toStdString();
        window.resize(320, 480);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    // Finds hidden items too, which is why the tests ask isVisible() or isEnabled() themselves.
    // The callers use the result at once, so the name must be one that the loaded screen has.
    QQuickItem* item(const char* name)
    {
        QQuickItem* found = findItem(window.contentItem(), QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    QString text(const char* name) { return item(name)->property("text").toString(); }
    void tap(const char* name)
    {
        QTest::mouseClick(&window, Qt::LeftButton, Qt::NoModifier, TestSupport::centreOf(item(name)));
    }
    // The keys go to whatever holds the focus in the window, so a test taps a field before typing.
    void type(std::string_view characters)
    {
        for (const char c : characters)
            QTest::keyClick(&window, c);
    }
    bool rightButtonEnabled() { return item("navigationRightButton")->isEnabled(); }

    TestSupport::TemporaryHome home;
    ScreenHost host;
    QQmlEngine engine;
    QQuickWindow window;
    std::unique_ptr<QQuickItem> screen;
    // Turns null by itself when the adapter is deleted, which is how the tests see that the
    // composer is really gone.
    QPointer<MailComposeScreenView> view;
    std::vector<std::pair<MailComposeResult, QString>> results;
};

TEST_F(MailComposeScreenTest, TypedRecipientAndSendDeliverThroughTheAccount)
{
    MailTestSupport::SmtpSink sink;
    ASSERT_GT(sink.port(), 0);
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    defaults.setObject(QStringLiteral("Mail/Server"), QStringLiteral("127.0.0.1"));
    // The port is known only once the sink is up, so the sink is made first. It must also live
    // until the message has arrived.
    defaults.setInteger(QStringLiteral("Mail/Port"), sink.port());
    defaults.setObject(QStringLiteral("Mail/Security"), QStringLiteral("none"));
    defaults.setObject(QStringLiteral("Mail/From"), QStringLiteral("Choir Director <director@example.org>"));
    present();

    EXPECT_EQ(item("mailNavigationBar")->property("title").toString(), "Murmo Recording: Choir rehearsal");
    EXPECT_EQ(text("mailSubjectField"), "Murmo Recording: Choir rehearsal");
    EXPECT_EQ(text("mailBodyField"), recordingDraft().body);
    EXPECT_EQ(text("mailAttachmentName"), "Choir rehearsal.aiff");
    EXPECT_EQ(text("mailAttachmentSize"), StringFormatter::formattedFileSizeString(2 * 1024 * 1024 + 512));
    EXPECT_TRUE(item("mailAttachmentRow")->isVisible());
    EXPECT_FALSE(item("mailStatusBar")->isVisible());
    EXPECT_FALSE(rightButtonEnabled()) << "no recipient yet";

    tap("mailToField");
    // The second address has no dot in its domain and still counts as an address.
    type("alto@example.com, bass@example");
    EXPECT_TRUE(rightButtonEnabled()) << "every recipient is an address";
    type("@");
    EXPECT_FALSE(rightButtonEnabled()) << "\"bass@example@\" is not an address";
    QTest::keyClick(&window, Qt::Key_Backspace);
    type(".net");
    EXPECT_EQ(text("mailToField"), "alto@example.com, bass@example.net");
    ASSERT_TRUE(rightButtonEnabled());

    tap("mailSubjectField");
    // The click put the caret somewhere in the subject; End moves it behind the last character so
    // that " (take 2)" is appended.
    QTest::keyClick(&window, Qt::Key_End);
    type(" (take 2)");
    EXPECT_EQ(item("mailNavigationBar")->property("title").toString(), "Murmo Recording: Choir rehearsal (take 2)");
    window.grabWindow().save(TestSupport::artifactPath(QStringLiteral("mail-compose.png")));

    tap("navigationRightButton");
    // The send may already be over when the click returns. The busy state, with Cancel and the
    // fields disabled, is therefore checked only while no result has come.
    if (results.empty()) {
        EXPECT_TRUE(item("mailStatusBar")->isVisible());
        EXPECT_TRUE(text("mailStatusLabel").startsWith(QStringLiteral("Sending…")));
        EXPECT_FALSE(item("navigationLeftButton")->isEnabled());
        EXPECT_FALSE(item("mailToField")->isEnabled());
    }
    ASSERT_TRUE(QTest::qWaitFor([this] { return !results.empty(); }, 60000));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].first, MailComposeResult::Sent) << results[0].second.toStdString();
    EXPECT_TRUE(host.modalViewControllers().isEmpty()) << "the composer took itself away";
    // The adapter is deleted only when the event loop turns, so this has to wait. The count is
    // checked again afterwards because the deletion must not report a second result.
    QTRY_VERIFY(view.isNull());
    EXPECT_EQ(results.size(), 1u);

    ASSERT_EQ(sink.messages().size(), 1);
    const QJsonObject parsed = MailTestSupport::parseMail(sink.messages().first());
    EXPECT_EQ(parsed["subject"].toString(), "Murmo Recording: Choir rehearsal (take 2)");
    EXPECT_EQ(MailTestSupport::attachmentBytes(parsed), recordingDraft().attachment);
    // The one line typed into the field, with its comma and space, has become two separate
    // envelope recipients.
    EXPECT_EQ(sink.envelope(0)["rcpt_tos"].toArray(), QJsonArray({ "alto@example.com", "bass@example.net" }));
}

TEST_F(MailComposeScreenTest, CancelOffersTheDraftSheetAndDeleteEndsCancelled)
{
    present();
    EXPECT_FALSE(rightButtonEnabled()) << "no account is set up";
    tap("navigationLeftButton");
    ASSERT_TRUE(host.showingActionSheet());
    EXPECT_EQ(host.actionSheetButtons(), QStringList({ "Delete Draft", "Save Draft", "Cancel" }));
    EXPECT_EQ(host.actionSheetDestructiveIndex(), 0);
    EXPECT_EQ(host.actionSheetCancelIndex(), 2);

    // Index 2 is the sheet's Cancel: the composer stays up and nothing is reported. Index 0,
    // Delete Draft, is what ends it below.
    host.answerActionSheet(2);
    EXPECT_TRUE(results.empty());
    EXPECT_EQ(host.modalViewControllers().size(), 1);

    tap("navigationLeftButton");
    host.answerActionSheet(0);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].first, MailComposeResult::Cancelled);
    EXPECT_TRUE(host.modalViewControllers().isEmpty());
    QTRY_VERIFY(view.isNull());
    EXPECT_EQ(results.size(), 1u);
}

TEST_F(MailComposeScreenTest, AComposerThatGoesUnfinishedReportsCancelledOnce)
{
    int reports = 0;
    // Starts as Sent, so it can read Cancelled at the end only if the callback really ran.
    MailComposeResult last = MailComposeResult::Sent;
    {
        // Lives only to the end of the inner block. Its destruction takes the unfinished composer
        // with it, and that has to produce the single Cancelled report. No QML is needed for this.
        ScreenHost shortLived;
        MailComposeScreenView::present(&shortLived, recordingDraft(), [&](MailComposeResult result, QString) {
            ++reports;
            last = result;
        });
        EXPECT_EQ(reports, 0);
    }
    EXPECT_EQ(reports, 1);
    EXPECT_EQ(last, MailComposeResult::Cancelled);
}

} // namespace
