// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/AlertQueue.h"
#include "gui/DeletedRecordingsScreenView.h"
#include "gui/RecordingRowItem.h"
#include "gui/ScreenHost.h"
#include "library/RecordingController.h"
#include "platform/EventNames.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "ui/recordings/RecordingListTableViewCell.h"

#include "QuickTestSupport.h"
#include "TestSupport.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using TestSupport::centreOf;
using TestSupport::findVisible;

// The order here is the order of the rows: SetUp stores the records in this sequence, so row 0 is
// Alpha, row 1 Bravo and row 2 Charlie. The tests address rows by those numbers.
const QStringList kNames = { QStringLiteral("Alpha"), QStringLiteral("Bravo"), QStringLiteral("Charlie") };

// Flattens a record list to its names in list order, so that one comparison checks count, order
// and identity together. A record without a name still adds an empty string, so it can't go
// unnoticed.
QStringList names(const RecordingController::RecordingList& list)
{
    QStringList out;
    for (const auto& record : list)
        out << record->recordingName.value_or(QString());
    return out;
}

// The application's window (Main.qml) over a real screen host whose root stands in for
// the recordings list, with three deleted recordings and their files in the library.
class DeletedRecordingsScreenTest : public ::testing::Test {
protected:
    // Builds from the bottom up: files and records first, then the host with its root, and last
    // the QML that shows them. A failed ASSERT here ends SetUp, and GoogleTest then skips the test
    // body, so the tests may use `window` without checking it.
    void SetUp() override
    {
        UserDefaults::standardUserDefaults().setBool("libraryHasBeenUpdated", true);
        RecordingController::RecordingList deleted;
        for (const QString& name : kNames) {
            // Each record gets a real file, for example Deleted/Alpha.aiff holding "FORM Alpha",
            // so that the tests can check the disk as well as the store's lists.
            ASSERT_TRUE(TestSupport::writeFile(deletedFile(name), "FORM " + name.toUtf8()));
            auto record = RecordingFileInfo::createEmpty();
            record->recordingName = name;
            record->fileName = name + QStringLiteral(".aiff");
            record->recordingDate = QDateTime(QDate(2011, 3, 14), QTime(9, 26), Qt::UTC);
            record->trackLength = 75;
            deleted << record;
        }
        // The store is reached through a static accessor and isn't created by the fixture, so both
        // lists are replaced whole instead of being taken as empty.
        store().setRecordings({});
        store().setDeletedRecordings(deleted);
        ASSERT_TRUE(store().saveRecordings());

        // The root screen needs no more than a `view` property to receive its object and a plain
        // white surface of 320 by 480, the size the layout checks reckon with.
        ASSERT_TRUE(TestSupport::writeFile(dir.filePath("List.qml"),
            "import QtQuick\nRectangle { required property var view; objectName: 'listScreen';"
            " width: 320; height: 480; color: 'white' }\n"));
        host.setRootViewController(list, QUrl::fromLocalFile(dir.filePath("List.qml")).toString());
        // Initial properties reach the root object while load() creates it, so they have to be set
        // before that call. Both are pointers to fixture members, not copies.
        engine.setInitialProperties(
            { { "host", QVariant::fromValue(&host) }, { "alerts", QVariant::fromValue(&alerts) } });
        routeQmlWarnings(engine);
        engine.load(QUrl(QStringLiteral("qrc:/murmo/Murmo/qml/Main.qml")));
        // load() returns nothing; a QML file that fails to load shows up as an empty list of root
        // objects.
        ASSERT_FALSE(engine.rootObjects().isEmpty());
        window = qobject_cast<QQuickWindow*>(engine.rootObjects().first());
        ASSERT_TRUE(window);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    }
    static RecordingController& store() { return RecordingController::sharedFileManager(); }
    // The path follows from the recording's name, just as SetUp forms each record's fileName, so
    // record and file stay paired.
    QString deletedFile(const QString& name) const
    {
        return home.documents() + QStringLiteral("/Deleted/") + name + QStringLiteral(".aiff");
    }
    // Sorting by name makes the result independent of the order in which the file system returns
    // entries, so it can be compared with a fixed list.
    QStringList filesInDeletedFolder() const
    {
        return QDir(home.documents() + QStringLiteral("/Deleted")).entryList(QDir::Files, QDir::Name);
    }

    // Pushes the screen as the list does and waits until it has slid in.
    void pushScreen()
    {
        // The fixture keeps a plain pointer that doesn't own the screen. Once a test closes the
        // screen, `screen` must not be used again until another push sets it.
        screen = DeletedRecordingsScreenView::push(&host, { &store() });
        // Being in the tree isn't enough: the screen must also have reached x 0 and the window
        // must have dropped `inputGuarded`, or the first tap could come too early. The item is
        // looked up again on each round because it may not exist at first.
        ASSERT_TRUE(QTest::qWaitFor([&] {
            QQuickItem* root = item("deletedRecordingsScreen");
            return root && root->x() == 0 && !window->property("inputGuarded").toBool();
        }));
    }
    // A null result is part of the contract here: several tests wait for null to learn that a
    // button or sheet has left the view.
    QQuickItem* item(const QString& name) const { return findVisible(window->contentItem(), name); }
    // Clicks where the item's centre is at this moment. Anything that slides needs settle() first,
    // otherwise the click may land where the item no longer is.
    void tap(const QString& name)
    {
        QQuickItem* target = item(name);
        ASSERT_NE(target, nullptr) << name.toStdString();
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centreOf(target));
    }
    // Waits until the item has stopped moving (rows and buttons slide).
    void settle(const QString& name)
    {
        // Compares scene positions 60 ms apart and stops at the first equal pair. With x at 40,
        // 10, 0, 0 the third round ends the wait. Scene coordinates also catch a moving parent,
        // which x() would miss. An item that hasn't started to move yet counts as still.
        QQuickItem* target = item(name);
        ASSERT_NE(target, nullptr) << name.toStdString();
        QPointF previous = target->mapToScene(QPointF());
        ASSERT_TRUE(QTest::qWaitFor([&] {
            QTest::qWait(60);
            const QPointF now = target->mapToScene(QPointF());
            const bool still = now == previous;
            previous = now;
            return still;
        }));
    }
    // Finds the row afresh on each call, so no row pointer has to survive a change of the list. It
    // gives null both for a missing row and for an item of another type.
    RecordingRowItem* row(int index) const
    {
        return qobject_cast<RecordingRowItem*>(item(QStringLiteral("deletedRecordingRow%1").arg(index)));
    }
    // Reads the count of the QML list, not the model's rowCount(), so waiting for it shows that a
    // change has reached the view.
    int listCount() const { return item("deletedRecordingsList")->property("count").toInt(); }
    // Drags row `index` sideways by `points` of the layout (negative: to the left).
    void drag(int index, qreal points)
    {
        QQuickItem* target = row(index);
        ASSERT_NE(target, nullptr);
        const QPointF start = target->mapToScene(QPointF(200, 22));
        // Measures how many window units one layout point takes. If the row were drawn at twice
        // its size, points 0 and 1 would map 2 apart, and a drag of -140 points would move the
        // mouse by -280.
        const qreal scale = target->mapToScene(QPointF(1, 0)).x() - target->mapToScene(QPointF(0, 0)).x();
        QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, start.toPoint());
        const int steps = 8;
        // The movement is split into eight parts with the event loop running in between, so the
        // row sees a drag and not a jump: -140 at scale 1 moves 17.5 per step. The product is
        // evaluated from the left in floating point; `(step / steps)` in brackets would be an
        // integer 0 until the last step.
        for (int step = 1; step <= steps; ++step) {
            QTest::qWait(10);
            QTest::mouseMove(window, (start + QPointF(points * scale * step / steps, 0)).toPoint());
        }
        // The release is at the same point as the eighth move, so letting go adds no movement of
        // its own.
        QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, (start + QPointF(points * scale, 0)).toPoint());
    }
    // The colour drawn at a point of row `index`, in layout points.
    QColor colourInRow(int index, QPointF at)
    {
        // The grabbed image is in device pixels while scene coordinates are not, hence the factor.
        // At a ratio of 2, scene point (300, 40) is pixel (600, 80).
        const QImage shot = window->grabWindow();
        const QPointF scene = row(index)->mapToScene(at) * window->devicePixelRatio();
        return shot.pixelColor(scene.toPoint());
    }

    // Members are destroyed in reverse order, so keep this sequence: the engine with its QML
    // objects goes first, then the alerts and the host those objects point to, and last the
    // folders on disk.
    TestSupport::TemporaryHome home;
    QTemporaryDir dir;
    ScreenHost host;
    // Stands in for the recordings list; the host owns it.
    QObject* list = new QObject;
    AlertQueue alerts;
    QQmlApplicationEngine engine;
    QQuickWindow* window = nullptr;
    DeletedRecordingsScreenView* screen = nullptr;
};

} // namespace

TEST_F(DeletedRecordingsScreenTest, SelectingARowAndUndeletingRestoresIt)
{
    pushScreen();
    // In Fatal mode the tester aborts the run as soon as the model breaks the item model rules,
    // for instance with wrong row counts around a removal. It watches every model signal until the
    // test body ends.
    QAbstractItemModelTester tester(screen, QAbstractItemModelTester::FailureReportingMode::Fatal);
    EXPECT_EQ(host.navigationViewControllers(), QList<QObject*>({ list, screen }));

    QQuickItem* logo = item("deletedRecordingsLogo");
    ASSERT_NE(logo, nullptr);
    EXPECT_EQ(logo->property("source").toUrl(), QUrl(QStringLiteral("qrc:/murmo/images/Murmo_logo_sm.png")));
    EXPECT_EQ(logo->size(), QSizeF(48, 40));
    QQuickItem* back = findVisible(item("deletedRecordingsNavigationBar"), "navigationLeftButton");
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->property("text").toString(), QStringLiteral("Back"));

    // The table under the bar, the 50-point toolbar at the bottom with its buttons
    // spread by equal flexible spaces.
    QQuickItem* table = item("deletedRecordingsList");
    QQuickItem* toolbar = item("deletedRecordingsToolbar");
    // The parts add up to the 480 points of the window: 44 for the bar, 386 for the table down to
    // 430, and 50 for the toolbar.
    EXPECT_EQ(QRectF(table->position(), table->size()), QRectF(0, 44, 320, 386));
    EXPECT_EQ(QRectF(toolbar->position(), toolbar->size()), QRectF(0, 430, 320, 50));
    QQuickItem* undelete = item("undeleteButton");
    QQuickItem* deleteForever = item("deleteForeverToolbarButton");
    QQuickItem* clearAll = item("clearAllButton");
    ASSERT_TRUE(undelete && deleteForever && clearAll);
    EXPECT_EQ(undelete->property("text").toString(), QStringLiteral("Undelete"));
    EXPECT_EQ(deleteForever->property("text").toString(), QStringLiteral("Delete Forever"));
    EXPECT_EQ(clearAll->property("text").toString(), QStringLiteral("Clear All"));
    // Four gaps are compared: the left margin, the two between the buttons and the right margin.
    // If the buttons took 200 of the 320 points, each gap would be 30. The gaps are not fixed
    // numbers because the buttons' widths may depend on the font.
    const qreal left = undelete->x();
    const qreal first = deleteForever->x() - undelete->x() - undelete->width();
    const qreal second = clearAll->x() - deleteForever->x() - deleteForever->width();
    const qreal right = 320 - clearAll->x() - clearAll->width();
    EXPECT_GT(left, 0);
    EXPECT_NEAR(first, left, 0.01);
    EXPECT_NEAR(second, left, 0.01);
    EXPECT_NEAR(right, left, 0.01);

    ASSERT_EQ(listCount(), 3);
    for (int index = 0; index < 3; ++index) {
        SCOPED_TRACE(index);
        RecordingRowItem* rowItem = row(index);
        ASSERT_NE(rowItem, nullptr);
        EXPECT_EQ(rowItem->reuseIdentifier(), QStringLiteral("DeletedRecordingsTableViewCell"));
        const RecordingListTableViewCell& cell = rowItem->cell();
        EXPECT_EQ(cell.recordingFileInfo()->recordingName, kNames[index]);
        EXPECT_FALSE(cell.showTransportControls());
        EXPECT_EQ(cell.accessoryType(), RecordingListTableViewCell::Accessory::None);
        EXPECT_FALSE(cell.isCustomSelected());
    }

    EXPECT_FALSE(undelete->isEnabled()) << "nothing is selected yet";
    // The click is sent although the button is disabled; the unchanged count shows that it has no
    // effect.
    tap("undeleteButton");
    EXPECT_EQ(store().deletedRecordings().size(), 3);

    tap("deletedRecordingRow1");
    EXPECT_TRUE(row(1)->cell().isCustomSelected());
    EXPECT_FALSE(row(0)->cell().isCustomSelected());
    EXPECT_TRUE(undelete->isEnabled());
    tap("deletedRecordingRow2");
    EXPECT_FALSE(row(1)->cell().isCustomSelected()) << "the selected look moves";
    EXPECT_TRUE(row(2)->cell().isCustomSelected());
    // Goes back to Bravo in the middle, so that an unselected row lies on either side for the
    // colour checks and the undelete below acts on it.
    tap("deletedRecordingRow1");
    // The selection background is drawn on that row only.
    QTest::qWait(50);
    // Samples a point near the row's right end. The test asks just for a colour with more blue
    // than red, so the exact shade may change, whereas the unselected rows must be pure white.
    const QColor selected = colourInRow(1, QPointF(300, 40));
    EXPECT_NE(selected, QColor(Qt::white));
    EXPECT_GT(selected.blue(), selected.red());
    EXPECT_EQ(colourInRow(0, QPointF(300, 40)), QColor(Qt::white));
    EXPECT_EQ(colourInRow(2, QPointF(300, 40)), QColor(Qt::white));
    EXPECT_TRUE(window->grabWindow().save(TestSupport::artifactPath(QStringLiteral("deleted-recordings.png"))));

    // The store and the files are checked straight after the click, so undeleting has to finish
    // inside the click handler. The QML list may lag behind, which is why its count is waited for.
    tap("undeleteButton");
    EXPECT_EQ(names(store().recordings()), QStringList { "Bravo" });
    EXPECT_EQ(names(store().deletedRecordings()), QStringList({ "Alpha", "Charlie" }));
    EXPECT_TRUE(QFile::exists(home.documents() + QStringLiteral("/Bravo.aiff")));
    EXPECT_EQ(filesInDeletedFolder(), QStringList({ "Alpha.aiff", "Charlie.aiff" }));
    EXPECT_FALSE(undelete->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(listCount(), 2, 5000);
    settle("deletedRecordingRow1");
    // Charlie was row 2 and moves up to row 1 when Bravo leaves. Neither remaining row may take
    // over the selection that Bravo had.
    EXPECT_EQ(row(1)->cell().recordingFileInfo()->recordingName, QStringLiteral("Charlie"));
    EXPECT_FALSE(row(0)->cell().isCustomSelected());
    EXPECT_FALSE(row(1)->cell().isCustomSelected());
    EXPECT_EQ(host.navigationViewControllers().size(), 2) << "the screen stays while deleted recordings are left";
}

TEST_F(DeletedRecordingsScreenTest, SwipingARowOffersDeleteForever)
{
    pushScreen();
    QAbstractItemModelTester tester(screen, QAbstractItemModelTester::FailureReportingMode::Fatal);
    // Selects Charlie before any swipe, so that the test can follow what swiping and deleting do
    // to an existing selection.
    tap("deletedRecordingRow2");
    ASSERT_TRUE(row(2)->cell().isCustomSelected());

    // Twenty points are too few to keep the button open and 140 are enough, so the limit lies
    // somewhere between the two. The button is looked for right after the release, before it has
    // had time to slide back.
    drag(2, -20);
    EXPECT_NE(item("deleteForeverButton2"), nullptr) << "the button follows the finger";
    QTRY_VERIFY_WITH_TIMEOUT(item("deleteForeverButton2") == nullptr, 5000); // a short drag springs back
    EXPECT_FALSE(row(2)->cell().recordingListCellView().showingDeleteConfirmation());

    drag(2, -140);
    QQuickItem* button = item("deleteForeverButton2");
    ASSERT_NE(button, nullptr);
    settle("deleteForeverButton2");
    QQuickItem* label = findVisible(button, "deleteForeverLabel2");
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->property("text").toString(), QStringLiteral("Delete Forever!"));
    // The button ends 8 points short of the 320-point width. Half a point of tolerance allows for
    // rounding.
    EXPECT_NEAR(button->x() + button->width(), 312, 0.5) << "fully in, at the row's right";
    const RecordingListCellView& view = row(2)->cell().recordingListCellView();
    EXPECT_TRUE(view.isEditing());
    EXPECT_TRUE(view.showingDeleteConfirmation()) << "the length gives way to the button";
    EXPECT_EQ(store().deletedRecordings().size(), 3) << "nothing is deleted before the tap";
    EXPECT_TRUE(window->grabWindow().save(TestSupport::artifactPath(QStringLiteral("deleted-recordings-swipe.png"))));

    // A tap elsewhere puts the button away and selects nothing.
    tap("deletedRecordingRow0");
    // With a button open, the first tap elsewhere is used up by closing it, so row 0 stays
    // unselected and Charlie keeps the selection.
    EXPECT_FALSE(row(0)->cell().isCustomSelected());
    EXPECT_TRUE(row(2)->cell().isCustomSelected());
    QTRY_VERIFY_WITH_TIMEOUT(item("deleteForeverButton2") == nullptr, 5000);
    EXPECT_FALSE(row(2)->cell().recordingListCellView().showingDeleteConfirmation());

    // Another row, and Delete Forever!: the selection below moves up with its recording.
    drag(0, -140);
    settle("deleteForeverButton0");
    tap("deleteForeverButton0");
    EXPECT_EQ(names(store().deletedRecordings()), QStringList({ "Bravo", "Charlie" }));
    EXPECT_EQ(filesInDeletedFolder(), QStringList({ "Bravo.aiff", "Charlie.aiff" }));
    EXPECT_FALSE(QFile::exists(home.documents() + QStringLiteral("/Alpha.aiff")));
    // The selection belongs to the recording, not to the row number: Charlie was index 2 and
    // becomes 1 once Alpha at index 0 is gone.
    EXPECT_EQ(screen->controller()->currentlySelectedIndex(), 1);
    EXPECT_TRUE(item("undeleteButton")->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(listCount(), 2, 5000);
    settle("deletedRecordingRow1");
    EXPECT_TRUE(row(1)->cell().isCustomSelected());
    EXPECT_EQ(row(1)->cell().recordingFileInfo()->recordingName, QStringLiteral("Charlie"));
}

TEST_F(DeletedRecordingsScreenTest, TheToolbarsDeleteForeverDeletesTheSelectedOneWithoutASwipe)
{
    pushScreen();
    QQuickItem* button = item("deleteForeverToolbarButton");
    ASSERT_NE(button, nullptr);
    EXPECT_FALSE(button->isEnabled()) << "nothing is selected yet";
    tap("deletedRecordingRow1");
    ASSERT_TRUE(button->isEnabled());
    tap("deleteForeverToolbarButton");
    ASSERT_TRUE(host.showingActionSheet());
    // One recording takes the singular; the Clear All test covers the plural with 3.
    EXPECT_EQ(host.actionSheetTitle(), QStringLiteral("Delete 1 recording forever?"));
    EXPECT_EQ(host.actionSheetButtons(), QStringList({ "Delete Forever", "Cancel" }));
    // Index 0 is the first entry of the button list, and the same number ends the item name
    // `actionSheetButton0` tapped below.
    EXPECT_EQ(host.actionSheetDestructiveIndex(), 0);
    settle("actionSheet");
    tap("actionSheetButton0");
    EXPECT_EQ(names(store().deletedRecordings()), QStringList({ "Alpha", "Charlie" }));
    EXPECT_EQ(filesInDeletedFolder(), QStringList({ "Alpha.aiff", "Charlie.aiff" })) << "Bravo's file is gone";
    QTRY_COMPARE_WITH_TIMEOUT(listCount(), 2, 5000);
    EXPECT_FALSE(button->isEnabled()) << "the selection went with it";
}

TEST_F(DeletedRecordingsScreenTest, ClearAllAsksFirstWithTheCountAndClearAllInRed)
{
    pushScreen();
    QAbstractItemModelTester tester(screen, QAbstractItemModelTester::FailureReportingMode::Fatal);
    tap("clearAllButton");
    ASSERT_TRUE(host.showingActionSheet());
    EXPECT_EQ(host.actionSheetTitle(), QStringLiteral("Delete 3 recordings forever?"));
    EXPECT_EQ(host.actionSheetButtons(), QStringList({ "Clear All", "Cancel" }));
    EXPECT_EQ(host.actionSheetDestructiveIndex(), 0);
    QQuickItem* sheet = item("actionSheet");
    ASSERT_NE(sheet, nullptr);
    // Waits until the sheet's bottom edge is within the 480-point window, with half a point to
    // spare. settle() alone could mistake a sheet that hasn't begun to slide for one that has
    // arrived.
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->y() + sheet->height() <= 480.5; }));
    settle("actionSheet");
    QQuickItem* clearAll = item("actionSheetButton0");
    ASSERT_NE(clearAll, nullptr);
    EXPECT_TRUE(clearAll->property("destructive").toBool()) << "Clear All is drawn red";
    EXPECT_FALSE(item("actionSheetButton1")->property("destructive").toBool());
    const QImage shot = window->grabWindow();
    const QColor red = shot.pixelColor(
        (clearAll->mapToScene(QPointF(20, clearAll->height() / 2)) * window->devicePixelRatio()).toPoint());
    // Comparing red with twice the green separates a red plate from white or grey: (200, 30)
    // passes since 200 > 60, while white fails since 255 is less than 510. The Cancel check below
    // is the reverse.
    EXPECT_GT(red.red(), 2 * red.green()) << "the Clear All plate is red";
    const QColor cancel = shot.pixelColor(
        (item("actionSheetButton1")->mapToScene(QPointF(20, 10)) * window->devicePixelRatio()).toPoint());
    EXPECT_LT(cancel.red(), 2 * cancel.green()) << "Cancel is not";
    EXPECT_TRUE(shot.save(TestSupport::artifactPath(QStringLiteral("deleted-recordings-clear-all.png"))));

    tap("actionSheetButton1");
    EXPECT_FALSE(host.showingActionSheet());
    // Cancel must leave everything alone: the records in their order, the three files and both
    // screens on the stack.
    EXPECT_EQ(names(store().deletedRecordings()), kNames);
    EXPECT_EQ(filesInDeletedFolder().size(), 3);
    EXPECT_EQ(host.navigationViewControllers().size(), 2);

    // The host reports the sheet as closed at once, but its item stays visible a little longer.
    // Without this wait the lookups for the second sheet could find the first one.
    QTRY_VERIFY_WITH_TIMEOUT(item("actionSheet") == nullptr, 5000);
    tap("clearAllButton");
    ASSERT_TRUE(host.showingActionSheet());
    settle("actionSheet");
    tap("actionSheetButton0");
    EXPECT_TRUE(store().deletedRecordings().isEmpty());
    EXPECT_TRUE(filesInDeletedFolder().isEmpty()) << "the Deleted folder is emptied";
    EXPECT_EQ(host.navigationViewControllers(), QList<QObject*> { list }) << "and the screen closes";
    QPointer<DeletedRecordingsScreenView> gone(screen);
    QTRY_VERIFY_WITH_TIMEOUT(gone.isNull(), 5000);
    // The view object and its QML item are separate, so the item's disappearance is checked as
    // well.
    EXPECT_EQ(findVisible(window->contentItem(), "deletedRecordingsScreen"), nullptr);
}

TEST_F(DeletedRecordingsScreenTest, BackAndAnEmptiedDeletedFolderCloseTheScreen)
{
    pushScreen();
    QPointer<DeletedRecordingsScreenView> first(screen);
    QQuickItem* back = findVisible(item("deletedRecordingsNavigationBar"), "navigationLeftButton");
    ASSERT_NE(back, nullptr);
    // The name `navigationLeftButton` isn't tied to one screen, so the button is searched for
    // inside this screen's bar and clicked directly instead of through tap().
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centreOf(back));
    EXPECT_EQ(host.navigationViewControllers(), QList<QObject*> { list });
    // Leaving the stack and being destroyed are two steps. The stack is checked at once, while the
    // QPointer turns null by itself when the object is destroyed later.
    QTRY_VERIFY_WITH_TIMEOUT(first.isNull(), 5000);
    EXPECT_EQ(names(store().deletedRecordings()), kNames) << "going back changes nothing";

    // The user empties the Deleted folder from the desktop and comes back to the
    // application: the store drops the records and the screen closes.
    pushScreen();
    QPointer<DeletedRecordingsScreenView> second(screen);
    QAbstractItemModelTester tester(screen, QAbstractItemModelTester::FailureReportingMode::Fatal);
    for (const QString& name : kNames)
        ASSERT_TRUE(QFile::remove(deletedFile(name)));
    // Deleting the files doesn't tell the store; this notification makes it look again. The checks
    // that follow don't wait, so the observers must have done their work when the call returns.
    NotificationCenter::defaultCenter().postNotification(EventNames::ApplicationWillEnterForeground);
    EXPECT_TRUE(store().deletedRecordings().isEmpty());
    EXPECT_EQ(host.navigationViewControllers(), QList<QObject*> { list });
    QTRY_VERIFY_WITH_TIMEOUT(second.isNull(), 5000);
}

// Recordings deleted, restored or reordered elsewhere (the companion, the list) while
// the screen shows its rows: the rows follow at the end and are all shown again.
TEST_F(DeletedRecordingsScreenTest, RowsFollowTheAreaAsItGrowsShrinksAndReorders)
{
    pushScreen();
    QAbstractItemModelTester tester(screen, QAbstractItemModelTester::FailureReportingMode::Fatal);
    // Asks the model itself, not the QML items, so its answers can be checked immediately after a
    // change without waiting for the view.
    auto shownNames = [this] {
        QStringList out;
        for (int row = 0; row < screen->rowCount(); ++row)
            out << screen->data(screen->index(row), DeletedRecordingsScreenView::TextRole).toString();
        return out;
    };
    ASSERT_EQ(shownNames(), kNames);

    // This is a local list: appending to it or reversing it has no effect on the store until
    // setDeletedRecordings() hands it over.
    RecordingController::RecordingList more = store().deletedRecordings();
    // Delta has no file on disk. Setting the list is enough for its row to appear; the files
    // aren't consulted at that point.
    auto delta = RecordingFileInfo::createEmpty();
    delta->recordingName = QStringLiteral("Delta");
    delta->fileName = QStringLiteral("Delta.aiff");
    more << delta;
    store().setDeletedRecordings(more);
    EXPECT_EQ(shownNames(), QStringList({ "Alpha", "Bravo", "Charlie", "Delta" }));
    QTRY_COMPARE_WITH_TIMEOUT(listCount(), 4, 5000);

    // Reversing keeps the count at 4, so a wait for the count would prove nothing here. Row 0 is
    // read directly and must already show Delta.
    std::reverse(more.begin(), more.end());
    store().setDeletedRecordings(more);
    EXPECT_EQ(shownNames(), QStringList({ "Delta", "Charlie", "Bravo", "Alpha" }));
    EXPECT_EQ(row(0)->cell().recordingFileInfo()->recordingName, QStringLiteral("Delta"));

    // After the reversal index 1 is Charlie, so this drops three of the four rows in one call,
    // from both sides of the one that stays.
    store().setDeletedRecordings({ more.at(1) });
    EXPECT_EQ(shownNames(), QStringList { "Charlie" });
    QTRY_COMPARE_WITH_TIMEOUT(listCount(), 1, 5000);
    EXPECT_EQ(row(0)->cell().recordingFileInfo()->recordingName, QStringLiteral("Charlie"));
}
