// SPDX-License-Identifier: GPL-3.0-or-later
// The "Mail and Sync" screen in the application's window (Main.qml over a real screen
// host), pushed on the settings screen's modal stack, typed into with key events.
#include "gui/AccountSettingsScreenView.h"

#include "gui/AlertQueue.h"
#include "gui/ScreenHost.h"
#include "platform/AlertPresenter.h"
#include "platform/Folders.h"
#include "platform/SecretStore.h"
#include "share/MailAccount.h"
#include "sync/SyncPassword.h"

#include "QuickTestSupport.h"
#include "TestSupport.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using TestSupport::findItem;

class AccountSettingsScreenTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Nothing creates this socket inside the fixture's own temporary folder, so a test run
        // cannot reach the desktop's session bus.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + QFile::encodeName(noBus.path()) + "/no-bus");
        qunsetenv("MURMO_CLOUD_APP_KEY");
        SecretStore::resetForTests();
        // Set before the window loads, so that alerts raised from here on land in the list.
        AlertPresenter::setPresenter([this](const Alert& alert) { alerts << alert; });
        // The list and the settings screen under this one are plain stand-ins.
        ASSERT_TRUE(TestSupport::writeFile(dir.filePath("StandIn.qml"),
            "import QtQuick\nRectangle { required property var view; width: 320; height: 480; color: 'white' }\n"));
        const QString standIn = QUrl::fromLocalFile(dir.filePath("StandIn.qml")).toString();
        // Initial properties are handed over while the root object is being created, so they must
        // be set before load().
        engine.setInitialProperties(
            { { "host", QVariant::fromValue(&host) }, { "alerts", QVariant::fromValue(&queue) } });
        host.setRootViewController(new QObject, standIn);
        routeQmlWarnings(engine);
        engine.load(QUrl(QStringLiteral("qrc:/murmo/Murmo/qml/Main.qml")));
        ASSERT_FALSE(engine.rootObjects().isEmpty());
        window = qobject_cast<QQuickWindow*>(engine.rootObjects().first());
        ASSERT_TRUE(window);
        window->resize(640, 960);
        window->requestActivate();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        settings = new QObject;
        host.presentModalViewController(settings, standIn, false);

        // The form alone: no cloud service, no uploads and no sync server behind it.
        screen = AccountSettingsScreenView::push(&host, settings, {});
        ASSERT_NE(screen, nullptr);
        // Polled, because the pushed screen's items need not exist as soon as push() returns.
        QTRY_VERIFY(findItem(window->contentItem(), "accountSettingsNavigationBar") != nullptr);
        root = findItem(window->contentItem(), "accountSettingsNavigationBar")->parentItem();
        // The screen slides in; a tap aimed at an item before x reaches 0 would use a position
        // that is still moving.
        QTRY_COMPARE(root->x(), 0.0);
        QTest::qWait(window->property("slideDuration").toInt() + 100); // the window takes taps again
    }
    void TearDown() override
    {
        // The presenter captured this fixture, which is destroyed after the test, so it must not
        // stay installed.
        AlertPresenter::setPresenter({});
        SecretStore::resetForTests();
    }

    // Uses EXPECT because the ASSERT macros return without a value and cannot be used in a
    // function that returns one. A missing item is therefore reported and null comes back, which
    // tap() and typeInto() check before use.
    QQuickItem* item(const QString& name)
    {
        QQuickItem* found = findItem(root, name);
        EXPECT_NE(found, nullptr) << name.toStdString();
        return found;
    }
    QQuickItem* field(AccountSettingsScreenView::FieldId id)
    {
        // The object name ends in the enum's numeric value, so the numbering here and in the QML
        // has to agree.
        return item(QStringLiteral("accountField%1").arg(int(id)));
    }
    void tap(QQuickItem* target)
    {
        ASSERT_NE(target, nullptr);
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, TestSupport::centreOf(target));
    }
    // Taps the field (scrolled into view first, as a user would) and types over its text.
    void typeInto(AccountSettingsScreenView::FieldId id, const QString& text)
    {
        QQuickItem* input = field(id);
        ASSERT_NE(input, nullptr);
        QQuickItem* form = item("accountSettingsForm");
        const double top = input->mapToItem(form->childItems().first(), QPointF(0, 0)).y();
        const double maxY = form->property("contentHeight").toDouble() - form->height();
        // Leaves the field 100 units below the top edge where the form can scroll that far. With
        // top 500, content height 900 and form height 480, maxY is 420 and contentY becomes 400;
        // with top 40 it is 0. The inner max keeps the upper bound from dropping below the lower
        // one when the content is shorter than the form, which std::clamp does not allow.
        form->setProperty("contentY", std::clamp(top - 100, 0.0, std::max(0.0, maxY)));
        tap(input);
        ASSERT_TRUE(input->hasActiveFocus());
        // Select all and delete go first, so an empty text leaves the field cleared and focused,
        // which the paste test relies on.
        QTest::keyClick(window, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(window, Qt::Key_Backspace);
        // One key click per character. toLatin1() gives 0 for characters outside Latin-1, so test
        // texts must stay within it.
        for (QChar c : text)
            QTest::keyClick(window, c.toLatin1());
    }
    QString textOf(AccountSettingsScreenView::FieldId id) { return field(id)->property("text").toString(); }

    QTemporaryDir noBus;
    QTemporaryDir dir;
    TestSupport::TemporaryHome home;
    QList<Alert> alerts;
    ScreenHost host;
    AlertQueue queue;
    // Declared after host and queue, which its QML uses, so that it is destroyed before them.
    QQmlApplicationEngine engine;
    QQuickWindow* window = nullptr;
    QObject* settings = nullptr;
    AccountSettingsScreenView* screen = nullptr;
    QQuickItem* root = nullptr;
};

using V = AccountSettingsScreenView;

TEST_F(AccountSettingsScreenTest, TypedAccountIsSavedOnBackWithThePasswordsKeptOutOfSight)
{
    EXPECT_EQ(item("accountSettingsNavigationBar")->property("title").toString(), "Mail and Sync");
    EXPECT_EQ(host.navigationStackOf(settings), (QList<QObject*> { settings, screen }));
    EXPECT_EQ(textOf(V::PortField), "587");
    EXPECT_EQ(item(QStringLiteral("accountPlaceholder%1").arg(int(V::SyncPasswordField)))->property("text").toString(),
        "The companion's default");

    typeInto(V::ServerField, "smtp.example.org");
    typeInto(V::PortField, "25x25");
    EXPECT_EQ(textOf(V::PortField), "2525") << "the letter was refused";
    tap(item("securitySegment1"));
    EXPECT_EQ(screen->securityIndex(), 1);
    typeInto(V::UserField, "ann");
    typeInto(V::MailPasswordField, "s3cret mail pw");
    // displayText is what the field draws, while text still holds the real characters. The
    // password begins with an s, so an unmasked field would give a count of 1.
    EXPECT_EQ(field(V::MailPasswordField)->property("displayText").toString().count(u's'), 0) << "masked";
    typeInto(V::FromField, "Ann Lee <ann@example.org>");
    typeInto(V::SyncPasswordField, "our sync password");
    // Typing into the lower fields may have scrolled the form; the picture should show it from the
    // top.
    item("accountSettingsForm")->setProperty("contentY", 0);
    EXPECT_TRUE(window->grabWindow().save(TestSupport::artifactPath(QStringLiteral("account-settings.png"))));

    // Save keeps everything and empties the password fields.
    tap(findItem(item("accountSettingsNavigationBar"), "navigationRightButton"));
    ASSERT_TRUE(alerts.isEmpty()) << alerts.first().message.toStdString();
    EXPECT_EQ(textOf(V::MailPasswordField), "");
    EXPECT_EQ(textOf(V::SyncPasswordField), "");
    EXPECT_EQ(item(QStringLiteral("accountPlaceholder%1").arg(int(V::MailPasswordField)))->property("text").toString(),
        "Stored in the keyring");
    EXPECT_EQ(SecretStore::shared().lookup(QString::fromLatin1(MailAccount::kPasswordSecret)), "s3cret mail pw");
    EXPECT_EQ(SyncPassword::current(), "our sync password");

    // A further change, then Back saves it and leaves.
    typeInto(V::UserField, "ann.lee");
    // Back ends in the screen being deleted. The raw pointer would dangle then, whereas this one
    // turns null and can be waited on.
    QPointer<AccountSettingsScreenView> alive(screen);
    tap(findItem(item("accountSettingsNavigationBar"), "navigationLeftButton"));
    ASSERT_TRUE(alerts.isEmpty()) << alerts.first().message.toStdString();
    EXPECT_EQ(host.navigationStackOf(settings), QList<QObject*> { settings });
    QTRY_VERIFY(alive.isNull());

    const MailAccount saved = MailAccount::load();
    EXPECT_EQ(saved.server, "smtp.example.org");
    EXPECT_EQ(saved.port, 2525);
    EXPECT_EQ(saved.security, MailAccount::Security::Tls);
    EXPECT_EQ(saved.user, "ann.lee");
    EXPECT_EQ(saved.from, "Ann Lee <ann@example.org>");
    // The password field was already empty when Back saved again, so this also shows that an empty
    // field leaves the stored password alone.
    EXPECT_EQ(saved.password, "s3cret mail pw");
    const QByteArray settingsFile = TestSupport::readFile(Folders::settingsFilePath());
    // Proves that the right file was read; the two checks for absent passwords would also pass on
    // an empty one.
    EXPECT_TRUE(settingsFile.contains("smtp.example.org"));
    EXPECT_FALSE(settingsFile.contains("s3cret")) << settingsFile.toStdString();
    EXPECT_FALSE(settingsFile.contains("our sync password"));
}

TEST_F(AccountSettingsScreenTest, AnInvalidSenderKeepsTheUserOnTheScreen)
{
    typeInto(V::ServerField, "smtp.example.org");
    typeInto(V::FromField, "not an address");
    tap(findItem(item("accountSettingsNavigationBar"), "navigationLeftButton"));
    // ASSERT, because the next line indexes the list.
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_EQ(alerts[0].message, "The sender address \"not an address\" is not a valid e-mail address.");
    EXPECT_EQ(host.navigationStackOf(settings), (QList<QObject*> { settings, screen }));
    EXPECT_FALSE(MailAccount::isConfigured());
}

TEST_F(AccountSettingsScreenTest, APastedApplicationKeyLosesTheWhiteSpaceAroundIt)
{
    QGuiApplication::clipboard()->setText(QStringLiteral("  pastedkey789\n"));
    // Clears the field and leaves the focus in it, so the paste below lands there.
    typeInto(V::ApplicationKeyField, "");
    QTest::keyClick(window, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(textOf(V::ApplicationKeyField), "pastedkey789");
    // The controller must hold the trimmed key too, not just the visible field.
    EXPECT_EQ(screen->controller()->text(AccountSettingsView::Field::ApplicationKey), "pastedkey789");
    typeInto(V::ApplicationKeyField, " typed1 ");
    EXPECT_EQ(textOf(V::ApplicationKeyField), "typed1");
}

TEST(AccountSettingsScreenPush, NothingIsShownWhenNoStackHoldsTheScreenUnder)
{
    ScreenHost host;
    // Never presented on this host, so there is no stack to push onto and push() has to return
    // null.
    QObject stranger;
    EXPECT_EQ(AccountSettingsScreenView::push(&host, &stranger, {}), nullptr);
    EXPECT_TRUE(host.modalViewControllers().isEmpty());
}

} // namespace
