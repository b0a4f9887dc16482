// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/DropboxBrowseScreenView.h"
#include "gui/DropboxCreateFolderScreenView.h"
#include "gui/ScreenHost.h"
#include "library/RecordingController.h"
#include "platform/AlertPresenter.h"
#include "platform/UserDefaults.h"
#include "share/UploadQueue.h"

#include "QuickTestSupport.h"
#include "TestSupport.h"
#include "share/ScriptedCloudService.h"

#include <QAbstractItemModelTester>
#include <QImage>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using TestSupport::findItem;

// The root browser of a modal stack, shown in a window as the application shows it,
// with a scripted cloud behind it.
class DropboxBrowseScreenTest : public ::testing::Test {
protected:
    // The scripted cloud goes in first because the queue and the browser both take their service
    // from CloudService::sharedService(). The browser has to be on the host's modal stack before
    // its QML is shown.
    void SetUp() override
    {
        cloud = ScriptedCloudService::install();
        // The application's wiring: the queue sends through the service in place.
        UploadQueue::sharedInstance()->setCloudService(CloudService::sharedService());
        // Alerts are collected, not displayed, so that a test can require that there were none.
        // The lambda captures the fixture, so TearDown has to remove it.
        AlertPresenter::setPresenter([this](const Alert& alert) { alerts << alert; });
        recording = RecordingFileInfo::createEmpty();
        recording->fileName = QStringLiteral("Take 1.aiff");
        recording->recordingName = QStringLiteral("Take 1");
        // The service is handed over as a function and so is fetched when the browser asks for it,
        // whereas the queue is passed as a plain pointer.
        root = new DropboxBrowseScreenView(&host, recording, QStringLiteral("/"),
            { [] { return CloudService::sharedService(); }, UploadQueue::sharedInstance() });
        host.presentModalNavigationController({ { root, QStringLiteral("DropboxBrowseScreen.qml") } }, false);
        // The window loads this one screen directly and doesn't follow the host's stack. Browsers
        // pushed later aren't drawn in it, so the tests examine their view objects instead.
        show(window, rootItem, root, QStringLiteral("DropboxBrowseScreen.qml"));
    }
    // The QML items go first, while the views they are bound to still exist. Then the shared
    // objects let go of this fixture's presenter and service, which would otherwise carry over
    // into the next test; the queue is detached before the shared service is cleared.
    void TearDown() override
    {
        dialogItem.reset();
        rootItem.reset();
        AlertPresenter::setPresenter({});
        UploadQueue::sharedInstance()->setCloudService(nullptr);
        CloudService::setSharedService(nullptr);
    }

    // Loads a screen with its view object as the `view` property and puts it into the given
    // window. The item belongs to the caller's unique_ptr. The ASSERTs leave just this helper, not
    // the test that called it.
    void show(QQuickWindow& target, std::unique_ptr<QQuickItem>& item, QObject* view, const QString& qml)
    {
        QString error;
        item = TestSupport::loadItem(
            engine, target, qml, { { QStringLiteral("view"), QVariant::fromValue(view) } }, &error);
        ASSERT_TRUE(item) << error.toStdString();
        target.resize(320, 480);
        target.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&target));
    }
    // Reports a missing item by name but still returns null, so the test carries on. Use
    // findItem() directly where absence is the expected result.
    QQuickItem* item(const QString& name, QQuickWindow* in = nullptr)
    {
        QQuickItem* found = findItem((in ? in : &window)->contentItem(), name);
        EXPECT_NE(found, nullptr) << name.toStdString();
        return found;
    }
    // `in` must be the window that holds the target, because the click position is taken in that
    // window's coordinates. Without it the browser's window is meant.
    void tap(QQuickItem* target, QQuickWindow* in = nullptr)
    {
        ASSERT_NE(target, nullptr);
        QTest::mouseClick(in ? in : &window, Qt::LeftButton, Qt::NoModifier, TestSupport::centreOf(target));
    }
    // Each row has a text item with the same name, so the row is found first and the search
    // continues inside it.
    QString rowText(int row)
    {
        return findItem(item(QStringLiteral("browserRow%1").arg(row)), "browserRowText")->property("text").toString();
    }
    QQuickItem* rowIcon(int row) { return findItem(item(QStringLiteral("browserRow%1").arg(row)), "browserRowIcon"); }

    // The top folder as the service lists it: mixed entries, one of them deleted.
    void answerTopListing()
    {
        // The listing arrives when the test calls the delegate and not before, which lets a test
        // look at the loading state first.
        ScriptedCloudClient* client = clientListing(*cloud, QStringLiteral("/"));
        ASSERT_NE(client, nullptr);
        client->delegate()->didListFolder(cloudFolder(QStringLiteral("/"),
            {
                // Six entries give five rows: the last argument marks Old takes as deleted, and it
                // is left out.
                cloudEntry(QStringLiteral("/Meeting notes.txt"), false, QStringLiteral("page_white")),
                cloudEntry(QStringLiteral("/Music"), true, QStringLiteral("folder")),
                cloudEntry(QStringLiteral("/Old takes"), true, QStringLiteral("folder"), true),
                cloudEntry(QStringLiteral("/Take 1.aiff"), false, QStringLiteral("page_white_sound")),
                cloudEntry(QStringLiteral("/Contract.pdf"), false, QStringLiteral("page_white_acrobat")),
                cloudEntry(QStringLiteral("/Podcasts"), true, QStringLiteral("folder")),
            }));
        // Lets the event loop run briefly so that the QML rows exist before a test looks for them.
        QTest::qWait(20);
    }

    TestSupport::TemporaryHome home;
    std::shared_ptr<ScriptedCloudState> cloud;
    QList<Alert> alerts;
    RecordingRef recording;
    ScreenHost host;
    QQmlEngine engine;
    QQuickWindow window;
    QQuickWindow dialogWindow;
    // Declared after the engine and the windows, so the items are destroyed before them even if
    // TearDown hasn't reset them.
    std::unique_ptr<QQuickItem> rootItem;
    std::unique_ptr<QQuickItem> dialogItem;
    DropboxBrowseScreenView* root = nullptr;
};

} // namespace

TEST_F(DropboxBrowseScreenTest, ShowsTheFolderWithSubfoldersFirstOnceTheListingArrives)
{
    QAbstractItemModelTester tester(root, QAbstractItemModelTester::FailureReportingMode::Fatal);
    EXPECT_EQ(item("browserNavigationBar")->property("title").toString(), QStringLiteral("My Dropbox"));
    EXPECT_FALSE(findItem(item("browserNavigationBar"), "navigationLeftButton")->isVisible()) << "no Back at the top";
    // Until the listing arrives the overlay covers the screen and both Upload and Add are
    // disabled; answerTopListing() has to reverse all three.
    EXPECT_TRUE(item("browserLoadingOverlay")->isVisible());
    EXPECT_EQ(findItem(item("browserLoadingOverlay"), "browserLoadingLabel")->property("text").toString(),
        QStringLiteral("Loading..."));
    EXPECT_FALSE(item("browserUploadButton")->isEnabled());
    EXPECT_FALSE(item("browserAddButton")->isEnabled());

    answerTopListing();
    EXPECT_FALSE(item("browserLoadingOverlay")->isVisible());
    EXPECT_TRUE(item("browserUploadButton")->isEnabled());
    EXPECT_TRUE(item("browserAddButton")->isEnabled());
    EXPECT_EQ(item("browserUploadButton")->property("text").toString(), QStringLiteral("Upload"));
    EXPECT_EQ(item("browserCancelButton")->property("text").toString(), QStringLiteral("Cancel"));

    // Folders come first, and within each group the service's order is kept, not the alphabet:
    // Contract.pdf was listed after Take 1.aiff and stays last.
    const QStringList expected = { "Music", "Podcasts", "Meeting notes.txt", "Take 1.aiff", "Contract.pdf" };
    for (int row = 0; row < expected.size(); ++row)
        EXPECT_EQ(rowText(row), expected[row]) << row;
    EXPECT_EQ(rowIcon(0)->property("source").toUrl(), QUrl(QStringLiteral("qrc:/murmo/images/folder48.png")));
    // Row 3 is Take 1.aiff, whose icon name `page_white_sound` leads to the music image. Different
    // service names can thus share one drawn image.
    EXPECT_EQ(rowIcon(3)->property("source").toUrl(), QUrl(QStringLiteral("qrc:/murmo/images/music48.png")));
    EXPECT_EQ(rowIcon(3)->size(), QSizeF(36, 36));
    EXPECT_FALSE(rowIcon(4)->isVisible()) << "no image for that icon name";
    // Folders, which can be opened, have black text; files must have some other colour, whichever
    // it is.
    EXPECT_EQ(findItem(item("browserRow0"), "browserRowText")->property("color").value<QColor>(), QColor(Qt::black));
    EXPECT_NE(findItem(item("browserRow2"), "browserRowText")->property("color").value<QColor>(), QColor(Qt::black));

    QQuickItem* pathLabel = item("browserPathLabel");
    // The label sits above the top of its parent, from -30 to -10, and leaves 10 points on each
    // side of the 320-point width.
    EXPECT_EQ(QRectF(pathLabel->position(), pathLabel->size()), QRectF(10, -30, 300, 20));
    EXPECT_EQ(pathLabel->property("text").toString(), QStringLiteral("/"));

    window.grabWindow().save(TestSupport::artifactPath(QStringLiteral("dropbox-browser.png")));
}

TEST_F(DropboxBrowseScreenTest, TappingAFolderPushesABrowserForItOnTheSameModalStack)
{
    QAbstractItemModelTester tester(root, QAbstractItemModelTester::FailureReportingMode::Fatal);
    answerTopListing();
    // Row 2 is Meeting notes.txt, the first row after the two folders. Tapping a file must not
    // push anything.
    tap(item("browserRow2")); // a file
    EXPECT_EQ(host.navigationStackOf(root).size(), 1);

    tap(item("browserRow0"));
    const QList<QObject*> stack = host.navigationStackOf(root);
    ASSERT_EQ(stack.size(), 2);
    EXPECT_EQ(stack[0], root);
    auto* music = qobject_cast<DropboxBrowseScreenView*>(stack[1]);
    ASSERT_NE(music, nullptr);
    QAbstractItemModelTester musicTester(music, QAbstractItemModelTester::FailureReportingMode::Fatal);
    EXPECT_EQ(music->title(), QStringLiteral("Music"));
    EXPECT_EQ(music->pathText(), QStringLiteral("/Music"));
    EXPECT_TRUE(music->backVisible());
    EXPECT_EQ(music->controller()->recording(), recording);
    EXPECT_NE(clientListing(*cloud, QStringLiteral("/Music")), nullptr) << "the new browser lists its folder";
    // A row left selected would still look chosen after coming back from the pushed browser.
    EXPECT_EQ(root->selectedRow(), -1) << "the selection clears";
    EXPECT_EQ(host.modalViewControllers().size(), 2) << "one modal stack, two screens";

    // The folder went away meanwhile: back to the top, which keeps its rows.
    clientListing(*cloud, QStringLiteral("/Music"))
        ->delegate()
        ->didFailToListFolder({ 404, QStringLiteral("not_found") });
    // The 404 removes the browser that asked for the folder, not the whole stack. The top keeps
    // its five rows, and no alert is raised.
    EXPECT_EQ(host.navigationStackOf(root), QList<QObject*> { root });
    EXPECT_EQ(root->rowCount(), 5);
    EXPECT_TRUE(alerts.isEmpty());
}

TEST_F(DropboxBrowseScreenTest, TheCreateFolderDialogTakesANameAndTheNewFolderOpens)
{
    QAbstractItemModelTester tester(root, QAbstractItemModelTester::FailureReportingMode::Fatal);
    answerTopListing();
    tap(item("browserAddButton"));
    ASSERT_EQ(host.modalViewControllers().size(), 2);
    auto* dialog = qobject_cast<DropboxCreateFolderScreenView*>(host.modalViewControllers().last());
    ASSERT_NE(dialog, nullptr);
    // Unlike a subfolder's browser, the dialog isn't pushed onto the browser's stack; it lies over
    // it as a second modal one. Closing it therefore leaves the browser in place.
    EXPECT_EQ(host.navigationStackOf(dialog), QList<QObject*> { dialog }) << "a navigation stack of its own";
    show(dialogWindow, dialogItem, dialog, QStringLiteral("DropboxCreateFolderScreen.qml"));

    QQuickItem* field = item(QStringLiteral("createFolderNameField"), &dialogWindow);
    QQuickItem* create = item(QStringLiteral("createFolderCreateButton"), &dialogWindow);
    EXPECT_TRUE(field->hasActiveFocus());
    EXPECT_FALSE(create->isEnabled());
    EXPECT_EQ(item(QStringLiteral("createFolderNavigationBar"), &dialogWindow)->property("title").toString(),
        QStringLiteral("Create a Folder"));
    QQuickItem* box = item(QStringLiteral("createFolderContainer"), &dialogWindow);
    EXPECT_EQ(box->property("radius").toReal(), 10.0);
    // `border` is a grouped QML property: it is read as an object first and its width is then
    // taken from that.
    EXPECT_EQ(box->property("border").value<QObject*>()->property("width").toReal(), 1.0);

    // Real key events, one per letter, test the whole way from the focused field to the dialog's
    // text() and the enabling of Create.
    for (const char key : QByteArray("Demos"))
        QTest::keyClick(&dialogWindow, key);
    EXPECT_EQ(dialog->text(), QStringLiteral("Demos"));
    EXPECT_TRUE(create->isEnabled());
    QTest::qWait(20);
    dialogWindow.grabWindow().save(TestSupport::artifactPath(QStringLiteral("dropbox-create-folder.png")));

    QTest::keyClick(&dialogWindow, Qt::Key_Return);
    EXPECT_EQ(host.modalViewControllers(), QList<QObject*> { root }) << "the dialog has gone";
    // The first client belongs to the top browser, which was created in SetUp. The dialog sends
    // nothing itself; the request to make the folder goes out through the browser's client.
    ScriptedCloudClient* client = cloud->clients.first();
    EXPECT_EQ(client->requests.last(), (CloudRequest { QStringLiteral("make"), QStringLiteral("/Demos"), {} }));
    EXPECT_TRUE(root->loadingVisible());
    // The old rows are cleared while the request runs, and the overlay returns as it did for the
    // first listing.
    EXPECT_EQ(root->rowCount(), 0);
    QTest::qWait(20);
    EXPECT_TRUE(item("browserLoadingOverlay")->isVisible());

    client->delegate()->didMakeFolder(cloudFolder(QStringLiteral("/Demos")));
    const QList<QObject*> stack = host.navigationStackOf(root);
    ASSERT_EQ(stack.size(), 2);
    EXPECT_EQ(qobject_cast<DropboxBrowseScreenView*>(stack[1])->pathText(), QStringLiteral("/Demos"));
    // Besides opening the new folder, the top browser lists "/" again, so that its own rows will
    // include Demos.
    EXPECT_EQ(client->requests.last(), (CloudRequest { QStringLiteral("list"), QStringLiteral("/"), {} }));
}

TEST_F(DropboxBrowseScreenTest, ReturnInAnEmptyFieldKeepsTheDialogOpen)
{
    answerTopListing();
    tap(item("browserAddButton"));
    auto* dialog = qobject_cast<DropboxCreateFolderScreenView*>(host.modalViewControllers().last());
    ASSERT_NE(dialog, nullptr);
    show(dialogWindow, dialogItem, dialog, QStringLiteral("DropboxCreateFolderScreen.qml"));
    QTest::keyClick(&dialogWindow, Qt::Key_Return);
    EXPECT_EQ(host.modalViewControllers().size(), 2);
    // The one request is the listing sent when the browser opened; a folder request would make it
    // two.
    EXPECT_EQ(cloud->clients.first()->requests.size(), 1) << "nothing made";

    tap(findItem(item(QStringLiteral("createFolderNavigationBar"), &dialogWindow), "navigationLeftButton"),
        &dialogWindow);
    EXPECT_EQ(host.modalViewControllers(), QList<QObject*> { root });
    EXPECT_FALSE(root->loadingVisible()) << "Cancel leaves the browser as it was";
}

TEST_F(DropboxBrowseScreenTest, UploadQueuesIntoThisFolderAndTakesTheStackAway)
{
    // The recording's file is in the library (one without a file counts as deleted).
    ASSERT_TRUE(TestSupport::writeFile(RecordingController::recordingsPath() + QStringLiteral("/Take 1.aiff"), "FORM"));
    answerTopListing();
    QPointer<DropboxBrowseScreenView> alive(root);
    tap(item("browserUploadButton"));
    EXPECT_TRUE(host.modalViewControllers().isEmpty());
    EXPECT_TRUE(UploadQueue::sharedInstance()->recordingIsQueued(recording));
    // The folder used for the upload is stored in the user defaults under this key.
    EXPECT_EQ(UserDefaults::standardUserDefaults().stringForKey(QStringLiteral("dropboxPath")), QStringLiteral("/"));
    // Drops the QML item first, so that no bindings remain on a view about to be destroyed.
    // TearDown can reset the empty pointer again without effect.
    rootItem.reset();
    QTRY_VERIFY(alive.isNull());
}

TEST(DropboxBrowseImages, TheServiceIconNamesFindTheDrawnImages)
{
    for (const char* name : { "folder48.gif", "music48.gif", "page_white48.gif" }) {
        SCOPED_TRACE(name);
        const QString url = DropboxBrowseScreenView::imageUrlForResource(QString::fromUtf8(name));
        ASSERT_FALSE(url.isEmpty());
        EXPECT_TRUE(url.endsWith(QStringLiteral("48.png")));
        // QImage opens resources by a path that starts with a colon, not by a qrc URL, so
        // `qrc:/murmo/images/folder48.png` is turned into `:/murmo/images/folder48.png`.
        const QImage image(QLatin1Char(':') + QUrl(url).path());
        EXPECT_EQ(image.size(), QSize(72, 72)) << "36 points at twice the size";
        // The corner must be transparent and a point near the middle opaque, which rules out both
        // an empty image and one with a filled background.
        EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
        EXPECT_EQ(qAlpha(image.pixel(36, 40)), 255) << "something is drawn in the middle";
    }
    // A name without a drawn image and an empty name both give an empty URL, which is how the
    // browser knows to hide the row's icon.
    EXPECT_TRUE(DropboxBrowseScreenView::imageUrlForResource(QStringLiteral("page_white_acrobat48.gif")).isEmpty());
    EXPECT_TRUE(DropboxBrowseScreenView::imageUrlForResource(QString()).isEmpty());
}
