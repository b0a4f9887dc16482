// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/AccountSettingsScreenView.h"
#include "gui/AlertQueue.h"
#include "gui/CloudLinkScreenView.h"
#include "gui/MailComposeScreenView.h"
#include "gui/ScreenHost.h"
#include "gui/SettingsScreenView.h"
#include "platform/AlertPresenter.h"
#include "platform/UserDefaults.h"
#include "ui/settings/SettingsViewController.h"

#include "QuickTestSupport.h"
#include "TestScreenServices.h"
#include "TestSupport.h"
#include "share/ScriptedCloudService.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>

namespace {

using TestSupport::centreOf;
using TestSupport::findVisible;

// Takes the addresses the desktop would open, in place of a browser or mail program.
class DesktopStandIn : public QObject {
    Q_OBJECT
public:
    // In order of arrival. Nothing empties it between steps, so a test that opens a second address
    // clears it first.
    QList<QUrl> opened;
    // QDesktopServices calls this by its name through the meta-object, so it has to stay invokable
    // and keep the name given to setUrlHandler.
    Q_INVOKABLE void openUrl(const QUrl& url) { opened << url; }
};

// The application's window (Main.qml) over a real screen host whose root is a plain
// white list stand-in, a scripted cloud service and the version the application
// reports.
class SettingsScreenTest : public ::testing::Test {
protected:
    // The order matters: the cloud service, the settings, the handlers and the root screen are all
    // in place before the engine loads Main.qml, so the window finds them when it opens. An ASSERT
    // that fails here keeps the test body from running.
    void SetUp() override
    {
        // The returned state stays shared with the installed service: a test changes cloud->linked
        // and the screens see it. It starts linked, so row 0 first offers "Unlink Dropbox".
        cloud = ScriptedCloudService::install();
        // Shows up in the screen's title, "Murmo Premium 2.0", and at the end of both mail
        // subjects.
        QCoreApplication::setApplicationVersion(QStringLiteral("2.0"));
        UserDefaults::standardUserDefaults().setInteger(QStringLiteral("Cloud/RedirectPort"), 0);
        for (const char* scheme : { "http", "https", "mailto" })
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &desktop, "openUrl");
        // No xdg-open unless a test puts its own first on the path: the addresses then go
        // to the desktop stand-in above.
        savedPath = qgetenv("PATH");
        // The only directory on the path is an empty one, so a program looked up by name is not
        // found. The variable belongs to the whole process, hence the saved copy for TearDown.
        qputenv("PATH", noOpener.path().toLocal8Bit());
        // Alerts go to the same queue that the window gets as its "alerts" property, so a test can
        // read and answer what the window shows.
        AlertPresenter::setPresenter([this](const Alert& alert) { alerts.show(alert); });

        ASSERT_TRUE(TestSupport::writeFile(dir.filePath("List.qml"),
            "import QtQuick\nRectangle { required property var view; objectName: 'listStandIn';"
            " width: 320; height: 480; color: 'white' }\n"));
        // A bare QObject is enough for the root, as List.qml requires a view but reads nothing
        // from it.
        host.setRootViewController(new QObject, QUrl::fromLocalFile(dir.filePath("List.qml")).toString());
        engine.setInitialProperties(
            { { "host", QVariant::fromValue(&host) }, { "alerts", QVariant::fromValue(&alerts) } });
        routeQmlWarnings(engine);
        engine.load(QUrl(QStringLiteral("qrc:/murmo/Murmo/qml/Main.qml")));
        ASSERT_FALSE(engine.rootObjects().isEmpty());
        window = qobject_cast<QQuickWindow*>(engine.rootObjects().first());
        ASSERT_NE(window, nullptr);
        // The positions checked below count on this size: a logo 200 wide is centred at x = (320 -
        // 200) / 2 = 60 and has to end above 480.
        window->resize(320, 480);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    }
    // Everything undone here is global to the process and would leak into the next test. The URL
    // handlers and the presenter also point into this fixture, so they must go before its members
    // are destroyed.
    void TearDown() override
    {
        for (const char* scheme : { "http", "https", "mailto" })
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
        AlertPresenter::setPresenter({});
        CloudService::setSharedService(nullptr);
        qputenv("PATH", savedPath);
    }

    // Puts an xdg-open first on the path that writes down its arguments (their count,
    // then one a line) and ends with `exitLine` (e.g. "exit 3"). `interpreter` other than
    // the shell makes an opener that cannot start.
    void installOpener(const QByteArray& exitLine, const QByteArray& interpreter = "/bin/sh")
    {
        // A record left by the opener before would make exists(receivedPath()) true before the new
        // one has run.
        QFile::remove(receivedPath());
        const QString script = opener.filePath(QStringLiteral("xdg-open"));
        ASSERT_TRUE(TestSupport::writeFile(script,
            "#!" + interpreter + "\nprintf '%s\\n' \"$#\" \"$@\" > '" + receivedPath().toLocal8Bit() + "'\n" + exitLine
                + "\n"));
        // Without the owner's execute bit the script could not be started at all, whatever its
        // exit line says.
        ASSERT_TRUE(QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        // Built from savedPath and not from the current value, so calling this once per case does
        // not make the path grow.
        qputenv("PATH", opener.path().toLocal8Bit() + ":" + savedPath);
    }
    QString receivedPath() const { return dir.filePath(QStringLiteral("received")); }
    // "(nothing)" tells an opener that never wrote its record from one that wrote an empty file.
    QByteArray received() const
    {
        QFile file(receivedPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(nothing)");
    }
    // Every opener started has ended and been reported.
    static bool openersDone() { return QCoreApplication::instance()->findChildren<QProcess*>().isEmpty(); }
    // An item that is not shown gives an invalid colour, which equals none of the colours the
    // tests compare with.
    QColor colorOf(const QString& name) const
    {
        QQuickItem* found = item(name);
        return found ? found->property("color").value<QColor>() : QColor();
    }

    // Looks the item up afresh on each call, since the window creates and removes items as screens
    // and labels come and go. Null means that none is showing; callers use that to check that
    // something is gone.
    QQuickItem* item(const QString& name) const { return findVisible(window->contentItem(), name); }
    QString text(const QString& name) const
    {
        QQuickItem* found = item(name);
        return found ? found->property("text").toString() : QStringLiteral("(not shown)");
    }
    // A failed ASSERT leaves only this helper: the failure is recorded and the calling test goes
    // on. The click is sent without asking whether input is guarded, so callers wait for that
    // first.
    void tap(const QString& name)
    {
        QQuickItem* target = item(name);
        ASSERT_NE(target, nullptr) << name.toStdString();
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centreOf(target));
    }
    // How wide the logo is drawn: it narrows as it turns around its vertical axis.
    qreal logoWidth() const
    {
        // Maps the left and right edges at half the logo's height of 180 into the window and takes
        // their distance. At rest they lie at 60 and 260, which gives 200; edge on, the distance
        // nears 0. Past that point the edges can change sides, hence the absolute value.
        QQuickItem* logo = item(QStringLiteral("settingsLogo"));
        if (!logo)
            return -1;
        // The -1 above for a missing logo cannot be taken for the resting width of 200.
        return std::abs(logo->mapToScene(QPointF(logo->width(), 90)).x() - logo->mapToScene(QPointF(0, 90)).x());
    }
    // Counts up from creditsLabel0 and stops at the first number with no visible label, so the
    // labels have to be numbered without a gap. With the front side up the list is empty.
    QStringList creditLines() const
    {
        QStringList lines;
        for (int i = 0; QQuickItem* label = item(QStringLiteral("creditsLabel%1").arg(i)); ++i)
            lines << label->property("text").toString();
        return lines;
    }
    // Presents the screen as the list does and waits until it has turned in and takes
    // taps.
    SettingsScreenView* present()
    {
        // The host lets go of the screen after its dismissal, so a test that outlasts it watches
        // the returned pointer through a QPointer.
        auto* screen = SettingsScreenView::present(&host, wiring.services);
        // Three things have to hold: the bar is there, the window no longer drops taps, and the
        // list has turned away. EXPECT is used because ASSERT cannot leave a function that returns
        // a value.
        EXPECT_TRUE(QTest::qWaitFor([this] {
            QQuickItem* bar = item(QStringLiteral("settingsNavigationBar"));
            return bar && !window->property("inputGuarded").toBool()
                && !findVisible(window->contentItem(), QStringLiteral("listStandIn"));
        }));
        return screen;
    }
    // Taps the logo and waits for its turn to end, noting how narrow it got.
    qreal turnLogo()
    {
        tap(QStringLiteral("settingsLogoTapArea"));
        qreal narrowest = 1e9;
        // Resting at 200 is also how the logo starts, so the wait must first have seen it narrower
        // than 100. Widths of 200, 130, 40, 120, 200 end it at the last one, with 40 returned. The
        // half width also rules out a logo that only changes its picture.
        const bool turned = QTest::qWaitFor([&] {
            narrowest = std::min(narrowest, logoWidth());
            QQuickItem* logo = item(QStringLiteral("settingsLogo"));
            return narrowest < 100 && logo && !logo->property("turning").toBool() && std::abs(logoWidth() - 200) < 0.5;
        });
        EXPECT_TRUE(turned) << "the logo turned over and came to rest";
        return narrowest;
    }
    void screenshot(const QString& name) { EXPECT_TRUE(window->grabWindow().save(TestSupport::artifactPath(name))); }

    // Members are built from the top and destroyed from the bottom. The engine therefore goes
    // first, while the host and the alert queue its QML uses still exist, and this one outlives
    // them all.
    TestSupport::TemporaryHome home;
    std::shared_ptr<ScriptedCloudState> cloud;
    DesktopStandIn desktop;
    QTemporaryDir dir;
    QTemporaryDir noOpener;
    QTemporaryDir opener;
    QByteArray savedPath;
    TestScreenServices wiring { nullptr };
    ScreenHost host;
    AlertQueue alerts;
    QQmlApplicationEngine engine;
    // Belongs to the engine, which deletes its root objects; the fixture only borrows it.
    QQuickWindow* window = nullptr;
};

// Walks through one whole visit: in from the list, front side, credits, front side again, and back
// with Done. Each step starts from the state the one before left.
TEST_F(SettingsScreenTest, FlipsInTurnsTheLogoOverAndFlipsBack)
{
    SettingsScreenView* screen = present();
    QPointer<SettingsScreenView> alive(screen);
    EXPECT_TRUE(host.flipsHorizontally(screen));
    EXPECT_EQ(host.navigationStackOf(screen), QList<QObject*> { screen }) << "the root of a stack of its own";
    EXPECT_EQ(text("settingsTitle"), "Murmo Premium 2.0");
    EXPECT_EQ(item("navigationRightButton")->property("text").toString(), "Done");
    // The first title depends on the cloud state, which is linked here.
    const QStringList rows
        = { "Unlink Dropbox", "Frequently Asked Questions", "Email Support", "Mail and Sync Settings" };
    for (int i = 0; i < rows.size(); ++i)
        EXPECT_EQ(text(QStringLiteral("settingsRowTitle%1").arg(i)), rows[i]);

    // The logo, front up, centred under the table.
    QQuickItem* logo = item("settingsLogo");
    ASSERT_NE(logo, nullptr);
    EXPECT_EQ(logo->x(), 60);
    EXPECT_EQ(logo->width(), 200);
    EXPECT_EQ(logo->height(), 180);
    // Row 3 is the last one, so the logo has to fit between its lower edge and the bottom of the
    // window.
    QQuickItem* rowBelow = item("settingsRow3");
    ASSERT_NE(rowBelow, nullptr);
    EXPECT_GE(logo->y(), rowBelow->y() + rowBelow->height());
    EXPECT_LE(logo->y() + logo->height(), 480);
    EXPECT_EQ(item("settingsLogoImage")->property("source").toUrl(),
        QUrl("qrc:/murmo/images/murmo_premium_blank_icon_front.png.png"));
    EXPECT_EQ(item("settingsLogoImage")->property("status").toInt(), 1) << "the image is there (Image.Ready)";
    EXPECT_TRUE(creditLines().isEmpty());
    screenshot(QStringLiteral("settings.png"));

    EXPECT_LT(turnLogo(), 100) << "the logo turned over";
    EXPECT_EQ(item("settingsLogoImage")->property("source").toUrl(),
        QUrl("qrc:/murmo/images/murmo_premium_blank_icon_back.png"));
    const QStringList lines = creditLines();
    // The heading and six names. It is an ASSERT because lines[0] is read next.
    ASSERT_EQ(lines.size(), 7);
    EXPECT_EQ(lines[0], "Credits");
    // Both lists are sorted before they are compared, so the names may stand in any order on the
    // logo, but none may be missing, doubled or extra.
    QStringList names = lines.mid(1);
    names.sort();
    QStringList expected = SettingsViewController::kCreditNames;
    expected.sort();
    EXPECT_EQ(names, expected);
    QQuickItem* title = item("creditsLabel0");
    // 50 on the left, 100 of label and 50 on the right fill the logo's width of 200, so the
    // heading is centred.
    EXPECT_EQ(title->position(), QPointF(50, 20));
    EXPECT_EQ(title->size(), QSizeF(100, 20));
    EXPECT_TRUE(title->property("font").value<QFont>().bold());
    QQuickItem* last = item("creditsLabel6");
    // The last label ends at 144 + 20 = 164, inside the logo's height of 180.
    EXPECT_EQ(last->position(), QPointF(0, 144));
    EXPECT_EQ(last->size(), QSizeF(200, 20));
    screenshot(QStringLiteral("settings-credits.png"));

    EXPECT_LT(turnLogo(), 100);
    EXPECT_EQ(item("settingsLogoImage")->property("source").toUrl(),
        QUrl("qrc:/murmo/images/murmo_premium_blank_icon_front.png.png"));
    EXPECT_TRUE(creditLines().isEmpty()) << "no credit label is left on the logo";

    tap(QStringLiteral("navigationRightButton"));
    // The stack leaves the host's list within the tap, while the screen object lives on until it
    // has turned away; hence the wait on the QPointer next.
    EXPECT_TRUE(host.modalViewControllers().isEmpty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return alive.isNull(); }));
    EXPECT_NE(item("listStandIn"), nullptr) << "the list is back";
}

// Two quick taps turn the logo twice, each turn showing its own side: up with the
// credits, then back to the front.
TEST_F(SettingsScreenTest, QuickTapsTurnTheLogoOncePerTap)
{
    present();
    tap(QStringLiteral("settingsLogoTapArea"));
    // Sent with no wait after the first tap, so the logo has had no time to finish its turn.
    tap(QStringLiteral("settingsLogoTapArea"));
    // Remembers that the credits were seen at some moment, since they show only between the two
    // turns. Without it the wait could end on the logo's resting state before the first turn.
    bool creditsShown = false;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        creditsShown |= creditLines().size() == 7;
        QQuickItem* logo = item(QStringLiteral("settingsLogo"));
        return creditsShown && logo && !logo->property("turning").toBool() && std::abs(logoWidth() - 200) < 0.5;
    }));
    EXPECT_TRUE(creditLines().isEmpty());
    EXPECT_EQ(item("settingsLogoImage")->property("source").toUrl(),
        QUrl("qrc:/murmo/images/murmo_premium_blank_icon_front.png.png"));
}

// One screen stays up through all steps, so each leaves it alone in front again before the next
// tap. That also shows that mail account and link state are looked up later than when the screen
// was made.
TEST_F(SettingsScreenTest, RowsOpenThePagesAndScreens)
{
    cloud->linked = false;
    SettingsScreenView* screen = present();
    EXPECT_EQ(text("settingsRowTitle0"), "Link Dropbox");

    // The address is there as soon as the click returns, so nothing waits for it.
    tap(QStringLiteral("settingsRow1"));
    EXPECT_EQ(desktop.opened, QList<QUrl>({ QUrl("https://murmo.app/faq") }));
    EXPECT_FALSE(alerts.showing());

    // Without a mail account the desktop's mail program gets the address.
    desktop.opened.clear();
    tap(QStringLiteral("settingsRow2"));
    ASSERT_EQ(desktop.opened.size(), 1);
    // Compared in encoded form, because the spaces in the subject have to travel as %20.
    EXPECT_EQ(desktop.opened[0].toEncoded(), "mailto:support@murmo.app?subject=Murmo%20Premium%202.0");
    // Still only the settings screen: the composer has not come up.
    EXPECT_EQ(host.modalViewControllers(), QList<QObject*> { screen });

    // A page that no program takes: the "Error" alert in the window.
    screen->setPageOpener([](const QUrl&, const SettingsScreenView::FailureHandler& failed) { failed("it broke"); });
    tap(QStringLiteral("settingsRow1"));
    ASSERT_TRUE(alerts.showing());
    EXPECT_EQ(alerts.title(), "Error");
    EXPECT_EQ(alerts.message(), "The page https://murmo.app/faq could not be opened: it broke.");
    EXPECT_EQ(alerts.buttons(), QStringList({ "Dismiss" }));
    alerts.answer(0);

    // With a mail account the composer comes up, addressed to support.
    UserDefaults::standardUserDefaults().setObject(QStringLiteral("Mail/Server"), QStringLiteral("127.0.0.1"));
    // Both settings are made with the screen already showing, and the same row that just gave a
    // mailto address now brings the composer.
    UserDefaults::standardUserDefaults().setObject(QStringLiteral("Mail/From"), QStringLiteral("me@example.org"));
    // Taps sent while the window guards its input are dropped, so each tap after a change of
    // screens waits for the guard to end.
    ASSERT_TRUE(QTest::qWaitFor([this] { return !window->property("inputGuarded").toBool(); }));
    tap(QStringLiteral("settingsRow2"));
    ASSERT_EQ(host.modalViewControllers().size(), 2);
    auto* composer = qobject_cast<MailComposeScreenView*>(host.modalViewControllers().last());
    ASSERT_NE(composer, nullptr);
    EXPECT_EQ(composer->toText(), "support@murmo.app");
    // The composer has a subject of its own, unlike the one in the mailto address; the version
    // ends both.
    EXPECT_EQ(composer->subject(), "Murmo App for iPhone 2.0");
    composer->cancelClicked();
    ASSERT_TRUE(host.showingActionSheet()) << "Cancel asks what to do with the draft";
    // The first button ends the composer, which leaves the settings screen alone on the modal
    // list.
    host.answerActionSheet(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return host.modalViewControllers() == QList<QObject*> { screen }; }));

    // Linking: the link screen over this one; cancelled, the row still offers the link.
    ASSERT_TRUE(QTest::qWaitFor([this] { return !window->property("inputGuarded").toBool(); }));
    tap(QStringLiteral("settingsRow0"));
    ASSERT_EQ(host.modalViewControllers().size(), 2);
    auto* link = qobject_cast<CloudLinkScreenView*>(host.modalViewControllers().last());
    ASSERT_NE(link, nullptr);
    link->cancelClicked();
    ASSERT_TRUE(QTest::qWaitFor([&] { return host.modalViewControllers() == QList<QObject*> { screen }; }));
    // value(0) gives an empty string for an empty list, so missing rows fail the comparison and do
    // not crash the test.
    EXPECT_EQ(screen->rowTitles().value(0), "Link Dropbox");

    // Linked meanwhile: the row says so as soon as the screen is back in view.
    ASSERT_TRUE(QTest::qWaitFor([this] { return !window->property("inputGuarded").toBool(); }));
    tap(QStringLiteral("settingsRow0"));
    ASSERT_EQ(host.modalViewControllers().size(), 2);
    // Changed behind the covered screen's back, which still has "Link Dropbox" from before.
    cloud->linked = true;
    host.dismissModalViewController(host.modalViewControllers().last(), true);
    // Checked with no wait: the controller's titles are new by the time the dismiss call returns,
    // though the link screen is still sliding out. The text in the window is waited for
    // separately.
    EXPECT_EQ(screen->rowTitles().value(0), "Unlink Dropbox");
    ASSERT_TRUE(QTest::qWaitFor([this] { return text("settingsRowTitle0") == "Unlink Dropbox"; }));

    // The mail and sync settings come in on the settings screen's own stack.
    ASSERT_TRUE(QTest::qWaitFor([this] { return !window->property("inputGuarded").toBool(); }));
    tap(QStringLiteral("settingsRow3"));
    const QList<QObject*> stack = host.navigationStackOf(screen);
    // The root and the pushed screen share one stack, so going back leads to the settings.
    ASSERT_EQ(stack.size(), 2);
    EXPECT_NE(qobject_cast<AccountSettingsScreenView*>(stack.last()), nullptr);
}

// The pages and the mail address go to xdg-open, whose exit status tells whether a
// program took them; a failure, known only when it ends, shows the "Error" alert.
TEST_F(SettingsScreenTest, TheDesktopOpenerReportsFailures)
{
    struct Case {
        const char* label;
        // Row 1 opens the FAQ page, row 2 the mail address.
        int row;
        QByteArray exitLine;
        QByteArray interpreter;
        QString message; // empty: no alert
        // Empty when the opener cannot start: nothing is recorded then, and message is only the
        // beginning of the alert's text, since the system words the reason.
        QByteArray address;
    };
    const QByteArray faq = "https://murmo.app/faq";
    const QByteArray mail = "mailto:support@murmo.app?subject=Murmo%20Premium%202.0";
    // The exit status picks the reason: 3 says that no program opens such addresses, 4 that the
    // program failed, and 0 shows nothing. The row picks the sentence around it, and the mail one
    // adds the address to write to.
    const Case cases[] = {
        { "PageNoProgram", 1, "exit 3", "/bin/sh",
            "The page https://murmo.app/faq could not be opened: no program on this desktop opens such addresses.",
            faq },
        { "MailProgramFailed", 2, "exit 4", "/bin/sh",
            "No mail program could be opened: the program that opens such addresses failed. Please write to "
            "support@murmo.app.",
            mail },
        { "PageOpened", 1, "exit 0", "/bin/sh", {}, faq },
        { "MailOpened", 2, "exit 0", "/bin/sh", {}, mail },
        { "OpenerCannotStart", 1, "exit 0", "/nonexistent/interpreter",
            "The page https://murmo.app/faq could not be opened: ", {} },
    };
    cloud->linked = false;
    present();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // An ASSERT inside installOpener only leaves that helper; this wrapper makes it end the
        // test too.
        ASSERT_NO_FATAL_FAILURE(installOpener(c.exitLine, c.interpreter));
        ASSERT_TRUE(QTest::qWaitFor([this] { return !window->property("inputGuarded").toBool(); }));
        tap(QStringLiteral("settingsRow%1").arg(c.row));
        if (c.message.isEmpty()) {
            // Success leaves no sign in the window, so the opener's end and its record are waited
            // for together. The record alone is not enough, as the shell creates the file before
            // it has written to it.
            ASSERT_TRUE(QTest::qWaitFor([&] { return openersDone() && QFile::exists(receivedPath()); }));
            // Gives an alert that is still on its way the chance to appear before its absence is
            // checked.
            QCoreApplication::processEvents();
            EXPECT_FALSE(alerts.showing());
            // The leading 1 is the argument count: an address split at a special character would
            // give more.
            EXPECT_EQ(received(), "1\n" + c.address + "\n") << "exactly the address, as one argument";
        } else {
            // The tap returns before the opener has ended, so unlike with the failing page opener
            // above the alert has to be waited for.
            ASSERT_TRUE(QTest::qWaitFor([this] { return alerts.showing(); }));
            EXPECT_EQ(alerts.title(), "Error");
            if (c.address.isEmpty()) {
                // At least three characters have to follow the prefix, so an alert that ends
                // without a reason fails.
                EXPECT_TRUE(alerts.message().startsWith(c.message) && alerts.message().size() > c.message.size() + 2)
                    << alerts.message().toStdString();
            } else {
                EXPECT_EQ(alerts.message(), c.message);
            }
            EXPECT_EQ(alerts.buttons(), QStringList({ "Dismiss" }));
            alerts.answer(0);
            // The next case rewrites the script and removes the record, so no opener may still be
            // at work on them.
            ASSERT_TRUE(QTest::qWaitFor([] { return openersDone(); }));
            if (!c.address.isEmpty()) {
                EXPECT_EQ(received(), "1\n" + c.address + "\n");
            }
        }
        // Holds for the opener that cannot start as well: its failure is reported and not passed
        // on to the desktop services.
        EXPECT_TRUE(desktop.opened.isEmpty()) << "xdg-open is there: the desktop services are not asked";
    }
}

// A row lights up while it is pressed and fades back after the release, though the
// controller selects and deselects it in one go.
TEST_F(SettingsScreenTest, ARowLightsWhilePressedAndFadesAfterTheRelease)
{
    present();
    const QColor white(Qt::white);
    // Has to match the colour the row's QML uses while pressed.
    const QColor highlight(QStringLiteral("#2f6fd8"));
    QQuickItem* row = item(QStringLiteral("settingsRow1"));
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(colorOf("settingsRow1"), white);
    // Press and release are sent apart, so the held state can be looked at in between. No events
    // are waited for before the colour is read, which shows that the row lights without a fade.
    QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, centreOf(row));
    EXPECT_EQ(colorOf("settingsRow1"), highlight) << "lit at once";
    // The title turns white to stay readable on the highlight, and is black again once the row has
    // faded.
    EXPECT_EQ(colorOf("settingsRowTitle1"), white);
    EXPECT_EQ(colorOf("settingsRow2"), white) << "only the pressed row";
    QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, centreOf(row));
    EXPECT_EQ(desktop.opened, QList<QUrl>({ QUrl("https://murmo.app/faq") })) << "the release chose the row";
    EXPECT_NE(colorOf("settingsRow1"), white) << "still lit just after the release";
    // A colour that is neither end of the fade has to be seen; a row that jumped straight back to
    // white would fail here.
    EXPECT_TRUE(QTest::qWaitFor([&] {
        const QColor now = colorOf("settingsRow1");
        return now != highlight && now != white;
    })) << "it fades";
    EXPECT_TRUE(QTest::qWaitFor([&] { return colorOf("settingsRow1") == white; }));
    EXPECT_EQ(colorOf("settingsRowTitle1"), QColor(Qt::black));
}

// The settings stack taken away with the link screen still over it: the link screen's
// end reaches no controller that has gone.
TEST_F(SettingsScreenTest, DismissedWithTheLinkScreenOverIt)
{
    // Unlinked, row 0 brings up the link screen, which this test needs on top.
    cloud->linked = false;
    SettingsScreenView* screen = present();
    QPointer<SettingsScreenView> alive(screen);
    tap(QStringLiteral("settingsRow0"));
    ASSERT_EQ(host.modalViewControllers().size(), 2);
    QPointer<QObject> link(host.modalViewControllers().last());
    // Names the lower of the two screens, so the host has to take away the link screen along with
    // the stack it covers.
    host.dismissModalViewController(screen, true);
    // Both objects have to be deleted, and the event loop runs meanwhile, so a late call from the
    // link screen would arrive within this wait.
    ASSERT_TRUE(QTest::qWaitFor([&] { return alive.isNull() && link.isNull(); }));
    EXPECT_NE(item("listStandIn"), nullptr);
}

} // namespace

#include "SettingsScreenTest.moc"
