// SPDX-License-Identifier: GPL-3.0-or-later
// The connection permission prompt: its alert, its answer, the state the sync protocol
// reads once, and the whole hand-shake as a companion (curl with digest credentials)
// sees it through the real sync server.
#include "app/MurmoAppDelegate.h"
#include "platform/AlertPresenter.h"
#include "platform/EventNames.h"
#include "platform/NotificationCenter.h"
#include "platform/Reachability.h"
#include "sync/CHTTPDigestAuthHandler.h"
#include "sync/CHTTPServer.h"
#include "sync/CTCPConnection.h"
#include "sync/CTCPSocketListener.h"

#include "QuickTestSupport.h"
#include "TestSupport.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Installs an alert presenter that records every alert; answering is up to the test
// (or, with `answerAtOnce`, done inside show() the way a modal presenter might).
class PromptFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The alert is stored before it is answered, so a test can inspect it even when the
        // completion runs inside this call, before authorizeConnection has returned.
        AlertPresenter::setPresenter([this](const Alert& alert) {
            alerts.push_back(alert);
            if (answerAtOnce && alert.completion)
                alert.completion(*answerAtOnce);
        });
        // Registered without a name or a sender, so it hears other notifications too; the filter
        // keeps just the two that the tests count.
        token = NotificationCenter::defaultCenter().addObserver({}, nullptr, [this](const Notification& n) {
            if (n.name == EventNames::SyncStarting || n.name == EventNames::Disconnect)
                posted.push_back({ n.name, n.object });
        });
    }
    // Both callbacks capture this fixture, so they are taken out before it is destroyed.
    void TearDown() override
    {
        AlertPresenter::setPresenter({});
        NotificationCenter::defaultCenter().removeObserver(token);
    }

    // Answers the latest alert. The stored copy keeps its completion callable after the delegate
    // that raised it has been destroyed, which one test relies on.
    void answer(int buttonIndex)
    {
        ASSERT_FALSE(alerts.empty());
        ASSERT_TRUE(alerts.back().completion);
        alerts.back().completion(buttonIndex);
    }

    TestSupport::TemporaryHome home;
    std::vector<Alert> alerts;
    // Optional because 0 is a real answer, the Cancel button; no value means that the alert stays
    // unanswered.
    std::optional<int> answerAtOnce;
    // Name and sender in the order of posting, so that tests can check who sent each notification
    // as well as how many came.
    std::vector<std::pair<QString, QObject*>> posted;
    NotificationCenter::ObserverToken token = 0;
};

} // namespace

TEST_F(PromptFixture, ThePromptNamesTheComputer)
{
    MurmoAppDelegate delegate;
    // The prompt needs no launch: a bare delegate with a presenter in place is enough.
    delegate.authorizeConnection(QString::fromUtf8("Zoë's MacBook"));
    // Status 3 stands while the question is open. Unlike an answer it survives being read, so a
    // companion can poll any number of times before the user decides.
    EXPECT_EQ(delegate.connectionPermission().currentAuthStatus, 3);
    EXPECT_EQ(delegate.connectionPermission().computerName, QString::fromUtf8("Zoë's MacBook"));
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].title, "Murmo Sync");
    EXPECT_EQ(alerts[0].message, QString::fromUtf8("Zoë's MacBook is attempting to connect to sync recordings."));
    EXPECT_EQ(alerts[0].buttons, QStringList({ "Cancel", "Allow" }));
    EXPECT_EQ(delegate.getAuthStatus(), 3) << "no answer yet";
    EXPECT_EQ(delegate.getAuthStatus(), 3) << "reading 3 changes nothing";
    EXPECT_TRUE(posted.empty());
}

// One button press and its expected outcome: the resulting status, and whether the computer's name
// is kept afterwards.
struct PromptAnswer {
    const char* name;
    int buttonIndex;
    qint32 status;
    bool keepsName;
};

class PromptAnswers : public PromptFixture, public ::testing::WithParamInterface<PromptAnswer> { };

TEST_P(PromptAnswers, AreKeptUntilReadOnce)
{
    const PromptAnswer a = GetParam();
    // The completion may run before or after authorizeConnection returns, and both orders must end
    // in the same state. An implementation that set the status to 3 after showing the alert would
    // overwrite an immediate answer and fail the second round.
    for (const bool atOnce : { false, true }) {
        SCOPED_TRACE(atOnce ? "answered inside show()" : "answered later");
        // The list belongs to the fixture and outlives the round's delegate, so the first round's
        // SyncStarting would otherwise be counted in the second.
        posted.clear();
        MurmoAppDelegate delegate;
        // Has to be set before the prompt goes up, because the presenter looks at it during that
        // call.
        if (atOnce)
            answerAtOnce = a.buttonIndex;
        delegate.authorizeConnection("Office PC");
        if (!atOnce)
            answer(a.buttonIndex);
        answerAtOnce.reset();

        EXPECT_EQ(delegate.connectionPermission().currentAuthStatus, a.status);
        EXPECT_EQ(delegate.connectionPermission().computerName, a.keepsName ? "Office PC" : "");
        // Only an allowed connection announces a sync, once and with the delegate as sender.
        if (a.status == 1) {
            ASSERT_EQ(posted.size(), 1u);
            EXPECT_EQ(posted[0].first, EventNames::SyncStarting);
            EXPECT_EQ(posted[0].second, &delegate);
        } else {
            EXPECT_TRUE(posted.empty()) << "a refusal starts no sync";
        }
        // Reading hands out the answer and sets the status back to 0: for Allow the two reads give
        // 1 and then 0.
        EXPECT_EQ(delegate.getAuthStatus(), a.status);
        EXPECT_EQ(delegate.getAuthStatus(), 0) << "each answer is read once";
        EXPECT_EQ(delegate.connectionPermission().currentAuthStatus, 0);
    }
}

// Index 0 is Cancel and gives status 2 with the name forgotten. Index 1 gives 1, and so does 4, a
// button that doesn't exist: everything tried here other than 0 counts as Allow.
INSTANTIATE_TEST_SUITE_P(Buttons, PromptAnswers,
    ::testing::Values(PromptAnswer { "Cancel", 0, 2, false }, PromptAnswer { "Allow", 1, 1, true },
        PromptAnswer { "AnyOtherIndexAllows", 4, 1, true }),
    [](const ::testing::TestParamInfo<PromptAnswer>& info) { return std::string(info.param.name); });

TEST_F(PromptFixture, VersionDisconnectAndTheAnswerAfterTheControllerWent)
{
    {
        MurmoAppDelegate delegate;
        EXPECT_EQ(delegate.getCurrentAPIVersion(), 3);
        EXPECT_EQ(delegate.getAuthStatus(), 0);
        delegate.disconnect();
        ASSERT_EQ(posted.size(), 1u);
        EXPECT_EQ(posted[0].first, EventNames::Disconnect);
        EXPECT_EQ(posted[0].second, &delegate);
        // Left unanswered on purpose: the delegate is destroyed at the end of this block while the
        // alert's completion is still held by the fixture.
        delegate.authorizeConnection("Gone");
    }
    posted.clear();
    // The completion outlives its delegate here, so it must notice that the target is gone instead
    // of using a dangling pointer.
    answer(1);
    EXPECT_TRUE(posted.empty()) << "an answer to a controller that is gone does nothing";
}

TEST_F(PromptFixture, TheControllerIsTheSyncProtocolsDelegateFromStartUp)
{
    Reachability::setStatusOverride(0);
    MurmoAppDelegate delegate;
    ASSERT_TRUE(delegate.applicationDidFinishLaunching());
    // The sync code knows the delegate only through this interface, so the calls below check that
    // both views share one state: a change made on the delegate shows through the pointer, and a
    // prompt opened through the pointer gives status 3.
    ASSERT_EQ(CSyncAppDelegate::shared(), &delegate);
    CSyncAppDelegate* syncDelegate = CSyncAppDelegate::shared();
    delegate.applicationWillResignActive();
    EXPECT_TRUE(syncDelegate->isApplicationInactive());
    delegate.applicationDidBecomeActive();
    EXPECT_FALSE(syncDelegate->isApplicationInactive());
    syncDelegate->authorizeConnection("Via the interface");
    EXPECT_EQ(syncDelegate->getAuthStatus(), 3);
    EXPECT_EQ(syncDelegate->getCurrentAPIVersion(), 3);
}

namespace {

// A companion computer: curl with digest credentials, run while the event loop turns
// (the server answers on this thread).
class Companion {
public:
    // The name is sent as the digest user name, and that is what the prompt shows as the
    // computer's name.
    Companion(QString name, quint16 port)
        : m_name(std::move(name))
        , m_port(port)
    {
    }

    // Status code and body of one GET.
    std::pair<int, QByteArray> get(const QString& path) const
    {
        QProcess curl;
        // The -w option makes curl print a newline and the status code after the body, so one
        // output stream carries both.
        curl.start("curl",
            { "-s", "--max-time", "20", "--digest", "-u", m_name + ":" + CHTTPDigestAuthHandler::syncDigestPassword(),
                "-w", "\n%{http_code}", QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path) });
        // A status of -1 can't be mistaken for an HTTP code; it marks a curl that did not start or
        // had to be killed.
        if (!curl.waitForStarted(5000))
            return { -1, {} };
        QElapsedTimer clock;
        clock.start();
        // Blocking in waitForFinished would stop the server too, as it runs on this thread, so the
        // loop turns the event loop in small steps. Its 30 seconds exceed curl's own limit of 20,
        // so curl normally gives up first.
        while (curl.state() != QProcess::NotRunning && clock.elapsed() < 30000)
            QTest::qWait(10);
        if (curl.state() != QProcess::NotRunning) {
            curl.kill();
            curl.waitForFinished(2000);
            return { -1, {} };
        }
        QByteArray out = curl.readAllStandardOutput();
        // Splits at the last newline because the body may hold newlines of its own:
        // "APIVERSION=3\n" followed by "\n200" gives back the body with its newline intact and the
        // number 200.
        const qsizetype split = out.lastIndexOf('\n');
        return { out.mid(split + 1).toInt(), out.left(split) };
    }

private:
    QString m_name;
    quint16 m_port;
};

class HandshakeFixture : public PromptFixture {
protected:
    void SetUp() override
    {
        PromptFixture::SetUp();
        // Set before launching, because start-up decides by it whether the sync server runs; the
        // assertions below need it listening.
        Reachability::setStatusOverride(2);
        delegate.setSyncServerPort(0);
        ASSERT_TRUE(delegate.applicationDidFinishLaunching());
        ASSERT_NE(delegate.theHTTPServer(), nullptr);
        ASSERT_TRUE(delegate.theHTTPServer()->socketListener()->isListening());
        // Port 0 lets the system choose a free port, so the real number is known only once the
        // listener is up.
        port = delegate.theHTTPServer()->socketListener()->port();
    }

    // A member of the derived class, so it is destroyed before the temporary home and the alert
    // list in the base.
    MurmoAppDelegate delegate;
    quint16 port = 0;
};

} // namespace

TEST_F(HandshakeFixture, AllowedCompanionGetsTheApiVersion)
{
    const Companion mac("Alice's Mac", port);
    // The request returns at once with 202 instead of waiting for the user; the companion is
    // expected to ask again until there is an answer.
    auto [status, body] = mac.get("/connect");
    EXPECT_EQ(status, 202);
    ASSERT_EQ(alerts.size(), 1u) << "the first connect request shows the prompt";
    EXPECT_EQ(alerts[0].message, "Alice's Mac is attempting to connect to sync recordings.");

    std::tie(status, body) = mac.get("/connect");
    EXPECT_EQ(status, 202) << "still asking";
    EXPECT_EQ(alerts.size(), 1u) << "no second prompt while the first is up";

    answer(1);
    EXPECT_EQ(delegate.connectionPermission().computerName, "Alice's Mac");
    // This request reads the stored answer and uses it up, and from then on the companion counts
    // as connected, which the recording list request confirms.
    std::tie(status, body) = mac.get("/connect");
    EXPECT_EQ(status, 200);
    EXPECT_EQ(body, "APIVERSION=3\n");
    EXPECT_EQ(delegate.getAuthStatus(), 0) << "the answer was read by that request";

    std::tie(status, body) = mac.get("/recordinglist");
    EXPECT_EQ(status, 200) << "connected";
}

TEST_F(HandshakeFixture, RefusedCompanionIsAskedAgainNextTime)
{
    const Companion pc("Bob's PC", port);
    EXPECT_EQ(pc.get("/connect").first, 202);
    answer(0);
    EXPECT_EQ(delegate.connectionPermission().computerName, "") << "a refusal forgets the computer";

    // This request collects the refusal and resets the status to 0, so it raises no alert. The
    // next one finds no answer waiting and opens a new prompt: 202, 403, 202 with two alerts in
    // all.
    EXPECT_EQ(pc.get("/connect").first, 403);
    EXPECT_EQ(alerts.size(), 1u);
    EXPECT_EQ(pc.get("/connect").first, 202);
    EXPECT_EQ(alerts.size(), 2u) << "the one after the refusal shows the prompt again";
    EXPECT_EQ(delegate.connectionPermission().currentAuthStatus, 3);
}

TEST_F(HandshakeFixture, NoPromptWhileTheApplicationIsInactive)
{
    const Companion pc("Carol's PC", port);
    // Let the window become active first, so the platform's own state change does not
    // come after the test's.
    ASSERT_TRUE(QTest::qWaitForWindowActive(delegate.window()));
    QTest::qWait(100);
    delegate.applicationWillResignActive();
    // While inactive the request is turned down with 412 and leaves no prompt behind; the same
    // request succeeds in raising one as soon as the application is active again.
    EXPECT_EQ(pc.get("/connect").first, 412);
    EXPECT_TRUE(alerts.empty());
    delegate.applicationDidBecomeActive();
    EXPECT_EQ(pc.get("/connect").first, 202);
    EXPECT_EQ(alerts.size(), 1u);
}

namespace {

// The first field names the test and its screenshot; computerName is the text a companion would
// send, and the last two give the button to click and the status it must lead to.
struct HostileName {
    const char* name;
    QString computerName;
    int buttonIndex;
    qint32 status;
};

// The prompt in the real window, with no presenter of the test's own.
class PromptInTheWindow : public ::testing::TestWithParam<HostileName> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(delegate.applicationDidFinishLaunching());
        window = delegate.window();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    }
    QQuickItem* item(const QString& name) const { return TestSupport::findItem(window->contentItem(), name); }
    // Whether the whole item lies inside the window.
    bool onScreen(QQuickItem* target) const
    {
        // Accepting null lets a test poll with this before the alert's items have been created.
        if (!target || !target->isVisible())
            return false;
        // Mapped to scene coordinates so that the position and scale of parent items count; a
        // button that is only partly visible fails.
        const QRectF area = target->mapRectToScene(QRectF(0, 0, target->width(), target->height()));
        return QRectF(QPointF(0, 0), window->size()).contains(area);
    }

    // The home and the network guard come before the delegate, so they are in place when it is
    // built and still there when it is destroyed.
    TestSupport::TemporaryHome home;
    TestSupport::NoLocalNetwork noNetwork;
    MurmoAppDelegate delegate;
    QQuickWindow* window = nullptr;
};

} // namespace

TEST_P(PromptInTheWindow, BothButtonsStayOnScreenAndAnswer)
{
    const HostileName& row = GetParam();
    delegate.authorizeConnection(row.computerName);
    QQuickItem* cancel = nullptr;
    QQuickItem* allow = nullptr;
    // The lookup is repeated on every poll, so the pointers left behind belong to buttons that are
    // fully inside the window and can be clicked below.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        cancel = item("alertButton0");
        allow = item("alertButton1");
        return onScreen(cancel) && onScreen(allow);
    })) << "Cancel and Allow inside the window";
    const QString message = item("alertMessage")->property("text").toString();
    // The fixed text after the name is 45 characters long, so 60 leaves a little room while still
    // failing if the whole name is shown beyond its limit.
    EXPECT_LE(message.size(), ConnectionPermission::kMaxShownNameLength + 60) << message.toStdString();
    // Control characters could break the layout, and the embedding, override and isolate
    // characters could make the name read in another order, so none may reach the shown text.
    for (const QChar c : message) {
        EXPECT_FALSE(c.category() == QChar::Other_Control || c.direction() == QChar::DirRLO
            || c.direction() == QChar::DirLRO || c.direction() == QChar::DirRLE || c.direction() == QChar::DirLRE
            || c.direction() == QChar::DirPDF || c.direction() == QChar::DirRLI || c.direction() == QChar::DirLRI
            || c.direction() == QChar::DirFSI || c.direction() == QChar::DirPDI)
            << "U+" << std::hex << int(c.unicode());
    }
    EXPECT_TRUE(window->grabWindow().save(TestSupport::artifactPath(QStringLiteral("prompt-%1.png").arg(row.name))));
    // Index 0 clicks Cancel and 1 clicks Allow. A real click at the button's centre also proves
    // that nothing covers it.
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, TestSupport::centreOf(row.buttonIndex ? allow : cancel));
    QTRY_COMPARE(delegate.connectionPermission().currentAuthStatus, row.status);
    // Only the shown text is shortened and cleaned. After Allow the stored name must equal the
    // original, all 1200 characters of it; after Cancel it is empty.
    EXPECT_EQ(delegate.connectionPermission().computerName, row.status == 1 ? row.computerName : QString())
        << "the name is kept as the computer sent it";
}

INSTANTIATE_TEST_SUITE_P(Names, PromptInTheWindow,
    ::testing::Values(HostileName { "LongNameCancel", QString(1200, QChar(u'W')), 0, 2 },
        HostileName { "LongNameAllow", QString(1200, QChar(u'W')), 1, 1 },
        HostileName { "ManyLines", QString("line\n").repeated(300), 0, 2 },
        HostileName { "DirectionOverride", QString::fromUtf8("Alice\u202E\u2066cod.exe\r\x1b[2J"), 1, 1 }),
    [](const ::testing::TestParamInfo<HostileName>& info) { return std::string(info.param.name); });

TEST(PromptTimeout, AnUnansweredPromptCountsAsCancelAndLeavesTheWindow)
{
    TestSupport::TemporaryHome home;
    TestSupport::NoLocalNetwork noNetwork;
    MurmoAppDelegate delegate;
    ASSERT_TRUE(delegate.applicationDidFinishLaunching());
    // Shortened before the prompt opens, so that the test doesn't have to sit out the normal
    // waiting time.
    delegate.connectionPermission().setPromptTimeout(std::chrono::milliseconds(200));
    delegate.authorizeConnection("Nobody's watching");
    QQuickItem* box = TestSupport::findItem(delegate.window()->contentItem(), "alertBox");
    ASSERT_NE(box, nullptr);
    QTRY_VERIFY(box->isVisible());
    EXPECT_EQ(delegate.getAuthStatus(), 3);
    // Allows far more than the 200 milliseconds, so a slow machine doesn't fail the test; the box
    // has to close without any click.
    QTRY_VERIFY_WITH_TIMEOUT(!box->isVisible(), 5000);
    // The timeout leaves the same trace as a pressed Cancel: status 2 for one read, then 0, and no
    // computer name.
    EXPECT_EQ(delegate.getAuthStatus(), 2) << "counted as Cancel, read once";
    EXPECT_EQ(delegate.getAuthStatus(), 0) << "the next connect asks again";
    EXPECT_EQ(delegate.connectionPermission().computerName, "");
}
