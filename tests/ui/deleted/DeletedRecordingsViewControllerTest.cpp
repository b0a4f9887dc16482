// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/deleted/DeletedRecordingsViewController.h"
#include "library/RecordingController.h"
#include "platform/EventNames.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "ui/common/ActionSheet.h"
#include "ui/deleted/DeletedRecordingsView.h"
#include "ui/recordings/RecordingListTableViewCell.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalBlocker>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace {

using Controller = DeletedRecordingsViewController;

// A table whose rows are all on screen, and a log of what the controller asked for.
class RecordingView : public DeletedRecordingsView {
public:
    void reloadData() override
    {
        ++reloads;
        const int count = controller->tableViewNumberOfRowsInSection(0);
        cells.resize(size_t(count));
        for (int row = 0; row < count; ++row) {
            auto& cell = cells[size_t(row)];
            if (!cell)
                cell = std::make_unique<RecordingListTableViewCell>(Controller::kCellIdentifier);
            controller->tableViewCellForRowAtIndexPath(row, *cell);
        }
    }
    RecordingListTableViewCell* cellForRow(int row) override
    {
        return row >= 0 && row < int(cells.size()) ? cells[size_t(row)].get() : nullptr;
    }
    void deleteRow(int row, RowAnimation animation) override
    {
        log << QStringLiteral("deleteRow %1 %2").arg(row).arg(animation == RowAnimation::Left ? "left" : "right");
        ASSERT_GE(row, 0);
        ASSERT_LT(row, int(cells.size()));
        cells.erase(cells.begin() + row);
        // A table checks that its data source already has one row less.
        EXPECT_EQ(controller->tableViewNumberOfRowsInSection(0), int(cells.size()));
        // The rows that moved up are configured again for their new places, as the
        // window's list does.
        for (int moved = row; moved < int(cells.size()); ++moved)
            controller->tableViewCellForRowAtIndexPath(moved, *cells[size_t(moved)]);
    }
    void setUndeleteButtonEnabled(bool enabled) override { undeleteEnabled = enabled; }
    void showActionSheet(const ActionSheet& shown) override
    {
        log << "showActionSheet";
        sheet = shown;
    }
    void popViewController(bool animated) override { log << QStringLiteral("pop animated=%1").arg(animated); }

    // The rows drawn with the selected look.
    QList<int> selectedRows() const
    {
        QList<int> rows;
        for (size_t row = 0; row < cells.size(); ++row) {
            const auto& cell = *cells[row];
            EXPECT_EQ(cell.isCustomSelected(), cell.recordingListCellView().isHighlighted());
            if (cell.isCustomSelected())
                rows << int(row);
        }
        return rows;
    }
    QStringList rowNames() const
    {
        QStringList names;
        for (const auto& cell : cells)
            names << cell->recordingFileInfo()->recordingName.value_or(QString());
        return names;
    }

    Controller* controller = nullptr;
    std::vector<std::unique_ptr<RecordingListTableViewCell>> cells;
    QStringList log;
    std::optional<ActionSheet> sheet;
    // Starts enabled so that the screen's own disabling shows.
    bool undeleteEnabled = true;
    int reloads = 0;
};

QStringList names(const RecordingController::RecordingList& list)
{
    QStringList out;
    for (const auto& record : list)
        out << record->recordingName.value_or(QStringLiteral("(absent)"));
    return out;
}

// A library in a fresh home: one live recording and the deleted ones named, each with
// its own file, written to the manifest as the store keeps it.
class DeletedRecordingsTest : public ::testing::Test {
protected:
    void SetUp() override { UserDefaults::standardUserDefaults().setBool("libraryHasBeenUpdated", true); }

    void makeLibrary(const QStringList& deletedNames)
    {
        RecordingController::RecordingList deleted;
        for (const QString& name : deletedNames) {
            ASSERT_TRUE(TestSupport::writeFile(deletedFile(name), contents(name)));
            deleted << record(name);
        }
        ASSERT_TRUE(TestSupport::writeFile(liveFile(QStringLiteral("Live")), contents(QStringLiteral("Live"))));
        store.setRecordings({ record(QStringLiteral("Live")) });
        store.setDeletedRecordings(deleted);
        ASSERT_TRUE(store.saveRecordings());

        controller = std::make_unique<Controller>(&view, Controller::Dependencies { &store });
        view.controller = controller.get();
        controller->viewDidLoad();
        controller->viewWillAppear();
        view.log.clear();
    }

    static RecordingRef record(const QString& name)
    {
        auto made = RecordingFileInfo::createEmpty();
        made->recordingName = name;
        made->fileName = name + QStringLiteral(".aiff");
        made->recordingDate = QDateTime(QDate(2011, 3, 14), QTime(9, 26), Qt::UTC);
        made->fileSize = contents(name).size();
        made->trackLength = 12.5;
        return made;
    }
    static QByteArray contents(const QString& name) { return "FORM audio of " + name.toUtf8(); }
    QString liveFile(const QString& name) const { return home.documents() + u'/' + name + QStringLiteral(".aiff"); }
    QString deletedFile(const QString& name) const
    {
        return home.documents() + QStringLiteral("/Deleted/") + name + QStringLiteral(".aiff");
    }
    QStringList filesInDeletedFolder() const
    {
        return QDir(home.documents() + QStringLiteral("/Deleted")).entryList(QDir::Files, QDir::Name);
    }
    // The library as the next start finds it on disk.
    std::pair<QStringList, QStringList> reloadedLibrary() const
    {
        RecordingController fresh;
        fresh.loadRecordings();
        return { names(fresh.recordings()), names(fresh.deletedRecordings()) };
    }
    void returnToTheForeground()
    {
        NotificationCenter::defaultCenter().postNotification(EventNames::ApplicationWillEnterForeground);
    }

    TestSupport::TemporaryHome home;
    RecordingController store;
    RecordingView view;
    std::unique_ptr<Controller> controller;
};

const QStringList kThree = { QStringLiteral("Alpha"), QStringLiteral("Bravo"), QStringLiteral("Charlie") };

} // namespace

TEST_F(DeletedRecordingsTest, ShowsEveryDeletedRecordingAsAPlainRowWithNothingSelected)
{
    makeLibrary(kThree);
    EXPECT_EQ(Controller::numberOfSectionsInTableView(), 1);
    EXPECT_EQ(view.rowNames(), kThree);
    for (int row = 0; row < 3; ++row) {
        SCOPED_TRACE(row);
        const RecordingListTableViewCell& cell = *view.cells[size_t(row)];
        EXPECT_EQ(cell.recordingFileInfo(), store.deletedRecordings().at(row)) << "the store's own record";
        EXPECT_EQ(cell.index(), row);
        EXPECT_EQ(cell.accessoryType(), RecordingListTableViewCell::Accessory::None);
        EXPECT_FALSE(cell.showTransportControls());
        EXPECT_FALSE(cell.recordingListCellView().showTransportControls());
        EXPECT_TRUE(controller->tableViewCanEditRowAtIndexPath(row));
        EXPECT_EQ(controller->tableViewTitleForDeleteConfirmationButtonForRowAtIndexPath(row),
            QStringLiteral("Delete Forever!"));
    }
    EXPECT_FALSE(controller->tableViewCanEditRowAtIndexPath(3));
    EXPECT_FALSE(controller->tableViewCanEditRowAtIndexPath(-1));
    EXPECT_TRUE(view.selectedRows().isEmpty());
    EXPECT_EQ(controller->currentlySelectedIndex(), -1);
    EXPECT_FALSE(view.undeleteEnabled) << "Undelete starts disabled";
    EXPECT_EQ(Controller::kCellIdentifier, QStringLiteral("DeletedRecordingsTableViewCell"));
}

TEST_F(DeletedRecordingsTest, SelectingARowMovesTheSelectedLookToItAndEnablesUndelete)
{
    makeLibrary(kThree);
    controller->tableViewDidSelectRowAtIndexPath(0);
    EXPECT_EQ(view.selectedRows(), QList<int> { 0 });
    EXPECT_TRUE(view.undeleteEnabled);

    controller->tableViewDidSelectRowAtIndexPath(2);
    EXPECT_EQ(view.selectedRows(), QList<int> { 2 }) << "the row selected before loses the look";
    EXPECT_EQ(controller->currentlySelectedIndex(), 2);

    controller->tableViewDidSelectRowAtIndexPath(2);
    EXPECT_EQ(view.selectedRows(), QList<int> { 2 }) << "a second tap keeps it selected";

    // A reload draws the selection where it is.
    controller->viewWillAppear();
    EXPECT_EQ(view.selectedRows(), QList<int> { 2 });
}

TEST_F(DeletedRecordingsTest, UndeleteRestoresTheSelectedRecordingToTheTopOfTheList)
{
    makeLibrary(kThree);
    const RecordingRef bravo = store.deletedRecordings().at(1);
    controller->undeleteClick();
    EXPECT_TRUE(view.log.isEmpty()) << "nothing is selected yet: " << view.log.join(", ").toStdString();

    controller->tableViewDidSelectRowAtIndexPath(1);
    controller->undeleteClick();

    EXPECT_EQ(view.log, QStringList { "deleteRow 1 left" }) << "slides out to the left; the screen stays";
    EXPECT_EQ(store.recordings().first(), bravo) << "the same record, first among the live ones";
    EXPECT_EQ(names(store.recordings()), QStringList({ "Bravo", "Live" }));
    EXPECT_EQ(names(store.deletedRecordings()), QStringList({ "Alpha", "Charlie" }));
    EXPECT_EQ(bravo->recordingDate, record(QStringLiteral("Bravo"))->recordingDate) << "it keeps its fields";
    EXPECT_EQ(bravo->fileSize, contents(QStringLiteral("Bravo")).size());

    EXPECT_EQ(TestSupport::readFile(liveFile(QStringLiteral("Bravo"))), contents(QStringLiteral("Bravo")));
    EXPECT_EQ(filesInDeletedFolder(), QStringList({ "Alpha.aiff", "Charlie.aiff" }));

    EXPECT_EQ(controller->currentlySelectedIndex(), -1);
    EXPECT_FALSE(view.undeleteEnabled);
    EXPECT_TRUE(view.selectedRows().isEmpty());
    EXPECT_EQ(view.rowNames(), QStringList({ "Alpha", "Charlie" }));

    const auto [live, deleted] = reloadedLibrary();
    EXPECT_EQ(live, QStringList({ "Bravo", "Live" }));
    EXPECT_EQ(deleted, QStringList({ "Alpha", "Charlie" }));
}

TEST_F(DeletedRecordingsTest, UndeletingTheOnlyDeletedRecordingReturnsToTheList)
{
    makeLibrary({ QStringLiteral("Solo") });
    controller->tableViewDidSelectRowAtIndexPath(0);
    controller->undeleteClick();
    EXPECT_EQ(view.log, QStringList({ "deleteRow 0 left", "pop animated=1" }));
    EXPECT_TRUE(store.deletedRecordings().isEmpty());
    EXPECT_EQ(names(store.recordings()), QStringList({ "Solo", "Live" }));
    EXPECT_TRUE(QFileInfo::exists(liveFile(QStringLiteral("Solo"))));
    EXPECT_TRUE(filesInDeletedFolder().isEmpty());
}

namespace {

struct DeleteForeverCase {
    const char* name;
    int selected;
    int deleted;
    // The selection afterwards: its row and its recording (-1: none).
    int selectedAfter;
    const char* selectedRecording;
};

class DeleteForeverTest : public DeletedRecordingsTest, public ::testing::WithParamInterface<DeleteForeverCase> { };

} // namespace

TEST_P(DeleteForeverTest, KeepsTheSelectionOnItsRecording)
{
    const DeleteForeverCase& c = GetParam();
    makeLibrary(kThree);
    const QString doomed = kThree[c.deleted];
    controller->tableViewDidSelectRowAtIndexPath(c.selected);

    controller->tableViewCommitEditingStyleForRowAtIndexPath(Controller::EditingStyle::Delete, c.deleted);

    EXPECT_EQ(view.log, QStringList { QStringLiteral("deleteRow %1 right").arg(c.deleted) });
    QStringList left = kThree;
    left.removeAt(c.deleted);
    EXPECT_EQ(names(store.deletedRecordings()), left);
    EXPECT_FALSE(QFileInfo::exists(deletedFile(doomed))) << "removed from the Deleted folder";
    EXPECT_FALSE(QFileInfo::exists(liveFile(doomed))) << "and not restored";
    EXPECT_EQ(filesInDeletedFolder().size(), 2);
    EXPECT_EQ(names(store.recordings()), QStringList { "Live" });
    EXPECT_EQ(reloadedLibrary().second, left) << "the manifest is written";

    EXPECT_EQ(controller->currentlySelectedIndex(), c.selectedAfter);
    EXPECT_EQ(view.undeleteEnabled, c.selectedAfter >= 0);
    if (c.selectedAfter < 0) {
        EXPECT_TRUE(view.selectedRows().isEmpty());
        return;
    }
    EXPECT_EQ(view.selectedRows(), QList<int> { c.selectedAfter });
    // Undelete restores the recording the user picked, not whatever slid into its row.
    controller->undeleteClick();
    EXPECT_EQ(store.recordings().first()->recordingName, QString::fromLatin1(c.selectedRecording));
}

INSTANTIATE_TEST_SUITE_P(Rows, DeleteForeverTest,
    ::testing::Values(DeleteForeverCase { "TheSelectedRow", 1, 1, -1, "" },
        DeleteForeverCase { "ARowAboveTheSelectedOne", 2, 0, 1, "Charlie" },
        DeleteForeverCase { "ARowBelowTheSelectedOne", 0, 2, 0, "Alpha" }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DeletedRecordingsTest, DeletingForeverTheLastRecordingReturnsToTheList)
{
    makeLibrary({ QStringLiteral("Solo") });
    controller->tableViewCommitEditingStyleForRowAtIndexPath(Controller::EditingStyle::Insert, 0);
    controller->tableViewCommitEditingStyleForRowAtIndexPath(Controller::EditingStyle::Delete, 1);
    EXPECT_TRUE(view.log.isEmpty()) << "only a delete of an existing row counts";

    controller->tableViewCommitEditingStyleForRowAtIndexPath(Controller::EditingStyle::Delete, 0);
    EXPECT_EQ(view.log, QStringList({ "deleteRow 0 right", "pop animated=1" }));
    EXPECT_TRUE(store.deletedRecordings().isEmpty());
    EXPECT_TRUE(filesInDeletedFolder().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(liveFile(QStringLiteral("Solo"))));
}

namespace {

struct ClearAllCase {
    const char* name;
    int answer;
    bool clears;
};

class ClearAllTest : public DeletedRecordingsTest, public ::testing::WithParamInterface<ClearAllCase> { };

} // namespace

TEST_P(ClearAllTest, TheSheetDecides)
{
    const ClearAllCase& c = GetParam();
    makeLibrary(kThree);
    controller->tableViewDidSelectRowAtIndexPath(1);

    controller->clearAllClick();
    ASSERT_TRUE(view.sheet);
    EXPECT_EQ(view.sheet->title, QStringLiteral("Delete 3 recordings forever?")) << "the sheet says how many go";
    EXPECT_EQ(view.sheet->buttons, QStringList({ "Clear All", "Cancel" }));
    EXPECT_EQ(view.sheet->destructiveButtonIndex, 0) << "the choice that destroys is the red one";
    EXPECT_EQ(view.sheet->cancelButtonIndex, 1);
    EXPECT_TRUE(store.deletedRecordings().size() == 3 && filesInDeletedFolder().size() == 3)
        << "nothing happens before the answer";
    ASSERT_TRUE(view.sheet->completion);
    view.log.clear();

    view.sheet->completion(c.answer);

    EXPECT_EQ(names(store.recordings()), QStringList { "Live" });
    EXPECT_TRUE(QFileInfo::exists(liveFile(QStringLiteral("Live"))));
    if (c.clears) {
        EXPECT_EQ(view.log, QStringList { "pop animated=1" });
        EXPECT_TRUE(store.deletedRecordings().isEmpty());
        EXPECT_TRUE(filesInDeletedFolder().isEmpty()) << "the Deleted folder is emptied";
        EXPECT_TRUE(reloadedLibrary().second.isEmpty());
    } else {
        EXPECT_TRUE(view.log.isEmpty()) << view.log.join(", ").toStdString();
        EXPECT_EQ(names(store.deletedRecordings()), kThree);
        EXPECT_EQ(filesInDeletedFolder().size(), 3);
        EXPECT_EQ(view.selectedRows(), QList<int> { 1 }) << "the selection stays";
        EXPECT_TRUE(view.undeleteEnabled);
    }
}

INSTANTIATE_TEST_SUITE_P(Answers, ClearAllTest,
    ::testing::Values(ClearAllCase { "ClearAll", 0, true }, ClearAllCase { "Cancel", 1, false }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DeletedRecordingsTitles, CountTheRecordings)
{
    EXPECT_EQ(DeletedRecordingsViewController::deleteForeverTitle(12), QStringLiteral("Delete 12 recordings forever?"));
    EXPECT_EQ(DeletedRecordingsViewController::deleteForeverTitle(1), QStringLiteral("Delete 1 recording forever?"));
}

TEST_F(DeletedRecordingsTest, DeleteForeverWithoutASwipeAsksThenDeletesTheSelectedOne)
{
    makeLibrary(kThree);
    controller->deleteForeverClick();
    EXPECT_FALSE(view.sheet) << "nothing selected, nothing to ask about";

    controller->tableViewDidSelectRowAtIndexPath(1); // Bravo
    controller->deleteForeverClick();
    ASSERT_TRUE(view.sheet && view.sheet->completion);
    EXPECT_EQ(view.sheet->title, QStringLiteral("Delete 1 recording forever?"));
    EXPECT_EQ(view.sheet->buttons, QStringList({ "Delete Forever", "Cancel" }));
    EXPECT_EQ(view.sheet->destructiveButtonIndex, 0);
    EXPECT_EQ(view.sheet->cancelButtonIndex, 1);
    const auto sheet = *view.sheet;
    sheet.completion(1);
    EXPECT_EQ(names(store.deletedRecordings()), kThree) << "Cancel keeps it";

    // The companion restores Alpha while the sheet is up: Bravo's row moves up, and
    // Bravo is still the one that goes.
    controller->deleteForeverClick();
    const auto second = *view.sheet;
    ASSERT_TRUE(store.undeleteFileAtIndex(0));
    second.completion(0);
    EXPECT_EQ(names(store.deletedRecordings()), QStringList { "Charlie" });
    EXPECT_FALSE(QFileInfo::exists(deletedFile(QStringLiteral("Bravo")))) << "its file is gone for good";
    EXPECT_TRUE(QFileInfo::exists(deletedFile(QStringLiteral("Charlie"))));
    EXPECT_EQ(controller->currentlySelectedIndex(), -1);
}

TEST_F(DeletedRecordingsTest, TheSheetAnsweredAfterTheScreenWentDoesNothing)
{
    makeLibrary(kThree);
    controller->clearAllClick();
    ASSERT_TRUE(view.sheet && view.sheet->completion);
    controller.reset();
    view.sheet->completion(0);
    EXPECT_EQ(store.deletedRecordings().size(), 3);
    EXPECT_EQ(filesInDeletedFolder().size(), 3);
}

// Files deleted from the desktop while the screen is open are noticed when the user
// comes back to the application: the store drops their records and says so.
TEST_F(DeletedRecordingsTest, FilesVanishingBehindTheScreenReloadItAndTheLastOneClosesIt)
{
    makeLibrary(kThree);
    controller->tableViewDidSelectRowAtIndexPath(1); // Bravo
    const int reloads = view.reloads;

    ASSERT_TRUE(QFile::remove(deletedFile(QStringLiteral("Alpha"))));
    returnToTheForeground();
    EXPECT_EQ(view.reloads, reloads + 1);
    EXPECT_EQ(view.rowNames(), QStringList({ "Bravo", "Charlie" }));
    EXPECT_EQ(controller->currentlySelectedIndex(), 0) << "the selection stays with Bravo";
    EXPECT_EQ(view.selectedRows(), QList<int> { 0 });
    EXPECT_TRUE(view.undeleteEnabled);
    EXPECT_TRUE(view.log.isEmpty()) << view.log.join(", ").toStdString();

    ASSERT_TRUE(QFile::remove(deletedFile(QStringLiteral("Bravo"))));
    returnToTheForeground();
    EXPECT_EQ(view.rowNames(), QStringList { "Charlie" });
    EXPECT_EQ(controller->currentlySelectedIndex(), -1) << "the selected recording has gone";
    EXPECT_FALSE(view.undeleteEnabled);
    controller->undeleteClick();
    EXPECT_EQ(names(store.deletedRecordings()), QStringList { "Charlie" }) << "nothing to restore";

    ASSERT_TRUE(QFile::remove(deletedFile(QStringLiteral("Charlie"))));
    returnToTheForeground();
    EXPECT_EQ(view.log, QStringList { "pop animated=1" });
}

TEST_F(DeletedRecordingsTest, OnlyTheDeletedRecordingsObservationCounts)
{
    makeLibrary(kThree);
    const int reloads = view.reloads;

    // The live recording's file vanishes: the store announces its live list only.
    ASSERT_TRUE(QFile::remove(liveFile(QStringLiteral("Live"))));
    returnToTheForeground();
    EXPECT_TRUE(store.recordings().isEmpty());
    EXPECT_EQ(view.reloads, reloads);

    // An empty area, quietly; only the screen's own context and key path close it.
    {
        const QSignalBlocker quiet(&store);
        store.setDeletedRecordings({});
    }
    struct Case {
        QString keyPath;
        QString context;
        bool observed;
    };
    const Case cases[] = {
        { QStringLiteral("deletedRecordings"), QStringLiteral("RecordingsViewControllerContext"), false },
        { QStringLiteral("recordings"), Controller::kObservationContext, false },
        { QStringLiteral("deletedRecordings"), QStringLiteral("kDeletedRecordingsViewController"), true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keyPath.toStdString() + " / " + c.context.toStdString());
        view.log.clear();
        const int before = view.reloads;
        controller->observeValueForKeyPath(c.keyPath, c.context);
        EXPECT_EQ(view.reloads, before + (c.observed ? 1 : 0));
        EXPECT_EQ(view.log, c.observed ? QStringList { "pop animated=1" } : QStringList());
    }
}

// The companion restores and deletes recordings without an announcement while the sync
// screen covers this one; when it comes back into view it shows the area as it is.
TEST_F(DeletedRecordingsTest, ComingBackIntoViewFollowsChangesMadeBehindIt)
{
    makeLibrary(kThree);
    controller->tableViewDidSelectRowAtIndexPath(2); // Charlie
    ASSERT_TRUE(store.undeleteFileAtIndex(0)); // Alpha, by the companion

    controller->viewWillAppear();
    controller->viewDidAppear();
    EXPECT_EQ(view.rowNames(), QStringList({ "Bravo", "Charlie" }));
    EXPECT_EQ(view.selectedRows(), QList<int> { 1 });
    EXPECT_TRUE(view.log.isEmpty());
    controller->undeleteClick();
    EXPECT_EQ(store.recordings().first()->recordingName, QStringLiteral("Charlie"));

    ASSERT_TRUE(store.deleteRecordingAtIndex(0, true)); // Bravo, by the companion
    controller->viewWillAppear();
    controller->viewDidAppear();
    EXPECT_TRUE(view.cells.empty());
    EXPECT_EQ(view.log, QStringList({ "deleteRow 1 left", "pop animated=1" }));
}

// The companion restores and deletes recordings through the sync server without an
// announcement, and the sync screen does not always cover this one. Undelete and
// delete-forever then act on the recording the user chose, found by identity, or on
// nothing when it has left the area.
namespace {

enum class UserAction { Undelete, DeleteForever };

struct BehindTheScreenCase {
    const char* name;
    UserAction action;
    // What the companion does after the table was drawn.
    std::function<void(RecordingController&)> companion;
};

class ActingAfterAnUnannouncedChangeTest : public DeletedRecordingsTest,
                                           public ::testing::WithParamInterface<BehindTheScreenCase> { };

QStringList aiffFiles(QStringList names)
{
    for (QString& name : names)
        name += QStringLiteral(".aiff");
    names.sort();
    return names;
}

} // namespace

TEST_P(ActingAfterAnUnannouncedChangeTest, ActsExactlyOnTheChosenRecording)
{
    const BehindTheScreenCase& c = GetParam();
    makeLibrary(kThree);
    const QString bravo = QStringLiteral("Bravo");
    const RecordingRef chosen = store.deletedRecordings().at(1);
    const RecordingRef charlie = store.deletedRecordings().at(2);
    // Undelete restores the selected row; a swipe deletes Bravo's row while Charlie stays
    // selected.
    controller->tableViewDidSelectRowAtIndexPath(c.action == UserAction::Undelete ? 1 : 2);
    {
        const QSignalBlocker unannounced(&store);
        c.companion(store);
    }
    ASSERT_EQ(view.rowNames(), kThree) << "the table still shows what it drew";
    const QStringList deletedBefore = names(store.deletedRecordings());
    const QStringList liveBefore = names(store.recordings());
    const bool stillThere = store.deletedRecordings().contains(chosen);

    if (c.action == UserAction::Undelete)
        controller->undeleteClick();
    else
        controller->tableViewCommitEditingStyleForRowAtIndexPath(Controller::EditingStyle::Delete, 1);

    QStringList deletedAfter = deletedBefore;
    QStringList liveAfter = liveBefore;
    if (stillThere) {
        deletedAfter.removeOne(bravo);
        if (c.action == UserAction::Undelete)
            liveAfter.prepend(bravo);
        EXPECT_EQ(view.log.value(0),
            c.action == UserAction::Undelete ? QStringLiteral("deleteRow 1 left")
                                             : QStringLiteral("deleteRow 1 right"));
    } else {
        EXPECT_FALSE(view.log.join(' ').contains(QStringLiteral("deleteRow"))) << view.log.join(", ").toStdString();
    }
    EXPECT_EQ(names(store.deletedRecordings()), deletedAfter);
    EXPECT_EQ(names(store.recordings()), liveAfter);
    EXPECT_EQ(reloadedLibrary(), std::make_pair(liveAfter, deletedAfter)) << "the manifest agrees";
    EXPECT_EQ(filesInDeletedFolder(), aiffFiles(deletedAfter)) << "every other file stays in the Deleted folder";
    for (const QString& live : liveAfter)
        EXPECT_EQ(TestSupport::readFile(liveFile(live)), contents(live)) << live.toStdString();
    if (stillThere && c.action == UserAction::DeleteForever) {
        EXPECT_FALSE(QFileInfo::exists(liveFile(bravo)) || QFileInfo::exists(deletedFile(bravo)));
    }

    // The table shows the area as it now is, and the selection stays with its record.
    EXPECT_EQ(view.rowNames(), names(store.deletedRecordings()));
    const int charlieRow = int(store.deletedRecordings().indexOf(charlie));
    if (c.action == UserAction::DeleteForever && charlieRow >= 0) {
        EXPECT_EQ(controller->currentlySelectedIndex(), charlieRow);
        EXPECT_EQ(view.selectedRows(), QList<int> { charlieRow });
        EXPECT_TRUE(view.undeleteEnabled);
    } else {
        EXPECT_EQ(controller->currentlySelectedIndex(), -1);
        EXPECT_TRUE(view.selectedRows().isEmpty());
        EXPECT_FALSE(view.undeleteEnabled);
    }
}

namespace {

void deleteAlphaForGood(RecordingController& store)
{
    ASSERT_TRUE(store.deleteRecordingAtIndex(0, true));
}
void restoreAlpha(RecordingController& store)
{
    ASSERT_TRUE(store.undeleteFileAtIndex(0));
}
void deleteTheLiveRecording(RecordingController& store)
{
    ASSERT_TRUE(store.deleteRecordingAtIndex(0, false));
}
void deleteBravoForGood(RecordingController& store)
{
    ASSERT_TRUE(store.deleteRecordingAtIndex(1, true));
}
void restoreBravo(RecordingController& store)
{
    ASSERT_TRUE(store.undeleteFileAtIndex(1));
}
void restoreEverything(RecordingController& store)
{
    while (!store.deletedRecordings().isEmpty())
        ASSERT_TRUE(store.undeleteFileAtIndex(0));
}

} // namespace

INSTANTIATE_TEST_SUITE_P(Changes, ActingAfterAnUnannouncedChangeTest,
    ::testing::Values(
        BehindTheScreenCase { "UndeleteAfterARowAboveWasDeleted", UserAction::Undelete, deleteAlphaForGood },
        BehindTheScreenCase { "UndeleteAfterARowAboveWasRestored", UserAction::Undelete, restoreAlpha },
        BehindTheScreenCase { "UndeleteAfterARecordingJoinedTheArea", UserAction::Undelete, deleteTheLiveRecording },
        BehindTheScreenCase { "UndeleteAfterItWasDeletedForGood", UserAction::Undelete, deleteBravoForGood },
        BehindTheScreenCase { "UndeleteAfterItWasRestored", UserAction::Undelete, restoreBravo },
        BehindTheScreenCase { "DeleteAfterARowAboveWasDeleted", UserAction::DeleteForever, deleteAlphaForGood },
        BehindTheScreenCase { "DeleteAfterARowAboveWasRestored", UserAction::DeleteForever, restoreAlpha },
        BehindTheScreenCase { "DeleteAfterARecordingJoinedTheArea", UserAction::DeleteForever, deleteTheLiveRecording },
        BehindTheScreenCase { "DeleteAfterItWasDeletedForGood", UserAction::DeleteForever, deleteBravoForGood },
        BehindTheScreenCase { "DeleteAfterItWasRestored", UserAction::DeleteForever, restoreBravo }),
    [](const auto& info) { return std::string(info.param.name); });

// When the companion emptied the area, acting on a row shows the empty area and closes
// the screen, touching no recording.
namespace {

class ActingOnAnEmptiedAreaTest : public DeletedRecordingsTest, public ::testing::WithParamInterface<UserAction> { };

} // namespace

TEST_P(ActingOnAnEmptiedAreaTest, ClosesTheScreenAndTouchesNothing)
{
    makeLibrary(kThree);
    controller->tableViewDidSelectRowAtIndexPath(0);
    {
        const QSignalBlocker unannounced(&store);
        restoreEverything(store);
    }
    if (GetParam() == UserAction::Undelete)
        controller->undeleteClick();
    else
        controller->tableViewCommitEditingStyleForRowAtIndexPath(Controller::EditingStyle::Delete, 0);
    EXPECT_EQ(view.log, QStringList { "pop animated=1" });
    EXPECT_TRUE(view.cells.empty());
    EXPECT_EQ(names(store.recordings()), QStringList({ "Charlie", "Bravo", "Alpha", "Live" }));
    for (const QString& name : kThree)
        EXPECT_EQ(TestSupport::readFile(liveFile(name)), contents(name)) << name.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Actions, ActingOnAnEmptiedAreaTest,
    ::testing::Values(UserAction::Undelete, UserAction::DeleteForever),
    [](const auto& info) { return std::string(info.param == UserAction::Undelete ? "Undelete" : "DeleteForever"); });
