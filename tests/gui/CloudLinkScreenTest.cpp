// SPDX-License-Identifier: GPL-3.0-or-later
// The account-link screen in a window: a pasted code typed into the field and "Link"
// tapped, the status line, Cancel. The exchange itself is the service's (tested against
// the Dropbox stand-in in the share tests); here a service answers for known codes.
#include "gui/CloudLinkScreenView.h"
#include "gui/ScreenHost.h"
#include "platform/UserDefaults.h"
#include "share/CloudService.h"

#include "QuickTestSupport.h"
#include "TestSupport.h"

#include <QPointer>
#include <QQuickWindow>
#include <QTest>
#include <QTimer>
#include <QUrlQuery>

#include <gtest/gtest.h>

namespace {

// Runs the account-link screen against a fake service that accepts one known code and refuses any
// other, recording what it was asked. SetUp installs the service, creates the view with a page
// opener that only notes the URLs, registers the view with a screen host and loads its QML into a
// plain window. Taps and keys then go through the QML to the view and on to the service, whose
// delayed answer comes back as a status text or a delegate call. The host draws nothing here; the
// tests read it to see whether the view has left its modal stack.
class CodeCheckingService : public CloudService {
public:
    CodeCheckingService()
        : CloudService(QStringLiteral("test-app-key"), QStringLiteral("test-app-secret"))
    {
    }
    bool hasLinkedAccount() const override { return linked; }
    void linkAccount(const QString& code, const QString& verifier, const QString& redirectUri, QObject* context,
        std::function<void(const std::optional<CloudError>&)> done) override
    {
        codes << code;
        verifiers << verifier;
        redirects << redirectUri;
        // The delay gives the test time to see the button disabled while the exchange is pending.
        // Code and callback are captured by value because the call has returned by then, and the
        // timer does not fire if the context object is gone.
        QTimer::singleShot(30, context, [this, code, done] {
            if (code == QLatin1String("good-code")) {
                // Set before the callback, so that whoever it notifies already sees a linked
                // account.
                linked = true;
                done(std::nullopt);
            } else {
                done(CloudError { 400, QStringLiteral("Dropbox did not accept the code.") });
            }
        });
    }
    bool linked = false;
    QStringList codes;
    QStringList verifiers;
    QStringList redirects;
};

// Counts instead of flags, so that an outcome reported twice is noticed.
class Outcomes : public CloudLinkScreenDelegate {
public:
    void cloudLinkDidSucceed() override { ++succeeded; }
    void cloudLinkDidCancel() override { ++cancelled; }
    int succeeded = 0;
    int cancelled = 0;
};

class CloudLinkScreenTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Any free port for the way back: cases run side by side.
        UserDefaults::standardUserDefaults().setInteger(QStringLiteral("Cloud/RedirectPort"), 0);
        auto owned = std::make_unique<CodeCheckingService>();
        // Ownership moves to CloudService on the next line; this pointer serves for inspection
        // until TearDown replaces the service.
        service = owned.get();
        CloudService::setSharedService(std::move(owned));
        view = new CloudLinkScreenView(&host, &outcomes, { service });
        // Must be in place before the QML loads, since the screen opens its page as it comes up.
        // Returning true reports the page as opened without starting a browser.
        view->setPageOpener([this](const QUrl& url) {
            opened << url;
            return true;
        });
        // The view goes away by itself once linking ends, so the tests watch it through this
        // pointer, not the raw one.
        alive = view;
        host.presentModalNavigationController({ { view, QStringLiteral("CloudLinkScreen.qml") } }, false);

        QString error;
        screen = TestSupport::loadItem(engine, window, QStringLiteral("CloudLinkScreen.qml"),
            { { QStringLiteral("view"), QVariant::fromValue(view) } }, &error);
        ASSERT_TRUE(screen) << error.toStdString();
        window.resize(320, 480);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    void TearDown() override
    {
        // The QML item is bound to the view, which was given the service, so it goes before the
        // service does.
        screen.reset();
        CloudService::setSharedService(nullptr);
    }

    QQuickItem* item(const char* name)
    {
        QQuickItem* found = TestSupport::findItem(window.contentItem(), QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    void tap(QQuickItem* target)
    {
        QTest::mouseClick(&window, Qt::LeftButton, Qt::NoModifier, TestSupport::centreOf(target));
    }
    void tap(const char* name) { tap(item(name)); }
    void typeCode(const QString& code)
    {
        QQuickItem* field = item("cloudLinkCodeField");
        // Emptied directly, so that a second code does not get appended to the first.
        field->setProperty("text", QString());
        tap(field);
        for (const QChar c : code)
            QTest::keyClick(&window, c.toLatin1());
        EXPECT_EQ(field->property("text").toString(), code);
    }
    QString status() { return item("cloudLinkStatusText")->property("text").toString(); }

    TestSupport::TemporaryHome home;
    CodeCheckingService* service = nullptr;
    Outcomes outcomes;
    ScreenHost host;
    QQmlEngine engine;
    QQuickWindow window;
    std::unique_ptr<QQuickItem> screen;
    CloudLinkScreenView* view = nullptr;
    QPointer<CloudLinkScreenView> alive;
    QList<QUrl> opened;
};

} // namespace

TEST_F(CloudLinkScreenTest, PastedCodeLinksTheAccount)
{
    ASSERT_EQ(opened.size(), 1) << "Dropbox opens in the browser as the screen comes up";
    // The first page is asked to send the browser back with the code; the one opened by the
    // show-code button, checked below, must not be, since its code is pasted by hand.
    EXPECT_TRUE(QUrlQuery(opened[0]).hasQueryItem(QStringLiteral("redirect_uri")));
    EXPECT_EQ(item("cloudLinkNavigationBar")->property("title").toString(), QStringLiteral("Link Dropbox"));
    EXPECT_EQ(item("cloudLinkLogo")->size(), QSizeF(146, 40));
    EXPECT_TRUE(status().contains(QLatin1String("browser")));

    tap("cloudLinkShowCodeButton");
    ASSERT_EQ(opened.size(), 2);
    EXPECT_FALSE(QUrlQuery(opened[1]).hasQueryItem(QStringLiteral("redirect_uri")));

    typeCode(QStringLiteral("stale-code"));
    tap("cloudLinkLinkButton");
    // Checked straight after the tap, before the 30 ms answer is due.
    EXPECT_FALSE(item("cloudLinkLinkButton")->isEnabled()) << "waits while the code is exchanged";
    QTRY_COMPARE(status(), QStringLiteral("Dropbox did not accept the code."));
    EXPECT_TRUE(item("cloudLinkLinkButton")->isEnabled());
    EXPECT_EQ(outcomes.succeeded + outcomes.cancelled, 0) << "the screen stays up";
    // Lets the window repaint with the error before it is grabbed.
    QTest::qWait(50);
    window.grabWindow().save(TestSupport::artifactPath(QStringLiteral("cloud-link.png")));

    typeCode(QStringLiteral("good-code"));
    tap("cloudLinkLinkButton");
    QTRY_COMPARE(outcomes.succeeded, 1);
    EXPECT_EQ(outcomes.cancelled, 0);
    EXPECT_TRUE(service->hasLinkedAccount());
    EXPECT_EQ(service->codes, QStringList({ QStringLiteral("stale-code"), QStringLiteral("good-code") }));
    EXPECT_EQ(service->redirects, QStringList({ QString(), QString() })) << "a pasted code names no way back";
    // A retry must reuse the verifier: the page that issued the code was opened with a challenge
    // derived from it, so a new one would make a freshly pasted code useless.
    EXPECT_EQ(service->verifiers[0], service->verifiers[1]);
    EXPECT_TRUE(host.modalViewControllers().isEmpty()) << "the screen took itself away";
    // Drops the QML item that uses the view before waiting for the view's deletion.
    screen.reset();
    QTRY_VERIFY(alive.isNull());
}

TEST_F(CloudLinkScreenTest, CancelEndsTheScreenOnce)
{
    tap("navigationLeftButton");
    EXPECT_EQ(outcomes.cancelled, 1);
    EXPECT_EQ(outcomes.succeeded, 0);
    EXPECT_TRUE(host.modalViewControllers().isEmpty());
    // Cancel must not send anything to the service.
    EXPECT_TRUE(service->codes.isEmpty());
}
