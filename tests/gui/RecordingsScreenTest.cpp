// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/DeletedRecordingsScreenView.h"
#include "gui/RecordScreenView.h"
#include "gui/RecordingDetailScreenView.h"
#include "gui/RecordingRowItem.h"
#include "gui/RecordingsScreenView.h"
#include "gui/ScreenHost.h"
#include "gui/SettingsScreenView.h"
#include "library/RecordingController.h"
#include "platform/UserDefaults.h"
#include "ui/detail/RecordingDetailViewController.h"
#include "ui/recordings/ProgressBar.h"
#include "ui/recordings/RecordingListTableViewCell.h"
#include "ui/recordings/RecordingsViewController.h"

#include "QuickTestSupport.h"
#include "SessionBusSupport.h"
#include "TestScreenServices.h"
#include "TestSupport.h"
#include "audio/PlaybackTestSupport.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

using TestSupport::centreOf;
using TestSupport::findItem;

// Runs the event loop until `condition` holds, at most `ms` milliseconds.
bool eventually(const std::function<bool()>& condition, int ms = 5000)
{
    // The event loop keeps running while this waits, so timers, queued signals and repaints go on.
    // It returns as soon as the condition holds, and false when the time runs out, so callers wrap
    // it in ASSERT_TRUE.
    return QTest::qWaitFor(condition, ms);
}

// A picture that cannot be written marks the test as failed, but the test goes on, since
// EXPECT_TRUE does not return.
void saveArtifact(QQuickWindow& window, const QString& name)
{
    EXPECT_TRUE(window.grabWindow().save(TestSupport::artifactPath(name)));
}

// A library of short AIFF recordings made by sox and measured by soxi, written
// to the manifest and loaded by the store as at start-up.
class RecordingsScreenTest : public ::testing::Test {
protected:
    // The real player unless a test brings its own.
    virtual std::unique_ptr<RecordingsViewController::Player> makePlayer() { return nullptr; }

    void SetUp() override
    {
        UserDefaults::standardUserDefaults().setBool("libraryHasBeenUpdated", true);
        ASSERT_TRUE(QDir().mkpath(home.documents()));
        // A controller apart from the fixture's store writes the manifest. The store then gets its
        // recordings from disk, so saving and loading are both exercised before a test begins.
        RecordingController writer;
        RecordingController::RecordingList list;
        const std::pair<const char*, double> recordings[] = { { "First", 2.0 }, { "Second", 1.0 }, { "Third", 1.5 } };
        for (const auto& [name, seconds] : recordings) {
            const QString path = home.documents() + "/" + name + ".aiff";
            ASSERT_TRUE(PlaybackTestSupport::makeSound(path, seconds, 22050, 1, { "sine", "440" }));
            // soxi -D prints the length in seconds. Taking the measured value keeps trackLength
            // equal to what the file holds; the trim drops the line break before the conversion to
            // a number.
            const auto measured = TestSupport::run("soxi", { "-D", path });
            ASSERT_EQ(measured.exitCode, 0);
            auto record = RecordingFileInfo::create();
            record->recordingName = QString::fromLatin1(name);
            record->fileName = QString::fromLatin1(name) + ".aiff";
            record->recordingDate = QDateTime::currentDateTimeUtc();
            record->trackLength = measured.out.trimmed().toDouble();
            record->fileSize = QFileInfo(path).size();
            list << record;
        }
        writer.setRecordings(list);
        ASSERT_TRUE(writer.saveRecordings());
        store.loadRecordings();
        ASSERT_EQ(store.recordings().size(), 3);

        // makePlayer() is virtual and is called from SetUp(), not from a constructor, so a derived
        // fixture's override is used and that fixture's own members already exist.
        screen = new RecordingsScreenView(&host, wiring.services, makePlayer());
        // The list becomes the bottom of the navigation stack. That is why tests expect a stack
        // size of 2 once one more screen has been pushed.
        host.setRootViewController(screen, QStringLiteral("RecordingsScreen.qml"));
    }

    // Shows the screen's QML in a window of its own, with the action sheet over
    // it.
    void showWindow()
    {
        window = std::make_unique<QQuickWindow>();
        window->resize(320, 480);
        window->setColor(Qt::white);
        QString error;
        root = TestSupport::loadItem(engine, *window, QStringLiteral("RecordingsScreen.qml"),
            { { "view", QVariant::fromValue(screen.data()) } }, &error);
        ASSERT_TRUE(root) << error.toStdString();
        sheet = TestSupport::loadItem(engine, *window, QStringLiteral("ActionSheetOverlay.qml"),
            { { "host", QVariant::fromValue(&host) } }, &error);
        ASSERT_TRUE(sheet) << error.toStdString();
        sheet->setSize(QSizeF(320, 480));
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        // The sheet settles out of sight before the screen takes taps.
        ASSERT_TRUE(eventually([this] { return !sheet->isVisible(); }));
    }

    // Searches from the window's content item, so names in the screen and in the action sheet are
    // both found. Call it only after showWindow(), because the window is null until then. Each
    // call looks the item up afresh.
    QQuickItem* item(const QString& name) const { return findItem(window->contentItem(), name); }
    // A missing item gives a readable text instead of a null dereference, so a failed comparison
    // shows that the item was not there.
    QString text(const QString& name) const
    {
        QQuickItem* found = item(name);
        return found ? found->property("text").toString() : QStringLiteral("(missing)");
    }
    // The click goes to a point of the window, not to the item itself, so it takes the same route
    // as a real tap. The assertions only leave this helper: after a failed tap the calling test
    // continues with its next line.
    void tap(const QString& name)
    {
        QQuickItem* target = item(name);
        ASSERT_NE(target, nullptr) << name.toStdString();
        ASSERT_TRUE(target->isVisible()) << name.toStdString();
        QTest::mouseClick(window.get(), Qt::LeftButton, Qt::NoModifier, centreOf(target));
    }
    // Gives null when no row item of that name is found, so tests that wait for a row check the
    // pointer before using it. The cell belongs to its row item and must not be kept beyond it.
    RecordingListTableViewCell* rowCell(int row) const
    {
        auto* rowItem = qobject_cast<RecordingRowItem*>(item(QStringLiteral("recordingRow%1").arg(row)));
        return rowItem ? &rowItem->cell() : nullptr;
    }
    RecordingsViewController* controller() const { return screen->controller(); }

    // First, so that the media keys' service finds this bus and no other.
    TestSupport::PrivateSessionBus bus;
    TestSupport::TemporaryHome home;
    // Declared before the services, which are built with its address, and after the temporary
    // home. Members are destroyed in reverse order, so the store outlives the services and the
    // home directory outlives the store.
    RecordingController store;
    TestScreenServices wiring { &store };
    ScreenHost host;
    // The screen is created with a bare new and handed to the host. The guarded pointer turns null
    // if the screen is destroyed, instead of dangling.
    QPointer<RecordingsScreenView> screen;
    QQmlEngine engine;
    // The window comes after the engine and before the items shown in it, so destruction runs from
    // the items to the window to the engine.
    std::unique_ptr<QQuickWindow> window;
    std::unique_ptr<QQuickItem> sheet;
    std::unique_ptr<QQuickItem> root;
};

} // namespace

TEST_F(RecordingsScreenTest, RowsAreAConsistentModelThroughEditsAndStoreChanges)
{
    // Attached before the first edit so that it follows every insert, removal and move the model
    // announces. In Fatal mode the first inconsistency ends the whole test program, not just this
    // test.
    QAbstractItemModelTester tester(screen.data(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    // Writes each row as "kind:text", so one list comparison checks the number of rows, their
    // order, their kind and their title together.
    auto kinds = [this] {
        QStringList out;
        for (int r = 0; r < screen->rowCount(); ++r)
            out << screen->data(screen->index(r), RecordingsScreenView::KindRole).toString() + ":"
                    + screen->data(screen->index(r), RecordingsScreenView::TextRole).toString();
        return out;
    };
    EXPECT_EQ(kinds(), QStringList({ "recording:First", "recording:Second", "recording:Third" }));

    screen->toggleEditing();
    // Takes "Second" out of three rows. The deleted recordings row is due now but must wait until
    // editing ends, which keeps the recordings as the only rows while they can be moved.
    screen->commitDelete(1);
    EXPECT_EQ(kinds(), QStringList({ "recording:First", "recording:Third" })) << "no deleted row while editing";
    // From row 1 to row 0: First, Third becomes Third, First. The store is checked as well,
    // because the model's order alone would not show that the library was changed.
    screen->moveRow(1, 0);
    EXPECT_EQ(kinds(), QStringList({ "recording:Third", "recording:First" }));
    EXPECT_EQ(*store.recordings().at(0)->recordingName, QStringLiteral("Third"));
    screen->toggleEditing();
    EXPECT_EQ(kinds(), QStringList({ "recording:Third", "recording:First", "deleted:Deleted Recordings (1)" }));

    // Emptying the library does not touch the recording deleted above, so its row stays while the
    // edit button is disabled and the total drops to zero.
    store.setRecordings({});
    EXPECT_EQ(kinds(), QStringList({ "deleted:Deleted Recordings (1)" }));
    EXPECT_FALSE(screen->editEnabled());
    EXPECT_EQ(screen->totalRecordingsText(), QStringLiteral("0 Recordings, 0 KB"));
}

TEST_F(RecordingsScreenTest, AnEmptyLibrarySaysHowToStart)
{
    // A fatal assertion inside showWindow() only returns from showWindow(). The wrapper stops the
    // test too, which matters because the lines after it use the window and its items.
    ASSERT_NO_FATAL_FAILURE(showWindow());
    ASSERT_NE(item("emptyLibraryLabel"), nullptr);
    EXPECT_FALSE(item("emptyLibraryLabel")->isVisible()) << "not while there are recordings";
    store.setRecordings({});
    ASSERT_TRUE(eventually([&] { return item("emptyLibraryLabel")->isVisible(); }));
    EXPECT_EQ(text("emptyLibraryLabel"), RecordingsViewController::kEmptyLibraryText);
    // Gives the event loop a moment to draw the changed screen before the picture is taken.
    QTest::qWait(50);
    saveArtifact(*window, "list-empty.png");
}

TEST_F(RecordingsScreenTest, TapSelectsAndRecordOffersTheSheet)
{
    ASSERT_NO_FATAL_FAILURE(showWindow());
    // The bytes are added first and divided by 1024 once, with the remainder dropped. Three files
    // of 1000 bytes would show 2 KB, while dividing each one first would give 0.
    EXPECT_EQ(text("totalRecordingsLabel"),
        QStringLiteral("3 Recordings, %1 KB")
            .arg((QFileInfo(home.documents() + "/First.aiff").size()
                     + QFileInfo(home.documents() + "/Second.aiff").size()
                     + QFileInfo(home.documents() + "/Third.aiff").size())
                / 1024));
    EXPECT_FALSE(item("playPauseButton")->isEnabled()) << "no selection, no transport";
    EXPECT_FALSE(item("shareButton")->isEnabled()) << "nothing to share";
    EXPECT_TRUE(item("infoButton")->isVisible());

    tap("rowTapArea1");
    // The null check comes first because the row may not be found yet while the event loop is
    // still at work.
    ASSERT_TRUE(eventually([&] { return rowCell(1) && rowCell(1)->isCustomSelected(); }));
    EXPECT_TRUE(rowCell(1)->recordingListCellView().isHighlighted()) << "the row draws the play glyph";
    EXPECT_FALSE(rowCell(0)->isCustomSelected());
    EXPECT_TRUE(item("playPauseButton")->isEnabled());
    // The selected recording, "Second", lasts one second and nothing has played, so the whole
    // length is still left.
    EXPECT_EQ(text("countDownLabel"), QStringLiteral("-0:01"));
    QTest::qWait(50);
    saveArtifact(*window, "list.png");

    tap("navigationRightButton");
    ASSERT_TRUE(host.showingActionSheet());
    EXPECT_EQ(host.actionSheetButtons(), QStringList({ "New Recording", "Continue Recording", "Cancel" }));
    // -1 means that no button is marked destructive. The cancel index counts from 0, so 2 is the
    // last of the three buttons.
    EXPECT_EQ(host.actionSheetDestructiveIndex(), -1);
    EXPECT_EQ(host.actionSheetCancelIndex(), 2);
    QTest::qWait(400);
    saveArtifact(*window, "list-action-sheet.png");

    // Button 1 is "Continue Recording". It opens the session on the selected recording and also
    // clears the selection in the list, which the last two checks confirm.
    host.answerActionSheet(1);
    ASSERT_EQ(host.modalViewControllers().size(), 1);
    EXPECT_TRUE(qobject_cast<RecordScreenView*>(host.modalViewControllers().first()));
    EXPECT_EQ(store.currentRecording(), store.recordings().at(1)) << "the session appends to the selected recording";
    EXPECT_EQ(controller()->currentlySelectedIndex(), -1);
    ASSERT_TRUE(eventually([&] { return !rowCell(1)->isCustomSelected(); }));
}

TEST_F(RecordingsScreenTest, RecordingRowsShowTheDetailButtonAndItsTapReachesTheController)
{
    ASSERT_NO_FATAL_FAILURE(showWindow());
    auto* rowItem = qobject_cast<RecordingRowItem*>(item(QStringLiteral("recordingRow1")));
    ASSERT_NE(rowItem, nullptr);
    ASSERT_TRUE(eventually([&] { return rowCell(1) != nullptr; }));
    EXPECT_EQ(rowCell(1)->accessoryType(), RecordingListTableViewCell::Accessory::DetailDisclosureButton);
    QTest::qWait(50);
    const QImage image = window->grabWindow().convertToFormat(QImage::Format_RGB32);
    EXPECT_TRUE(image.save(TestSupport::artifactPath(QStringLiteral("recordings-detail-button.png"))));
    // The rectangle is in the row's own coordinates, while the click and the grabbed pixel need
    // the window's, hence the mapping through the scene.
    const QRectF button = RecordingRowItem::detailButtonRect(rowItem->size());
    const QPoint centre = rowItem->mapToScene(button.center()).toPoint();
    // Sampled a little up and left of the centre, because the white chevron is drawn in the middle
    // of the blue disc.
    const QRgb disc = image.pixel(centre + QPoint(-5, -4));
    EXPECT_TRUE(qBlue(disc) >= 140 && qBlue(disc) - qRed(disc) >= 70) << QColor(disc).name().toStdString();

    QSignalSpy tapped(screen.data(), &RecordingsScreenView::accessoryButtonTapped);
    QTest::mouseClick(window.get(), Qt::LeftButton, Qt::NoModifier, centre);
    ASSERT_EQ(tapped.count(), 1);
    EXPECT_EQ(tapped.first().first().toInt(), 1);
    // The button lies within the row, so the tap must not also count as a choice of the recording.
    // The tap on the row further down checks the reverse: it selects and leaves the spy's count at
    // 1.
    EXPECT_EQ(controller()->currentlySelectedIndex(), -1) << "the button is not a tap on the row";
    ASSERT_EQ(host.navigationViewControllers().size(), 2);
    auto* detail = qobject_cast<RecordingDetailScreenView*>(host.navigationViewControllers().last());
    ASSERT_NE(detail, nullptr) << "the detail screen is pushed";
    EXPECT_EQ(detail->controller()->recording(), store.recordings().at(1));
    host.popViewController(false);

    // The rest of the row still chooses the recording.
    tap("rowTapArea1");
    EXPECT_EQ(controller()->currentlySelectedIndex(), 1);
    EXPECT_EQ(tapped.count(), 1);

    // Edit mode hides the button: the Delete button and the handle are there instead.
    tap("navigationLeftButton");
    ASSERT_TRUE(screen->editing());
    EXPECT_TRUE(rowCell(1)->isEditing());
    EXPECT_FALSE(RecordingRowItem::showsDetailButton(*rowCell(1)));
}

TEST_F(RecordingsScreenTest, TheDeletedRowAndTheInfoButtonOpenTheirScreens)
{
    // Deletes "Third" before the window exists, so two recordings and one deleted one are left and
    // row 0 is still "First".
    ASSERT_TRUE(store.deleteRecordingAtIndex(2, false));
    ASSERT_NO_FATAL_FAILURE(showWindow());
    screen->viewWillAppear(); // the store does not announce a delete it was asked for
    tap("rowTapArea0");
    ASSERT_EQ(controller()->currentlySelectedIndex(), 0);

    // The row may not exist yet, or may exist but be hidden, so both are checked on each round of
    // the wait.
    ASSERT_TRUE(eventually([&] { return item("deletedRecordingsRow") && item("deletedRecordingsRow")->isVisible(); }));
    tap("deletedRecordingsRow");
    ASSERT_EQ(host.navigationViewControllers().size(), 2);
    EXPECT_NE(qobject_cast<DeletedRecordingsScreenView*>(host.navigationViewControllers().last()), nullptr);
    EXPECT_EQ(controller()->currentlySelectedIndex(), -1) << "leaving for the deleted recordings stops and deselects";
    host.popViewController(false);

    tap("infoButton");
    ASSERT_EQ(host.modalViewControllers().size(), 1);
    EXPECT_NE(qobject_cast<SettingsScreenView*>(host.modalViewControllers().first()), nullptr);
}

TEST_F(RecordingsScreenTest, RecordWithoutSelectionOpensANewSession)
{
    // Nothing is selected, so there is no recording to continue and no choice to offer: the record
    // button opens the session directly, without the sheet.
    ASSERT_NO_FATAL_FAILURE(showWindow());
    tap("navigationRightButton");
    EXPECT_FALSE(host.showingActionSheet());
    ASSERT_EQ(host.modalViewControllers().size(), 1);
    EXPECT_TRUE(qobject_cast<RecordScreenView*>(host.modalViewControllers().first()));
}

TEST_F(RecordingsScreenTest, PlayingAdvancesTheElapsedTimeAndResetsAtTheEnd)
{
    PlaybackTestSupport::PrivateSink sink;
    REQUIRE_PULSE_SINK(sink);
    ASSERT_NO_FATAL_FAILURE(showWindow());
    tap("rowTapArea0"); // "First", 2 s
    tap("playPauseButton");
    EXPECT_TRUE(controller()->playing());
    EXPECT_EQ(screen->playPauseImage(), QStringLiteral("qrc:/murmo/images/murmo_control_pause.png"));
    // The sound plays in real time, so the label needs at least a second to change. The longer
    // limit leaves room for a slow start of the sound output.
    ASSERT_TRUE(eventually([&] { return text("countUpLabel") == QStringLiteral("0:01"); }, 10000))
        << text("countUpLabel").toStdString();
    EXPECT_TRUE(rowCell(0)->playing());
    // Read right after the elapsed label reaches one second of a two-second recording, so about
    // one second is left.
    EXPECT_EQ(text("countDownLabel"), QStringLiteral("-0:01"));

    // Nothing stops the player here: the recording runs out by itself. The end resets the time and
    // the button's picture but keeps the selection, so the same recording can be played again.
    ASSERT_TRUE(eventually([&] { return !controller()->playing(); }, 10000));
    EXPECT_EQ(text("countUpLabel"), QStringLiteral("0:00"));
    EXPECT_EQ(screen->playPauseImage(), QStringLiteral("qrc:/murmo/images/murmo_control_play.png"));
    EXPECT_EQ(controller()->currentlySelectedIndex(), 0) << "the selection stays after the end";
    EXPECT_FALSE(rowCell(0)->playing());
}

TEST_F(RecordingsScreenTest, EditModeDeletesToTheDeletedFolder)
{
    ASSERT_NO_FATAL_FAILURE(showWindow());
    // A row that was never created and one that is hidden are both accepted here.
    EXPECT_FALSE(item("deletedRecordingsRow") && item("deletedRecordingsRow")->isVisible());
    tap("navigationLeftButton");
    ASSERT_TRUE(screen->editing());
    EXPECT_EQ(text("navigationLeftButton"), QStringLiteral("Done"));
    EXPECT_FALSE(screen->recordEnabled());

    // Deleting takes two taps. This one only brings up the row's Delete button; the store is
    // expected to change after the second tap, on deleteButton0.
    tap("deleteControl0");
    ASSERT_TRUE(eventually([&] { return item("deleteButton0") && item("deleteButton0")->isVisible(); }));
    EXPECT_TRUE(rowCell(0)->showingDeleteConfirmation());
    QTest::qWait(250);
    saveArtifact(*window, "list-editing.png");
    tap("deleteButton0");
    ASSERT_TRUE(eventually([&] { return store.recordings().size() == 2; }));
    // The sound file is moved into the Deleted folder, not erased, so it must be present there and
    // gone from its old place.
    EXPECT_TRUE(QFileInfo::exists(home.documents() + "/Deleted/First.aiff"));
    EXPECT_FALSE(QFileInfo::exists(home.documents() + "/First.aiff"));
    EXPECT_TRUE(screen->editing());

    tap("navigationLeftButton");
    EXPECT_FALSE(screen->editing());
    ASSERT_TRUE(eventually([&] { return item("deletedRecordingsRow") && item("deletedRecordingsRow")->isVisible(); }));
    EXPECT_EQ(text("deletedRecordingsRow"), QStringLiteral("Deleted Recordings (1)"));
    // "2 Recordings" is 12 characters long. The cut leaves out the size, which depends on the
    // files.
    EXPECT_EQ(text("totalRecordingsLabel").left(12), QStringLiteral("2 Recordings"));
}

TEST_F(RecordingsScreenTest, AReorderTakesAPendingDeleteAway)
{
    ASSERT_NO_FATAL_FAILURE(showWindow());
    tap("navigationLeftButton");
    tap("deleteControl1");
    ASSERT_TRUE(eventually([&] { return item("deleteButton1") && item("deleteButton1")->isVisible(); }));
    QQuickItem* handle = item("reorderHandle0");
    ASSERT_TRUE(handle && handle->isVisible());
    // Taken before the drag begins, so that every later point is measured from one fixed place
    // even if the handle moves along with its row.
    const QPoint start = centreOf(handle);
    QTest::mousePress(window.get(), Qt::LeftButton, Qt::NoModifier, start);
    // Eleven small steps make a drag that the handle can follow. Rows are 44 high, so 88 is two
    // rows down and "First" goes from row 0 to row 2.
    for (int dy = 8; dy <= 88; dy += 8)
        QTest::mouseMove(window.get(), start + QPoint(0, dy));
    QTest::mouseRelease(window.get(), Qt::LeftButton, Qt::NoModifier, start + QPoint(0, 88));
    ASSERT_TRUE(eventually([&] { return *store.recordings().at(2)->recordingName == QStringLiteral("First"); }));
    // The Delete button was for the second recording, which is now elsewhere: it must
    // not stay on the row now at that place.
    for (int row = 0; row < 3; ++row) {
        QQuickItem* button = item(QStringLiteral("deleteButton%1").arg(row));
        EXPECT_FALSE(button && button->isVisible()) << "row " << row;
    }
    EXPECT_EQ(store.recordings().size(), 3);
}

TEST_F(RecordingsScreenTest, DraggingTheHandleReordersAndSaves)
{
    ASSERT_NO_FATAL_FAILURE(showWindow());
    tap("navigationLeftButton");
    QQuickItem* handle = item("reorderHandle2");
    ASSERT_NE(handle, nullptr);
    ASSERT_TRUE(eventually([&] { return handle->isVisible(); }));
    const QPoint start = centreOf(handle);
    QTest::mousePress(window.get(), Qt::LeftButton, Qt::NoModifier, start);
    // The same drag upwards: 88 is two rows of 44, so "Third" goes from row 2 to row 0 and the
    // other two move down by one.
    for (int dy = 8; dy <= 88; dy += 8)
        QTest::mouseMove(window.get(), start - QPoint(0, dy));
    QTest::mouseRelease(window.get(), Qt::LeftButton, Qt::NoModifier, start - QPoint(0, 88));

    // Read without waiting, so the store must already have the new order when the mouse release
    // returns.
    QStringList order;
    for (const auto& r : store.recordings())
        order << *r->recordingName;
    EXPECT_EQ(order, QStringList({ "Third", "First", "Second" }));
    // A second controller has only the manifest to read from, so it shows that the order was saved
    // and not just changed in the store's memory.
    RecordingController fresh;
    fresh.loadRecordings();
    ASSERT_EQ(fresh.recordings().size(), 3);
    EXPECT_EQ(*fresh.recordings().at(0)->recordingName, QStringLiteral("Third")) << "the manifest has the new order";
    ASSERT_TRUE(eventually([&] { return rowCell(0)->recordingFileInfo() == store.recordings().at(0); }));
}

namespace {

// Plays nothing and keeps no position: the media-key test needs no sound server.
class SilentPlayer : public RecordingsViewController::Player {
public:
    void startPlaying(const QUrl&) override { }
    void pause() override { }
    void resume() override { }
    void stop() override { }
    double currentPlayTime() const override { return 0; }
    void setPlayTime(double) override { }
    void setSeeking(bool) override { }
};

// Adds the D-Bus helpers to the list's fixture and swaps the player. Library, screen and host are
// set up as in the base class.
class RecordingsScreenMediaKeysTest : public RecordingsScreenTest {
protected:
    std::unique_ptr<RecordingsViewController::Player> makePlayer() override { return std::make_unique<SilentPlayer>(); }

    // dbus-send is the desktop here: it calls the player while our loop answers.
    TestSupport::ProcessResult call(const QString& method, const QStringList& arguments = {},
        const QString& interface = QStringLiteral("org.mpris.MediaPlayer2.Player"))
    {
        // With --print-reply, dbus-send waits for the answer and exits with an error code if the
        // call fails, so the exit code tells whether the player accepted it. Arguments follow the
        // method name, each written with its type, as in "int64:1500000".
        QStringList all { QStringLiteral("--session"), QStringLiteral("--print-reply"),
            QStringLiteral("--dest=org.mpris.MediaPlayer2.murmo"), QStringLiteral("/org/mpris/MediaPlayer2"),
            interface + u'.' + method };
        all << arguments;
        // The service that has to answer lives in this same process. Waiting without running the
        // event loop would leave the call unanswered.
        return TestSupport::runPumping(QStringLiteral("dbus-send"), all, {}, 30000);
    }
    // Returns the whole printed reply, type names included, so callers search it with contains()
    // or cut the value out.
    QString property(const QString& name)
    {
        const auto reply = call(QStringLiteral("Get"),
            { QStringLiteral("string:org.mpris.MediaPlayer2.Player"), QStringLiteral("string:") + name },
            QStringLiteral("org.freedesktop.DBus.Properties"));
        EXPECT_EQ(reply.exitCode, 0) << reply.err.toStdString();
        return QString::fromUtf8(reply.out);
    }
};

} // namespace

TEST_F(RecordingsScreenMediaKeysTest, MediaKeysDriveTheListAndTheDesktopSeesWhatPlays)
{
    if (bus.address().isEmpty())
        GTEST_SKIP() << "no dbus-daemon for a session bus";
    // These tests show no window: the row is selected on the screen object and everything else
    // goes through the bus.
    screen->selectRow(1);
    ASSERT_EQ(call(QStringLiteral("PlayPause")).exitCode, 0);
    ASSERT_TRUE(eventually([&] { return controller()->playing(); }));
    EXPECT_EQ(controller()->currentlySelectedIndex(), 1);
    EXPECT_TRUE(property(QStringLiteral("Metadata")).contains(QStringLiteral("Second")));
    EXPECT_TRUE(property(QStringLiteral("PlaybackStatus")).contains(QStringLiteral("Playing")));

    // From index 1 to 2, the last of the three recordings. The same call once more has nowhere to
    // go: it pauses and leaves the selection at 2.
    ASSERT_EQ(call(QStringLiteral("Next")).exitCode, 0);
    ASSERT_TRUE(eventually([&] { return controller()->currentlySelectedIndex() == 2; }));
    EXPECT_TRUE(controller()->playing()) << "the next recording plays from its start";
    EXPECT_TRUE(property(QStringLiteral("Metadata")).contains(QStringLiteral("Third")));

    ASSERT_EQ(call(QStringLiteral("Next")).exitCode, 0);
    ASSERT_TRUE(eventually([&] { return !controller()->playing(); })) << "next on the last recording pauses it";
    EXPECT_EQ(controller()->currentlySelectedIndex(), 2);
    EXPECT_TRUE(property(QStringLiteral("PlaybackStatus")).contains(QStringLiteral("Paused")));

    // Another screen in front takes the keys away from the list.
    screen->viewWillDisappear();
    // The exit code is left unchecked because only the effect counts here: playback must stay
    // paused.
    call(QStringLiteral("PlayPause"));
    // There is no condition to wait for when nothing should happen, so a fixed time gives an
    // unwanted start the chance to show up.
    QTest::qWait(200);
    EXPECT_FALSE(controller()->playing());
}

namespace {

// Keeps the position it is told and reports it once a file is loaded, as the real
// player does; no sound server needed.
struct PlayerPosition {
    // Where playback will begin. It is kept apart from the current time so that a seek made before
    // a file is loaded is not lost.
    double startTime = 0;
    double time = 0;
    bool loaded = false;
};

// The state lives outside the player, because the screen takes over the player while the test
// still has to read the position and move it by hand.
class PositionPlayer : public RecordingsViewController::Player {
public:
    explicit PositionPlayer(PlayerPosition* state)
        : s(state)
    {
    }
    void startPlaying(const QUrl&) override
    {
        s->loaded = true;
        s->time = s->startTime;
    }
    void pause() override { }
    void resume() override { }
    void stop() override { }
    // Before a file is loaded this is 0, even if a start time has been set, so the list cannot
    // rely on the player to give back an early seek.
    double currentPlayTime() const override { return s->loaded ? s->time : 0; }
    // Before loading, setPlayTime(1.5) changes only the start time and the player still reports 0;
    // startPlaying() then makes it 1.5. After loading, the current time moves at once.
    void setPlayTime(double seconds) override
    {
        s->startTime = seconds;
        if (s->loaded)
            s->time = seconds;
    }
    void setSeeking(bool) override { }

private:
    // Not owned: it points to the fixture's position.
    PlayerPosition* s;
};

class RecordingsScreenSeekTest : public RecordingsScreenMediaKeysTest {
protected:
    std::unique_ptr<RecordingsViewController::Player> makePlayer() override
    {
        return std::make_unique<PositionPlayer>(&position);
    }
    // The value of a property as dbus-send prints it ("int64 500000" gives "500000").
    QString value(const QString& name)
    {
        // Line breaks and runs of spaces become single spaces, and the last word is taken. This
        // suits numbers and booleans, but not texts with spaces in them.
        const QString printed = property(name).simplified();
        return printed.section(u' ', -1);
    }
    PlayerPosition position;
};

} // namespace

TEST_F(RecordingsScreenSeekTest, AClickOnTheSliderTrackSeeksThere)
{
    ASSERT_NO_FATAL_FAILURE(showWindow());
    tap("rowTapArea0"); // "First", 2 s
    ASSERT_EQ(controller()->currentlySelectedIndex(), 0);
    QQuickItem* slider = item("timeSlider");
    ASSERT_NE(slider, nullptr);
    // The thumb's centre travels from half a thumb inside the left end to half a thumb inside the
    // right end, so the usable track is the width less one thumb. With a width of 200 and a thumb
    // of 20, three quarters is 10 + 0.75 * 180 = 145.
    const double thumb = slider->property("thumbSize").toDouble();
    const double length = store.recordings().at(0)->trackLength.value_or(0);
    // Three quarters of the way along the track, pressed and released without a drag.
    const QPointF point(thumb / 2 + 0.75 * (slider->width() - thumb), slider->height() / 2);
    QTest::mouseClick(window.get(), Qt::LeftButton, Qt::NoModifier, slider->mapToScene(point).toPoint());
    // The click lands on a whole pixel, so the time can be slightly off the exact three quarters;
    // the tolerance allows for that.
    EXPECT_NEAR(controller()->progressBar()->currentTime(), 0.75 * length, 0.02);
    EXPECT_NEAR(position.startTime, 0.75 * length, 0.02) << "playing starts from the clicked point";
    // Three quarters of two seconds is 1.5, shown as 0:01: the label drops the fraction and does
    // not round up.
    EXPECT_EQ(text("countUpLabel"), QStringLiteral("0:01"));
}

TEST_F(RecordingsScreenSeekTest, TheDesktopReadsThePositionAndSeeksInTheSelectedRecording)
{
    if (bus.address().isEmpty())
        GTEST_SKIP() << "no dbus-daemon for a session bus";
    screen->selectRow(0); // "First", 2 s
    ASSERT_EQ(call(QStringLiteral("PlayPause")).exitCode, 0);
    ASSERT_TRUE(eventually([&] { return controller()->playing(); }));
    EXPECT_EQ(value(QStringLiteral("CanSeek")), QStringLiteral("true"));
    // The test moves the position itself, since this player has no clock. The bus counts in
    // microseconds, so 0.25 seconds must read as 250000.
    position.time = 0.25;
    EXPECT_EQ(value(QStringLiteral("Position")), QStringLiteral("250000"));

    const QString metadata = property(QStringLiteral("Metadata"));
    const qsizetype at = metadata.indexOf(QStringLiteral("/org/murmo/Murmo/Track/"));
    ASSERT_GE(at, 0) << metadata.toStdString();
    // The id is printed in quotes, so everything before the next quote is the id. SetPosition has
    // to name the current track, which is why the id is read from the metadata and not made up.
    const QString trackId = metadata.mid(at).section(u'"', 0, 0);
    ASSERT_EQ(
        call(QStringLiteral("SetPosition"), { QStringLiteral("objpath:") + trackId, QStringLiteral("int64:1500000") })
            .exitCode,
        0);
    // An exact comparison works here because 1.5, like 0.5 below, has an exact binary form and the
    // player stores the value unchanged.
    ASSERT_TRUE(eventually([&] { return position.time == 1.5; })) << position.time;
    EXPECT_DOUBLE_EQ(controller()->progressBar()->currentTime(), 1.5) << "the list shows where it is";
    EXPECT_EQ(value(QStringLiteral("Position")), QStringLiteral("1500000"));

    // Seek is relative while SetPosition is absolute: one second back from 1.5 gives 0.5.
    ASSERT_EQ(call(QStringLiteral("Seek"), { QStringLiteral("int64:-1000000") }).exitCode, 0);
    ASSERT_TRUE(eventually([&] { return position.time == 0.5; })) << position.time;
    EXPECT_TRUE(controller()->playing()) << "seeking does not stop playback";
}
