// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/share/MailComposeController.h"
#include "ui/share/MailComposeView.h"

#include "library/StringFormatter.h"
#include "platform/AlertPresenter.h"
#include "platform/UserDefaults.h"
#include "ui/common/ActionSheet.h"

#include "TestSupport.h"
#include "share/MailTestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <map>
#include <optional>

namespace {

using Element = MailComposeView::Element;

// Records what the controller asks of its screen.
class RecordingMailComposeView : public MailComposeView {
public:
    void setTitle(const QString& text) override { title = text; }
    void setEnabled(Element element, bool on) override { enabled[element] = on; }
    void setStatusText(const QString& text) override { status = text; }
    void showActionSheet(const ActionSheet& sheet) override { sheets.push_back(sheet); }
    void showAlert(const Alert& alert) override { alerts.push_back(alert); }
    // Keeps every ending, not just the last, so a test can tell whether the composer ended twice.
    void composeDidFinish(MailComposeResult result, const QString& errorText) override
    {
        results.push_back({ result, errorText });
    }

    // An element the controller has not mentioned yet counts as disabled.
    bool isEnabled(Element element) const
    {
        const auto found = enabled.find(element);
        return found != enabled.end() && found->second;
    }

    QString title;
    QString status;
    std::map<Element, bool> enabled;
    std::vector<ActionSheet> sheets;
    std::vector<Alert> alerts;
    std::vector<std::pair<MailComposeResult, QString>> results;
};

MailDraft recordingDraft()
{
    MailDraft draft;
    draft.subject = QStringLiteral("Murmo Recording: Lecture 4/5");
    draft.body
        = QStringLiteral("The Murmo recording \"Lecture 4/5\" is attached.\n\nRecorded: Today 9:00\nLength: 1:02:03\n");
    // The length 12 is given because the literal contains zero bytes: 4 for "FORM", 4 zeros and 4
    // for "AIFF". Without it QByteArray would stop at the first zero. The attachment is 150012
    // bytes in all.
    draft.attachment = QByteArray(150000, '\x5a') + QByteArray("FORM\0\0\0\0AIFF", 12);
    draft.attachmentMimeType = QStringLiteral("audio/x-aiff");
    // The slash is deliberate input: the name has to reach the message unchanged, although it
    // could not be used as a file name on disk.
    draft.attachmentFileName = QStringLiteral("Lecture 4/5.aiff");
    return draft;
}

// Writes the account into the user defaults. The tests call it before they make the controller.
void configureAccount(const QString& server, int port, const QString& security)
{
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    defaults.setObject(QStringLiteral("Mail/Server"), server);
    defaults.setInteger(QStringLiteral("Mail/Port"), port);
    defaults.setObject(QStringLiteral("Mail/Security"), security);
    defaults.setObject(QStringLiteral("Mail/From"), QStringLiteral("Murmo Owner <owner@example.org>"));
}

class MailComposeControllerTest : public ::testing::Test {
protected:
    // Builds the controller and loads its screen in one step. The default draft is made anew for
    // each call, so changes in one test do not reach another.
    void makeController(const MailDraft& draft = recordingDraft())
    {
        controller = std::make_unique<MailComposeController>(&view, draft);
        controller->viewDidLoad();
    }
    // Waits for the composer to end.
    bool waitForResult()
    {
        // Runs the event loop while it waits, which lets the sending go on. It returns at the
        // first result, or false after 60 seconds.
        return QTest::qWaitFor([this] { return !view.results.empty(); }, 60000);
    }

    TestSupport::TemporaryHome home;
    RecordingMailComposeView view;
    // Declared after the view, so the controller is destroyed while the view it points to still
    // exists.
    std::unique_ptr<MailComposeController> controller;
};

struct SendEnablingCase {
    // Becomes part of the test's name, so it may hold only letters, digits and underscores.
    const char* label;
    bool configured;
    QString to;
    bool sendEnabled;
};

class MailComposeSendEnablingTest : public MailComposeControllerTest,
                                    public ::testing::WithParamInterface<SendEnablingCase> { };

TEST_P(MailComposeSendEnablingTest, SendNeedsValidRecipientsAndAnAccount)
{
    // Nothing connects to port 1: the account only has to be present, and Send is tapped below
    // only in the cases where it is disabled.
    if (GetParam().configured)
        configureAccount(QStringLiteral("127.0.0.1"), 1, QStringLiteral("none"));
    makeController();
    EXPECT_FALSE(view.isEnabled(Element::SendButton)) << "no recipient yet";
    controller->setToText(GetParam().to);
    EXPECT_EQ(view.isEnabled(Element::SendButton), GetParam().sendEnabled);
    // canSend() and the button state are checked against the same value, so the two cannot drift
    // apart.
    EXPECT_EQ(controller->canSend(), GetParam().sendEnabled);
    for (const Element e : { Element::CancelButton, Element::ToField, Element::SubjectField, Element::BodyField })
        EXPECT_TRUE(view.isEnabled(e));
    if (!GetParam().sendEnabled) {
        // A tap on a disabled Send does nothing.
        controller->sendButtonClick();
        EXPECT_FALSE(controller->isSending());
        EXPECT_TRUE(view.results.empty());
    }
}

// Empty parts between commas are skipped, but at least one address has to remain. One bad address
// disables Send for the whole list, and so does a line break, which could otherwise start a new
// header. The comma inside "Lee, Bo" is quoted and separates nothing. The last case has a valid
// address and fails only for want of an account.
INSTANTIATE_TEST_SUITE_P(Recipients, MailComposeSendEnablingTest,
    ::testing::Values(SendEnablingCase { "one_address", true, QStringLiteral("ann@example.com"), true },
        SendEnablingCase {
            "named_and_quoted", true, QStringLiteral("Ann <ann@example.com>, \"Lee, Bo\" <bo@example.net>"), true },
        SendEnablingCase { "stray_commas", true, QStringLiteral(" , ann@example.com ,"), true },
        SendEnablingCase { "empty", true, QString(), false },
        SendEnablingCase { "only_commas", true, QStringLiteral(" , ,"), false },
        SendEnablingCase { "one_invalid_among_valid", true, QStringLiteral("ann@example.com, bo@"), false },
        SendEnablingCase { "not_an_address", true, QStringLiteral("ann"), false },
        SendEnablingCase { "header_junk", true, QStringLiteral("ann@example.com\nBcc: x@example.com"), false },
        SendEnablingCase { "no_account", false, QStringLiteral("ann@example.com"), false }),
    [](const ::testing::TestParamInfo<SendEnablingCase>& info) { return std::string(info.param.label); });

TEST_F(MailComposeControllerTest, ShowsTheDraftAndTitlesItBySubject)
{
    MailDraft draft = recordingDraft();
    draft.to = { QStringLiteral("ann@example.com"), QStringLiteral("bo@example.net") };
    makeController(draft);
    EXPECT_EQ(controller->toText(), "ann@example.com, bo@example.net");
    EXPECT_EQ(view.title, "Murmo Recording: Lecture 4/5");
    EXPECT_TRUE(controller->hasAttachment());
    EXPECT_EQ(controller->attachmentName(), "Lecture 4/5.aiff");
    EXPECT_EQ(
        controller->attachmentSizeText(), StringFormatter::formattedFileSizeString(quint64(draft.attachment.size())));

    // A subject of blanks counts as none and gives the fallback title. A line break in a subject
    // becomes a space in the title.
    controller->setSubject(QStringLiteral("  "));
    EXPECT_EQ(view.title, "New Message");
    controller->setSubject(QStringLiteral("Notes\nfor Ann"));
    EXPECT_EQ(view.title, "Notes for Ann");
}

TEST_F(MailComposeControllerTest, SendDeliversTheEditedMessageAndEndsSent)
{
    // Created before the account is written, because its port has to go into the settings.
    MailTestSupport::SmtpSink sink;
    ASSERT_GT(sink.port(), 0);
    configureAccount(QStringLiteral("127.0.0.1"), sink.port(), QStringLiteral("none"));
    makeController();
    controller->setToText(QStringLiteral("Ann <ann@example.com>, bo@example.net"));
    controller->setSubject(QStringLiteral("Lecture 4/5 — for you"));
    controller->setBody(QStringLiteral("Here it is.\n"));

    // Returns while the message is still on its way. The checks up to waitForResult() see the
    // sending state because the event loop does not run between them.
    controller->sendButtonClick();
    EXPECT_TRUE(controller->isSending());
    EXPECT_TRUE(view.status.startsWith(QStringLiteral("Sending…"))) << view.status.toStdString();
    for (const Element e :
        { Element::SendButton, Element::CancelButton, Element::ToField, Element::SubjectField, Element::BodyField })
        EXPECT_FALSE(view.isEnabled(e));
    // Nothing the user does while it goes out changes the message or ends the composer.
    controller->setSubject(QStringLiteral("changed"));
    // Both taps are ignored while sending: cancel opens no sheet, and a second Send must not
    // deliver twice. The message count below confirms the latter.
    controller->cancelButtonClick();
    controller->sendButtonClick();
    EXPECT_TRUE(view.sheets.empty());

    ASSERT_TRUE(waitForResult());
    // Gives a second ending time to turn up before the results are counted.
    QTest::qWait(200);
    ASSERT_EQ(view.results.size(), 1u);
    EXPECT_EQ(view.results[0].first, MailComposeResult::Sent) << view.results[0].second.toStdString();
    EXPECT_TRUE(controller->isFinished());

    const QList<QByteArray> messages = sink.messages();
    ASSERT_EQ(messages.size(), 1);
    const QJsonObject parsed = MailTestSupport::parseMail(messages.first());
    // This is the subject set before Send. The later "changed" did not get into the message.
    EXPECT_EQ(parsed["subject"].toString(), "Lecture 4/5 — for you");
    // Mail uses CRLF line ends, so they are turned back before comparing with the text as it was
    // entered.
    EXPECT_EQ(parsed["body"].toString().replace(QLatin1String("\r\n"), QLatin1String("\n")), "Here it is.\n");
    EXPECT_EQ(MailTestSupport::attachmentBytes(parsed), recordingDraft().attachment);
    EXPECT_EQ(sink.envelope(0)["rcpt_tos"].toArray(), QJsonArray({ "ann@example.com", "bo@example.net" }));
    EXPECT_EQ(sink.envelope(0)["mail_from"].toString(), "owner@example.org");

    // Once finished, the composer ignores cancel: no sheet and no second result.
    controller->cancelButtonClick();
    EXPECT_TRUE(view.sheets.empty());
    EXPECT_EQ(view.results.size(), 1u);
}

struct FailureCase {
    const char* label;
    QString server;
    bool closedPort; // the port of a server that has just gone
    QString security;
    const char* reason;
};

class MailComposeFailureTest : public MailComposeControllerTest, public ::testing::WithParamInterface<FailureCase> { };

TEST_P(MailComposeFailureTest, AFailedSendEndsTheComposerWithFailed)
{
    int port = 2525;
    // Port 0 lets the system pick a free port. It is read while the probe listens, and the probe
    // closes at the end of the block, so the connection that follows finds nobody there and is
    // refused.
    if (GetParam().closedPort) {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        port = probe.serverPort();
    }
    configureAccount(GetParam().server, port, GetParam().security);
    makeController();
    controller->setToText(QStringLiteral("ann@example.com"));
    ASSERT_TRUE(view.isEnabled(Element::SendButton));
    controller->sendButtonClick();

    ASSERT_TRUE(waitForResult());
    QTest::qWait(200);
    ASSERT_EQ(view.results.size(), 1u);
    EXPECT_EQ(view.results[0].first, MailComposeResult::Failed);
    // Only a part of the text is compared, without regard to case, because the rest may depend on
    // the system's own error message.
    EXPECT_TRUE(view.results[0].second.contains(QLatin1String(GetParam().reason), Qt::CaseInsensitive))
        << view.results[0].second.toStdString();
    // The chooser that opened the composer tells the user; the composer shows nothing.
    EXPECT_TRUE(view.alerts.empty());
    EXPECT_TRUE(view.sheets.empty());
}

// An account that cannot be used as set (here: no encryption to another computer) is
// found before anything is sent: the user is told, and the message stays to be sent once
// the account is fixed, or cancelled.
TEST_F(MailComposeControllerTest, AnAccountThatCannotBeUsedKeepsTheMessage)
{
    configureAccount(QStringLiteral("192.0.2.7"), 2525, QStringLiteral("none"));
    makeController();
    controller->setToText(QStringLiteral("ann@example.com"));
    controller->sendButtonClick();
    // Checked without waiting: the refusal comes from within the click, before any connection is
    // tried.
    ASSERT_EQ(view.alerts.size(), 1u);
    EXPECT_EQ(view.alerts[0].title, QStringLiteral("Cannot Send Mail"));
    EXPECT_TRUE(view.alerts[0].message.contains(QLatin1String("encrypted"), Qt::CaseInsensitive))
        << view.alerts[0].message.toStdString();
    // Leaves time for a late result, which would mean the composer had ended after all.
    QTest::qWait(100);
    EXPECT_TRUE(view.results.empty()) << "the composer stays";
    EXPECT_TRUE(view.isEnabled(Element::SendButton));
}

INSTANTIATE_TEST_SUITE_P(Failures, MailComposeFailureTest,
    ::testing::Values(FailureCase {
        "connection_refused", QStringLiteral("127.0.0.1"), true, QStringLiteral("none"), "could not be sent" }),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.label); });

TEST_F(MailComposeControllerTest, CancelAsksThenDeletesTheDraftOnce)
{
    makeController();
    controller->cancelButtonClick();
    ASSERT_EQ(view.sheets.size(), 1u);
    // A copy, because the vector grows when the second sheet is added and a reference into it
    // could then dangle. The copy also serves as the stale sheet further down.
    const ActionSheet sheet = view.sheets[0];
    EXPECT_EQ(sheet.buttons, QStringList({ "Delete Draft", "Save Draft", "Cancel" }));
    EXPECT_EQ(sheet.destructiveButtonIndex, 0);
    EXPECT_EQ(sheet.cancelButtonIndex, 2);

    // "Cancel" goes back to the message.
    sheet.completion(2);
    // Index 2 is the cancel button of the sheet. It closes only the question, so the composer can
    // still be cancelled again below.
    EXPECT_TRUE(view.results.empty());
    EXPECT_FALSE(controller->isFinished());

    controller->cancelButtonClick();
    ASSERT_EQ(view.sheets.size(), 2u);
    // Index 0 is "Delete Draft", which ends the composer as cancelled and without an error text.
    view.sheets[1].completion(0);
    ASSERT_EQ(view.results.size(), 1u);
    EXPECT_EQ(view.results[0].first, MailComposeResult::Cancelled);
    EXPECT_TRUE(view.results[0].second.isEmpty());

    // A stale sheet answered afterwards, or more taps, end nothing a second time.
    sheet.completion(1);
    // The first sheet is answered with save and then with delete after the composer has ended.
    // Neither may add a result or write a file.
    sheet.completion(0);
    controller->cancelButtonClick();
    EXPECT_EQ(view.results.size(), 1u);
    EXPECT_EQ(view.sheets.size(), 2u);
    // The folder is absent because no draft was saved. Opening and cancelling the composer does
    // not create it.
    EXPECT_FALSE(QDir(MailComposeController::draftsPath()).exists());
}

class MailComposeSaveTest : public MailComposeControllerTest, public ::testing::WithParamInterface<bool> { };

TEST_P(MailComposeSaveTest, SaveWritesAPrivateMessageFileAndEndsSaved)
{
    const bool withAccount = GetParam();
    if (withAccount)
        configureAccount(QStringLiteral("mail.example.org"), 587, QStringLiteral("starttls"));
    makeController();
    // The middle entry is not a complete address. It would disable Send, but it does not prevent
    // saving: the draft is written with the two valid recipients, as checked below.
    controller->setToText(QStringLiteral("ann@example.com, half-typed@, \"Lee, Bo\" <bo@example.net>"));
    controller->setBody(QStringLiteral("Draft text\nsecond line\n"));
    controller->cancelButtonClick();
    ASSERT_EQ(view.sheets.size(), 1u);
    // Index 1 is "Save Draft". The result is read straight afterwards, so saving is done when this
    // call returns.
    view.sheets[0].completion(1);

    ASSERT_EQ(view.results.size(), 1u);
    EXPECT_EQ(view.results[0].first, MailComposeResult::Saved);
    const QString path = controller->savedDraftPath();
    ASSERT_FALSE(path.isEmpty());
    EXPECT_EQ(QFileInfo(path).absolutePath(), QDir(home.library() + QStringLiteral("/Drafts")).absolutePath());
    EXPECT_TRUE(path.endsWith(QLatin1String(".eml")));
    // Owner bits 0x7000, group 0x0070, others 0x0007: 0700 for the folder, 0600 for the file.
    EXPECT_EQ(QFileInfo(QFileInfo(path).absolutePath()).permissions() & 0x7077, 0x7000);
    // The mask keeps the owner, group and other bits and drops the bits 0x0700, in which Qt
    // reports the rights of the current user. Those would otherwise spoil the comparison.
    EXPECT_EQ(QFileInfo(path).permissions() & 0x7077, 0x6000);

    const QJsonObject parsed = MailTestSupport::parseMail(TestSupport::readFile(path));
    EXPECT_EQ(parsed["subject"].toString(), "Murmo Recording: Lecture 4/5");
    EXPECT_EQ(
        parsed["body"].toString().replace(QLatin1String("\r\n"), QLatin1String("\n")), "Draft text\nsecond line\n");
    EXPECT_EQ(MailTestSupport::attachmentBytes(parsed), recordingDraft().attachment);
    EXPECT_EQ(parsed["attachments"].toArray()[0].toObject()["filename"].toString(), "Lecture 4/5.aiff");
    // The quoted name keeps its comma and stays one recipient, and "half-typed@" is missing.
    EXPECT_EQ(parsed["to"].toArray(),
        QJsonArray({ QJsonObject { { "name", "" }, { "address", "ann@example.com" } },
            QJsonObject { { "name", "Lee, Bo" }, { "address", "bo@example.net" } } }));
    // Without an account there is no sender to name, so the draft has no From address. It can be
    // saved all the same.
    EXPECT_EQ(parsed["from"].toArray().size(), withAccount ? 1 : 0);
    EXPECT_TRUE(MailTestSupport::headerNames(parsed).contains("X-Unsent"));
    EXPECT_EQ(parsed["defects"].toArray(), QJsonArray());
}

INSTANTIATE_TEST_SUITE_P(
    Accounts, MailComposeSaveTest, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& info) {
        // The parameter is turned into a word, so the test names say which case ran.
        return std::string(info.param ? "with_account" : "without_account");
    });

TEST_F(MailComposeControllerTest, ADraftThatCannotBeSavedKeepsTheComposerOpen)
{
    // A file where the Drafts folder should be.
    ASSERT_TRUE(TestSupport::writeFile(MailComposeController::draftsPath(), "in the way"));
    // The file put at the folder's path means the folder cannot be created, so saving has to fail.
    makeController();
    controller->cancelButtonClick();
    // Takes the newest sheet and chooses "Save Draft".
    view.sheets.back().completion(1);

    // A failed save must not end the composer, or the message would be lost. The user gets an
    // alert instead.
    EXPECT_TRUE(view.results.empty());
    ASSERT_EQ(view.alerts.size(), 1u);
    EXPECT_EQ(view.alerts[0].title, "Draft Not Saved");
    EXPECT_EQ(view.alerts[0].buttons, QStringList({ "Close" }));
    EXPECT_FALSE(view.alerts[0].message.isEmpty());

    // The composer still works after the failure: cancel asks again, and deleting the draft ends
    // it as usual.
    controller->cancelButtonClick();
    view.sheets.back().completion(0);
    ASSERT_EQ(view.results.size(), 1u);
    EXPECT_EQ(view.results[0].first, MailComposeResult::Cancelled);
}

} // namespace
