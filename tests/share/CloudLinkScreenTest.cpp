// SPDX-License-Identifier: GPL-3.0-or-later
// The account-link screen's logic against the stand-in, with curl as the browser: the
// loopback redirect, a pasted code, and the problems that keep the screen up.
#include "CloudFixture.h"

#include "platform/SecretStore.h"
#include "platform/UserDefaults.h"
#include "share/CloudLinkScreen.h"
#include "share/CloudLinkView.h"
#include "share/CloudService.h"

#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>
#include <QUrlQuery>

namespace {

// Drives the account-link screen with a recording view and delegate in place of a user interface.
// The screen opens an authorization address, which the view only stores; a test then either
// follows it with curl to the screen's loopback listener or reads the code from the page and hands
// it to linkTap. The code is exchanged for tokens while the event loop turns, so tests wait for an
// outcome before they check it. Outcomes from view and delegate go into one list of steps, which
// shows their order.
class RecordingLinkView : public CloudLinkView {
public:
    void setStatusText(const QString& text) override { status = text; }
    void setBusy(bool value) override { busy = value; }
    void setLinkingAvailable(bool value) override { available = value; }
    bool openInBrowser(const QUrl& url) override
    {
        // Recorded even when the browser is said not to start, so tests can still read the
        // address.
        opened.append(url);
        return browserStarts;
    }
    void dismiss() override { steps << QStringLiteral("dismiss"); }

    QString status;
    bool busy = false;
    bool available = true;
    bool browserStarts = true;
    QList<QUrl> opened;
    QStringList steps;
};

// Writes its outcomes into the view's steps instead of a list of its own, so a test can check that
// the view is dismissed before the delegate is told.
class RecordingLinkDelegate : public CloudLinkScreenDelegate {
public:
    explicit RecordingLinkDelegate(RecordingLinkView& view)
        : m_view(view)
    {
    }
    void cloudLinkDidSucceed() override
    {
        m_view.steps << QStringLiteral("succeed");
        // Read inside the callback: the account has to be linked by the time the delegate hears of
        // it, not some time later.
        linkedThen = CloudService::sharedService()->hasLinkedAccount();
    }
    void cloudLinkDidCancel() override { m_view.steps << QStringLiteral("cancel"); }
    bool linkedThen = false;

private:
    RecordingLinkView& m_view;
};

class CloudLinkScreenTest : public CloudFixture {
protected:
    void SetUp() override
    {
        CloudFixture::SetUp();
        // A failed ASSERT in the base SetUp returns only from that function, so without this check
        // a screen would be built on a half-prepared fixture.
        if (HasFatalFailure())
            return;
        screen = std::make_unique<CloudLinkScreen>(&view, &linkDelegate);
    }
    void TearDown() override
    {
        // The screen goes while the service, the view and the delegate still exist, because
        // destroying an unfinished screen calls the delegate.
        screen.reset();
        CloudFixture::TearDown();
    }

    // The browser: follows the authorization page's redirect to the screen's listener
    // while the event loop keeps turning for it.
    TestSupport::ProcessResult browse(const QUrl& url) const
    {
        // The -w format adds a line break and the final status after the body, so tests can check
        // the end of the output, such as "\n200".
        return TestSupport::runPumping(QStringLiteral("curl"),
            { QStringLiteral("-sS"), QStringLiteral("-L"), QStringLiteral("--max-time"), QStringLiteral("30"),
                QStringLiteral("-w"), QStringLiteral("\n%{http_code}"), url.toString(QUrl::FullyEncoded) });
    }
    // The page without a redirect, as the user sees it: the code to paste.
    QString codeFromPage(const QUrl& url) const
    {
        const QByteArray target = url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority);
        const DropboxStandin::Response page = standin.request("GET", target);
        // Gives an empty string when the page has no code, so callers assert on that before they
        // use it.
        return QRegularExpression(QStringLiteral("<code id=\"code\">([^<]+)</code>"))
            .match(QString::fromUtf8(page.body))
            .captured(1);
    }
    // The form of the latest token request, or an empty object if there was none.
    QJsonObject lastTokenForm() const
    {
        const QJsonArray tokens = calls(QStringLiteral("/oauth2/token"));
        return tokens.isEmpty() ? QJsonObject() : tokens.last().toObject().value(QLatin1String("form")).toObject();
    }
    // Takes over the refresh token that the screen's own exchange stored, so TearDown searches the
    // log for it just as it does for one from link(). Without a stored token, `granted` stays as
    // it was.
    void rememberGranted()
    {
        if (const auto stored = SecretStore::shared().lookup(QStringLiteral("cloud/refresh-token")))
            granted.refreshToken = QString::fromUtf8(*stored);
    }

    // The order matters: the delegate refers to the view, and the screen points to both, so it is
    // declared last and destroyed first.
    RecordingLinkView view;
    RecordingLinkDelegate linkDelegate { view };
    std::unique_ptr<CloudLinkScreen> screen;
};

} // namespace

TEST_F(CloudLinkScreenTest, LinksThroughTheLoopbackRedirect)
{
    screen->viewWillAppear();
    ASSERT_EQ(view.opened.size(), 1) << "the browser opens as the screen comes up";
    const QUrl url = view.opened[0];
    const QUrlQuery query(url);
    EXPECT_EQ(url.toString(QUrl::RemoveQuery), standin.authorizeUrl());
    EXPECT_EQ(query.queryItemValue(QStringLiteral("client_id")), kApplicationKey);
    EXPECT_EQ(query.queryItemValue(QStringLiteral("response_type")), QStringLiteral("code"));
    EXPECT_EQ(query.queryItemValue(QStringLiteral("code_challenge_method")), QStringLiteral("S256"));
    EXPECT_EQ(query.queryItemValue(QStringLiteral("token_access_type")), QStringLiteral("offline"));
    // A SHA-256 hash is 32 bytes, or 256 bits; at 6 bits a character, unpadded base64url needs 43
    // characters.
    EXPECT_EQ(query.queryItemValue(QStringLiteral("code_challenge")).size(), 43);
    // 22 characters of 6 bits hold 132 bits, enough for a 128-bit random value.
    EXPECT_GE(query.queryItemValue(QStringLiteral("state")).size(), 22);
    // The address is percent-encoded inside the query; decoded, it can be matched here and
    // compared with the token form below.
    const QString redirect = query.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^http://127\\.0\\.0\\.1:\\d+/callback$")).match(redirect).hasMatch())
        << redirect.toStdString();

    const TestSupport::ProcessResult page = browse(url);
    EXPECT_TRUE(page.out.contains("Murmo is linked. You can close this tab."))
        << page.out.toStdString() << page.err.toStdString();
    EXPECT_TRUE(page.out.endsWith("\n200"));
    // The page can reach curl before the screen reports its outcome, so the test waits for the
    // first step.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view.steps.isEmpty(); }, 10000));
    rememberGranted();
    EXPECT_EQ(view.steps, QStringList({ QStringLiteral("dismiss"), QStringLiteral("succeed") }));
    EXPECT_TRUE(linkDelegate.linkedThen);
    EXPECT_TRUE(screen->ended());
    EXPECT_EQ(UserDefaults::standardUserDefaults().stringForKey(QStringLiteral("Cloud/AccountId")),
        QStringLiteral("dbid:AAStandinAccount0000000000000000000"));

    // The stand-in checked the verifier against the challenge; the exchange named the
    // same way back as the authorization did.
    const QJsonObject form = lastTokenForm();
    EXPECT_EQ(form.value(QLatin1String("grant_type")).toString(), QStringLiteral("authorization_code"));
    EXPECT_EQ(form.value(QLatin1String("redirect_uri")).toString(), redirect);
    EXPECT_EQ(CloudLinkScreen::codeChallenge(form.value(QLatin1String("code_verifier")).toString().toLatin1()),
        query.queryItemValue(QStringLiteral("code_challenge")).toLatin1());

    // The account works at once, and the screen reports nothing more.
    auto client = service()->createClient();
    // Made straight from the service, because linkedClient() would link the account itself and
    // hide a link that had failed.
    ASSERT_TRUE(client);
    client->setDelegate(&delegate);
    client->listFolder(QStringLiteral("/"));
    ASSERT_TRUE(delegate.waitForResults(1));
    EXPECT_EQ(delegate.results()[0].kind, QStringLiteral("list"));
    // The screen has already ended, so a late cancel must add no step to the two recorded.
    screen->cancelTap();
    EXPECT_EQ(view.steps.size(), 2);
}

TEST_F(CloudLinkScreenTest, LinksWithAPastedCode)
{
    screen->viewWillAppear();
    screen->showCodeTap();
    // The first address came from viewWillAppear, the second from the tap for a code.
    ASSERT_EQ(view.opened.size(), 2);
    const QUrl codePage = view.opened[1];
    // With no address to return to, the page shows the code instead of redirecting.
    EXPECT_FALSE(QUrlQuery(codePage).hasQueryItem(QStringLiteral("redirect_uri")));
    const QString code = codeFromPage(codePage);
    ASSERT_FALSE(code.isEmpty());

    // Blanks and a line break often come along with a paste. The last check of this test compares
    // the code that was sent with the bare one, so they must have been trimmed.
    screen->linkTap(QStringLiteral("  ") + code + QStringLiteral("\n"));
    EXPECT_TRUE(view.busy);
    EXPECT_TRUE(view.steps.isEmpty()) << "the outcome comes from the event loop";
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view.steps.isEmpty(); }, 10000));
    rememberGranted();
    EXPECT_EQ(view.steps, QStringList({ QStringLiteral("dismiss"), QStringLiteral("succeed") }));
    EXPECT_TRUE(linkDelegate.linkedThen);
    // An empty form would pass this check too; the next one, on the code, shows that a request was
    // really made.
    EXPECT_FALSE(lastTokenForm().contains(QLatin1String("redirect_uri")));
    EXPECT_EQ(lastTokenForm().value(QLatin1String("code")).toString(), code);
}

TEST_F(CloudLinkScreenTest, ProblemsStayOnTheScreen)
{
    screen->viewWillAppear();
    ASSERT_EQ(view.opened.size(), 1);
    const QUrl url = view.opened[0];
    const QString redirect = QUrlQuery(url).queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded);

    // Only blanks, so nothing is left after trimming and the user gets a hint.
    screen->linkTap(QStringLiteral("   "));
    EXPECT_EQ(view.status, QStringLiteral("Paste the code that Dropbox shows first."));

    // The user refuses on Dropbox's page.
    ASSERT_TRUE(standin.control({ { QStringLiteral("deny_authorization"), true } }));
    TestSupport::ProcessResult page = browse(url);
    EXPECT_TRUE(page.out.contains("not allowed")) << page.out.toStdString();
    EXPECT_EQ(view.status, QStringLiteral("Dropbox access was not allowed. Open Dropbox in the browser to try again."));

    // An answer that does not carry this screen's state.
    page = browse(QUrl(redirect + QStringLiteral("?code=abc&state=someone-else")));
    EXPECT_TRUE(page.out.endsWith("\n400"));
    EXPECT_TRUE(view.status.contains(QLatin1String("did not belong to this link request")));

    // A code Dropbox does not know.
    screen->linkTap(QStringLiteral("not-a-code"));
    // A refused code adds no step, so the end of the exchange is seen by the busy flag going off.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view.busy; }, 10000));
    EXPECT_TRUE(view.status.contains(QLatin1String("Dropbox did not accept the code"))) << view.status.toStdString();

    // Other paths of the listener are not the callback.
    page = browse(QUrl(redirect.section(u'/', 0, 2) + QStringLiteral("/favicon.ico")));
    EXPECT_TRUE(page.out.endsWith("\n404"));

    EXPECT_TRUE(view.steps.isEmpty()) << "no outcome yet";
    EXPECT_FALSE(service()->hasLinkedAccount());
    screen->cancelTap();
    // The second tap must do nothing: the list below holds one dismissal and one cancel.
    screen->cancelTap();
    EXPECT_EQ(view.steps, QStringList({ QStringLiteral("dismiss"), QStringLiteral("cancel") }));
}

TEST_F(CloudLinkScreenTest, CancelDuringTheExchangeKeepsNothing)
{
    screen->viewWillAppear();
    screen->showCodeTap();
    const QString code = codeFromPage(view.opened.last());
    ASSERT_FALSE(code.isEmpty());
    // Set after the code page was fetched, so only the exchange is slowed. The cancel comes about
    // 100 ms into the 700 ms delay, and the wait of 1200 ms after it lasts well past the late
    // answer.
    ASSERT_TRUE(standin.control({ { QStringLiteral("delay_ms"), 700 } }));
    screen->linkTap(code);
    QTest::qWait(100);
    screen->cancelTap();
    QTest::qWait(1200);
    EXPECT_EQ(view.steps, QStringList({ QStringLiteral("dismiss"), QStringLiteral("cancel") }));
    EXPECT_FALSE(service()->hasLinkedAccount());
    // An answer that arrives after the cancel must not leave a token behind.
    EXPECT_FALSE(SecretStore::shared().lookup(QStringLiteral("cloud/refresh-token")).has_value());
}

TEST_F(CloudLinkScreenTest, WithoutAnApplicationKeyNothingCanBeLinked)
{
    screen.reset(); // the fixture's, made on the linked service
    // Destroying the unfinished screen has just recorded "cancel", so the list can be cleared only
    // now.
    view.steps.clear();
    CloudService::setSharedService(CloudService::create(QString(), QString()));
    screen = std::make_unique<CloudLinkScreen>(&view, &linkDelegate);
    screen->viewWillAppear();
    EXPECT_FALSE(view.available);
    EXPECT_TRUE(view.status.contains(QLatin1String("no Dropbox application key")));
    screen->openDropboxTap();
    screen->linkTap(QStringLiteral("code"));
    EXPECT_TRUE(view.opened.isEmpty());
    QTest::qWait(100);
    EXPECT_TRUE(calls(QStringLiteral("/oauth2/token")).isEmpty());
    screen->cancelTap();
    EXPECT_EQ(view.steps, QStringList({ QStringLiteral("dismiss"), QStringLiteral("cancel") }));
}

TEST_F(CloudLinkScreenTest, NoBrowserLeavesTheAddressToOpenByHand)
{
    // Has to be set first, because viewWillAppear opens the browser at once.
    view.browserStarts = false;
    screen->viewWillAppear();
    ASSERT_EQ(view.opened.size(), 1);
    EXPECT_TRUE(view.status.startsWith(QLatin1String("No browser could be opened.")));
    EXPECT_TRUE(view.status.contains(standin.authorizeUrl())) << view.status.toStdString();
}

TEST(CloudLinkScreenPkce, VerifierIsUnreservedAndTheChallengeIsItsSha256)
{
    const QByteArray verifier = CloudLinkScreen::makeCodeVerifier();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[A-Za-z0-9._~-]{43,128}$"))
                    .match(QString::fromLatin1(verifier))
                    .hasMatch());
    // A second call must give another verifier, so a constant one would fail here.
    EXPECT_NE(verifier, CloudLinkScreen::makeCodeVerifier());
    // RFC 7636, appendix B.
    EXPECT_EQ(CloudLinkScreen::codeChallenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
        QByteArray("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"));
}

// A link screen taken away by something else (the screen under it dismissed with
// everything over it) still tells its delegate, once, that nothing was linked.
TEST_F(CloudLinkScreenTest, ScreenTakenAwayCountsAsCancelled)
{
    screen->viewWillAppear();
    // Destroyed without any tap. The view is not asked to dismiss itself, so "cancel" stands alone
    // in the list.
    screen.reset();
    EXPECT_EQ(view.steps, QStringList({ QStringLiteral("cancel") }));
    EXPECT_FALSE(CloudService::sharedService()->hasLinkedAccount());

    // One that ended by itself says nothing more as it goes.
    screen = std::make_unique<CloudLinkScreen>(&view, &linkDelegate);
    // Removes the "cancel" of the first screen, so the list below belongs to the second one alone.
    view.steps.clear();
    screen->cancelTap();
    screen.reset();
    // Both steps come from cancelTap(); a second report on destruction would show as a third
    // entry.
    EXPECT_EQ(view.steps, QStringList({ QStringLiteral("dismiss"), QStringLiteral("cancel") }));
}
