// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/share/DropboxBrowseViewController.h"
#include "library/RecordingController.h"
#include "platform/AlertPresenter.h"
#include "platform/UserDefaults.h"
#include "share/UploadQueue.h"
#include "ui/share/DropboxBrowseView.h"

#include "TestSupport.h"
#include "share/ScriptedCloudService.h"

#include <QSet>
#include <QSettings>

#include <gtest/gtest.h>

#include <map>

namespace {

using Button = DropboxBrowseView::Button;
using Cell = DropboxBrowseViewController::DropboxCell;

// A browser screen that writes down what it is told and shows rows as the list would:
// asking the controller for every row on each reload.
class RecordingBrowseView : public DropboxBrowseView {
public:
    void setTitle(const QString& t) override { title = t; }
    void setPathLabelText(const QString& text) override { pathText = text; }
    void setButtonTitle(Button button, const QString& t) override { buttonTitles[button] = t; }
    void setButtonEnabled(Button button, bool enabled) override { buttonEnabled[button] = enabled; }
    void setActivityViewHidden(bool hidden) override { activityHidden = hidden; }
    void setTableUserInteractionEnabled(bool enabled) override { tableEnabled = enabled; }
    // Rebuilds rows from nothing, so rows holds what the last reload showed and not a sum of
    // reloads. It calls back through controller, which therefore has to be set before anything can
    // trigger a reload.
    void reloadData() override
    {
        ++reloads;
        rows.clear();
        for (int row = 0; row < controller->tableViewNumberOfRowsInSection(0); ++row)
            rows << controller->tableViewCellForRowAtIndexPath(row);
    }
    void deselectRow(int row, bool animated) override { deselected << std::make_pair(row, animated); }
    // Answers from the resources set, so a test decides which images exist without needing real
    // files.
    bool hasImageResource(const QString& name) const override { return resources.contains(name); }
    void showAlert(const Alert& alert) override { alerts << alert; }
    // Only records the push. No second browser is made, so a test that needs one has to build it
    // itself.
    void pushDropboxBrowser(const QString& path, const RecordingRef& r, bool animated) override
    {
        pushed << path;
        pushedRecordings << r;
        EXPECT_TRUE(animated);
    }
    void popToRootBrowser(bool animated) override
    {
        ++popsToRoot;
        EXPECT_TRUE(animated);
    }
    bool isRootBrowser() const override { return root; }
    // Keeps the delegate so that a test can play the dialog and hand a folder name back through
    // it.
    void presentCreateFolderDialog(DropboxCreateFolderViewControllerDelegate* delegate, bool animated) override
    {
        dialogDelegates << delegate;
        EXPECT_TRUE(animated);
    }
    void dismissBrowserStack(bool animated) override
    {
        ++dismissals;
        EXPECT_TRUE(animated);
    }

    // A button the controller has never mentioned counts as disabled. The lookup uses find because
    // operator[] would insert an entry and cannot be called on a const map.
    bool enabled(Button button) const
    {
        const auto found = buttonEnabled.find(button);
        return found != buttonEnabled.end() && found->second;
    }
    QStringList rowTexts() const
    {
        QStringList texts;
        for (const Cell& cell : rows)
            texts << cell.text;
        return texts;
    }

    // Not owned. Replacing the whole view with a fresh one also clears this pointer, so browse()
    // has to run again before the next reload.
    DropboxBrowseViewController* controller = nullptr;
    // The images that exist by default. An icon whose image is not listed here should give a row
    // without an image.
    QSet<QString> resources { QStringLiteral("folder48.gif"), QStringLiteral("music48.gif"),
        QStringLiteral("page_white48.gif") };
    // False by default, which makes the browser one with a root to return to. Tests of the root
    // browser set it before the failure arrives.
    bool root = false;
    QString title;
    QString pathText;
    std::map<Button, QString> buttonTitles;
    std::map<Button, bool> buttonEnabled;
    // Starts false, so only a true value shows that the controller has spoken.
    bool activityHidden = false;
    bool tableEnabled = false;
    int reloads = 0;
    QList<Cell> rows;
    // Each entry is the row and whether the deselection was animated.
    QList<std::pair<int, bool>> deselected;
    QList<Alert> alerts;
    QStringList pushed;
    QList<RecordingRef> pushedRecordings;
    int popsToRoot = 0;
    QList<DropboxCreateFolderViewControllerDelegate*> dialogDelegates;
    int dismissals = 0;
};

// Holds the service script, the recording and the screen shared by the tests. Browsers are locals
// of the test bodies, so they are destroyed before the view and the cloud state they work with.
class DropboxBrowseViewControllerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The script has to be installed first, because the queue is given whatever
        // sharedService() returns at that moment.
        cloud = ScriptedCloudService::install();
        // The application's wiring: the queue sends through the service in place.
        UploadQueue::sharedInstance()->setCloudService(CloudService::sharedService());
        // The recording exists in memory only. A test that uploads it has to write the matching
        // file into the library as well.
        recording = RecordingFileInfo::createEmpty();
        recording->fileName = QStringLiteral("Take 1.aiff");
        recording->recordingName = QStringLiteral("Take 1");
        recording->fileSize = 4096;
    }
    // The queue and the shared service are global and outlive the test, so both are cleared here.
    // Otherwise the next test would start with the service of this one.
    void TearDown() override
    {
        UploadQueue::sharedInstance()->setCloudService(nullptr);
        CloudService::setSharedService(nullptr);
    }

    // A browser for `path` whose screen has loaded, as the share chooser makes them.
    std::unique_ptr<DropboxBrowseViewController> browse(const QString& path)
    {
        auto controller = DropboxBrowseViewController::viewControllerWithRecordingForDropboxPath(
            &view, recording, path, dependencies());
        // Has to come before viewDidLoad(), since loading may reload the list and reloadData()
        // follows this pointer.
        view.controller = controller.get();
        controller->viewDidLoad();
        return controller;
    }
    // The service is passed as a function, so it is looked up when the browser asks for it and not
    // when the dependencies are built. The queue is passed as a plain pointer.
    static DropboxBrowseViewController::Dependencies dependencies()
    {
        return { [] { return CloudService::sharedService(); }, UploadQueue::sharedInstance() };
    }
    // The newest client still in the list, or null when there is none. It belongs to the browser
    // under test only while no other browser or upload has made a later one.
    ScriptedCloudClient* client() { return cloud->clients.isEmpty() ? nullptr : cloud->clients.last(); }
    // Gives an empty list when no client exists, so a comparison fails with a readable message
    // instead of following a null pointer.
    QList<CloudRequest> requests() { return client() ? client()->requests : QList<CloudRequest>(); }
    // The third field stays empty for listing and making folders. Only a "put" request fills it,
    // with the file name.
    static CloudRequest list(const QString& path) { return { QStringLiteral("list"), path, {} }; }
    static CloudRequest make(const QString& path) { return { QStringLiteral("make"), path, {} }; }

    TestSupport::TemporaryHome home;
    std::shared_ptr<ScriptedCloudState> cloud;
    RecordingRef recording;
    RecordingBrowseView view;
};

struct TitleCase {
    const char* path;
    const char* title;
};

// Has to stay in the same namespace as TitleCase, because GoogleTest finds it by
// argument-dependent lookup. Without it a failing case would be printed as raw bytes.
void PrintTo(const TitleCase& c, std::ostream* os)
{
    *os << c.path;
}

class BrowserTitle : public DropboxBrowseViewControllerTest, public ::testing::WithParamInterface<TitleCase> { };

} // namespace

TEST_P(BrowserTitle, NamesTheFolderAndShowsItsPath)
{
    // The strings are UTF-8, so the expected values go through fromUtf8(). viewDidLoad() is not
    // called here: title and path label are already set when the browser is made. view.controller
    // also stays null, so nothing in this test may reload the list.
    const auto& [path, title] = GetParam();
    auto browser = DropboxBrowseViewController::viewControllerWithRecordingForDropboxPath(
        &view, recording, path, dependencies());
    EXPECT_EQ(view.title, QString::fromUtf8(title));
    EXPECT_EQ(view.pathText, QString::fromUtf8(path));
    EXPECT_EQ(browser->dropboxPath(), QString::fromUtf8(path));
    EXPECT_EQ(browser->recording(), recording);

    // The same path again changes nothing on the screen.
    view.title = QStringLiteral("untouched");
    browser->setDropboxPath(QString::fromUtf8(path));
    // The marker survives only if setDropboxPath() leaves the title alone for an equal path.
    // Writing the same title again would replace it.
    EXPECT_EQ(view.title, QStringLiteral("untouched"));
}

// The title is the last part of the path, so "/Music/Work" gives "Work". The top folder has no
// such part and gets the fixed name "My Dropbox". The accented name checks that text outside ASCII
// comes through whole.
INSTANTIATE_TEST_SUITE_P(Paths, BrowserTitle,
    ::testing::Values(TitleCase { "/", "My Dropbox" }, TitleCase { "/Music", "Music" },
        TitleCase { "/Music/Work", "Work" }, TitleCase { "/Music/Café Takes", "Café Takes" }));

// Loading the screen sends the listing request by itself. Until the answer comes the activity view
// shows and the two buttons stay off, so nothing can be uploaded to a folder that may not exist.
TEST_F(DropboxBrowseViewControllerTest, UploadAndAddStayDisabledUntilTheFirstListingArrives)
{
    auto browser = browse(QStringLiteral("/Music/Work"));
    EXPECT_EQ(view.buttonTitles[Button::CancelButton], QStringLiteral("Cancel"));
    EXPECT_EQ(view.buttonTitles[Button::UploadButton], QStringLiteral("Upload"));
    EXPECT_FALSE(view.enabled(Button::AddButton));
    EXPECT_FALSE(view.enabled(Button::UploadButton));
    EXPECT_FALSE(view.activityHidden);
    EXPECT_EQ(view.pathText, QStringLiteral("/Music/Work"));

    // An assertion and not an expectation, because the next line follows client(), which is null
    // when the list is empty.
    ASSERT_EQ(cloud->clients.size(), 1) << "one client per browser, made on first use";
    EXPECT_EQ(client()->delegate(), browser.get());
    EXPECT_EQ(requests(), QList<CloudRequest> { list(QStringLiteral("/Music/Work")) });

    // The test plays the service by calling the browser's delegate method. An empty folder is a
    // valid answer: it enables the buttons although there are no rows.
    browser->didListFolder(cloudFolder(QStringLiteral("/Music/Work")));
    EXPECT_TRUE(view.enabled(Button::AddButton));
    EXPECT_TRUE(view.enabled(Button::UploadButton));
    EXPECT_TRUE(view.activityHidden);
    EXPECT_TRUE(view.tableEnabled);
    EXPECT_TRUE(view.rows.isEmpty());
}

// Six entries go in and four rows come out, since Gone and old.aiff carry the deleted flag, the
// last argument of cloudEntry(). Within folders and within files the service's order is kept, not
// an alphabetical one: Work stays before Demos, and b.aiff before a.txt.
TEST_F(DropboxBrowseViewControllerTest, ListsSubfoldersFirstAndLeavesOutDeletedEntries)
{
    auto browser = browse(QStringLiteral("/Music"));
    browser->didListFolder(cloudFolder(QStringLiteral("/Music"),
        {
            cloudEntry(QStringLiteral("/Music/b.aiff"), false, QStringLiteral("page_white_sound")),
            cloudEntry(QStringLiteral("/Music/Work"), true, QStringLiteral("folder")),
            cloudEntry(QStringLiteral("/Music/Gone"), true, QStringLiteral("folder"), true),
            cloudEntry(QStringLiteral("/Music/a.txt"), false, QStringLiteral("page_white")),
            cloudEntry(QStringLiteral("/Music/old.aiff"), false, QStringLiteral("page_white_sound"), true),
            cloudEntry(QStringLiteral("/Music/Demos"), true, QStringLiteral("folder")),
        }));
    EXPECT_EQ(view.rowTexts(), QStringList({ "Work", "Demos", "b.aiff", "a.txt" }));
    // Guards the indexed reads below, which would run past the end of a shorter list.
    ASSERT_EQ(view.rows.size(), 4);
    EXPECT_TRUE(view.rows[0].isFolder);
    EXPECT_TRUE(view.rows[1].isFolder);
    EXPECT_FALSE(view.rows[2].isFolder);
    EXPECT_FALSE(view.rows[3].isFolder);

    // A second listing replaces the rows rather than adding to them.
    browser->didListFolder(
        cloudFolder(QStringLiteral("/Music"), { cloudEntry(QStringLiteral("/Music/c.aiff"), false) }));
    EXPECT_EQ(view.rowTexts(), QStringList({ "c.aiff" }));
}

TEST_F(DropboxBrowseViewControllerTest, RowIconsComeFromTheServiceIconNamesWhenTheImageExists)
{
    // Each pair is the icon name sent by the service and the image expected in the row.
    // "page_white_sound" maps to a name of its own, while "folder" simply gains "48.gif". Without
    // an image the row's name is empty.
    const std::pair<const char*, const char*> cases[] = {
        { "page_white_sound", "music48.gif" }, { "folder", "folder48.gif" }, { "page_white", "page_white48.gif" },
        { "page_white_acrobat", "" }, // no such image among the resources
        { "", "" }, // no icon name at all
    };
    auto browser = browse(QStringLiteral("/"));
    QList<CloudItem> children;
    // Every child is made as a file, even the one with the folder icon. A real folder would move
    // to the front and row i would no longer match cases[i].
    for (const auto& [icon, image] : cases)
        children << cloudEntry(
            QStringLiteral("/") + QString::fromUtf8(icon) + QStringLiteral(".x"), false, QString::fromUtf8(icon));
    browser->didListFolder(cloudFolder(QStringLiteral("/"), children));
    ASSERT_EQ(view.rows.size(), int(std::size(cases)));
    for (int i = 0; i < view.rows.size(); ++i)
        EXPECT_EQ(view.rows[i].imageName, QString::fromUtf8(cases[i].second)) << cases[i].first;

    // The name is built without asking whether the image exists. That check is made for the row,
    // which is why the same icon gave an empty name above.
    EXPECT_EQ(DropboxBrowseViewController::imageNameForIconName(QStringLiteral("page_white_acrobat")),
        QStringLiteral("page_white_acrobat48.gif"));
}

// The service sends the file first, but folders are listed first, so row 0 is Work and row 1 is
// take.aiff.
TEST_F(DropboxBrowseViewControllerTest, AFolderRowOpensABrowserForItAndAFileRowDoesNothing)
{
    auto browser = browse(QStringLiteral("/Music"));
    browser->didListFolder(cloudFolder(QStringLiteral("/Music"),
        { cloudEntry(QStringLiteral("/Music/take.aiff"), false), cloudEntry(QStringLiteral("/Music/Work"), true) }));

    // Row 1 is a file, and rows 7 and -1 lie outside the two rows on either side. None of the
    // three may push a browser or touch the selection.
    browser->tableViewDidSelectRowAtIndexPath(1);
    browser->tableViewDidSelectRowAtIndexPath(7);
    browser->tableViewDidSelectRowAtIndexPath(-1);
    EXPECT_TRUE(view.pushed.isEmpty());
    EXPECT_TRUE(view.deselected.isEmpty());

    browser->tableViewDidSelectRowAtIndexPath(0);
    EXPECT_EQ(view.pushed, QStringList { "/Music/Work" });
    // The recording travels along with the path, so the browser that opens next can upload the
    // same one.
    EXPECT_EQ(view.pushedRecordings, QList<RecordingRef> { recording });
    EXPECT_EQ(view.deselected, (QList<std::pair<int, bool>> { { 0, true } }));
}

TEST_F(DropboxBrowseViewControllerTest, AFolderThatHasGoneReturnsToTheRootBrowser)
{
    auto browser = browse(QStringLiteral("/Music/Work"));
    // 404 means the folder is not there. This view is not the root, so the browser goes back
    // without an alert.
    browser->didFailToListFolder({ 404, QStringLiteral("path/not_found/") });
    EXPECT_EQ(view.popsToRoot, 1);
    EXPECT_TRUE(view.alerts.isEmpty());
}

TEST_F(DropboxBrowseViewControllerTest, AListingFailureShowsNetworkErrorAndKeepsUploadDisabled)
{
    // Any code but 404 on any browser, and 404 on the root browser, which has nowhere
    // to go back to.
    for (const auto& [code, root] : { std::pair { 500, false }, std::pair { -1, true }, std::pair { 404, true } }) {
        SCOPED_TRACE(code);
        // A fresh view sets the counters and alerts back to zero for each case. It has to be
        // replaced before browse(), which sets the controller pointer again.
        view = RecordingBrowseView();
        view.root = root;
        auto browser = browse(QStringLiteral("/Music"));
        browser->didFailToListFolder({ code, QStringLiteral("The service is not answering.") });
        // For the last case this shows that 404 alone does not decide: on the root browser it is
        // handled like the other failures.
        EXPECT_EQ(view.popsToRoot, 0);
        EXPECT_TRUE(view.activityHidden);
        // Stops the test here if there is no alert, since the lines below read alerts[0].
        ASSERT_EQ(view.alerts.size(), 1);
        EXPECT_EQ(view.alerts[0].title, QStringLiteral("Network Error"));
        EXPECT_EQ(view.alerts[0].message, QStringLiteral("The service is not answering."));
        EXPECT_EQ(view.alerts[0].buttons, QStringList { "OK" });
        EXPECT_FALSE(view.enabled(Button::UploadButton));
        EXPECT_FALSE(view.enabled(Button::AddButton));
    }
}

TEST_F(DropboxBrowseViewControllerTest, WithoutALinkedAccountTheBrowserSaysSoInsteadOfLoadingForever)
{
    // Has to be set before browse(), because viewDidLoad() is where the browser first asks for its
    // folder. The alert is already there when browse() returns, with no answer played by the test.
    cloud->linked = false;
    auto browser = browse(QStringLiteral("/"));
    EXPECT_TRUE(view.activityHidden);
    ASSERT_EQ(view.alerts.size(), 1);
    EXPECT_EQ(view.alerts[0].title, QStringLiteral("Network Error"));
    EXPECT_EQ(view.alerts[0].message, QStringLiteral("No Dropbox account is linked."));
    EXPECT_FALSE(view.enabled(Button::UploadButton));
}

TEST_F(DropboxBrowseViewControllerTest, CreatingAFolderEmptiesTheListAndAsksForTheJoinedPath)
{
    // Each pair is the folder being browsed and the path that must be requested. A separator is
    // added only where the folder does not end in one: "/Music" gives "/Music/New Folder", and "/"
    // gives "/New Folder".
    const std::pair<const char*, const char*> cases[] = {
        { "/", "/New Folder" }, // no double slash at the top
        { "/Music", "/Music/New Folder" },
        { "/Music/Work", "/Music/Work/New Folder" },
    };
    for (const auto& [folder, made] : cases) {
        SCOPED_TRACE(folder);
        view = RecordingBrowseView();
        auto browser = browse(QString::fromUtf8(folder));
        browser->didListFolder(
            cloudFolder(QString::fromUtf8(folder), { cloudEntry(QString::fromUtf8(folder) + "/x", true) }));
        // Makes sure there is a row to lose, so that the empty list checked below means something.
        ASSERT_EQ(view.rows.size(), 1);

        browser->addFolderTap();
        // The dialog is only recorded, so the test answers in its place through the delegate it
        // was given.
        ASSERT_EQ(view.dialogDelegates.size(), 1);
        view.dialogDelegates[0]->dropboxCreateFolderViewControllerFolderNameChosen(QStringLiteral("New Folder"));
        EXPECT_FALSE(view.activityHidden);
        EXPECT_FALSE(view.enabled(Button::UploadButton));
        EXPECT_FALSE(view.enabled(Button::AddButton));
        // rows changes only in reloadData(), so an empty list here also proves that the controller
        // asked for a reload after dropping its entries.
        EXPECT_TRUE(view.rows.isEmpty());
        EXPECT_FALSE(view.tableEnabled);
        EXPECT_EQ(requests().last(), make(QString::fromUtf8(made)));
    }
}

// Spaces at both ends are part of the name. The path is joined as "/Music" plus "/" plus the text,
// with nothing trimmed.
TEST_F(DropboxBrowseViewControllerTest, TheNameIsUsedAsTyped)
{
    auto browser = browse(QStringLiteral("/Music"));
    browser->dropboxCreateFolderViewControllerFolderNameChosen(QStringLiteral("  Live Takes "));
    EXPECT_EQ(requests().last(), make(QStringLiteral("/Music/  Live Takes ")));
}

TEST_F(DropboxBrowseViewControllerTest, ANewFolderOpensInFrontAndThisFolderIsListedAgain)
{
    auto browser = browse(QStringLiteral("/Music"));
    browser->didListFolder(cloudFolder(QStringLiteral("/Music")));
    browser->dropboxCreateFolderViewControllerFolderNameChosen(QStringLiteral("demos"));
    // The service answers with the folder as it stored it.
    browser->didMakeFolder(cloudFolder(QStringLiteral("/Music/Demos")));
    // The pushed path comes from the answer and not from the typed name: "demos" was asked for,
    // and "/Music/Demos" opens. Using the typed name could open a path spelled differently from
    // the stored folder.
    EXPECT_EQ(view.pushed, QStringList { "/Music/Demos" });
    // The last request lists this folder again behind the new browser. Making a folder emptied the
    // rows, so without it the user would come back to an empty list with its buttons off.
    EXPECT_EQ(requests(),
        (QList<CloudRequest> {
            list(QStringLiteral("/Music")), make(QStringLiteral("/Music/demos")), list(QStringLiteral("/Music")) }));

    browser->didListFolder(cloudFolder(QStringLiteral("/Music"), { cloudEntry(QStringLiteral("/Music/Demos"), true) }));
    EXPECT_EQ(view.rowTexts(), QStringList { "Demos" });
    EXPECT_TRUE(view.enabled(Button::UploadButton));
}

// 403 has a text of its own, while another code such as 507 passes on the service's message. The
// failure then lists the folder again, because the rows were emptied when the request was sent.
TEST_F(DropboxBrowseViewControllerTest, AFolderThatExistsIsReportedAndTheRowsComeBack)
{
    for (const auto& [code, message] :
        { std::pair { 403, "A folder with this name already exists." }, std::pair { 507, "The account is full." } }) {
        SCOPED_TRACE(code);
        view = RecordingBrowseView();
        auto browser = browse(QStringLiteral("/Music"));
        const CloudItem listing
            = cloudFolder(QStringLiteral("/Music"), { cloudEntry(QStringLiteral("/Music/Work"), true) });
        browser->didListFolder(listing);
        browser->dropboxCreateFolderViewControllerFolderNameChosen(QStringLiteral("Work"));
        // Both cases send the same service message, so in the 403 case the expected text can only
        // come from the controller.
        browser->didFailToMakeFolder({ code, QStringLiteral("The account is full.") });

        ASSERT_EQ(view.alerts.size(), 1);
        EXPECT_EQ(view.alerts[0].title, QStringLiteral("Folder Create Error"));
        EXPECT_EQ(view.alerts[0].message, QString::fromUtf8(message));
        EXPECT_EQ(view.alerts[0].buttons, QStringList { "OK" });
        EXPECT_TRUE(view.pushed.isEmpty()) << "the user stays in the current folder";
        EXPECT_EQ(requests().last(), list(QStringLiteral("/Music")));

        // Only this second listing brings the rows back and enables the table and the buttons.
        browser->didListFolder(listing);
        EXPECT_EQ(view.rowTexts(), QStringList { "Work" });
        EXPECT_TRUE(view.tableEnabled);
        EXPECT_TRUE(view.enabled(Button::UploadButton));
        EXPECT_TRUE(view.enabled(Button::AddButton));
    }
}

TEST_F(DropboxBrowseViewControllerTest, UploadRemembersTheFolderQueuesTheRecordingAndCloses)
{
    // A recording has its file in the library; one without is taken as deleted.
    ASSERT_TRUE(TestSupport::writeFile(RecordingController::recordingsPath() + QStringLiteral("/Take 1.aiff"), "FORM"));
    // The path browsed here is used twice below: as the remembered folder and as the target of the
    // upload.
    auto browser = browse(QStringLiteral("/Music/Work"));
    browser->didListFolder(cloudFolder(QStringLiteral("/Music/Work")));
    browser->uploadButtonTap();

    EXPECT_EQ(view.dismissals, 1);
    EXPECT_TRUE(UploadQueue::sharedInstance()->recordingIsQueued(recording));
    // The settings are on disk at once, for the next share to open here.
    const QSettings written(UserDefaults::standardUserDefaults().fileName(), QSettings::IniFormat);
    EXPECT_EQ(written.value(QStringLiteral("dropboxPath")).toString(), QStringLiteral("/Music/Work"));

    // The queue sends it into this folder with a client of its own.
    const auto uploads = std::count_if(cloud->clients.begin(), cloud->clients.end(), [](ScriptedCloudClient* c) {
        // Matches a client whose whole request list is this one upload. The browser's own client
        // has a listing in its list and cannot match, so the count shows that the queue used a
        // separate client. Nothing depends on the order of the clients.
        return c->requests
            == QList<CloudRequest> { { QStringLiteral("put"), QStringLiteral("/Music/Work"),
                QStringLiteral("Take 1.aiff") } };
    });
    EXPECT_EQ(uploads, 1);
}

TEST_F(DropboxBrowseViewControllerTest, CancelClosesWithoutQueueingOrRemembering)
{
    // An earlier value is stored first, so that a cancelled browser writing "/Music" would show up
    // as a change.
    UserDefaults::standardUserDefaults().setObject(QStringLiteral("dropboxPath"), QStringLiteral("/Earlier"));
    auto browser = browse(QStringLiteral("/Music"));
    browser->didListFolder(cloudFolder(QStringLiteral("/Music")));
    browser->cancelButtonTap();
    EXPECT_EQ(view.dismissals, 1);
    EXPECT_FALSE(UploadQueue::sharedInstance()->recordingIsQueued(recording));
    EXPECT_EQ(
        UserDefaults::standardUserDefaults().stringForKey(QStringLiteral("dropboxPath")), QStringLiteral("/Earlier"));
}

TEST_F(DropboxBrowseViewControllerTest, EachBrowserHasItsOwnClientAndTakesItAlongWhenItGoes)
{
    auto first = browse(QStringLiteral("/"));
    // A view can point to one controller only, so the second browser needs its own. It is declared
    // before the browser, and so outlives it.
    RecordingBrowseView secondView;
    auto second = DropboxBrowseViewController::viewControllerWithRecordingForDropboxPath(
        &secondView, recording, "/Music", dependencies());
    // The same steps as in browse(), which is tied to the fixture's view. The pointer again comes
    // before viewDidLoad().
    secondView.controller = second.get();
    second->viewDidLoad();
    ASSERT_EQ(cloud->clients.size(), 2);
    EXPECT_EQ(cloud->clients[0]->delegate(), first.get());
    EXPECT_EQ(cloud->clients[1]->delegate(), second.get());

    // The second browser leaves while its listing runs: its request goes with it.
    second.reset();
    // The list holds only clients that are still alive, so destroying a browser shortens it.
    // clientsMade counts all that were ever made and does not go down.
    ASSERT_EQ(cloud->clients.size(), 1);
    EXPECT_EQ(cloud->clients[0]->delegate(), first.get());

    // Later requests of the first browser reuse its client.
    first->didFailToMakeFolder({ 403, {} });
    // The failure made the first browser list its folder again. A count still at 2 shows that it
    // used the client it already had.
    EXPECT_EQ(cloud->clientsMade, 2);
}

// A browser that has left its stack lives on until its screen has slid away; in that
// time it drops what it asked for and asks for nothing more.
TEST_F(DropboxBrowseViewControllerTest, ABrowserThatHasLeftAsksForNothingMore)
{
    // The browser stays alive throughout, so what happens to the client below is the work of
    // stopRequests() and not of a destructor.
    auto browser = browse(QStringLiteral("/Music"));
    ASSERT_EQ(cloud->clients.size(), 1);
    browser->stopRequests();
    EXPECT_TRUE(cloud->clients.isEmpty()) << "the listing in flight goes";
    browser->didFailToMakeFolder({ 403, {} }); // would list again
    EXPECT_TRUE(cloud->clients.isEmpty());
    // An empty list alone would also fit a client that was made and dropped again. The count rules
    // that out.
    EXPECT_EQ(cloud->clientsMade, 1);
}
