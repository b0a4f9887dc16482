// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/recordings/RecordingsViewController.h"
#include "audio/AudioFile.h"
#include "audio/AudioSession.h"
#include "library/RecordingController.h"
#include "platform/AlertPresenter.h"
#include "platform/EventNames.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "ui/common/ActionSheet.h"
#include "ui/common/UploadStatus.h"
#include "ui/recordings/ProgressBar.h"
#include "ui/recordings/ProgressBarView.h"
#include "ui/recordings/RecordingListTableViewCell.h"
#include "ui/recordings/RecordingsView.h"

#include "TestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace {

using Control = RecordingsView::Control;

// A player that keeps a position only once a file is loaded, as the real one does: it
// reports 0 until something plays.
struct PlayerState {
    // Set by the first startPlaying and left set by pause and stop, so the position stays readable
    // after either.
    bool loaded = false;
    bool running = false;
    double position = 0;
    // The last time passed to setPlayTime. It outlives a stop, so a new selection starts at zero
    // only if the controller sets it back.
    double startTime = 0;
    bool seeking = false;
    QList<QUrl> started;
    // Holds the four transport calls alone. Position changes go to playTimes and seeking to its
    // own flag, so tests can compare this list without filtering it.
    QStringList calls;
    std::vector<double> playTimes;
};

// Writes into a state that belongs to the fixture, because the controller takes ownership of the
// player itself and the tests still need to look at what it did.
class FakePlayer : public RecordingsViewController::Player {
public:
    explicit FakePlayer(PlayerState* state)
        : s(state)
    {
    }
    void startPlaying(const QUrl& url) override
    {
        s->calls << "startPlaying";
        s->started << url;
        s->loaded = true;
        s->running = true;
        // Playback begins at the time set beforehand, which is how seeking before the first play
        // takes effect.
        s->position = s->startTime;
    }
    void pause() override
    {
        s->calls << "pause";
        s->running = false;
    }
    void resume() override
    {
        s->calls << "resume";
        s->running = true;
    }
    // Keeps the position, so a resume after a stop goes on from the same place; the interruption
    // test depends on that.
    void stop() override
    {
        s->calls << "stop";
        s->running = false;
    }
    double currentPlayTime() const override { return s->loaded ? s->position : 0.0; }
    // Always remembers the time as the next start, but moves the position only with a file loaded.
    // Before the first play currentPlayTime therefore stays at 0, whatever was set.
    void setPlayTime(double seconds) override
    {
        s->playTimes.push_back(seconds);
        s->startTime = seconds;
        if (s->loaded)
            s->position = seconds;
    }
    void setSeeking(bool seeking) override { s->seeking = seeking; }

private:
    PlayerState* s;
};

struct QueueState {
    // Keyed by the object's address, so a copy of a queued recording with equal fields does not
    // count as queued.
    QSet<const RecordingFileInfo*> queued;
    bool uploading = false;
};

class FakeUploadQueue : public UploadStatus {
public:
    explicit FakeUploadQueue(QueueState* state)
        : s(state)
    {
    }
    bool recordingIsQueued(const RecordingRef& recording) const override { return s->queued.contains(recording.get()); }
    bool uploading() const override { return s->uploading; }

private:
    QueueState* s;
};

// A table whose rows are all on screen, and a log of what the controller asked for.
class RecordingView : public RecordingsView {
public:
    // Does at once what a table would do on a reload: asks the controller for the count, then has
    // it fill a cell for each recording row. The controller pointer must be set by then.
    void reloadData() override
    {
        ++reloads;
        // The answer depends on edit mode and on the deleted recordings, and asking also makes the
        // controller update the Edit item.
        rowCount = controller->tableViewNumberOfRowsInSection(0);
        std::map<int, std::unique_ptr<RecordingListTableViewCell>> kept;
        for (int row = 0; row < rowCount; ++row) {
            // The deleted row gets no cell, so cellForRow returns null for it just as for a row
            // out of range.
            if (controller->isDeletedRecordingsRow(row))
                continue;
            // The lookup inserts an empty entry for a new row. An existing cell is handed to the
            // controller with its old state, so whatever the controller fails to reset stays
            // visible to the tests.
            auto& cell = cells[row];
            if (!cell)
                cell = std::make_unique<RecordingListTableViewCell>(RecordingsViewController::kRecordingCellIdentifier);
            controller->tableViewCellForRowAtIndexPath(row, *cell);
            kept[row] = std::move(cell);
        }
        // Cells of rows beyond the new count were not moved over and are destroyed here.
        cells = std::move(kept);
    }
    RecordingListTableViewCell* cellForRow(int row) override
    {
        const auto found = cells.find(row);
        return found == cells.end() ? nullptr : found->second.get();
    }
    // The selection and scroll calls are logged without the animation flag, so the tests do not
    // distinguish animated moves from plain ones.
    void selectRowAndScrollToMiddle(int row, bool animated) override { log << QStringLiteral("selectRow %1").arg(row); }
    void scrollRowToMiddle(int row, bool animated) override { log << QStringLiteral("scrollRow %1").arg(row); }
    void scrollToBottom(bool animated) override { log << "scrollToBottom"; }
    void setTableEditing(bool editing, bool animated) override
    {
        tableEditing = editing;
        log << QStringLiteral("tableEditing %1").arg(editing);
    }
    // Removes one row without asking the controller to fill cells again. Deleting row 1 of three
    // keeps cell 0, drops cell 1 and moves cell 2 to row 1, so the surviving cells keep the state
    // they had.
    void deleteRow(int row) override
    {
        log << QStringLiteral("deleteRow %1").arg(row);
        std::map<int, std::unique_ptr<RecordingListTableViewCell>> shifted;
        for (auto& [r, cell] : cells)
            if (r != row)
                shifted[r > row ? r - 1 : r] = std::move(cell);
        cells = std::move(shifted);
        --rowCount;
    }
    // Keeps the last value for each control. A control missing from the map was not set yet, which
    // some tests use to tell "set to false" from "left alone".
    void setControlEnabled(Control control, bool on) override { enabled[control] = on; }
    void setPlayPauseImage(const QString& imageName) override { image = imageName; }
    void setTotalRecordingsText(const QString& text) override { totalText = text; }
    void setEmptyLibraryText(const QString& text) override { emptyText = text; }
    void setSearchBarEnabled(bool on) override { searchEnabled = on; }
    void endSearch() override { log << "endSearch"; }
    void presentRecordScreen(bool newRecording, const QUrl& url) override
    {
        // The URL matters just for continuing a recording; for a new one it is left out of the
        // log.
        log << (newRecording ? QStringLiteral("record new") : QStringLiteral("record continue ") + url.fileName());
    }
    void pushDeletedRecordingsScreen() override { log << "pushDeleted"; }
    void pushRecordingDetailScreen(const RecordingRef& recording) override
    {
        log << "pushDetail " + recording->recordingName.value_or("");
    }
    void presentSettingsScreen() override { log << "presentSettings"; }
    void presentUploadQueueScreen() override { log << "presentUploadQueue"; }
    void showShareChooser(const RecordingRef& recording) override
    {
        log << "share " + recording->recordingName.value_or("");
    }
    void presentSyncScreen() override { log << "presentSync"; }
    bool hasModalScreenOver() const override { return modalOver; }
    void showActionSheet(const ActionSheet& sheet) override { sheets.push_back(sheet); }
    void showAlert(const Alert& alert) override { alerts.push_back(alert); }
    void beginReceivingRemoteControlEvents() override { receivingRemoteControl = true; }
    void endReceivingRemoteControlEvents() override { receivingRemoteControl = false; }

    // Tests whether the five transport controls all have the given state. The default passed to
    // value() is the opposite of `on`, so a control that was not set fails the check for true and
    // for false alike.
    bool transportEnabled(bool on) const
    {
        for (auto c : { Control::BackButton, Control::PlayPauseButton, Control::ForwardButton, Control::SkipBackButton,
                 Control::UploadButton })
            if (enabled.value(c, !on) != on)
                return false;
        return true;
    }

    // Not owned. It has to be set between building the controller and loading it, and again
    // whenever a test replaces the controller.
    RecordingsViewController* controller = nullptr;
    std::map<int, std::unique_ptr<RecordingListTableViewCell>> cells;
    int rowCount = 0;
    int reloads = 0;
    bool tableEditing = false;
    QMap<Control, bool> enabled;
    QString image;
    QString totalText;
    QString emptyText;
    // Empty until the controller first sets it; an empty optional equals neither true nor false,
    // so a missing call fails the comparison.
    std::optional<bool> searchEnabled;
    QStringList log;
    bool modalOver = false;
    std::vector<ActionSheet> sheets;
    std::vector<Alert> alerts;
    bool receivingRemoteControl = false;
};

// Keeps just the label texts. The slider and the frames are ignored, as the tests read times from
// the bar itself.
class NullBarView : public ProgressBarView {
public:
    double width() const override { return 294; }
    void setFrame(Element, const QRectF&) override { }
    void setText(Element element, const QString& text) override { texts[element] = text; }
    void setSliderMinimum(float) override { }
    void setSliderMaximum(float) override { }
    void setSliderValue(float) override { }
    QMap<Element, QString> texts;
};

// Sets up a controller with a real store, a fake player, a fake upload queue and recording views.
// makeList fills the store and then builds the controller, so a test's first look at the list is
// after loading. Tests drive the controller by calling its handlers directly.
class RecordingsListTest : public ::testing::Test {
protected:
    // Runs after the members are built, so the temporary home is in place before the setting is
    // written, and the setting is there before a controller is made.
    void SetUp() override { UserDefaults::standardUserDefaults().setBool("libraryHasBeenUpdated", true); }

    // A record with a real file, as the store keeps them.
    RecordingRef makeRecording(const QString& name, double length, qint64 size = 1000)
    {
        auto record = RecordingFileInfo::create();
        record->recordingName = name;
        record->fileName = name + ".aiff";
        record->trackLength = length;
        record->fileSize = size;
        record->recordingDate = QDateTime::currentDateTimeUtc();
        // The file is 16 bytes of filler and its real size is unrelated to the fileSize given to
        // the record. That is enough for the fake player; the real one refuses it as audio.
        EXPECT_TRUE(TestSupport::writeFile(home.documents() + "/" + *record->fileName, QByteArray(16, 'x')));
        return record;
    }

    // Creates live recordings named R0, R1 and so on with the given lengths, and deleted ones
    // named D0, D1 and so on whose files lie in the Deleted folder. Tests refer to these names.
    void makeList(const std::vector<double>& lengths, int deleted = 0)
    {
        RecordingController::RecordingList live;
        for (size_t i = 0; i < lengths.size(); ++i)
            live << makeRecording(QStringLiteral("R%1").arg(i), lengths[i]);
        RecordingController::RecordingList gone;
        for (int i = 0; i < deleted; ++i) {
            auto record = RecordingFileInfo::create();
            record->recordingName = record->fileName = QStringLiteral("D%1").arg(i);
            EXPECT_TRUE(TestSupport::writeFile(home.documents() + "/Deleted/D" + QString::number(i), "x"));
            gone << record;
        }
        store.setRecordings(live);
        store.setDeletedRecordings(gone);
        // Comes last, so the controller starts with the complete lists and not with change
        // announcements.
        makeController();
    }

    void makeController()
    {
        // The controller owns the player but merely points at the store, the views and the upload
        // status, which stay with the fixture.
        controller = std::make_unique<RecordingsViewController>(&view, &barView,
            RecordingsViewController::Dependencies { &store, std::make_unique<FakePlayer>(&player), &uploadStatus });
        // Has to come before viewDidLoad, because a reload of the view goes straight through this
        // pointer.
        view.controller = controller.get();
        controller->viewDidLoad();
        controller->viewWillAppear();
    }

    // Returns a reference so that checks read easily. For a missing row it records a failure and
    // hands out a shared dummy, letting the test carry on without a null access.
    RecordingListTableViewCell& cell(int row)
    {
        auto* found = view.cellForRow(row);
        EXPECT_NE(found, nullptr) << "row " << row;
        static RecordingListTableViewCell none(QStringLiteral("none"));
        return found ? *found : none;
    }

    // Selects `row` and, when asked, plays it from `position`.
    void selectAndPlay(int row, double position)
    {
        // Two taps on the same row: the first selects it and the second starts it. The row must
        // not be selected already, or the first tap would start it and the second pause it.
        controller->tableViewDidSelectRowAtIndexPath(row);
        controller->tableViewDidSelectRowAtIndexPath(row);
        // Written straight into the player after the start, since startPlaying sets its own
        // position. The progress bar does not know of it until the next timer fire.
        player.position = position;
    }

    // A null recording gives an empty string, which the delete cases use for "nothing selected".
    QString name(const RecordingRef& r) const { return r ? r->recordingName.value_or("") : QString(); }

    TestSupport::TemporaryHome home;
    RecordingController store;
    PlayerState player;
    QueueState queue;
    FakeUploadQueue uploadStatus { &queue };
    RecordingView view;
    NullBarView barView;
    // Declared last and so destroyed first, while the store, the views and the states it points to
    // still exist.
    std::unique_ptr<RecordingsViewController> controller;
};

} // namespace

// Rows and the Edit item ------------------------------------------------------------------

namespace {

// Outside editing there is one row more than recordings as soon as something was deleted, however
// many items that is.
struct RowsCase {
    const char* name;
    int recordings;
    int deleted;
    int rowsOutsideEditing;
    int rowsWhileEditing;
    bool editEnabled;
};

class RecordingsListRows : public RecordingsListTest, public ::testing::WithParamInterface<RowsCase> { };

} // namespace

TEST_P(RecordingsListRows, CountTheDeletedRowOnlyOutsideEditMode)
{
    const auto& c = GetParam();
    makeList(std::vector<double>(c.recordings, 10.0), c.deleted);
    EXPECT_EQ(RecordingsViewController::numberOfSectionsInTableView(), 1);
    // Forgets the value set while loading, so the check below proves that asking for the count
    // sets the item anew.
    view.enabled.remove(Control::EditButton);
    EXPECT_EQ(controller->tableViewNumberOfRowsInSection(0), c.rowsOutsideEditing);
    ASSERT_TRUE(view.enabled.contains(Control::EditButton)) << "asking the count sets the Edit item";
    EXPECT_EQ(view.enabled[Control::EditButton], c.editEnabled);
    if (c.rowsOutsideEditing > c.recordings) {
        // The deleted row comes directly after the recordings, so its index equals their number.
        EXPECT_TRUE(controller->isDeletedRecordingsRow(c.recordings));
        EXPECT_EQ(controller->deletedRecordingsRowText(), QStringLiteral("Deleted Recordings (%1)").arg(c.deleted));
    }

    controller->setEditing(true, false);
    EXPECT_EQ(controller->tableViewNumberOfRowsInSection(0), c.rowsWhileEditing);
    EXPECT_EQ(view.rowCount, c.rowsWhileEditing) << "the table reloads on entering edit mode";
    controller->setEditing(false, false);
    EXPECT_EQ(controller->tableViewNumberOfRowsInSection(0), c.rowsOutsideEditing);
    EXPECT_EQ(view.rowCount, c.rowsOutsideEditing);
}

// Edit is enabled by recordings alone. With two deleted recordings and no others there is one row
// to show, yet nothing to edit, so Edit stays off and edit mode has no rows.
INSTANTIATE_TEST_SUITE_P(Table, RecordingsListRows,
    ::testing::Values(RowsCase { "EmptyLibrary", 0, 0, 0, 0, false },
        RowsCase { "OnlyDeletedRecordings", 0, 2, 1, 0, false },
        RowsCase { "RecordingsWithoutDeleted", 3, 0, 3, 3, true },
        RowsCase { "RecordingsAndTwoDeleted", 3, 2, 4, 3, true }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RecordingsListTest, RowsShowSelectionAndPlayingOnlyOnTheSelectedRow)
{
    makeList({ 10, 20, 30 });
    EXPECT_EQ(cell(0).reuseIdentifier(), QStringLiteral("RecordingListTableViewCell"));
    EXPECT_EQ(cell(1).recordingFileInfo(), store.recordings().at(1));
    selectAndPlay(1, 3);
    // Fills the cells again from the controller's state, so the marks must come from there and
    // cannot be left over from the taps.
    view.reloadData();
    for (int row = 0; row < 3; ++row) {
        SCOPED_TRACE(row);
        EXPECT_EQ(cell(row).isCustomSelected(), row == 1);
        EXPECT_EQ(cell(row).playing(), row == 1);
        EXPECT_EQ(cell(row).index(), row);
    }
}

// Total label and store changes -----------------------------------------------------------

namespace {

// `text` is the whole label, with its singular or plural, its unit and its rounding.
struct TotalCase {
    const char* name;
    std::vector<qint64> sizes;
    QString text;
};

class RecordingsListTotal : public RecordingsListTest, public ::testing::WithParamInterface<TotalCase> { };

} // namespace

TEST_P(RecordingsListTotal, FollowsTheStoreAndNeverWraps)
{
    const auto& c = GetParam();
    // Starts with one recording so that the empty case, too, is a change the controller has to
    // notice.
    makeList({ 5 });
    const int reloadsBefore = view.reloads;
    RecordingController::RecordingList list;
    for (size_t i = 0; i < c.sizes.size(); ++i)
        list << makeRecording(QStringLiteral("S%1").arg(i), 5, c.sizes[i]);
    store.setRecordings(list);

    EXPECT_EQ(view.totalText, c.text);
    EXPECT_EQ(view.emptyText, c.sizes.empty() ? RecordingsViewController::kEmptyLibraryText : QString())
        << "an empty library says how to start, and only an empty one";
    EXPECT_GT(view.reloads, reloadsBefore) << "a store change reloads the table";
    // Compares an optional with a bool, so this also fails if the search bar was not set at all.
    EXPECT_EQ(view.searchEnabled, !c.sizes.empty()) << "the search bar responds only with recordings";
    EXPECT_EQ(view.rowCount, int(c.sizes.size()));

    // One row more than before: the live list is unchanged and the deleted row appears.
    store.setDeletedRecordings({ RecordingFileInfo::create() });
    EXPECT_EQ(view.rowCount, int(c.sizes.size()) + 1) << "a change of the deleted list is followed too";
}

// Units are powers of 1024: 2048 bytes are "2 KB" and twice 1048576 are "2.00 MB". 2147483648 is
// one more than a signed 32-bit number holds, and 4294967296 is one more than an unsigned one
// holds. Truncated to 32 bits the latter would be 0 and the last total 1.00 GB instead of 5.00 GB.
INSTANTIATE_TEST_SUITE_P(Table, RecordingsListTotal,
    ::testing::Values(TotalCase { "Empty", {}, "0 Recordings, 0 KB" },
        TotalCase { "OneRecording", { 2048 }, "1 Recording, 2 KB" },
        TotalCase { "TwoRecordings", { 1048576, 1048576 }, "2 Recordings, 2.00 MB" },
        TotalCase { "AboveTwoGibibytes", { 2147483648LL, 1073741824LL }, "2 Recordings, 3.00 GB" },
        TotalCase { "AboveFourGibibytesDoesNotWrap", { 4294967296LL, 1073741824LL }, "2 Recordings, 5.00 GB" }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RecordingsListTest, AStoreReloadKeepsTheSelectionWithItsRecording)
{
    makeList({ 10, 20, 30 });
    controller->tableViewDidSelectRowAtIndexPath(1);
    const RecordingRef selected = store.recordings().at(1);

    auto list = store.recordings();
    // Placed before the others, it pushes the selected recording from row 1 to row 2, so an index
    // kept as it was would now point at another recording.
    list.prepend(makeRecording("New", 4));
    store.setRecordings(list);
    EXPECT_EQ(controller->currentlySelectedIndex(), 2);
    EXPECT_EQ(controller->currentRecording(), selected);
    EXPECT_TRUE(cell(2).isCustomSelected());
    EXPECT_FALSE(cell(1).isCustomSelected());

    // Removes by identity of the recording, so the other entries stay, whatever their fields are.
    list.removeAll(selected);
    store.setRecordings(list);
    EXPECT_EQ(controller->currentlySelectedIndex(), -1) << "a vanished recording is no longer selected";
    EXPECT_FALSE(controller->currentRecording());
    EXPECT_TRUE(view.transportEnabled(false));
}

// Selection and play/pause -----------------------------------------------------------------

namespace {

// An action and the full state expected after it. The steps build on one another and cannot be
// reordered.
struct TapStep {
    enum Action { TapRow, PlayPause } action;
    int row;
    int selected;
    bool playing;
    bool canResume;
    QString playerCall; // the player call this step makes, empty for none
    const char* image;
};

} // namespace

TEST_F(RecordingsListTest, TapsSelectToggleAndMoveBetweenRecordings)
{
    makeList({ 60, 90 });
    EXPECT_TRUE(view.transportEnabled(false)) << "no selection, no transport";
    EXPECT_FALSE(controller->playTimer());

    // The first tap selects, the second starts and the third pauses. While paused canResume stays
    // true, so the button resumes instead of starting again. Tapping the other row stops the
    // player and clears canResume, which is why the last press is a fresh start.
    const std::vector<TapStep> steps = {
        { TapStep::TapRow, 0, 0, false, false, "", "murmo_control_play.png" },
        { TapStep::TapRow, 0, 0, true, true, "startPlaying", "murmo_control_pause.png" },
        { TapStep::TapRow, 0, 0, false, true, "pause", "murmo_control_play.png" },
        { TapStep::PlayPause, -1, 0, true, true, "resume", "murmo_control_pause.png" },
        { TapStep::TapRow, 1, 1, false, false, "stop", "murmo_control_play.png" },
        { TapStep::PlayPause, -1, 1, true, true, "startPlaying", "murmo_control_pause.png" },
    };
    for (size_t i = 0; i < steps.size(); ++i) {
        const auto& step = steps[i];
        SCOPED_TRACE(testing::Message() << "step " << i);
        // Marks where this step's calls begin, so that the comparison below also fails on a call
        // too many.
        const int callsBefore = player.calls.size();
        if (step.action == TapStep::TapRow)
            controller->tableViewDidSelectRowAtIndexPath(step.row);
        else
            controller->playPauseButtonClick();
        EXPECT_EQ(controller->currentlySelectedIndex(), step.selected);
        EXPECT_EQ(controller->playing(), step.playing);
        EXPECT_EQ(controller->canResume(), step.canResume);
        EXPECT_EQ(
            player.calls.mid(callsBefore), step.playerCall.isEmpty() ? QStringList() : QStringList { step.playerCall });
        EXPECT_EQ(view.image, QString::fromLatin1(step.image));
        EXPECT_EQ(controller->playTimer() != nullptr, step.playing) << "the progress timer runs exactly while playing";
        EXPECT_TRUE(view.transportEnabled(true));
        for (int row = 0; row < 2; ++row) {
            EXPECT_EQ(cell(row).isCustomSelected(), row == step.selected);
            EXPECT_EQ(cell(row).playing(), row == step.selected && step.playing);
        }
    }
    // The resume is not among the starts: two different recordings were started, once each.
    ASSERT_EQ(player.started.size(), 2);
    EXPECT_EQ(player.started[0], store.NSURLForRecordingAtIndex(0));
    EXPECT_EQ(player.started[1], store.NSURLForRecordingAtIndex(1));
    EXPECT_EQ(controller->totalTime(), 90);
    EXPECT_EQ(controller->progressBar()->totalTime(), 90);
    // Needed because the player keeps its start time across files; without the reset the second
    // recording would begin where the first had been moved to.
    EXPECT_EQ(player.playTimes.back(), 0) << "a new selection starts from the beginning";
}

TEST_F(RecordingsListTest, PlayingUsesThePlaybackSessionAndTheTimerFollowsThePlayer)
{
    makeList({ 60 });
    EXPECT_TRUE(AudioSession::isInitialized()) << "the list registers the interruption listener";
    selectAndPlay(0, 0);
    EXPECT_EQ(AudioSession::category(), AudioSession::kCategoryMediaPlayback);
    EXPECT_TRUE(AudioSession::isActive());
    ASSERT_TRUE(controller->playTimer());
    // In milliseconds, so the bar follows the player about twenty times a second.
    EXPECT_EQ(controller->playTimer()->interval(), 50);
    EXPECT_TRUE(controller->playTimer()->isActive());

    player.position = 12.4;
    // Called by hand: the test runs no event loop, so the timer itself does not fire.
    controller->updateProgressBarTimerFire();
    EXPECT_DOUBLE_EQ(controller->progressBar()->currentTime(), 12.4);
    EXPECT_EQ(barView.texts[ProgressBarView::Element::CountUpLabel], QStringLiteral("0:12"));

    // Drops the selection as well as the playback. The total on the bar goes back to 0 and the
    // transport is disabled, as after loading with nothing selected.
    controller->stopPlayingAndReset();
    EXPECT_FALSE(AudioSession::isActive());
    EXPECT_EQ(controller->currentlySelectedIndex(), -1);
    EXPECT_FALSE(controller->currentRecording());
    EXPECT_FALSE(controller->canResume());
    EXPECT_FALSE(controller->playTimer());
    EXPECT_EQ(controller->progressBar()->totalTime(), 0);
    EXPECT_TRUE(view.transportEnabled(false));
    EXPECT_FALSE(cell(0).isCustomSelected());
}

TEST_F(RecordingsListTest, EndOfPlaybackKeepsTheSelectionAndStartsAgainFromTheBeginning)
{
    makeList({ 60 });
    selectAndPlay(0, 59);
    // Stands in for the player reporting the end of the file. Unlike a pause it clears canResume,
    // and unlike a reset it leaves the row selected.
    NotificationCenter::defaultCenter().postNotification(EventNames::PlayingStopped);
    EXPECT_EQ(controller->currentlySelectedIndex(), 0);
    EXPECT_FALSE(controller->playing());
    EXPECT_FALSE(controller->canResume());
    EXPECT_FALSE(controller->playTimer());
    EXPECT_FALSE(cell(0).playing());
    EXPECT_TRUE(cell(0).isCustomSelected());
    // The bar returns to zero even though the fake player still reports 59, so the controller must
    // not read the end position back.
    EXPECT_EQ(controller->progressBar()->currentTime(), 0);
    EXPECT_EQ(view.image, QStringLiteral("murmo_control_play.png"));
    EXPECT_FALSE(AudioSession::isActive());

    controller->playPauseButtonClick();
    EXPECT_EQ(player.calls.last(), QStringLiteral("startPlaying")) << "not a resume";
}

// Rewind and fast-forward holds -----------------------------------------------------------

TEST_F(RecordingsListTest, FastForwardHoldStepsGrowEveryTenFires)
{
    makeList({ 60 });
    selectAndPlay(0, 0);
    controller->forwardButtonTouchDown(); // fires once at once
    // While one button is held the other four are off, so two holds cannot run at once and play
    // cannot interrupt one.
    for (auto c : { Control::BackButton, Control::SkipBackButton, Control::UploadButton, Control::PlayPauseButton })
        EXPECT_FALSE(view.enabled[c]);
    EXPECT_TRUE(view.enabled[Control::ForwardButton]);
    ASSERT_TRUE(controller->fastForwardTimer());
    EXPECT_EQ(controller->fastForwardTimer()->interval(), 100);

    // Position after each fire: 0.25 s a fire for fires 1-10, 0.375 s for 11-20, then
    // 0.5625 s; the step after fire 30 is 0.84375 s.
    const std::map<int, double> positions = {
        { 1, 0.25 },
        { 2, 0.5 },
        { 10, 2.5 },
        { 11, 2.875 },
        { 20, 6.25 },
        { 21, 6.8125 },
        { 25, 9.0625 },
        { 30, 11.875 },
        { 31, 12.71875 },
    };
    // The step is multiplied by 1.5 after fires 10, 20 and 30: 0.25, 0.375, 0.5625, 0.84375. Fire
    // 20 thus ends at 10 * 0.25 + 10 * 0.375 = 6.25, and fire 30 at 6.25 + 10 * 0.5625 = 11.875.
    // These values are exact in binary, so the sums carry no rounding error.
    const std::map<int, double> stepAfter = { { 9, 0.25 }, { 10, 0.375 }, { 20, 0.5625 }, { 30, 0.84375 } };
    for (int fire = 1; fire <= 31; ++fire) {
        // The first fire already happened on touch down and must not be repeated by hand.
        if (fire > 1)
            controller->fastForwardTimerFire();
        if (positions.count(fire)) {
            EXPECT_DOUBLE_EQ(player.position, positions.at(fire)) << "fire " << fire;
            EXPECT_DOUBLE_EQ(controller->progressBar()->currentTime(), positions.at(fire)) << "fire " << fire;
        }
        if (stepAfter.count(fire)) {
            EXPECT_DOUBLE_EQ(controller->timeChangeInterval(), stepAfter.at(fire)) << "fire " << fire;
        }
    }
    EXPECT_TRUE(controller->playTimer()) << "the progress timer is restarted after each step while playing";

    controller->forwardButtonTouchUp();
    EXPECT_FALSE(controller->fastForwardTimer());
    EXPECT_TRUE(view.transportEnabled(true));
}

namespace {

// `positions` lists the seeks the player must receive, in order; an empty list means the hold
// makes none.
struct HoldCase {
    const char* name;
    bool forward;
    double length;
    double start;
    std::vector<double> positions; // after each fire until the timer goes
};

class RecordingsListHold : public RecordingsListTest, public ::testing::WithParamInterface<HoldCase> { };

} // namespace

TEST_P(RecordingsListHold, StopsAtTheBoundAndDropsItsTimer)
{
    const auto& c = GetParam();
    makeList({ c.length });
    selectAndPlay(0, c.start);
    // Selecting the recording already set a play time, which does not belong to the hold.
    player.playTimes.clear();
    if (c.forward)
        controller->forwardButtonTouchDown();
    else
        controller->backButtonTouchDown();
    // Fires until the controller drops its timer. The limit of 100 keeps the test from looping
    // forever if it does not, and the check after the loop then fails.
    for (int guard = 0; guard < 100; ++guard) {
        QTimer* timer = c.forward ? controller->fastForwardTimer() : controller->rewindTimer();
        if (!timer)
            break;
        c.forward ? controller->fastForwardTimerFire() : controller->rewindTimerFire();
    }
    EXPECT_FALSE(c.forward ? controller->fastForwardTimer() : controller->rewindTimer());
    // The loop below indexes both vectors, so their sizes must agree first.
    ASSERT_EQ(player.playTimes.size(), c.positions.size());
    for (size_t i = 0; i < c.positions.size(); ++i)
        EXPECT_DOUBLE_EQ(player.playTimes[i], c.positions[i]) << "fire " << i + 1;
    EXPECT_LE(controller->progressBar()->currentTime(), c.length);
    EXPECT_GE(controller->progressBar()->currentTime(), 0);
}

// Steps are 0.25 seconds and the overshoot is cut off: 0.9 + 0.25 = 1.15 becomes 1.0, and 0.1 -
// 0.25 becomes 0. Reaching the bound exactly, as with 0.75 + 0.25, ends the hold too. Starting on
// the bound makes no seek at all and leaves no timer.
INSTANTIATE_TEST_SUITE_P(Table, RecordingsListHold,
    ::testing::Values(HoldCase { "ForwardLandsExactlyOnTheEnd", true, 1.0, 0.5, { 0.75, 1.0 } },
        HoldCase { "ForwardPastTheEndStopsAtTheEnd", true, 1.0, 0.9, { 1.0 } },
        HoldCase { "ForwardAtTheEndDoesNothing", true, 1.0, 1.0, {} },
        HoldCase { "RewindStopsAtZero", false, 10, 0.6, { 0.35, 0.1, 0 } },
        HoldCase { "RewindAtZeroDoesNothing", false, 10, 0, {} }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RecordingsListTest, FastForwardAndRewindBeforeTheFirstPlayMoveWherePlayingStarts)
{
    makeList({ 60 });
    controller->tableViewDidSelectRowAtIndexPath(0);
    controller->forwardButtonTouchDown(); // fires once at once
    // Together with the fire on touch down this makes five steps of 0.25, or 1.25 seconds. The
    // player reports 0 throughout, so the steps cannot be based on its position.
    for (int i = 0; i < 4; ++i)
        controller->fastForwardTimerFire();
    // Nothing is loaded yet: the steps add up on the position the player will start from.
    EXPECT_DOUBLE_EQ(controller->progressBar()->currentTime(), 1.25);
    EXPECT_DOUBLE_EQ(player.startTime, 1.25);
    EXPECT_TRUE(controller->fastForwardTimer()) << "the hold goes on while the button is down";
    controller->forwardButtonTouchUp();
    EXPECT_FALSE(controller->fastForwardTimer());

    controller->backButtonTouchDown();
    // The second of two backward steps: 1.25 - 2 * 0.25 = 0.75.
    controller->rewindTimerFire();
    controller->backButtonTouchUp();
    EXPECT_DOUBLE_EQ(controller->progressBar()->currentTime(), 0.75);

    controller->playPauseButtonClick();
    EXPECT_DOUBLE_EQ(player.position, 0.75) << "playback starts where the holds left it";
}

TEST_F(RecordingsListTest, RewindDisablesTheOtherButtonsWhileHeld)
{
    makeList({ 60 });
    selectAndPlay(0, 30);
    controller->backButtonTouchDown();
    for (auto c : { Control::ForwardButton, Control::SkipBackButton, Control::UploadButton, Control::PlayPauseButton })
        EXPECT_FALSE(view.enabled[c]);
    EXPECT_TRUE(view.enabled[Control::BackButton]);
    // One step back from 30 has been made on touch down, before a timer fires.
    EXPECT_DOUBLE_EQ(player.position, 29.75);
    controller->backButtonTouchUp();
    EXPECT_FALSE(controller->rewindTimer());
    EXPECT_TRUE(view.transportEnabled(true));

    // A hold that outlives the selection (a sync started) leaves the transport off.
    controller->backButtonTouchDown();
    // Playing is under way, so the sync drops the selection while the button is still down. The
    // touch up that follows must not enable the transport again, as there is nothing to play.
    NotificationCenter::defaultCenter().postNotification(EventNames::SyncStarting);
    controller->backButtonTouchUp();
    EXPECT_TRUE(view.transportEnabled(false));
}

namespace {

struct SkipCase {
    const char* name;
    double from;
    // Empty when no seek is expected at all, which differs from a seek to 0.
    std::optional<double> to;
};

class RecordingsListSkipBack : public RecordingsListTest, public ::testing::WithParamInterface<SkipCase> { };

} // namespace

TEST_P(RecordingsListSkipBack, GoesBackThirtySecondsButNotBeforeZero)
{
    const auto& c = GetParam();
    makeList({ 60 });
    selectAndPlay(0, c.from);
    // Brings the bar up to the position just written into the player, so player and bar agree
    // before the skip.
    controller->updateProgressBarTimerFire();
    player.playTimes.clear();
    controller->skipBackButtonClick();
    // Already at the start, the skip has nothing to do and must leave the player alone.
    if (!c.to) {
        EXPECT_TRUE(player.playTimes.empty());
        return;
    }
    ASSERT_EQ(player.playTimes.size(), 1u);
    EXPECT_DOUBLE_EQ(player.playTimes[0], *c.to);
    EXPECT_DOUBLE_EQ(controller->progressBar()->currentTime(), *c.to);
    EXPECT_TRUE(controller->playing());
}

// 12 - 30 is negative and becomes 0, while 45 - 30 = 15 is used as it is.
INSTANTIATE_TEST_SUITE_P(Table, RecordingsListSkipBack,
    ::testing::Values(
        SkipCase { "From12", 12, 0.0 }, SkipCase { "From45", 45, 15.0 }, SkipCase { "From0", 0, std::nullopt }),
    [](const auto& info) { return std::string(info.param.name); });

// Remote control --------------------------------------------------------------------------

namespace {

// The starting state, the event and the outcome. `position` is written into the player once that
// state is reached.
struct RemoteCase {
    const char* name;
    int selected; // -1: nothing selected
    enum State { Selected, Playing, Paused } state;
    double position;
    int subtype;
    int expectSelected;
    bool expectPlaying;
    // Counts new starts only. A restart of the same recording is a seek and a pause is neither, so
    // both have -1 here.
    int expectStartedIndex; // the recording started by this event, -1 for none
    double expectPosition;
};

class RecordingsListRemote : public RecordingsListTest, public ::testing::WithParamInterface<RemoteCase> { };

} // namespace

TEST_P(RecordingsListRemote, AnswersToggleNextAndPrevious)
{
    const auto& c = GetParam();
    makeList({ 60, 60, 60 });
    if (c.selected >= 0) {
        controller->tableViewDidSelectRowAtIndexPath(c.selected);
        // One press starts the selected recording and the second pauses it, so a paused case goes
        // through both.
        if (c.state != RemoteCase::Selected)
            controller->playPauseButtonClick();
        if (c.state == RemoteCase::Paused)
            controller->playPauseButtonClick();
        player.position = c.position;
    }
    // Starts made while reaching the initial state are left out of the comparison.
    const int startedBefore = player.started.size();

    controller->remoteControlReceivedWithEvent(c.subtype);

    EXPECT_EQ(controller->currentlySelectedIndex(), c.expectSelected);
    EXPECT_EQ(controller->playing(), c.expectPlaying);
    // The player must agree with the controller, which rules out a controller that shows a pause
    // while the sound goes on.
    EXPECT_EQ(player.running, c.expectPlaying);
    if (c.expectStartedIndex < 0) {
        EXPECT_EQ(player.started.size(), startedBefore);
    } else {
        ASSERT_EQ(player.started.size(), startedBefore + 1);
        EXPECT_EQ(player.started.last(), store.NSURLForRecordingAtIndex(c.expectStartedIndex));
        EXPECT_EQ(controller->currentRecording(), store.recordings().at(c.expectStartedIndex));
        // Toggling starts the row that is already selected, so a selection in the table is
        // expected just for next and previous.
        if (c.subtype != RecordingsViewController::kRemoteControlTogglePlayPause) {
            EXPECT_TRUE(view.log.contains(QStringLiteral("selectRow %1").arg(c.expectStartedIndex)))
                << "a neighbour is selected in the table";
        }
    }
    EXPECT_DOUBLE_EQ(player.position, c.expectPosition);
    if (c.expectSelected >= 0) {
        EXPECT_TRUE(cell(c.expectSelected).isCustomSelected());
        EXPECT_EQ(cell(c.expectSelected).playing(), c.expectPlaying);
    }
}

// 103 toggles, 104 is next, 105 is previous, and 101 stands for a subtype that is ignored.
// Previous depends on the position: at 0.5 seconds it goes to the recording before, at 5 it
// returns to the start of the same one without a new start. With no neighbour on that side, a
// playing recording is paused where it is and a paused one stays as it is. Next from a paused
// recording starts the following one.
INSTANTIATE_TEST_SUITE_P(Table, RecordingsListRemote,
    ::testing::Values(RemoteCase { "ToggleStarts", 1, RemoteCase::Selected, 0, 103, 1, true, 1, 0 },
        RemoteCase { "TogglePauses", 1, RemoteCase::Playing, 7, 103, 1, false, -1, 7 },
        RemoteCase { "NextPlaysTheFollowingFromItsStart", 0, RemoteCase::Playing, 5, 104, 1, true, 1, 0 },
        RemoteCase { "NextFromPausedPlaysTheFollowing", 0, RemoteCase::Paused, 5, 104, 1, true, 1, 0 },
        RemoteCase { "NextOnTheLastPausesIt", 2, RemoteCase::Playing, 5, 104, 2, false, -1, 5 },
        RemoteCase { "NextOnTheLastWhilePausedDoesNothing", 2, RemoteCase::Paused, 5, 104, 2, false, -1, 5 },
        RemoteCase { "PreviousEarlyPlaysTheOneBefore", 2, RemoteCase::Playing, 0.5, 105, 1, true, 1, 0 },
        RemoteCase { "PreviousLaterRestartsThisOne", 2, RemoteCase::Playing, 5, 105, 2, true, -1, 0 },
        RemoteCase { "PreviousLaterWhilePausedRewindsOnly", 2, RemoteCase::Paused, 5, 105, 2, false, -1, 0 },
        RemoteCase { "PreviousOnTheFirstPausesIt", 0, RemoteCase::Playing, 0.5, 105, 0, false, -1, 0.5 },
        RemoteCase { "PreviousOnTheFirstWhilePausedDoesNothing", 0, RemoteCase::Paused, 0.5, 105, 0, false, -1, 0.5 },
        RemoteCase { "NothingSelectedIgnoresNext", -1, RemoteCase::Selected, 0, 104, -1, false, -1, 0 },
        RemoteCase { "NothingSelectedIgnoresPrevious", -1, RemoteCase::Selected, 0, 105, -1, false, -1, 0 },
        RemoteCase { "OtherSubtypesAreIgnored", 1, RemoteCase::Playing, 5, 101, 1, true, -1, 5 }),
    [](const auto& info) { return std::string(info.param.name); });

// Record button ---------------------------------------------------------------------------

TEST_F(RecordingsListTest, RecordWithoutSelectionOpensANewSessionAtOnce)
{
    makeList({ 60 });
    controller->recordButtonTap();
    // Without a selection there is nothing to continue, so no sheet asks which of the two is
    // meant.
    EXPECT_EQ(view.log.filter("record"), QStringList { "record new" });
    EXPECT_TRUE(view.sheets.empty());
}

namespace {

// `button` is an index into the sheet: 0 for new, 1 for continue and 2 for cancel.
struct SheetCase {
    const char* name;
    int button;
    bool queued;
    QString presented; // empty: nothing presented
    bool alert;
    bool selectionKept;
};

class RecordingsListRecordSheet : public RecordingsListTest, public ::testing::WithParamInterface<SheetCase> { };

} // namespace

TEST_P(RecordingsListRecordSheet, OffersNewOrContinue)
{
    const auto& c = GetParam();
    makeList({ 60, 30 });
    selectAndPlay(1, 3);
    // Marks the selected recording itself as queued, which matters for continuing it alone.
    if (c.queued)
        queue.queued.insert(store.recordings().at(1).get());
    controller->recordButtonTap();

    ASSERT_EQ(view.sheets.size(), 1u);
    const ActionSheet& sheet = view.sheets[0];
    EXPECT_TRUE(sheet.title.isEmpty());
    EXPECT_EQ(sheet.buttons, QStringList({ "New Recording", "Continue Recording", "Cancel" }));
    EXPECT_EQ(sheet.destructiveButtonIndex, -1) << "nothing here destroys anything: nothing is red";
    EXPECT_EQ(sheet.cancelButtonIndex, 2);
    // Checked before the call, since calling an empty std::function throws.
    ASSERT_TRUE(sheet.completion);
    // Plays the part of the user pressing a button; the view in these tests does nothing with a
    // sheet but keep it.
    sheet.completion(c.button);

    // The trailing space in the filter matches both forms that the log uses for the record screen.
    EXPECT_EQ(view.log.filter("record "), c.presented.isEmpty() ? QStringList() : QStringList { c.presented });
    EXPECT_EQ(controller->currentlySelectedIndex(), c.selectionKept ? 1 : -1);
    // A selection that is kept also keeps playing: neither cancelling nor the refusal may disturb
    // the playback.
    EXPECT_EQ(controller->playing(), c.selectionKept);
    if (c.presented.startsWith("record continue")) {
        EXPECT_EQ(store.currentRecording(), store.recordings().at(1)) << "the store knows what to append to";
    }
    if (c.alert) {
        ASSERT_EQ(view.alerts.size(), 1u);
        EXPECT_EQ(view.alerts[0].title, QStringLiteral("Uploading"));
        EXPECT_EQ(view.alerts[0].message,
            QStringLiteral("Please wait until this recording has finished uploading to Dropbox before appending."));
        EXPECT_EQ(view.alerts[0].buttons, QStringList { "Close" });
    } else {
        EXPECT_TRUE(view.alerts.empty());
    }
}

// Queueing makes a difference for button 1 only here: the record screen is not presented, an alert
// takes its place and the selection stays. Both ways into the record screen give up the selection
// first.
INSTANTIATE_TEST_SUITE_P(Table, RecordingsListRecordSheet,
    ::testing::Values(SheetCase { "NewRecording", 0, false, "record new", false, false },
        SheetCase { "ContinueRecording", 1, false, "record continue R1.aiff", false, false },
        SheetCase { "ContinueAQueuedRecording", 1, true, "", true, true },
        SheetCase { "Cancel", 2, false, "", false, true }),
    [](const auto& info) { return std::string(info.param.name); });

// Editing, deleting, reordering -----------------------------------------------------------

TEST_F(RecordingsListTest, EnteringEditModeStopsEverythingAndLocksRecord)
{
    makeList({ 60, 30 }, 1);
    selectAndPlay(0, 3);
    controller->setEditing(true, true);
    EXPECT_TRUE(controller->isEditing());
    EXPECT_EQ(player.calls.last(), QStringLiteral("stop"));
    EXPECT_EQ(controller->currentlySelectedIndex(), -1);
    EXPECT_FALSE(view.enabled[Control::RecordButton]);
    EXPECT_FALSE(controller->showDeletedRecordings());
    EXPECT_TRUE(view.tableEditing);
    // The two recordings without the deleted row; the third row is back once editing ends.
    EXPECT_EQ(view.rowCount, 2);

    controller->setEditing(false, true);
    EXPECT_TRUE(view.enabled[Control::RecordButton]);
    EXPECT_TRUE(controller->showDeletedRecordings());
    EXPECT_EQ(view.rowCount, 3);
}

namespace {

// `row` 2 is the index of the deleted row in a list of two recordings.
struct CanEditCase {
    const char* name;
    bool editing;
    int row;
    bool queued;
    bool canEdit;
};

class RecordingsListCanEdit : public RecordingsListTest, public ::testing::WithParamInterface<CanEditCase> { };

} // namespace

TEST_P(RecordingsListCanEdit, OnlyUnqueuedRecordingRowsInEditMode)
{
    const auto& c = GetParam();
    makeList({ 60, 30 }, 1);
    // Queues the first recording before edit mode begins; the answer is expected to reflect the
    // queue.
    if (c.queued)
        queue.queued.insert(store.recordings().at(0).get());
    if (c.editing)
        controller->setEditing(true, false);
    EXPECT_EQ(controller->tableViewCanEditRowAtIndexPath(c.row), c.canEdit);
}

// Three conditions have to hold together: edit mode, a row that stands for a recording, and a
// recording that is not queued. In edit mode the deleted row is hidden, so index 2 then lies
// beyond the last row and must still be answered with false.
INSTANTIATE_TEST_SUITE_P(Table, RecordingsListCanEdit,
    ::testing::Values(CanEditCase { "RecordingInEditMode", true, 0, false, true },
        CanEditCase { "OutsideEditMode", false, 0, false, false },
        CanEditCase { "QueuedRecording", true, 0, true, false }, CanEditCase { "DeletedRow", true, 2, false, false }),
    [](const auto& info) { return std::string(info.param.name); });

namespace {

// `selectedAfter` is an index into the shortened list, and `currentAfter` names the recording that
// must be there.
struct DeleteCase {
    const char* name;
    int selected;
    int deleted;
    int selectedAfter;
    QString currentAfter;
};

class RecordingsListDelete : public RecordingsListTest, public ::testing::WithParamInterface<DeleteCase> { };

} // namespace

TEST_P(RecordingsListDelete, MovesTheFileAndShiftsTheSelection)
{
    const auto& c = GetParam();
    makeList({ 10, 20, 30 });
    if (c.selected >= 0)
        controller->tableViewDidSelectRowAtIndexPath(c.selected);
    // Keeps the recording alive and at hand, since afterwards it is found at the front of the
    // deleted list and no longer at this index.
    const RecordingRef doomed = store.recordings().at(c.deleted);

    controller->tableViewCommitEditingStyleForRowAtIndexPath(RecordingsViewController::EditingStyle::Delete, c.deleted);

    EXPECT_EQ(controller->currentlySelectedIndex(), c.selectedAfter);
    EXPECT_EQ(name(controller->currentRecording()), c.currentAfter);
    EXPECT_FALSE(controller->canResume());
    EXPECT_EQ(store.recordings().size(), 2);
    ASSERT_FALSE(store.deletedRecordings().isEmpty());
    EXPECT_EQ(store.deletedRecordings().first(), doomed);
    // Deleting moves the file under the same name, so it must exist in the new place and be gone
    // from the old one.
    EXPECT_TRUE(QFileInfo::exists(home.documents() + "/Deleted/" + *doomed->fileName));
    EXPECT_FALSE(QFileInfo::exists(home.documents() + "/" + *doomed->fileName));
    EXPECT_TRUE(view.log.contains(QStringLiteral("deleteRow %1").arg(c.deleted)));
    // Two records of 1000 bytes each remain. 2000 / 1024 is 1.95, and the text drops the fraction.
    EXPECT_EQ(view.totalText, QStringLiteral("2 Recordings, 1 KB")) << "the total follows the deletion";
    EXPECT_TRUE(view.transportEnabled(c.selectedAfter >= 0));
    if (c.selectedAfter >= 0) {
        // Index and recording are checked against each other, because each could be right while
        // the other is stale.
        EXPECT_EQ(store.recordings().at(c.selectedAfter), controller->currentRecording());
        EXPECT_TRUE(cell(c.selectedAfter).isCustomSelected());
    } else {
        EXPECT_EQ(controller->progressBar()->totalTime(), 0);
    }
}

// Deleting row 0 with row 2 selected moves the selection to 1, still on R2. Deleting the selected
// row clears it instead of passing it to a neighbour, and deleting a later row leaves it alone.
INSTANTIATE_TEST_SUITE_P(Table, RecordingsListDelete,
    ::testing::Values(DeleteCase { "NothingSelected", -1, 1, -1, "" },
        DeleteCase { "BeforeTheSelection", 2, 0, 1, "R2" }, DeleteCase { "TheSelection", 1, 1, -1, "" },
        DeleteCase { "AfterTheSelection", 0, 2, 0, "R0" }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RecordingsListTest, DeletingTheLastRecordingLeavesEditMode)
{
    makeList({ 10, 20 });
    controller->setEditing(true, true);
    controller->tableViewCommitEditingStyleForRowAtIndexPath(RecordingsViewController::EditingStyle::Delete, 0);
    // One recording is left, so editing goes on; it ends with the deletion that empties the list.
    EXPECT_TRUE(controller->isEditing());
    controller->tableViewCommitEditingStyleForRowAtIndexPath(RecordingsViewController::EditingStyle::Insert, 0);
    EXPECT_EQ(store.recordings().size(), 1) << "only the delete style deletes";
    controller->tableViewCommitEditingStyleForRowAtIndexPath(RecordingsViewController::EditingStyle::Delete, 0);
    EXPECT_FALSE(controller->isEditing());
    EXPECT_FALSE(view.tableEditing);
    // No recordings, but the two deleted ones bring the deleted row back as the single row.
    EXPECT_EQ(view.rowCount, 1) << "the deleted row is back once edit mode is left";
    EXPECT_EQ(controller->deletedRecordingsRowText(), QStringLiteral("Deleted Recordings (2)"));
    EXPECT_FALSE(view.enabled[Control::EditButton]);
}

TEST_F(RecordingsListTest, QueuedRecordingsAreNotDeleted)
{
    makeList({ 10, 20 });
    queue.queued.insert(store.recordings().at(0).get());
    // Called directly, although the row would not be offered for editing: the deletion itself has
    // to refuse a queued recording.
    controller->tableViewCommitEditingStyleForRowAtIndexPath(RecordingsViewController::EditingStyle::Delete, 0);
    EXPECT_EQ(store.recordings().size(), 2);
}

TEST_F(RecordingsListTest, ReorderWritesTheManifestWithoutAnnouncing)
{
    makeList({ 10, 20, 30, 40 });
    controller->tableViewDidSelectRowAtIndexPath(1);
    const RecordingRef selected = store.recordings().at(1);
    // A change announced by the store would reload the table in the middle of the user's drag, so
    // a move must save without this signal.
    QSignalSpy announced(&store, &RecordingController::recordingsChanged);
    EXPECT_TRUE(controller->tableViewCanMoveRowAtIndexPath(3));

    // Moving 0 to 2 gives R1, R2, R0, R3 and takes the selected R1 to row 0. Moving 3 to 0 then
    // gives R3, R1, R2, R0 and takes it back to row 1. The final index equals the first one only
    // because both moves were followed.
    controller->tableViewMoveRowAtIndexPathToIndexPath(0, 2);
    controller->tableViewMoveRowAtIndexPathToIndexPath(3, 0);
    EXPECT_EQ(announced.count(), 0);
    EXPECT_EQ(controller->currentlySelectedIndex(), 1) << "the selection moves with its recording";
    EXPECT_EQ(store.recordings().at(controller->currentlySelectedIndex()), selected);

    // A second store reads the order from disk, which proves that it was saved and not merely
    // changed in memory.
    RecordingController fresh;
    fresh.loadRecordings();
    QStringList order;
    for (const auto& r : fresh.recordings())
        order << name(r);
    EXPECT_EQ(order, QStringList({ "R3", "R1", "R2", "R0" }));
}

TEST_F(RecordingsListTest, OnlyRecordingRowsMove)
{
    makeList({ 10, 20 }, 1);
    EXPECT_TRUE(controller->tableViewCanMoveRowAtIndexPath(1));
    EXPECT_FALSE(controller->tableViewCanMoveRowAtIndexPath(2));
    // Row 2 is the deleted row, one past the last recording, so it is no valid place for one. The
    // whole move is dropped, not shortened to the last valid row.
    controller->tableViewMoveRowAtIndexPathToIndexPath(0, 2);
    EXPECT_EQ(name(store.recordings().at(0)), QStringLiteral("R0")) << "a move onto the deleted row is refused";
}

TEST_F(RecordingsListTest, TheDeletedRowStopsPlaybackAndOpensTheDeletedScreen)
{
    makeList({ 10 }, 2);
    selectAndPlay(0, 2);
    // Row 1 follows the single recording and is therefore the deleted row. Tapping it opens a
    // screen and must not become a selection.
    controller->tableViewDidSelectRowAtIndexPath(1);
    EXPECT_TRUE(view.log.contains("pushDeleted"));
    EXPECT_EQ(controller->currentlySelectedIndex(), -1);
    EXPECT_FALSE(controller->playing());
}

// Seeking ------------------------------------------------------------------------------

namespace {

// `value` is what the slider sends and `target` what the player must receive.
struct SeekCase {
    const char* name;
    double length;
    float value;
    double target;
};

class RecordingsListSeek : public RecordingsListTest, public ::testing::WithParamInterface<SeekCase> { };

} // namespace

TEST_P(RecordingsListSeek, ClampsShortOfTheEnd)
{
    const auto& c = GetParam();
    makeList({ c.length });
    selectAndPlay(0, 0);
    player.playTimes.clear();
    ProgressBar* bar = controller->progressBar();
    bar->beginSliding();
    EXPECT_TRUE(player.seeking);
    // Goes in through the bar, so this covers the notification from the bar to the controller as
    // well as the seek.
    bar->timeSliderChanged(c.value);
    // A single move of the thumb must lead to a single seek.
    ASSERT_EQ(player.playTimes.size(), 1u);
    // The value travels as a float, so it is compared with a tolerance.
    EXPECT_NEAR(player.playTimes[0], c.target, 1e-6);
    EXPECT_TRUE(controller->playTimer()) << "playing: the progress timer runs again";
    bar->endSliding();
    EXPECT_FALSE(player.seeking);
}

// Seeks stop 0.1 seconds before the end: 60 and 75 both become 59.9, while 59.875 is below that
// and passes unchanged. A recording of 0.05 seconds would have a limit of -0.05, so the target
// there is 0.
INSTANTIATE_TEST_SUITE_P(Table, RecordingsListSeek,
    ::testing::Values(SeekCase { "Inside", 60, 30, 30 }, SeekCase { "JustBeforeTheLimit", 60, 59.875f, 59.875 },
        SeekCase { "AtTheEnd", 60, 60, 59.9 }, SeekCase { "PastTheEnd", 60, 75, 59.9 },
        SeekCase { "RecordingShorterThanTheMargin", 0.05, 0.05f, 0 }),
    [](const auto& info) { return std::string(info.param.name); });

// Interruptions and sync ------------------------------------------------------------------

namespace {

// `pauseDuringCall` presses the button between the beginning and the end of the interruption.
struct InterruptCase {
    const char* name;
    bool playingAtStart;
    bool pauseDuringCall;
    bool resumes;
};

class RecordingsListInterruption : public RecordingsListTest, public ::testing::WithParamInterface<InterruptCase> { };

} // namespace

TEST_P(RecordingsListInterruption, ResumesOnlyWhatTheCallStopped)
{
    const auto& c = GetParam();
    makeList({ 60 });
    selectAndPlay(0, 12);
    // selectAndPlay left it playing, so one press pauses it.
    if (!c.playingAtStart)
        controller->playPauseButtonClick();
    player.calls.clear();

    // Calls the listener directly, as the audio system would. What was playing is stopped and
    // remembered in wasPlaying, and a paused recording receives no call at all.
    audioInterruptionListenerCallback(nullptr, AudioSession::kInterruptionBegan);
    EXPECT_EQ(controller->wasPlaying(), c.playingAtStart);
    EXPECT_EQ(controller->playing(), c.playingAtStart) << "the list still shows playing during the call";
    EXPECT_FALSE(controller->playTimer());
    EXPECT_EQ(player.calls, c.playingAtStart ? QStringList { "stop" } : QStringList());
    if (c.playingAtStart) {
        EXPECT_TRUE(cell(0).playing());
    }
    // The list still counts as playing here, so this press is a pause. It must cancel the pending
    // resume.
    if (c.pauseDuringCall)
        controller->playPauseButtonClick();
    // Turns the session off so that the check at the end shows whether the controller turned it on
    // again.
    ASSERT_TRUE(AudioSession::setActive(false).ok());
    player.calls.clear();

    audioInterruptionListenerCallback(nullptr, AudioSession::kInterruptionEnded);
    // A resume and not a new start, as starting would go back to the start time and lose the 12
    // seconds.
    EXPECT_EQ(player.calls, c.resumes ? QStringList { "resume" } : QStringList());
    EXPECT_EQ(controller->playTimer() != nullptr, c.resumes);
    EXPECT_EQ(AudioSession::isActive(), c.resumes);
    if (c.resumes) {
        EXPECT_DOUBLE_EQ(player.position, 12) << "playback goes on where it stopped";
    }
}

INSTANTIATE_TEST_SUITE_P(Table, RecordingsListInterruption,
    ::testing::Values(InterruptCase { "DuringPlayback", true, false, true },
        InterruptCase { "WhilePaused", false, false, false },
        InterruptCase { "PausedDuringTheCall", true, true, false }),
    [](const auto& info) { return std::string(info.param.name); });

namespace {

// `reset` means the selection is dropped; `presents` means the sync screen is shown.
struct SyncCase {
    const char* name;
    bool playing;
    bool modalOver;
    bool reset;
    bool presents;
};

class RecordingsListSync : public RecordingsListTest, public ::testing::WithParamInterface<SyncCase> { };

} // namespace

TEST_P(RecordingsListSync, StopsPlaybackAndShowsTheSyncScreenUnlessCovered)
{
    const auto& c = GetParam();
    makeList({ 60 });
    controller->tableViewDidSelectRowAtIndexPath(0);
    if (c.playing)
        controller->playPauseButtonClick();
    // Set after the playback has begun and right before the sync, so it affects nothing else.
    view.modalOver = c.modalOver;
    NotificationCenter::defaultCenter().postNotification(EventNames::SyncStarting);
    EXPECT_EQ(controller->currentlySelectedIndex(), c.reset ? -1 : 0);
    EXPECT_FALSE(controller->playing());
    EXPECT_EQ(view.log.count("presentSync"), c.presents ? 1 : 0);
}

// The two results are independent. Playback decides whether the selection is dropped: a recording
// that is merely selected stays selected. A modal screen decides whether the sync screen is shown,
// and it does not keep playback from being stopped.
INSTANTIATE_TEST_SUITE_P(Table, RecordingsListSync,
    ::testing::Values(SyncCase { "PlayingUncovered", true, false, true, true },
        SyncCase { "PlayingUnderARecordScreen", true, true, true, false },
        SyncCase { "SelectedOnly", false, false, false, true },
        SyncCase { "SelectedUnderAModalScreen", false, true, false, false }),
    [](const auto& info) { return std::string(info.param.name); });

// Other screens -------------------------------------------------------------------------

TEST_F(RecordingsListTest, OtherScreensOpenOnlyWhenTheyHaveSomethingToShow)
{
    makeList({ 60, 30 });
    // Neither call has anything to act on yet: nothing is selected and no upload is running.
    controller->uploadButtonClick();
    controller->uploadQueueTitleViewWasTapped();
    EXPECT_TRUE(view.log.filter("share").isEmpty()) << "share needs a selection";
    EXPECT_TRUE(view.log.filter("presentUploadQueue").isEmpty()) << "the queue screen needs a running upload";

    controller->tableViewDidSelectRowAtIndexPath(1);
    controller->uploadButtonClick();
    queue.uploading = true;
    controller->uploadQueueTitleViewWasTapped();
    controller->progressBar()->infoButtonClick();
    // Row 0 is tapped while row 1 is selected, so the detail screen must follow the tapped row and
    // not the selection.
    controller->tableViewAccessoryButtonTappedForRowWithIndexPath(0);
    // The pattern is anchored at the start of each entry and leaves out selection and scroll
    // entries. The comparison also fixes the order of the four screens.
    EXPECT_EQ(view.log.filter(QRegularExpression("^(share|present|push)")),
        QStringList({ "share R1", "presentUploadQueue", "presentSettings", "pushDetail R0" }));
}

TEST_F(RecordingsListTest, SearchHandBackSelectsAndScrolls)
{
    makeList({ 60, 30, 20 });
    controller->didSelectSearchRecording(store.recordings().at(2));
    EXPECT_EQ(controller->currentlySelectedIndex(), 2);
    // The last two entries are compared. The chosen recording is the last row, so the list scrolls
    // to the bottom, and the search ends after that.
    EXPECT_EQ(view.log.mid(view.log.size() - 2), QStringList({ "scrollToBottom", "endSearch" }));

    controller->setEditing(true, false);
    controller->didSelectSearchRecording(store.recordings().at(1));
    EXPECT_EQ(controller->currentlySelectedIndex(), -1) << "no selection in edit mode";
    // In edit mode the row is still brought into view, but without being selected.
    EXPECT_EQ(view.log.mid(view.log.size() - 2), QStringList({ "scrollRow 1", "endSearch" }));
}

TEST_F(RecordingsListTest, RemoteControlFollowsTheScreenComingAndGoing)
{
    makeList({ 60 });
    EXPECT_TRUE(view.receivingRemoteControl) << "from the moment the screen is loaded";
    // Going away gives up the remote control events, and they are taken again on viewDidAppear, so
    // a screen that comes back answers the buttons once more.
    controller->viewWillDisappear();
    EXPECT_FALSE(view.receivingRemoteControl);
    controller->viewDidAppear();
    EXPECT_TRUE(view.receivingRemoteControl);
}

TEST_F(RecordingsListTest, TheSelectionStaysWithItsRecordingThroughEditsNobodyAnnounced)
{
    makeList({ 10, 20, 30 });
    controller->tableViewDidSelectRowAtIndexPath(2);
    const RecordingRef selected = store.recordings().at(2);
    // The companion deletes the first recording while the sync screen is up; the store
    // announces nothing, and the list comes back on screen.
    ASSERT_TRUE(store.deleteRecordingAtIndex(0, false));
    // With no announcement to react to, coming back on screen is the moment to look up where the
    // selected recording is now: row 2 has become row 1.
    controller->viewWillAppear();
    EXPECT_EQ(controller->currentlySelectedIndex(), 1);
    EXPECT_EQ(controller->currentRecording(), selected);
    EXPECT_TRUE(cell(1).isCustomSelected());

    controller->playPauseButtonClick();
    ASSERT_FALSE(player.started.isEmpty());
    // A stale index would still lead to some file or past the end, so the file that is started is
    // checked as well as the index.
    EXPECT_EQ(player.started.last(), store.NSURLForRecordingAtIndex(1)) << "the selected recording's own file plays";
    controller->playPauseButtonClick();

    controller->recordButtonTap();
    // Index 1 is Continue Recording. It is sent to the controller's handler without going through
    // the sheet's completion.
    controller->actionSheetClickedButtonAtIndex(1);
    EXPECT_EQ(view.log.last(), QStringLiteral("record continue ") + store.NSURLForRecordingAtIndex(1).fileName());
    EXPECT_EQ(store.currentRecording(), selected) << "the append goes to the selected recording";
}

TEST_F(RecordingsListTest, FastForwardOnANewSelectionIgnoresTheFileStillLoaded)
{
    makeList({ 60, 60 });
    selectAndPlay(0, 30);
    controller->playPauseButtonClick(); // paused: the first recording's file stays loaded
    controller->tableViewDidSelectRowAtIndexPath(1);
    controller->forwardButtonTouchDown();
    // Three fires after the one on touch down, so four steps of 0.25 seconds.
    for (int i = 0; i < 3; ++i)
        controller->fastForwardTimerFire();
    controller->forwardButtonTouchUp();
    EXPECT_DOUBLE_EQ(controller->progressBar()->currentTime(), 1.0)
        << "four steps from 0, not 30 s on from the other recording";
}

// A playback that cannot start ------------------------------------------------------------

namespace {

// A way to make playback fail and a part of the message that must explain it. Just a part is
// compared, so the rest of the wording may vary.
struct PlaybackFailureCase {
    const char* name;
    // Spoils the selected recording's file at `path`, or the way to the sound server.
    std::function<void(const QString& path)> fault;
    const char* messagePart;
};

class RecordingsPlaybackFailure : public RecordingsListTest,
                                  public ::testing::WithParamInterface<PlaybackFailureCase> { };

// Writes one second of valid audio for the case in which the file is not to blame: 11025 packets
// of 2 bytes, 22050 bytes in all. The ASSERT macros leave only this function, so callers have to
// check for a fatal failure themselves.
void writeRealRecording(const QString& path)
{
    auto file = AudioFile::create(path, AudioStreamBasicDescription::recordingFormat(11025));
    ASSERT_TRUE(file.ok()) << file.error().message.toStdString();
    const QByteArray samples(22050, '\x08');
    ASSERT_TRUE(file.value()->writePackets(0, 11025, samples.constData(), quint32(samples.size())).ok());
}

} // namespace

// With the real player: nothing plays, the transport shows Play again, and an alert says why.
TEST_P(RecordingsPlaybackFailure, SaysWhyAndLeavesTheTransportAtPlay)
{
    makeList({ 1.0 });
    // Replaces the controller from makeList with one that gets no player and so uses the real one.
    // The assignment builds the new controller before it destroys the old one.
    controller = std::make_unique<RecordingsViewController>(
        &view, &barView, RecordingsViewController::Dependencies { &store, nullptr, &uploadStatus });
    // The view still points at the controller just destroyed, so this must happen before loading
    // triggers a reload.
    view.controller = controller.get();
    controller->viewDidLoad();
    controller->viewWillAppear();
    const QString path = home.documents() + QStringLiteral("/R0.aiff");
    // The file is spoiled after the list has loaded and before the recording is selected, so the
    // failure shows up on playing and not on loading.
    ASSERT_NO_FATAL_FAILURE(GetParam().fault(path));

    controller->tableViewDidSelectRowAtIndexPath(0);
    controller->playPauseButtonClick();

    ASSERT_EQ(view.alerts.size(), 1u);
    EXPECT_EQ(view.alerts[0].title, QStringLiteral("Cannot Play"));
    EXPECT_TRUE(view.alerts[0].message.contains(QString::fromUtf8(GetParam().messagePart)))
        << view.alerts[0].message.toStdString();
    EXPECT_EQ(view.alerts[0].buttons, QStringList({ QStringLiteral("OK") }));
    EXPECT_EQ(view.image, RecordingsViewController::kPlayImage) << "no pause glyph over 0:00";
    EXPECT_FALSE(controller->playing());
    // If this stayed true, the next press would try to resume a playback that never began.
    EXPECT_FALSE(controller->canResume()) << "the next press starts afresh";

    // Pressing again tries again, and says so again.
    controller->playPauseButtonClick();
    // Two in all, one for each press: the first failure must not silence the second.
    EXPECT_EQ(view.alerts.size(), 2u);
    EXPECT_EQ(view.image, RecordingsViewController::kPlayImage);
}

// The first fault does nothing, as the fixture's 16 filler bytes are no audio already. The missing
// file and the pipe have to be told apart in the message, though neither can be read as a
// recording. The last case needs a valid file, since otherwise the file would be reported before
// the sound server is tried.
INSTANTIATE_TEST_SUITE_P(Faults, RecordingsPlaybackFailure,
    ::testing::Values(PlaybackFailureCase { "NotAudio", [](const QString&) {}, "not an audio file Murmo can play" },
        PlaybackFailureCase { "MissingFile", [](const QString& path) { ASSERT_TRUE(QFile::remove(path)); },
            "missing from the Documents folder" },
        PlaybackFailureCase { "Fifo",
            [](const QString& path) {
                ASSERT_TRUE(QFile::remove(path));
                // A named pipe exists and has a name like a recording, but opening one for reading
                // can wait for a writer that does not come. The player has to turn it down without
                // hanging.
                ASSERT_EQ(TestSupport::run(QStringLiteral("mkfifo"), { path }).exitCode, 0);
            },
            "not an audio file Murmo can play" },
        PlaybackFailureCase { "NoSoundServer",
            [](const QString& path) {
                ASSERT_NO_FATAL_FAILURE(writeRealRecording(path));
                // PulseAudio clients read this variable when they connect, so it has to be set
                // before the play button is pressed.
                qputenv("PULSE_SERVER", "tcp:127.0.0.1:1");
            },
            "could not reach the sound server" }),
    [](const auto& info) { return std::string(info.param.name); });
