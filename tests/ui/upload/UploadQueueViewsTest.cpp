// SPDX-License-Identifier: GPL-3.0-or-later
#include "share/UploadQueueTestSupport.h"

#include "library/StringFormatter.h"
#include "platform/AnalyticsLog.h"
#include "platform/EventNames.h"
#include "platform/NotificationCenter.h"
#include "ui/common/UploadQueueStatus.h"
#include "ui/upload/UploadQueueCellView.h"
#include "ui/upload/UploadQueueTableViewCell.h"
#include "ui/upload/UploadQueueTableViewController.h"
#include "ui/upload/UploadQueueTitleDisplay.h"
#include "ui/upload/UploadQueueTitleView.h"
#include "ui/upload/UploadQueueView.h"

#include <QFile>
#include <QTimer>

#include <cmath>
#include <limits>

namespace {

using namespace UploadQueueTesting;

class RecordingTitleDisplay : public UploadQueueTitleDisplay {
public:
    void setCloudVisible(bool visible) override { cloudVisible = visible; }
    // The state and the count are kept apart: pulsing alone could not show that the pulse was
    // stopped and started again in between.
    void startPulse() override
    {
        pulsing = true;
        ++starts;
    }
    void stopPulse() override
    {
        pulsing = false;
        ++stops;
    }
    bool cloudVisible = true; // the view must hide it itself
    bool pulsing = false;
    int starts = 0;
    int stops = 0;
};

class RecordingTitleDelegate : public UploadQueueTitleViewDelegate {
public:
    void uploadQueueTitleViewWasTapped(UploadQueueTitleView* titleView) override { taps << titleView; }
    QList<UploadQueueTitleView*> taps;
};

class UploadQueueTitleViewTest : public QueueFixture {
protected:
    static void post(QLatin1StringView name) { NotificationCenter::defaultCenter().postNotification(name); }

    // Handed to the titles, which follow the queue through it. The titles are locals of the tests
    // and so are destroyed before it.
    UploadQueueStatus status { UploadQueue::sharedInstance() };
    RecordingTitleDisplay display;
};

TEST_F(UploadQueueTitleViewTest, ShowsThePulsingCloudAtOnceOnlyWhileUploading)
{
    {
        // The display starts with its cloud visible, so a hidden cloud here proves that the title
        // set it while being created.
        const auto idle = UploadQueueTitleView::titleView(&display, { &status });
        EXPECT_FALSE(display.cloudVisible);
        EXPECT_FALSE(display.pulsing);
        EXPECT_EQ(display.starts, 0);
    }
    // On an empty queue the first recording starts uploading at once, which is enough for a title
    // created afterwards to pulse.
    queue->queueRecordingWithDropboxPath(recording(QStringLiteral("A")), QStringLiteral("/"));
    RecordingTitleDisplay other;
    // No event loop runs before the checks, so a new title must read the present state itself and
    // not wait for the next change.
    const auto busy = UploadQueueTitleView::titleView(&other, { &status });
    EXPECT_TRUE(other.cloudVisible);
    EXPECT_TRUE(other.pulsing);
    EXPECT_TRUE(busy->isAnimating());
}

TEST_F(UploadQueueTitleViewTest, FollowsTheQueueFromTheEventLoop)
{
    const auto title = UploadQueueTitleView::titleView(&display, { &status });
    RecordingTitleDisplay second;
    // Two titles on one status: both must hear of the changes, and neither may take the notice
    // away from the other.
    const auto another = UploadQueueTitleView::titleView(&second, { &status });
    queue->queueRecordingWithDropboxPath(recording(QStringLiteral("A")), QStringLiteral("/"));
    queue->queueRecordingWithDropboxPath(recording(QStringLiteral("B")), QStringLiteral("/"));
    // Queued, never inside the queue's own call.
    EXPECT_FALSE(display.pulsing);
    // Delivers the queued reactions. Whatever the queue did before this line has not reached the
    // display yet.
    QCoreApplication::processEvents();
    EXPECT_TRUE(display.pulsing);
    EXPECT_TRUE(display.cloudVisible);

    // Ends A, and B takes its place. The stop count below is what shows that the pulse was not
    // interrupted, since a quick stop and start would leave pulsing true as well.
    finish();
    QCoreApplication::processEvents();
    EXPECT_TRUE(display.pulsing) << "between two uploads the pulse goes on";
    EXPECT_EQ(display.stops, 0);

    finish();
    // The last upload is over, but the title learns of it only when the event loop runs.
    EXPECT_TRUE(display.pulsing);
    QCoreApplication::processEvents();
    for (const RecordingTitleDisplay* d : { &display, &second }) {
        EXPECT_FALSE(d->pulsing);
        EXPECT_FALSE(d->cloudVisible);
    }
}

TEST_F(UploadQueueTitleViewTest, AQueuedReactionOutlivingItsViewIsDropped)
{
    {
        const auto title = UploadQueueTitleView::titleView(&display, { &status });
        queue->queueRecordingWithDropboxPath(recording(QStringLiteral("A")), QStringLiteral("/"));
    }
    // Wipes what the title wrote while it lived, so a start counted below can only come from the
    // reaction still waiting in the event loop.
    display = {};
    QCoreApplication::processEvents();
    EXPECT_EQ(display.starts, 0);
}

TEST_F(UploadQueueTitleViewTest, TapsGoToTheDelegateWhenThereIsOne)
{
    const auto title = UploadQueueTitleView::titleView(&display, { &status });
    // A title without a delegate must accept a tap; the setter is optional.
    title->viewWasTapped(); // no delegate: nothing happens
    RecordingTitleDelegate delegate;
    title->setDelegate(&delegate);
    title->viewWasTapped();
    ASSERT_EQ(delegate.taps.size(), 1);
    EXPECT_EQ(delegate.taps[0], title.get());
    EXPECT_FALSE(display.pulsing) << "a tap changes nothing on the title itself";
}

TEST_F(UploadQueueTitleViewTest, BackgroundStopsThePulseAndForegroundRestartsIt)
{
    struct Case {
        const char* what;
        bool uploadingBefore;
        bool uploadingOnReturn;
        bool pulsingInBackground;
        bool pulsingOnReturn;
    };
    const Case cases[] = {
        { "uploading throughout", true, true, false, true },
        { "uploads ended in the background", true, false, false, false },
        { "idle", false, false, false, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The first case leaves its upload in flight, so the queue is reset before each case;
        // otherwise the idle title would pulse.
        queue->flush();
        queue->bumpUploads();
        display = {};
        if (c.uploadingBefore)
            queue->queueRecordingWithDropboxPath(recording(QStringLiteral("A")), QStringLiteral("/"));
        const auto title = UploadQueueTitleView::titleView(&display, { &status });
        // Delivers the reactions to the queueing above before the stops are counted, so the
        // difference below belongs to the background event alone.
        QCoreApplication::processEvents();
        const int stopsBefore = display.stops;

        post(EventNames::ApplicationDidEnterBackground);
        EXPECT_EQ(display.pulsing, c.pulsingInBackground);
        // An uploading title adds exactly one stop, while an idle one adds none because it has no
        // pulse to stop.
        EXPECT_EQ(display.stops, stopsBefore + (c.uploadingBefore ? 1 : 0)) << "an idle title is left alone";
        // The upload ends while the application is in the background, and the event loop then
        // tells the title. On return it must look at the state as it is now and stay hidden.
        if (c.uploadingBefore && !c.uploadingOnReturn)
            finish();
        QCoreApplication::processEvents();

        // Checked straight after the post, so returning to the foreground restarts the pulse
        // inside the notification and not from the event loop.
        post(EventNames::ApplicationWillEnterForeground);
        EXPECT_EQ(display.pulsing, c.pulsingOnReturn);
        EXPECT_EQ(display.cloudVisible, c.pulsingOnReturn);
    }
}

TEST_F(UploadQueueTitleViewTest, ADestroyedViewHearsNoMoreEvents)
{
    queue->queueRecordingWithDropboxPath(recording(QStringLiteral("A")), QStringLiteral("/"));
    {
        const auto title = UploadQueueTitleView::titleView(&display, { &status });
    }
    // The title was pulsing when it was destroyed. Clearing the counters here means that a start
    // or stop found below would come from an observation that outlived it.
    display = {};
    post(EventNames::ApplicationDidEnterBackground);
    post(EventNames::ApplicationWillEnterForeground);
    finish();
    QCoreApplication::processEvents();
    // The sum is enough, as neither counter goes down.
    EXPECT_EQ(display.starts + display.stops, 0);
}

// The queue screen -----------------------------------------------------------------------

class RecordingQueueView : public UploadQueueView {
public:
    void setTitleImage(const QString& imageName, const QSizeF& size) override
    {
        titleImage = imageName;
        titleSize = size;
    }
    void setRightButtonTitle(const QString& title) override { rightButton = title; }
    // Does what a table does on a reload: drops its rows, asks the controller for their number and
    // has it fill each one.
    void reloadData() override
    {
        // Counted before the early return, so a reload requested while no controller is attached
        // still shows up in the count.
        ++reloads;
        if (!controller)
            return;
        rows.clear();
        const int count = controller->tableViewNumberOfRowsInSection(0);
        for (int i = 0; i < count; ++i) {
            // Rows live on the heap because each cell keeps a pointer to the Row around it. Stored
            // by value they would move when the vector grows, and the cells would be left with
            // stale pointers.
            rows.push_back(std::make_unique<Row>());
            controller->tableViewCellForRowAtIndexPath(i, rows.back()->cell);
        }
    }
    // Removes just the one row and asks the controller for nothing, so the rows below move up by
    // one. The index must be that of a row now shown.
    void deleteRowWithFade(int row) override
    {
        fadedRows << row;
        rows.erase(rows.begin() + row);
    }
    // Only noted down. The controller stays alive, which lets a test check that it asks just once.
    void dismiss(bool animated) override { dismissals << animated; }

    // Read from the uploads bound to the cells and not from any text, which is why the text
    // setters of Row can be empty.
    QStringList shownNames() const
    {
        QStringList names;
        for (const auto& row : rows)
            names << row->cell.upload()->name();
        return names;
    }

    struct Row : UploadQueueCellView {
        void setNameText(const QString&) override { }
        void setWaitingText(const QString&) override { }
        void setWaitingHidden(bool) override { }
        void setProgress(float) override { }
        void setProgressHidden(bool) override { }
        void setTimeRemainingText(const QString&) override { }
        // The cell writes to its view while it is being constructed. That works here because the
        // base class is already complete when the members of Row are initialised.
        UploadQueueTableViewCell cell { this };
    };

    // Null until the controller exists: the controller needs the view for its constructor, so the
    // link back is made afterwards.
    UploadQueueTableViewController* controller = nullptr;
    QString titleImage;
    QSizeF titleSize;
    QString rightButton;
    int reloads = 0;
    QList<int> fadedRows;
    QList<bool> dismissals;
    std::vector<std::unique_ptr<Row>> rows;
};

class UploadQueueScreenTest : public QueueFixture {
protected:
    void SetUp() override
    {
        QueueFixture::SetUp();
        // Without this link reloadData would only count and show no rows.
        view.controller = &controller;
    }
    // With nothing queued before, the first name goes straight into flight and the rest wait
    // behind it. The tests rely on row 0 being the active upload.
    void queueNamed(std::initializer_list<const char*> names)
    {
        for (const char* name : names)
            queue->queueRecordingWithDropboxPath(recording(QString::fromLatin1(name)), QStringLiteral("/"));
    }
    // The rows are filled between loading and appearing, as a table would do. With an empty queue
    // the screen asks to be dismissed on the way.
    void show()
    {
        controller.viewDidLoad();
        view.reloadData();
        controller.viewDidAppear();
    }
    static QStringList names(const QList<UploadRef>& list)
    {
        QStringList out;
        for (const UploadRef& upload : list)
            out << upload->name();
        return out;
    }

    RecordingQueueView view;
    // Declared after the view, so it is constructed after the view it points to and destroyed
    // before it.
    UploadQueueTableViewController controller { &view, { UploadQueue::sharedInstance() } };
};

TEST_F(UploadQueueScreenTest, LoadsItsBarAndRowsAndLogsTheVisit)
{
    queueNamed({ "A", "B" });
    show();
    EXPECT_EQ(view.titleImage, QStringLiteral("db_logo.png"));
    EXPECT_EQ(view.titleSize, QSizeF(146, 40));
    EXPECT_EQ(view.rightButton, QStringLiteral("Hide"));
    EXPECT_EQ(UploadQueueTableViewController::numberOfSectionsInTableView(), 1);
    EXPECT_EQ(UploadQueueTableViewController::cellIdentifier(), QStringLiteral("UploadQueueTableViewCell"));
    // The rows show file names: a recording queued as "A" appears as "A.aiff".
    EXPECT_EQ(view.shownNames(), (QStringList { QStringLiteral("A.aiff"), QStringLiteral("B.aiff") }));
    EXPECT_TRUE(view.dismissals.isEmpty());
    EXPECT_TRUE(controller.isObservingQueue());

    QFile analytics(AnalyticsLog::sharedReporter().filePath());
    ASSERT_TRUE(analytics.open(QIODevice::ReadOnly));
    // Counts the entry in the log file itself, so a visit logged twice would fail as well as one
    // not logged.
    EXPECT_EQ(analytics.readAll().count("\"name\":\"SHOW_UPLOADS\""), 1);

    controller.doneTap();
    EXPECT_EQ(view.dismissals, QList<bool> { true });

    EXPECT_TRUE(UploadQueueTableViewController::shouldAutorotateToInterfaceOrientation(Qt::PortraitOrientation));
    EXPECT_TRUE(
        UploadQueueTableViewController::shouldAutorotateToInterfaceOrientation(Qt::InvertedPortraitOrientation));
    EXPECT_FALSE(UploadQueueTableViewController::shouldAutorotateToInterfaceOrientation(Qt::LandscapeOrientation));
}

TEST_F(UploadQueueScreenTest, ClosesItselfWhenTheQueueIsEmpty)
{
    // Coming into view with nothing queued.
    show();
    EXPECT_EQ(view.dismissals, QList<bool> { true });

    // Open while the last upload finishes.
    RecordingQueueView second;
    // A second screen with a view of its own, because the fixture's one has already asked to be
    // dismissed.
    UploadQueueTableViewController open(&second, { queue });
    second.controller = &open;
    queueNamed({ "A", "B" });
    open.viewDidLoad();
    second.reloadData();
    open.viewDidAppear();
    // Ends A while B is still to come, so the screen must stay open; only the next finish empties
    // the queue.
    finish();
    EXPECT_TRUE(second.dismissals.isEmpty());
    finish();
    EXPECT_EQ(second.dismissals, QList<bool> { true });
    // Asked once, however often it hears of it again.
    open.viewDidAppear();
    // Both appearing again and flushing tell the screen once more that the queue is empty, and
    // neither may add a second dismissal.
    queue->flush();
    EXPECT_EQ(second.dismissals.size(), 1);
}

TEST_F(UploadQueueScreenTest, ReloadsOnEveryChangeUnlessARowIsBeingDeleted)
{
    queueNamed({ "A", "B" });
    show();
    // Showing the screen has already caused reloads, so the rest is counted from here.
    const int shown = view.reloads;
    queueNamed({ "C" });
    EXPECT_EQ(view.reloads, shown + 1);
    EXPECT_EQ(view.shownNames().size(), 3);

    controller.setEditing(true);
    // Two changes while editing, D added and A finished. They are remembered and lead to a single
    // reload when editing ends, not to one each.
    queueNamed({ "D" });
    finish();
    EXPECT_EQ(view.reloads, shown + 1) << "no reload while a row offers Delete";
    controller.setEditing(false);
    EXPECT_EQ(view.reloads, shown + 2) << "what changed meanwhile shows once the swipe ends";
    EXPECT_EQ(view.shownNames(),
        (QStringList { QStringLiteral("B.aiff"), QStringLiteral("C.aiff"), QStringLiteral("D.aiff") }));

    controller.setEditing(true);
    controller.setEditing(false);
    EXPECT_EQ(view.reloads, shown + 2) << "nothing changed, nothing reloaded";

    // Once unloaded the controller no longer follows the queue, so E causes no reload.
    controller.viewDidUnload();
    queueNamed({ "E" });
    EXPECT_EQ(view.reloads, shown + 2);
}

TEST_F(UploadQueueScreenTest, OnlyWaitingRowsCanBeSwipedAway)
{
    queueNamed({ "A", "B", "C" });
    show();
    EXPECT_FALSE(controller.tableViewCanEditRowAtIndexPath(0)) << "the upload in flight";
    EXPECT_TRUE(controller.tableViewCanEditRowAtIndexPath(1));
    EXPECT_TRUE(controller.tableViewCanEditRowAtIndexPath(2));
    // Row 3 is one past the last of the three rows and row -1 lies before the first; both are
    // refused without reading the queue out of range.
    EXPECT_FALSE(controller.tableViewCanEditRowAtIndexPath(3));
    EXPECT_FALSE(controller.tableViewCanEditRowAtIndexPath(-1));

    const int reloads = view.reloads;
    controller.setEditing(true);
    // Removing B changes the queue, which would normally ask for a reload when editing ends. The
    // screen has to recognise its own deletion, because the row has already faded out and only
    // that row changed.
    controller.tableViewCommitEditingStyleForRowAtIndexPath(UploadQueueTableViewController::EditingStyle::Delete, 1);
    controller.setEditing(false);
    EXPECT_EQ(names(queue->queue()), (QStringList { QStringLiteral("A.aiff"), QStringLiteral("C.aiff") }));
    EXPECT_EQ(view.fadedRows, QList<int> { 1 });
    EXPECT_EQ(view.reloads, reloads) << "the deletion removes its row itself";
    EXPECT_EQ(view.shownNames(), names(queue->queue()));

    // Committing on the row in flight removes nothing.
    controller.tableViewCommitEditingStyleForRowAtIndexPath(UploadQueueTableViewController::EditingStyle::Delete, 0);
    // Row 1 could be deleted, so here it is the editing style alone that keeps the queue as it
    // was.
    controller.tableViewCommitEditingStyleForRowAtIndexPath(UploadQueueTableViewController::EditingStyle::None, 1);
    EXPECT_EQ(queue->queue().size(), 2);
    EXPECT_EQ(view.fadedRows.size(), 1);
}

TEST_F(UploadQueueScreenTest, DeleteRemovesTheUploadItsRowShowsEvenAfterTheQueueMoved)
{
    struct Case {
        const char* what;
        // The row as it was numbered when Delete appeared, before the upload at the front
        // finished.
        int swipedRow;
        QStringList remaining;
    };
    // In the first case row 2 shows C. After A finishes the queue is B, C, D, and taking position
    // 2 from it would delete D. Remembering which upload the row showed removes C and leaves B and
    // D.
    const Case cases[] = {
        // A finished while C's Delete showed: C is now at position 1, D at 2.
        { "a waiting upload further down", 2, { QStringLiteral("B.aiff"), QStringLiteral("D.aiff") } },
        // B started sending meanwhile: it can no longer be taken back.
        { "the upload that started meanwhile", 1,
            { QStringLiteral("B.aiff"), QStringLiteral("C.aiff"), QStringLiteral("D.aiff") } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        queue->flush();
        queue->bumpUploads();
        RecordingQueueView screen;
        UploadQueueTableViewController rows(&screen, { queue });
        screen.controller = &rows;
        queueNamed({ "A", "B", "C", "D" });
        rows.viewDidLoad();
        screen.reloadData();
        ASSERT_TRUE(rows.tableViewCanEditRowAtIndexPath(c.swipedRow));

        rows.setEditing(true);
        // The queue moves between the swipe and the tap on Delete. Editing holds the reload back,
        // so the screen still shows the old four rows while the queue has three entries.
        finish();
        rows.tableViewCommitEditingStyleForRowAtIndexPath(
            UploadQueueTableViewController::EditingStyle::Delete, c.swipedRow);
        rows.setEditing(false);

        EXPECT_EQ(names(queue->queue()), c.remaining);
        EXPECT_EQ(screen.shownNames(), c.remaining) << "the rows show the queue as it is";
        // No row fades, because the old row numbers no longer match the queue; the rows are
        // brought up to date by a reload instead.
        EXPECT_TRUE(screen.fadedRows.isEmpty());
    }
}

// The rows -------------------------------------------------------------------------------

class RecordingCellView : public UploadQueueCellView {
public:
    void setNameText(const QString& text) override { record(name, text); }
    void setWaitingText(const QString& text) override { record(waitingText, text); }
    void setWaitingHidden(bool hidden) override { record(waitingHidden, hidden); }
    void setProgress(float value) override { record(progress, value); }
    void setProgressHidden(bool hidden) override { record(progressHidden, hidden); }
    void setTimeRemainingText(const QString& text) override { record(timeRemaining, text); }

    QString name;
    QString waitingText;
    bool waitingHidden = false;
    float progress = -1.0f;
    // Starts as not hidden, so finding it hidden proves that the cell hid the bar in its
    // constructor.
    bool progressHidden = false;
    // A text the cell does not write, so that "never written" can be told from "written as empty".
    QString timeRemaining = QStringLiteral("unset");
    int calls = 0;

private:
    // Counts writes even when the value stays the same, so a test can notice a needless update
    // that the fields alone would not show.
    template <typename T> void record(T& field, const T& value)
    {
        field = value;
        ++calls;
    }
};

class UploadQueueCellTest : public QueueFixture {
protected:
    RecordingCellView view;
    // Declared after the view, since constructing the cell already writes to it.
    UploadQueueTableViewCell cell { &view };
};

TEST_F(UploadQueueCellTest, AWaitingRowShowsItsNameAndWaiting)
{
    EXPECT_EQ(view.waitingText, QStringLiteral("Waiting..."));
    EXPECT_TRUE(view.progressHidden) << "hidden at first";

    queue->queueRecordingWithDropboxPath(recording(QStringLiteral("A")), QStringLiteral("/"));
    queue->queueRecordingWithDropboxPath(recording(QStringLiteral("Second take")), QStringLiteral("/"));
    // The first recording is in flight, so the second one, at index 1, is the one that waits.
    cell.setUpload(queue->queue()[1]);
    EXPECT_EQ(view.name, QStringLiteral("Second take"));
    EXPECT_FALSE(view.waitingHidden);
    EXPECT_TRUE(view.progressHidden);
    EXPECT_EQ(view.progress, 0.0f);
    EXPECT_EQ(view.timeRemaining, QString());
    // A waiting upload has no time left to show, so no timer runs for it.
    EXPECT_EQ(cell.timeRemaingTimer(), nullptr);

    const int calls = view.calls;
    cell.setUpload(queue->queue()[1]);
    EXPECT_EQ(view.calls, calls) << "binding the upload already shown does nothing";

    // The upload starts while the row shows it.
    finish();
    EXPECT_TRUE(view.waitingHidden);
    EXPECT_FALSE(view.progressHidden);
    ASSERT_NE(cell.timeRemaingTimer(), nullptr);
    EXPECT_TRUE(cell.timeRemaingTimer()->isActive());
    EXPECT_EQ(cell.timeRemaingTimer()->interval(), 500);
    report(0.0f);
    now += 1;
    report(0.375f);
    // 0.375 is exact in binary, so the value can be compared for equality after its trip through
    // the queue.
    EXPECT_EQ(view.progress, 0.375f);
}

TEST_F(UploadQueueCellTest, ASendingRowShowsTheEstimateFromTheEleventhReport)
{
    queue->queueRecordingWithDropboxPath(recording(QStringLiteral("A")), QStringLiteral("/"));
    cell.setUpload(queue->queue()[0]);
    EXPECT_TRUE(view.waitingHidden);
    EXPECT_FALSE(view.progressHidden);
    ASSERT_NE(cell.timeRemaingTimer(), nullptr);
    EXPECT_EQ(view.timeRemaining, QString()) << "written at the first tick";

    const double start = now;
    // These are reports 1 to 10. The first only sets the starting point, so by the tenth there are
    // nine estimates and the row still shows no time.
    for (int k = 0; k <= 9; ++k) {
        now = start + k;
        report(0.01f * float(k));
        // Called by hand, so the test need not wait half a second for each tick.
        cell.timerFireMethod();
        EXPECT_EQ(view.timeRemaining, QString()) << "report " << k + 1;
    }
    now = start + 10;
    // Progress grows by 0.01 a second, so after k seconds 100 - k seconds remain. The reports for
    // k = 1 to 10 give 99 down to 90, whose mean is 94.5; cut to whole seconds that is 94, or
    // 1:34.
    report(0.10f);
    EXPECT_EQ(view.timeRemaining, QString()) << "the row waits for its timer";
    cell.timerFireMethod();
    EXPECT_EQ(view.timeRemaining, QStringLiteral("-1:34")) << "mean of 99 ... 90 seconds";
    // The fractions are single precision, so the mean is only close to 94.5.
    EXPECT_NEAR(cell.timeRemaining(), 94.5, 1e-4);

    finish();
    cell.timerFireMethod();
    EXPECT_EQ(view.timeRemaining, QString()) << "a finished upload shows no time";
}

TEST_F(UploadQueueCellTest, TheTimerPicksTheEstimateUpByItself)
{
    queue->queueRecordingWithDropboxPath(recording(QStringLiteral("A")), QStringLiteral("/"));
    cell.setUpload(queue->queue()[0]);
    // Sets the estimate straight on the upload without telling the row. Only the row's own timer,
    // which ticks every 500 ms, can bring it to the screen.
    queue->queue()[0]->setTimeRemaining(65.0);
    QTRY_COMPARE_WITH_TIMEOUT(view.timeRemaining, QStringLiteral("-1:05"), 10000);
}

TEST_F(UploadQueueCellTest, TimeLeftReadsAsMinusTheFormattedTime)
{
    struct Case {
        double seconds;
        QString text;
    };
    // Whole seconds are cut off and not rounded: 59.9 reads 0:59. 3725 is 3600 + 120 + 5, so the
    // hour appears as 1:02:05. The smallest positive value still shows "-0:00", while zero,
    // negative values and NaN show nothing.
    const Case cases[] = {
        { 65.0, QStringLiteral("-1:05") },
        { 59.9, QStringLiteral("-0:59") },
        { 3725.0, QStringLiteral("-1:02:05") },
        { 0.4, QStringLiteral("-0:00") },
        { 0.0, QString() },
        { -1.0, QString() },
        { std::numeric_limits<double>::quiet_NaN(), QString() },
        { -std::numeric_limits<double>::infinity(), QString() },
    };
    queue->queueRecordingWithDropboxPath(recording(QStringLiteral("A")), QStringLiteral("/"));
    const UploadRef upload = queue->queue()[0];
    cell.setUpload(upload);
    for (const Case& c : cases) {
        upload->setTimeRemaining(c.seconds);
        cell.timerFireMethod();
        // Checked twice per value, once through a tick of the row and once through the static
        // function, so the two cannot drift apart.
        EXPECT_EQ(view.timeRemaining, c.text) << c.seconds;
        EXPECT_EQ(UploadQueueTableViewCell::timeRemainingText(c.seconds), c.text);
    }
    EXPECT_EQ(UploadQueueTableViewCell::timeRemainingText(65.0),
        QStringLiteral("-") + StringFormatter::formattedTimeString(65.0));
}

TEST_F(UploadQueueCellTest, ARowShownForAnotherUploadForgetsTheFirst)
{
    queue->queueRecordingWithDropboxPath(recording(QStringLiteral("A")), QStringLiteral("/"));
    queue->queueRecordingWithDropboxPath(recording(QStringLiteral("B")), QStringLiteral("/"));
    const UploadRef first = queue->queue()[0];
    cell.setUpload(first);
    first->setTimeRemaining(30.0);
    cell.timerFireMethod();
    EXPECT_EQ(view.timeRemaining, QStringLiteral("-0:30"));

    // Binding B while A is still sending has to undo everything A left behind: the time text, the
    // timer and the hidden waiting label.
    cell.setUpload(queue->queue()[1]);
    EXPECT_EQ(view.timeRemaining, QString());
    EXPECT_EQ(cell.timeRemaingTimer(), nullptr);
    EXPECT_FALSE(view.waitingHidden);
    const float before = view.progress;
    // These reports still belong to A, which is in flight. If the row kept listening to its first
    // upload, the bar for B would move to 0.8.
    report(0.0f);
    now += 2;
    report(0.8f);
    EXPECT_EQ(view.progress, before) << "the old upload's progress no longer reaches the row";
}

} // namespace

TEST_F(UploadQueueCellTest, ASmallUploadShowsItsConversionAsTheFirstStep)
{
    std::function<void(double)> progress;
    std::function<void(const QString&)> done;
    QString target;
    // Instead of converting, this keeps the two callbacks and the target path, so the test decides
    // when the conversion advances and when it ends.
    queue->setConverter([&](const QString&, const QString& to, const RecordingRef&, std::function<void(double)> p,
                            std::function<void(const QString&)> d) {
        target = to;
        progress = std::move(p);
        done = std::move(d);
        return std::shared_ptr<void>();
    });
    queue->queueRecordingWithDropboxPath(recording(QStringLiteral("Talk")), QStringLiteral("/"), Upload::Form::Small);
    cell.setUpload(queue->queue()[0]);
    EXPECT_EQ(view.waitingText, QStringLiteral("Converting to Opus..."));
    EXPECT_FALSE(view.waitingHidden);
    // While converting, the row shows the text and the bar together; a waiting row shows only the
    // text and a sending row only the bar.
    EXPECT_FALSE(view.progressHidden);
    // The converter must have been called by now. Calling an empty std::function would throw and
    // hide the real cause of the failure.
    ASSERT_TRUE(progress);
    progress(0.25);
    EXPECT_EQ(view.progress, 0.25f) << "the bar follows the conversion";

    // Converted: the row shows the upload as any other, from 0.
    ASSERT_TRUE(TestSupport::writeFile(target, "OggS"));
    done(QString());
    EXPECT_TRUE(view.waitingHidden);
    EXPECT_FALSE(view.progressHidden);
    // The bar goes back from 0.25 to 0, because the share sent is counted apart from the share
    // converted.
    EXPECT_EQ(view.progress, 0.0f);
    report(0.0f);
    now += 1;
    report(0.5f);
    EXPECT_EQ(view.progress, 0.5f);
    // The converter refers to local variables of this test and the queue outlives them, so it is
    // taken out before they go.
    queue->setConverter({});
}
