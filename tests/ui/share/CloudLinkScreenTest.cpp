// SPDX-License-Identifier: GPL-3.0-or-later
// The account-link screen's logic against the stand-in, with curl as the browser: the
// loopback redirect, a pasted code, and the problems that keep the screen up.
#include "share/CloudFixture.h"

#include "platform/SecretStore.h"
#include "platform/UserDefaults.h"
#include "share/CloudService.h"
#include "share/OAuthPkce.h"
#include "ui/share/CloudLinkScreen.h"
#include "ui/share/CloudLinkView.h"

#include <QHostAddress>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QUrlQuery>

#include <chrono>

using namespace std::chrono_literals;

namespace {

// A port nothing listens on just now: the system's pick for a listener closed at once.
quint16 freePort()
{
    // The probe closes as it goes out of scope, after the port has been read for the return value.
    // A failed listen gives 0, which SetUp rejects.
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

QString callbackOn(quint16 port)
{
    return QStringLiteral("http://127.0.0.1:%1/callback").arg(port);
}

class RecordingLinkView : public CloudLinkView {
public:
    void setStatusText(const QString& text) override { status = text; }
    void setBusy(bool value) override { busy = value; }
    void setLinkingAvailable(bool value) override { available = value; }
    bool openInBrowser(const QUrl& url) override
    {
        // The address is recorded even when the browser is said not to start, so a test can still
        // see what was tried.
        opened.append(url);
        return browserStarts;
    }
    // The view and the delegate write into this one list, so a test sees the order between them,
    // such as "dismiss" before "succeed".
    void dismiss() override { steps << QStringLiteral("dismiss"); }

    QString status;
    bool busy = false;
    bool available = true;
    bool browserStarts = true;
    QList<QUrl> opened;
    QStringList steps;
};

class RecordingLinkDelegate : public CloudLinkScreenDelegate {
public:
    explicit RecordingLinkDelegate(RecordingLinkView& view)
        : m_view(view)
    {
    }
    void cloudLinkDidSucceed() override
    {
        m_view.steps << QStringLiteral("succeed");
        // Read inside the callback, not afterwards: it shows that the account is already linked at
        // the moment the delegate is told.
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
        if (HasFatalFailure())
            return;
        // The way back is registered with the service as it would be for the real
        // application, on a port of this test's own.
        port = freePort();
        ASSERT_NE(port, 0);
        // Both the setting and the registered address must be in place before the screen appears,
        // because that is when it opens its listener and the browser. The screen is made here but
        // not shown, so a test can still change either one first.
        UserDefaults::standardUserDefaults().setInteger(QStringLiteral("Cloud/RedirectPort"), port);
        ASSERT_TRUE(standin.control({ { QStringLiteral("redirect_uris"), QJsonArray { callbackOn(port) } } }));
        screen = std::make_unique<CloudLinkScreen>(&view, &linkDelegate, CloudLinkScreen::Dependencies { service() });
    }
    void TearDown() override
    {
        // A screen that has not ended reports to its delegate as it is destroyed, so it goes while
        // the view and the delegate are alive. The timeouts are static and would carry over into
        // later tests, hence the return to the defaults.
        screen.reset();
        CloudLinkScreen::setTimeouts({});
        CloudFixture::TearDown();
    }

    // The browser: follows the authorization page's redirect to the screen's listener
    // while the event loop keeps turning for it.
    TestSupport::ProcessResult browse(const QUrl& url, const QStringList& extra = {}) const
    {
        // The listener lives in this thread, so waiting for curl without turning the event loop
        // would leave its request unanswered until the 30 seconds ran out. "-L" makes curl follow
        // the redirect as a browser does, and "-w" appends a newline and the final HTTP status,
        // which is why tests look for an output ending such as "\n200".
        return TestSupport::runPumping(QStringLiteral("curl"),
            QStringList { QStringLiteral("-sS"), QStringLiteral("-L"), QStringLiteral("--max-time"),
                QStringLiteral("30"), QStringLiteral("-w"), QStringLiteral("\n%{http_code}") }
                + extra + QStringList { url.toString(QUrl::FullyEncoded) });
    }
    // The page without a redirect, as the user sees it: the code to paste.
    QString codeFromPage(const QUrl& url) const
    {
        const QByteArray target = url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority);
        const DropboxStandin::Response page = standin.request("GET", target);
        return QRegularExpression(QStringLiteral("<code id=\"code\">([^<]+)</code>"))
            .match(QString::fromUtf8(page.body))
            .captured(1);
    }
    QJsonObject lastTokenForm() const
    {
        // With no exchange yet this is an empty object, in which every key is absent. A check that
        // a key is missing therefore says something only after an exchange has taken place.
        const QJsonArray tokens = calls(QStringLiteral("/oauth2/token"));
        return tokens.isEmpty() ? QJsonObject() : tokens.last().toObject().value(QLatin1String("form")).toObject();
    }
    void rememberGranted()
    {
        // Copies the stored refresh token into the base fixture's record and leaves that record
        // alone when nothing is stored. Each test that completes a link calls this once the
        // outcome is in.
        if (const auto stored = SecretStore::shared().lookup(QStringLiteral("cloud/refresh-token")))
            granted.refreshToken = QString::fromUtf8(*stored);
    }

    quint16 port = 0;
    RecordingLinkView view;
    RecordingLinkDelegate linkDelegate { view };
    // Declared last so that it is destroyed first: it points to the view and the delegate above.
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
    // A SHA-256 digest has 32 bytes, or 256 bits; at 6 bits a character that makes 43 base64url
    // characters without padding. By the same count, 22 characters are the least that can carry
    // 128 bits of state.
    EXPECT_EQ(query.queryItemValue(QStringLiteral("code_challenge")).size(), 43);
    EXPECT_GE(query.queryItemValue(QStringLiteral("state")).size(), 22);
    // Full decoding is needed because the address is itself a query value, whose reserved
    // characters may arrive percent-encoded.
    const QString redirect = query.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded);
    EXPECT_EQ(redirect, callbackOn(port)) << "the registered way back";
    EXPECT_EQ(screen->redirectUri(), redirect);

    const TestSupport::ProcessResult page = browse(url);
    EXPECT_TRUE(page.out.contains("Murmo is linked. You can close this tab."))
        << page.out.toStdString() << page.err.toStdString();
    EXPECT_TRUE(page.out.endsWith("\n200"));
    // curl may finish before the view hears of the outcome, so the loop is turned until the first
    // step arrives.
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
    // The form posted to the token address is tied back to the URL the browser was given: same way
    // back, and a verifier whose challenge is the one in that URL.
    EXPECT_EQ(form.value(QLatin1String("grant_type")).toString(), QStringLiteral("authorization_code"));
    EXPECT_EQ(form.value(QLatin1String("redirect_uri")).toString(), redirect);
    EXPECT_EQ(OAuthPkce::codeChallenge(form.value(QLatin1String("code_verifier")).toString().toLatin1()),
        query.queryItemValue(QStringLiteral("code_challenge")).toLatin1());

    // The account works at once, and the screen reports nothing more.
    auto client = service()->createClient();
    ASSERT_TRUE(client);
    // This is the base fixture's cloud delegate, not the link delegate; it collects the folder
    // listing that proves the new token is accepted.
    client->setDelegate(&delegate);
    client->listFolder(QStringLiteral("/"));
    ASSERT_TRUE(delegate.waitForResults(1));
    EXPECT_EQ(delegate.results()[0].kind, QStringLiteral("list"));
    // A tap that comes after the end must add neither a second "dismiss" nor a "cancel".
    screen->cancelTap();
    EXPECT_EQ(view.steps.size(), 2);
}

TEST_F(CloudLinkScreenTest, LinksWithAPastedCode)
{
    screen->viewWillAppear();
    screen->showCodeTap();
    ASSERT_EQ(view.opened.size(), 2);
    const QUrl codePage = view.opened[1];
    EXPECT_FALSE(QUrlQuery(codePage).hasQueryItem(QStringLiteral("redirect_uri")));
    const QString code = codeFromPage(codePage);
    ASSERT_FALSE(code.isEmpty());

    // The padding imitates a careless paste. The code sent to the token address, checked at the
    // end, must be the bare one.
    screen->linkTap(QStringLiteral("  ") + code + QStringLiteral("\n"));
    EXPECT_TRUE(view.busy);
    EXPECT_TRUE(view.steps.isEmpty()) << "the outcome comes from the event loop";
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view.steps.isEmpty(); }, 10000));
    rememberGranted();
    EXPECT_EQ(view.steps, QStringList({ QStringLiteral("dismiss"), QStringLiteral("succeed") }));
    EXPECT_TRUE(linkDelegate.linkedThen);
    // The exchange has to repeat the redirect_uri of the authorization request or, as here, leave
    // it out when that request had none.
    EXPECT_FALSE(lastTokenForm().contains(QLatin1String("redirect_uri")));
    EXPECT_EQ(lastTokenForm().value(QLatin1String("code")).toString(), code);
}

TEST_F(CloudLinkScreenTest, ProblemsStayOnTheScreen)
{
    screen->viewWillAppear();
    ASSERT_EQ(view.opened.size(), 1);
    const QUrl url = view.opened[0];
    const QString redirect = QUrlQuery(url).queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded);

    // A blank entry is turned away with a hint before any exchange starts; it counts as no code at
    // all.
    screen->linkTap(QStringLiteral("   "));
    EXPECT_EQ(view.status, QStringLiteral("Paste the code that Dropbox shows first."));

    // The user refuses on Dropbox's page.
    ASSERT_TRUE(standin.control({ { QStringLiteral("deny_authorization"), true } }));
    TestSupport::ProcessResult page = browse(url);
    EXPECT_TRUE(page.out.contains("not allowed")) << page.out.toStdString();
    EXPECT_EQ(view.status, QStringLiteral("Dropbox access was not allowed. Open Dropbox in the browser to try again."));

    // An answer that does not carry this screen's state: anyone on the machine can send
    // one, so the browser hears of it and the screen does not.
    page = browse(QUrl(redirect + QStringLiteral("?code=abc&state=someone-else")));
    EXPECT_TRUE(page.out.endsWith("\n400"));
    EXPECT_EQ(view.status, QStringLiteral("Dropbox access was not allowed. Open Dropbox in the browser to try again."));

    // A code Dropbox does not know.
    screen->linkTap(QStringLiteral("not-a-code"));
    // linkTap() sets the busy state before it returns, so waiting for it to clear really waits for
    // the answer.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view.busy; }, 10000));
    EXPECT_TRUE(view.status.contains(QLatin1String("Dropbox did not accept the code"))) << view.status.toStdString();

    // Other paths of the listener are not the callback.
    page = browse(QUrl(redirect.section(u'/', 0, 2) + QStringLiteral("/favicon.ico")));
    EXPECT_TRUE(page.out.endsWith("\n404"));

    EXPECT_TRUE(view.steps.isEmpty()) << "no outcome yet";
    EXPECT_FALSE(service()->hasLinkedAccount());
    screen->cancelTap();
    // The second tap finds the screen already ended, so the steps below hold one "dismiss" and one
    // "cancel".
    screen->cancelTap();
    EXPECT_EQ(view.steps, QStringList({ QStringLiteral("dismiss"), QStringLiteral("cancel") }));
}

// Requests to the listener that are not the browser coming back with this screen's
// answer get an error page and change nothing; the real answer still links afterwards.
TEST_F(CloudLinkScreenTest, StrayRequestsChangeNothingAndTheLinkStillWorks)
{
    screen->viewWillAppear();
    ASSERT_EQ(view.opened.size(), 1);
    const QUrl url = view.opened[0];
    const QString redirect = QUrlQuery(url).queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded);
    const QString state = QUrlQuery(url).queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded);
    const QString before = view.status;
    // An empty status would make the unchanged-status check in the loop prove little.
    ASSERT_FALSE(before.isEmpty());
    // Carries the right state, so the requests built on it are refused for the one thing each gets
    // wrong: a foreign host name, a wrong port in the Host header, or the method, since "-d" makes
    // curl send a POST.
    const QString withState = redirect + QStringLiteral("?code=abc&state=") + state;
    struct Stray {
        const char* name;
        QString target;
        QStringList curlOptions;
        const char* status;
    };
    const Stray strays[] = {
        { "another request's state", redirect + QStringLiteral("?code=abc&state=someone-else"), {}, "400" },
        { "a page of another host pointed here", withState,
            { QStringLiteral("-H"), QStringLiteral("Host: pages.example.net:%1").arg(port) }, "400" },
        { "another port in the Host", withState,
            { QStringLiteral("-H"), QStringLiteral("Host: 127.0.0.1:%1").arg(port == 65535 ? 1 : port + 1) }, "400" },
        { "a form sent to the callback", withState, { QStringLiteral("-d"), QStringLiteral("x=1") }, "400" },
        { "no code", redirect + QStringLiteral("?state=") + state, {}, "400" },
        { "another path", redirect.section(u'/', 0, 2) + QStringLiteral("/favicon.ico"), {}, "404" },
    };
    for (const Stray& stray : strays) {
        SCOPED_TRACE(stray.name);
        const TestSupport::ProcessResult page = browse(QUrl(stray.target), stray.curlOptions);
        EXPECT_TRUE(page.out.endsWith("\n" + QByteArray(stray.status))) << page.out.toStdString();
        EXPECT_EQ(view.status, before);
    }
    EXPECT_TRUE(calls(QStringLiteral("/oauth2/token")).isEmpty()) << "no code was exchanged";
    EXPECT_TRUE(view.steps.isEmpty());

    // The real answer, from a browser that calls this machine by its name.
    const DropboxStandin::Response approved
        = standin.request("GET", url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority));
    ASSERT_EQ(approved.status, 302);
    const TestSupport::ProcessResult page = browse(QUrl(QString::fromUtf8(approved.header("Location"))),
        { QStringLiteral("-H"), QStringLiteral("Host: localhost:%1").arg(port) });
    EXPECT_TRUE(page.out.contains("Murmo is linked. You can close this tab.")) << page.out.toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view.steps.isEmpty(); }, 10000));
    rememberGranted();
    EXPECT_EQ(view.steps, QStringList({ QStringLiteral("dismiss"), QStringLiteral("succeed") }));

    // Once linked, the way back is closed.
    QTcpSocket late;
    // Nothing listens on the port any more, so the connection fails; the two seconds are only an
    // upper limit.
    late.connectToHost(QHostAddress::LocalHost, port);
    EXPECT_FALSE(late.waitForConnected(2000));
}

// A few connections at a time, and none that says nothing for long.
TEST_F(CloudLinkScreenTest, IdleConnectionsAreCappedAndDropped)
{
    // Still ample for curl, which sends its request as soon as it is connected.
    CloudLinkScreen::setTimeouts({ .requestHead = 1s });
    screen->viewWillAppear();
    ASSERT_EQ(view.opened.size(), 1);
    std::vector<std::unique_ptr<QTcpSocket>> idle;
    for (int i = 0; i < 4; ++i) {
        idle.push_back(std::make_unique<QTcpSocket>());
        idle.back()->connectToHost(QHostAddress::LocalHost, port);
        // Each connection is completed before the next is started, so the four are sure to hold
        // the places before the fifth arrives. Waiting through the event loop also lets the
        // screen's listener, in the same thread, accept them.
        ASSERT_TRUE(QTest::qWaitFor([&] { return idle.back()->state() == QAbstractSocket::ConnectedState; }, 5000));
    }
    QTcpSocket extra;
    extra.connectToHost(QHostAddress::LocalHost, port);
    EXPECT_TRUE(QTest::qWaitFor([&] { return extra.state() == QAbstractSocket::UnconnectedState; }, 5000))
        << "the fifth is turned away";
    // Turning the fifth away must not cost the earlier ones their places. This has to be checked
    // before the one-second limit set above closes them.
    for (const auto& socket : idle)
        EXPECT_EQ(socket->state(), QAbstractSocket::ConnectedState);

    // Connections that never send a request are closed after a while, and make room.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return std::all_of(idle.begin(), idle.end(),
                [](const auto& socket) { return socket->state() == QAbstractSocket::UnconnectedState; });
        },
        30000));
    // Only works if the dropped connections have given their places back, since curl needs one for
    // the redirect.
    const TestSupport::ProcessResult page = browse(view.opened[0]);
    EXPECT_TRUE(page.out.contains("Murmo is linked. You can close this tab.")) << page.out.toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view.steps.isEmpty(); }, 10000));
    rememberGranted();
}

// Dropbox sends the browser only to a registered address, and says so on its own page.
TEST_F(CloudLinkScreenTest, AnUnregisteredWayBackLinksNothing)
{
    // Replaces the registered list with a neighbouring port, so the address the screen sends is no
    // longer on it. At 65535 the next number would not be a port, hence the 1.
    ASSERT_TRUE(standin.control(
        { { QStringLiteral("redirect_uris"), QJsonArray { callbackOn(port == 65535 ? 1 : port + 1) } } }));
    screen->viewWillAppear();
    ASSERT_EQ(view.opened.size(), 1);
    const TestSupport::ProcessResult page = browse(view.opened[0]);
    EXPECT_TRUE(page.out.endsWith("\n400")) << page.out.toStdString();
    EXPECT_TRUE(page.out.contains("Invalid redirect_uri")) << page.out.toStdString();
    // Leaves time for a wrong outcome to show up before its absence is checked.
    QTest::qWait(200);
    EXPECT_TRUE(view.steps.isEmpty());
    EXPECT_TRUE(calls(QStringLiteral("/oauth2/token")).isEmpty());
    EXPECT_FALSE(service()->hasLinkedAccount());
}

// When the registered port is taken, the screen goes the way of the pasted code by
// itself and says why.
TEST_F(CloudLinkScreenTest, TakenPortFallsBackToThePastedCode)
{
    // Stays in scope for the whole test, so the port is still taken when openDropboxTap() is tried
    // later.
    QTcpServer squatter;
    ASSERT_TRUE(squatter.listen(QHostAddress::LocalHost, port));
    screen->viewWillAppear();
    ASSERT_EQ(view.opened.size(), 1);
    EXPECT_FALSE(QUrlQuery(view.opened[0]).hasQueryItem(QStringLiteral("redirect_uri")));
    // An empty redirect address is how the screen tells that it has no listener; both ways of
    // opening the browser then ask for a code to paste.
    EXPECT_TRUE(screen->redirectUri().isEmpty());
    EXPECT_TRUE(view.status.contains(QStringLiteral("on port %1").arg(port))) << view.status.toStdString();
    EXPECT_TRUE(view.status.endsWith(QLatin1String("then paste the code it shows here."))) << view.status.toStdString();
    screen->openDropboxTap();
    ASSERT_EQ(view.opened.size(), 2);
    EXPECT_FALSE(QUrlQuery(view.opened[1]).hasQueryItem(QStringLiteral("redirect_uri")));

    const QString code = codeFromPage(view.opened[1]);
    ASSERT_FALSE(code.isEmpty());
    screen->linkTap(code);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view.steps.isEmpty(); }, 10000));
    rememberGranted();
    EXPECT_EQ(view.steps, QStringList({ QStringLiteral("dismiss"), QStringLiteral("succeed") }));
    EXPECT_FALSE(lastTokenForm().contains(QLatin1String("redirect_uri")));
}

TEST_F(CloudLinkScreenTest, CancelClosesTheWayBack)
{
    screen->viewWillAppear();
    ASSERT_EQ(view.opened.size(), 1);
    screen->cancelTap();
    QTcpSocket late;
    late.connectToHost(QHostAddress::LocalHost, port);
    EXPECT_FALSE(late.waitForConnected(2000));
    EXPECT_EQ(view.steps, QStringList({ QStringLiteral("dismiss"), QStringLiteral("cancel") }));
}

TEST_F(CloudLinkScreenTest, CancelDuringTheExchangeKeepsNothing)
{
    screen->viewWillAppear();
    screen->showCodeTap();
    const QString code = codeFromPage(view.opened.last());
    ASSERT_FALSE(code.isEmpty());
    // The answer is held back for 700 ms. The cancel comes after 100 ms, while the exchange is
    // under way, and the further 1200 ms run well past the moment the answer arrives. Only then
    // does it mean something that nothing is linked and no token is stored.
    ASSERT_TRUE(standin.control({ { QStringLiteral("delay_ms"), 700 } }));
    screen->linkTap(code);
    QTest::qWait(100);
    screen->cancelTap();
    QTest::qWait(1200);
    EXPECT_EQ(view.steps, QStringList({ QStringLiteral("dismiss"), QStringLiteral("cancel") }));
    EXPECT_FALSE(service()->hasLinkedAccount());
    EXPECT_FALSE(SecretStore::shared().lookup(QStringLiteral("cloud/refresh-token")).has_value());
}

TEST_F(CloudLinkScreenTest, WithoutAnApplicationKeyNothingCanBeLinked)
{
    screen.reset(); // the fixture's, made on the linked service
    // Drops whatever the outgoing screen reported as it was destroyed, so that the final check
    // sees only the new screen's steps. The old screen also has to go before the service it was
    // given is replaced.
    view.steps.clear();
    CloudService::setSharedService(CloudService::create(QString(), QString()));
    screen = std::make_unique<CloudLinkScreen>(&view, &linkDelegate, CloudLinkScreen::Dependencies { service() });
    screen->viewWillAppear();
    EXPECT_FALSE(view.available);
    EXPECT_TRUE(view.status.contains(QLatin1String("no Dropbox application key")));
    EXPECT_TRUE(view.status.contains(QStringLiteral("\"Mail and Sync Settings\" → \"Application key\"")))
        << "it says where the key goes: " << view.status.toStdString();
    // With no key both taps must do nothing: no browser opens and no code is sent. Cancelling
    // still has to work, or the user could not leave the screen.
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
    view.browserStarts = false;
    screen->viewWillAppear();
    // The attempt is still made once; its failure is what puts the address into the status text.
    ASSERT_EQ(view.opened.size(), 1);
    EXPECT_TRUE(view.status.startsWith(QLatin1String("No browser could be opened.")));
    EXPECT_TRUE(view.status.contains(standin.authorizeUrl())) << view.status.toStdString();
}

TEST(CloudLinkScreenPort, ComesFromTheSettingWithTheRegisteredOneByDefault)
{
    TestSupport::TemporaryHome home;
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    // Nothing is stored in the fresh home yet, so this is the default for a missing setting.
    EXPECT_EQ(CloudLinkScreen::configuredRedirectPort(), CloudLinkScreen::kDefaultRedirectPort);
    struct Case {
        QVariant value;
        quint16 port;
    };
    // Accepted are 0 to 65535, as a number or as text. The check has to come before narrowing to
    // 16 bits, where -1 would turn into 65535 and 65536 into 0. Text that is no number must be
    // told apart from a real 0 as well, because Qt's conversion gives 0 on failure and 0 has a
    // meaning of its own here.
    const Case cases[] = {
        { 0, 0 }, // any free port
        { 40123, 40123 },
        { QStringLiteral("40124"), 40124 },
        { -1, CloudLinkScreen::kDefaultRedirectPort },
        { 65536, CloudLinkScreen::kDefaultRedirectPort },
        { QStringLiteral("port"), CloudLinkScreen::kDefaultRedirectPort },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.toString().toStdString());
        defaults.setObject(QStringLiteral("Cloud/RedirectPort"), c.value);
        EXPECT_EQ(CloudLinkScreen::configuredRedirectPort(), c.port);
    }
}

TEST(CloudLinkScreenPkce, VerifierIsUnreservedAndTheChallengeIsItsSha256)
{
    const QByteArray verifier = OAuthPkce::makeCodeVerifier();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[A-Za-z0-9._~-]{43,128}$"))
                    .match(QString::fromLatin1(verifier))
                    .hasMatch());
    // Each link attempt needs a fresh verifier, so two calls in a row must differ.
    EXPECT_NE(verifier, OAuthPkce::makeCodeVerifier());
    // RFC 7636, appendix B.
    EXPECT_EQ(OAuthPkce::codeChallenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
        QByteArray("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"));
}

// A link screen taken away by something else (the screen under it dismissed with
// everything over it) still tells its delegate, once, that nothing was linked.
TEST_F(CloudLinkScreenTest, ScreenTakenAwayCountsAsCancelled)
{
    screen->viewWillAppear();
    // Destroying the screen gives "cancel" without "dismiss": the view is already being taken away
    // and is not asked to close itself.
    screen.reset();
    EXPECT_EQ(view.steps, QStringList({ QStringLiteral("cancel") }));
    EXPECT_FALSE(CloudService::sharedService()->hasLinkedAccount());

    // One that ended by itself says nothing more as it goes.
    screen = std::make_unique<CloudLinkScreen>(&view, &linkDelegate, CloudLinkScreen::Dependencies { service() });
    // Removes the first screen's "cancel", so the list below belongs to the second screen alone.
    view.steps.clear();
    screen->cancelTap();
    screen.reset();
    EXPECT_EQ(view.steps, QStringList({ QStringLiteral("dismiss"), QStringLiteral("cancel") }));
}
