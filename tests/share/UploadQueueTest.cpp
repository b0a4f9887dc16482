// SPDX-License-Identifier: GPL-3.0-or-later
#include "UploadQueueTestSupport.h"

#include "library/RecordingController.h"
#include "platform/AnalyticsLog.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>

#include <cmath>
#include <limits>

namespace {

using namespace UploadQueueTesting;

// Adds two readers over what the fixture has gathered: the analytics event names and the puts in
// the current log. Both look at the state as it stands when called, so a test that swaps or clears
// the log changes what later calls return.
class UploadQueueTest : public QueueFixture {
protected:
    // Counts every event of that name gathered so far, so a second upload in the same test raises
    // the result from 1 to 2 instead of starting again.
    int analyticsEvents(const QString& name) const { return int(TestSupport::analyticsEventNames().count(name)); }
    // Gives the remote names in the order the puts were made, which lets a test check both which
    // uploads started and in what order. Uploads that are still waiting have made no put and do
    // not appear.
    QStringList putFiles() const
    {
        QStringList names;
        for (const PutCall& put : log->puts)
            names << put.fileName;
        return names;
    }
};

TEST_F(UploadQueueTest, QueueingSendsTheFileFromTheLibraryIntoTheChosenFolder)
{
    const RecordingRef notes = recording(QStringLiteral("Morning notes"), QStringLiteral("Recording 7.aiff"));
    // With nothing in flight, queueing starts the upload before the call returns, so the checks
    // below can read the put without running an event loop.
    queue->queueRecordingWithDropboxPath(notes, QStringLiteral("/Voice memos"));

    ASSERT_EQ(log->puts.size(), 1);
    // The remote name comes from the display name plus ".aiff", while the local path below keeps
    // the file's own name, "Recording 7.aiff".
    EXPECT_EQ(log->puts[0].fileName, QStringLiteral("Morning notes.aiff"));
    EXPECT_EQ(log->puts[0].folderPath, QStringLiteral("/Voice memos"));
    EXPECT_EQ(log->puts[0].localPath, home.documents() + QStringLiteral("/Recording 7.aiff"));
    EXPECT_TRUE(QFile::exists(log->puts[0].localPath));
    EXPECT_EQ(queue->localPathForRecording(notes), log->puts[0].localPath);
    EXPECT_EQ(log->created, 1);
    EXPECT_EQ(log->current->delegate(), queue);

    ASSERT_EQ(queue->queue().size(), 1);
    // The reference is held because the upload leaves the queue when it finishes, and its time
    // remaining is read once more after that.
    const UploadRef upload = queue->queue().first();
    EXPECT_EQ(upload->recording(), notes);
    EXPECT_TRUE(upload->uploading());
    EXPECT_EQ(upload->progress(), 0.0f);
    // A time remaining of -1 stands for "no estimate yet". Finishing sets it to 0, so the two
    // states can be told apart.
    EXPECT_EQ(upload->timeRemaining(), -1.0);
    EXPECT_TRUE(queue->uploading());
    EXPECT_TRUE(queue->recordingIsQueued(notes));
    EXPECT_TRUE(queue->recordingIsUploading(notes));
    EXPECT_EQ(analyticsEvents(QStringLiteral("DROPBOX_UPLOAD")), 1);

    finish();
    EXPECT_EQ(upload->timeRemaining(), 0.0);
    EXPECT_TRUE(queue->queue().isEmpty());
    EXPECT_FALSE(queue->uploading());
    EXPECT_FALSE(queue->recordingIsQueued(notes));
    EXPECT_FALSE(queue->recordingIsUploading(notes));

    // Once sent, the recording may be queued again.
    queue->queueRecordingWithDropboxPath(notes, QStringLiteral("/"));
    EXPECT_EQ(log->puts.size(), 2);
    EXPECT_EQ(analyticsEvents(QStringLiteral("DROPBOX_UPLOAD")), 2);
}

TEST_F(UploadQueueTest, RemoteNameReplacesEverySeparator)
{
    struct Case {
        std::optional<QString> name;
        QString fileName;
        QString remote;
    };
    // Each slash or backslash becomes one underscore, and runs are not merged: two slashes, an x
    // and two backslashes give "__x__". Other characters, accents and dashes included, pass
    // through. The extension is appended to a display name even if the name already ends in it,
    // hence "take.aiff.aiff".
    const Case cases[] = {
        { QStringLiteral("a/b\\c"), QStringLiteral("1.aiff"), QStringLiteral("a_b_c.aiff") },
        { QStringLiteral("//x\\\\"), QStringLiteral("2.aiff"), QStringLiteral("__x__.aiff") },
        { QStringLiteral("Interview 3 – Zoë"), QStringLiteral("3.aiff"), QStringLiteral("Interview 3 – Zoë.aiff") },
        { QStringLiteral("take.aiff"), QStringLiteral("4.aiff"), QStringLiteral("take.aiff.aiff") },
        // Without a display name the file's own name stands in.
        { std::nullopt, QStringLiteral("Recording 5.aiff"), QStringLiteral("Recording 5.aiff") },
    };
    for (const Case& c : cases) {
        RecordingRef r = recording(QStringLiteral("x"), c.fileName);
        // The helper takes a display name, so the case's own name, or the lack of one, is put in
        // afterwards. The upload is then built directly, without queueing, and no put is made in
        // this loop.
        r->recordingName = c.name;
        EXPECT_EQ(Upload(r, queue->localPathForRecording(r), QStringLiteral("/")).name(), c.remote)
            << c.fileName.toStdString();
    }

    // The same rule seen through the queue. Only the file name is rewritten; the slash in the
    // chosen folder has to survive, or the file would land elsewhere.
    queue->queueRecordingWithDropboxPath(recording(QStringLiteral("a/b\\c")), QStringLiteral("/Chosen"));
    ASSERT_EQ(log->puts.size(), 1);
    EXPECT_EQ(log->puts[0].fileName, QStringLiteral("a_b_c.aiff"));
    EXPECT_EQ(log->puts[0].folderPath, QStringLiteral("/Chosen"));
}

TEST_F(UploadQueueTest, QueueingARecordAgainChangesNothingWhateverTheFolder)
{
    struct Case {
        const char* what;
        int which; // 0: the one in flight, 1: the waiting one, 2: another record of the same file
        QString folder;
        bool appended;
    };
    const Case cases[] = {
        { "in flight, same folder", 0, QStringLiteral("/First"), false },
        { "in flight, another folder", 0, QStringLiteral("/Elsewhere"), false },
        { "waiting, same folder", 1, QStringLiteral("/First"), false },
        { "waiting, another folder", 1, QStringLiteral("/Elsewhere"), false },
        // Records are told apart by identity, not by name or file.
        { "an equal but distinct record", 2, QStringLiteral("/Elsewhere"), true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case starts from an empty queue. With nothing queued, the bump assigns uploading
        // false, and clearing the puts lets the check for a single put count this case alone.
        queue->flush();
        queue->bumpUploads();
        log->puts.clear();
        const RecordingRef a = recording(QStringLiteral("A"));
        const RecordingRef b = recording(QStringLiteral("B"));
        queue->queueRecordingWithDropboxPath(a, QStringLiteral("/First"));
        queue->queueRecordingWithDropboxPath(b, QStringLiteral("/First"));
        // A copy of the list taken before the repeated call. Its two entries must still be the
        // first two afterwards, in the same order, which shows that they were neither replaced nor
        // moved.
        const QList<UploadRef> before = queue->queue();

        // Picks the record to queue again: 0 gives A, 1 gives B, and 2 starts as B and is then
        // replaced by a new record made with the same name. Only that last one is appended, making
        // three entries.
        RecordingRef again = c.which == 0 ? a : b;
        if (c.which == 2)
            again = recording(QStringLiteral("B"));
        // Created after the first two queueings, so it counts only what the repeated call signals:
        // nothing for a record already queued, one change for a new entry.
        QSignalSpy changes(queue, &UploadQueue::queueChanged);
        queue->queueRecordingWithDropboxPath(again, c.folder);

        EXPECT_EQ(changes.size(), c.appended ? 1 : 0);
        EXPECT_EQ(queue->queue().size(), c.appended ? 3 : 2);
        EXPECT_EQ(queue->queue().mid(0, 2), before);
        // The folder of the first queueing stands. Asking again with "/Elsewhere" does not
        // redirect an upload, whether it is waiting or already in flight.
        for (const UploadRef& upload : before)
            EXPECT_EQ(upload->remotePath(), QStringLiteral("/First"));
        EXPECT_EQ(log->puts.size(), 1) << "only the first upload is in flight";
    }
}

TEST_F(UploadQueueTest, UploadsStartOneAtATimeInOrderOfQueueing)
{
    const RecordingRef a = recording(QStringLiteral("A"));
    queue->queueRecordingWithDropboxPath(a, QStringLiteral("/"));
    // Queued while A is in flight: appended, not started.
    queue->queueRecordingWithDropboxPath(recording(QStringLiteral("B")), QStringLiteral("/"));
    queue->queueRecordingWithDropboxPath(recording(QStringLiteral("C")), QStringLiteral("/"));
    EXPECT_EQ(putFiles(), QStringList { QStringLiteral("A.aiff") });
    EXPECT_FALSE(queue->queue()[1]->uploading());
    EXPECT_FALSE(queue->queue()[2]->uploading());

    // Finishing the upload in flight also starts the next one: when this returns, A has left the
    // queue, B is at its head and B's put has been made.
    finish();
    EXPECT_EQ(putFiles(), (QStringList { QStringLiteral("A.aiff"), QStringLiteral("B.aiff") }));
    EXPECT_TRUE(queue->queue()[0]->uploading());
    EXPECT_EQ(queue->queue()[0]->name(), QStringLiteral("B.aiff"));
    finish();
    finish();
    EXPECT_EQ(
        putFiles(), (QStringList { QStringLiteral("A.aiff"), QStringLiteral("B.aiff"), QStringLiteral("C.aiff") }));
    EXPECT_TRUE(queue->queue().isEmpty());
    EXPECT_FALSE(queue->uploading());
    // All went through the one client.
    EXPECT_EQ(log->created, 1);
    EXPECT_EQ(analyticsEvents(QStringLiteral("DROPBOX_UPLOAD")), 3);
}

TEST_F(UploadQueueTest, OnlyWaitingUploadsCanBeRemoved)
{
    struct Case {
        const char* what;
        int index;
        QStringList remaining;
    };
    const Case cases[] = {
        { "the one in flight", 0, { QStringLiteral("A.aiff"), QStringLiteral("B.aiff"), QStringLiteral("C.aiff") } },
        { "a waiting one", 1, { QStringLiteral("A.aiff"), QStringLiteral("C.aiff") } },
        { "the last waiting one", 2, { QStringLiteral("A.aiff"), QStringLiteral("B.aiff") } },
        { "before the queue", -1, { QStringLiteral("A.aiff"), QStringLiteral("B.aiff"), QStringLiteral("C.aiff") } },
        { "past the queue", 3, { QStringLiteral("A.aiff"), QStringLiteral("B.aiff"), QStringLiteral("C.aiff") } },
    };
    // An index counts from the head of the queue, and the head is the upload in flight. So 0 is
    // refused, 1 takes out B and leaves A and C, and -1 and 3 lie outside a queue of three and are
    // ignored.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        queue->flush();
        queue->bumpUploads();
        log->puts.clear();
        for (const char* name : { "A", "B", "C" })
            queue->queueRecordingWithDropboxPath(recording(QString::fromLatin1(name)), QStringLiteral("/"));
        const UploadRef inFlight = queue->queue().first();

        // Watches the removal alone. The three queueings above signal changes too and would
        // otherwise be counted.
        QSignalSpy changes(queue, &UploadQueue::queueChanged);
        queue->dequeueRecordingAtIndex(c.index);

        QStringList names;
        for (const UploadRef& upload : queue->queue())
            names << upload->name();
        EXPECT_EQ(names, c.remaining);
        // Three names left means that nothing was removed, and then no change may be signalled.
        // Two left means one removal and one signal.
        EXPECT_EQ(changes.size(), c.remaining.size() == 3 ? 0 : 1);
        // The upload in flight goes on untouched.
        EXPECT_EQ(queue->queue().first(), inFlight);
        EXPECT_TRUE(inFlight->uploading());
        EXPECT_TRUE(queue->uploading());
        EXPECT_EQ(log->puts.size(), 1);
    }
}

TEST_F(UploadQueueTest, RemovedUploadIsNeverStarted)
{
    queue->queueRecordingWithDropboxPath(recording(QStringLiteral("A")), QStringLiteral("/"));
    const RecordingRef b = recording(QStringLiteral("B"));
    queue->queueRecordingWithDropboxPath(b, QStringLiteral("/"));
    queue->queueRecordingWithDropboxPath(recording(QStringLiteral("C")), QStringLiteral("/"));
    // A is at index 0 and in flight, so 1 is B. After this, the first finish ends A and starts C,
    // and the second ends C.
    queue->dequeueRecordingAtIndex(1);
    EXPECT_FALSE(queue->recordingIsQueued(b));
    finish();
    finish();
    EXPECT_EQ(putFiles(), (QStringList { QStringLiteral("A.aiff"), QStringLiteral("C.aiff") }));
}

// The estimate's samples as they are defined: the share left over the average rate since
// the first report, the rate's progress in single precision.
double sampleFor(float fraction, double elapsed)
{
    // The multiplication is done in single precision and only then widened. Doing it in double
    // would give a slightly different rate, and the test that compares for double equality depends
    // on these last digits.
    const float donePercent = fraction * 100.0f;
    const double rate = double(donePercent) / elapsed;
    // With a fraction of 0.05 after 5 seconds, 5 percent is done at 1 percent a second and 95
    // percent is left, so the sample is 95 seconds. Both arguments must be above zero, since a
    // zero fraction makes the rate zero and the sample infinite.
    return ((1.0 - double(fraction)) * 100.0) / rate;
}

TEST_F(UploadQueueTest, EstimateIsTheMeanOfTheLatestTenSamples)
{
    queue->queueRecordingWithDropboxPath(recording(QStringLiteral("A")), QStringLiteral("/"));
    const UploadRef upload = queue->queue().first();

    // One percent a second from the first report: the sample k seconds in is 100 − k.
    const double start = now;
    // The first report sets the starting time and gives no sample. The nine reports in the loop
    // therefore leave the window one short of ten, and the estimate stays at -1 although the
    // progress is already updated.
    report(0.0f);
    for (int k = 1; k <= 9; ++k) {
        // The clock has to be moved before the report, because the time of a report is read from
        // it when the report comes in.
        now = start + k;
        report(0.01f * float(k));
        EXPECT_EQ(upload->timeRemaining(), -1.0) << "report " << k + 1;
        EXPECT_FLOAT_EQ(upload->progress(), 0.01f * float(k));
    }
    now = start + 10;
    report(0.10f);
    // The tenth sample fills the window. The samples are 99, 98 and so on down to 90, and their
    // mean is 94.5. The tolerance leaves room for the single precision of the fractions.
    EXPECT_NEAR(upload->timeRemaining(), 100.0 - 5.5, 1e-4) << "mean of 99 ... 90";
    now = start + 11;
    report(0.11f);
    // At 11 seconds the sample 89 comes in and 99 drops out, so the window holds 98 to 89 with a
    // mean of 93.5.
    EXPECT_NEAR(upload->timeRemaining(), 100.0 - 6.5, 1e-4) << "the oldest sample left the window";
    // With a single upload in the queue, the queue's own figure has to agree with that upload's
    // estimate.
    EXPECT_NEAR(queue->averageTimeRemaining(), upload->timeRemaining(), 1e-12);
}

TEST_F(UploadQueueTest, EstimateFollowsAnUnevenUploadExactly)
{
    queue->queueRecordingWithDropboxPath(recording(QStringLiteral("A")), QStringLiteral("/"));
    const UploadRef upload = queue->queue().first();

    // Irregular progress and irregular report times, as a real connection gives them.
    struct Report {
        double at;
        float fraction;
    };
    // Times are seconds after the start. The script mixes near standstills, such as 0.120 to
    // 0.121, with jumps, and has fifteen reports: one baseline and fourteen samples, so the window
    // fills and then drops its oldest sample four times.
    const Report script[] = {
        { 0.0, 0.003f },
        { 0.7, 0.011f },
        { 1.1, 0.019f },
        { 2.9, 0.020f },
        { 3.0, 0.047f },
        { 4.4, 0.052f },
        { 5.2, 0.090f },
        { 6.05, 0.120f },
        { 7.5, 0.121f },
        { 8.0, 0.170f },
        { 9.3, 0.233f },
        { 9.9, 0.250f },
        { 12.4, 0.301f },
        { 12.5, 0.333f },
        { 20.0, 0.700f },
    };
    const double start = now;
    QList<double> window; // newest first
    for (size_t i = 0; i < std::size(script); ++i) {
        now = start + script[i].at;
        report(script[i].fraction);
        if (i == 0)
            continue; // the first report is the baseline; its own progress counts as none
        // The rate uses the whole fraction, without taking off the 0.003 of the baseline. For the
        // second report, 1.1 percent in 0.7 seconds is about 1.571 percent a second, and the
        // remaining 98.9 percent gives a sample of about 62.9 seconds.
        window.prepend(sampleFor(script[i].fraction, now - start));
        if (window.size() > 10)
            window.removeLast();
        // Ten samples need eleven reports, so the estimate must stay at -1 up to the tenth report
        // and is compared from the eleventh to the fifteenth.
        if (window.size() < 10) {
            EXPECT_EQ(upload->timeRemaining(), -1.0) << "report " << i + 1;
            continue;
        }
        double sum = 0.0;
        for (double s : window)
            sum += s;
        EXPECT_DOUBLE_EQ(upload->timeRemaining(), sum / 10.0) << "report " << i + 1;
    }
}

TEST_F(UploadQueueTest, ReportsWithoutARateLeaveTheWindowAlone)
{
    queue->queueRecordingWithDropboxPath(recording(QStringLiteral("A")), QStringLiteral("/"));
    const UploadRef upload = queue->queue().first();
    const double start = now;
    report(0.0f);
    // No progress since the first report (an infinite sample), then progress in no time
    // at all: neither counts.
    now = start + 1;
    report(0.0f);
    // Setting the clock back to the start makes the elapsed time zero. The rate would be infinite
    // and the sample 0, which would drag the mean down if it entered the window.
    now = start;
    report(0.05f);
    // A report that gives no sample still updates the progress.
    EXPECT_EQ(upload->progress(), 0.05f);
    for (int k = 1; k <= 9; ++k) {
        now = start + k;
        report(0.01f * float(k));
    }
    // Had either of the two odd reports been counted, the window would have been full by now and
    // an estimate would show. The tenth proper sample below is what brings it up.
    EXPECT_EQ(upload->timeRemaining(), -1.0) << "nine samples so far";
    now = start + 10;
    report(0.10f);
    ASSERT_NEAR(upload->timeRemaining(), 94.5, 1e-4);
    EXPECT_TRUE(std::isfinite(queue->averageTimeRemaining()));

    // Once there is an estimate, a report without a rate keeps it.
    now = start;
    // Again no time has passed since the first report, so no sample is added and the mean stays at
    // 94.5 while the progress jumps to one half.
    report(0.5f);
    EXPECT_NEAR(upload->timeRemaining(), 94.5, 1e-4);
    EXPECT_EQ(upload->progress(), 0.5f);
}

TEST_F(UploadQueueTest, EachUploadEstimatesFromItsOwnFirstReport)
{
    queue->queueRecordingWithDropboxPath(recording(QStringLiteral("A")), QStringLiteral("/"));
    queue->queueRecordingWithDropboxPath(recording(QStringLiteral("B")), QStringLiteral("/"));
    const double start = now;
    // Eleven reports give A a full window of ten samples. If any of them carried over to B, B
    // would show an estimate before its own tenth sample.
    for (int k = 0; k <= 10; ++k) {
        now = start + k;
        report(0.01f * float(k));
    }
    finish();
    const UploadRef second = queue->queue().first();
    // B's first report is its baseline, far later than A's.
    const double later = start + 100;
    // The first of these is B's baseline and the other nine are samples, so no estimate may show
    // yet. Timed from A's first report instead, the report at k = 1 would see 2 percent after 102
    // seconds.
    for (int k = 0; k <= 9; ++k) {
        now = later + 2 * k;
        report(0.02f * float(k));
        EXPECT_EQ(second->timeRemaining(), -1.0);
    }
    now = later + 20;
    report(0.20f);
    // Two percent every two seconds: 1 %/s, so the sample is 100 − 2k.
    EXPECT_NEAR(second->timeRemaining(), 100.0 - 11.0, 1e-4);
}

TEST_F(UploadQueueTest, UploadingTurnsOnOnceAndOffOnceAcrossConsecutiveUploads)
{
    struct Case {
        int uploads;
    };
    for (const Case c : { Case { 1 }, Case { 2 }, Case { 3 } }) {
        SCOPED_TRACE(c.uploads);
        // New spies for each case count from zero, although the queue itself is carried over from
        // the case before.
        QSignalSpy uploading(queue, &UploadQueue::uploadingChanged);
        QSignalSpy changes(queue, &UploadQueue::queueChanged);
        for (int i = 0; i < c.uploads; ++i)
            queue->queueRecordingWithDropboxPath(recording(QString::number(i)), QStringLiteral("/"));
        ASSERT_EQ(uploading.size(), 1);
        EXPECT_TRUE(uploading[0][0].toBool());
        for (int i = 0; i < c.uploads; ++i) {
            finish();
            // Only the last finish may turn uploading off. With three uploads the count after each
            // finish is 1, 1 and 2: the change from one upload to the next must not show as a
            // flicker.
            EXPECT_EQ(uploading.size(), i + 1 < c.uploads ? 1 : 2) << "after finishing " << i + 1;
        }
        EXPECT_FALSE(uploading[1][0].toBool());
        EXPECT_FALSE(queue->uploading());
        // One change of the queue per queueing and per finish.
        EXPECT_EQ(changes.size(), 2 * c.uploads);
        // Each change signal carries the list of uploads itself, so a receiver can use the
        // argument.
        for (const QList<QVariant>& change : changes)
            EXPECT_TRUE(change[0].canConvert<QList<UploadRef>>());
    }
}

TEST_F(UploadQueueTest, IdleBumpAssignsUploadingFalseAgain)
{
    QSignalSpy uploading(queue, &UploadQueue::uploadingChanged);
    queue->bumpUploads();
    queue->bumpUploads();
    // Assigning the value it already has still signals. Anything connected to this signal has to
    // cope with repeated values.
    ASSERT_EQ(uploading.size(), 2);
    EXPECT_FALSE(uploading[0][0].toBool());
    EXPECT_FALSE(uploading[1][0].toBool());
    EXPECT_TRUE(log->puts.isEmpty());
    EXPECT_EQ(log->created, 0) << "no client is made while there is nothing to send";
}

TEST_F(UploadQueueTest, FailureDropsTheWholeQueueAndTheClient)
{
    const RecordingRef a = recording(QStringLiteral("A"));
    const RecordingRef b = recording(QStringLiteral("B"));
    const RecordingRef c = recording(QStringLiteral("C"));
    for (const RecordingRef& r : { a, b, c })
        queue->queueRecordingWithDropboxPath(r, QStringLiteral("/"));
    // Ends A, so that the failure meets one upload in flight, B, and one still waiting, C.
    finish();
    const double start = now;
    // Leaves B with a baseline and four samples, a part-filled window. The reports after the
    // failure would reach ten samples too early if these were kept.
    for (int k = 0; k < 5; ++k) {
        now = start + k;
        report(0.02f * float(k));
    }

    QSignalSpy uploading(queue, &UploadQueue::uploadingChanged);
    QSignalSpy changes(queue, &UploadQueue::queueChanged);
    fail(QStringLiteral("The server could not be reached."));

    ASSERT_EQ(alerts.size(), 1);
    EXPECT_EQ(alerts[0].title, QStringLiteral("Upload Error"));
    EXPECT_EQ(alerts[0].message, QStringLiteral("The server could not be reached."));
    EXPECT_EQ(alerts[0].buttons, QStringList { QStringLiteral("OK") });
    EXPECT_TRUE(queue->queue().isEmpty());
    // Both remaining uploads go in one change, so no receiver sees the queue half emptied.
    EXPECT_EQ(changes.size(), 1);
    EXPECT_FALSE(queue->uploading());
    // Only the final value is fixed here; how many times uploading is assigned on the way is left
    // open.
    ASSERT_GE(uploading.size(), 1);
    EXPECT_FALSE(uploading.last()[0].toBool());
    for (const RecordingRef& r : { a, b, c }) {
        EXPECT_FALSE(queue->recordingIsQueued(r));
        EXPECT_FALSE(queue->recordingIsUploading(r));
    }
    EXPECT_EQ(putFiles(), (QStringList { QStringLiteral("A.aiff"), QStringLiteral("B.aiff") })) << "C never starts";

    // The failed client is let go once its call-back is over, and hears nothing more.
    QCoreApplication::processEvents();
    EXPECT_EQ(log->destroyed, 1);

    // The next queueing starts clean: a new client and a fresh estimate.
    queue->queueRecordingWithDropboxPath(c, QStringLiteral("/Again"));
    EXPECT_EQ(log->created, 2);
    ASSERT_EQ(log->puts.size(), 3);
    // The first two puts, A and B, went through client 1. This third one must carry the number of
    // the client made after the failure.
    EXPECT_EQ(log->puts[2].client, 2);
    EXPECT_EQ(log->puts[2].fileName, QStringLiteral("C.aiff"));
    EXPECT_EQ(log->puts[2].folderPath, QStringLiteral("/Again"));
    EXPECT_TRUE(queue->uploading());
    const UploadRef upload = queue->queue().first();
    // The clock moves on before the new baseline, so time counted from an earlier upload would
    // give a different estimate.
    const double again = now + 50;
    for (int k = 0; k <= 9; ++k) {
        now = again + k;
        report(0.01f * float(k));
    }
    EXPECT_EQ(upload->timeRemaining(), -1.0) << "the first report after the failure is a new baseline";
    now = again + 10;
    report(0.10f);
    EXPECT_NEAR(upload->timeRemaining(), 94.5, 1e-4);
    EXPECT_EQ(alerts.size(), 1);
}

TEST_F(UploadQueueTest, WithoutAClientTheUploadFailsLikeAnyOther)
{
    struct Case {
        const char* what;
        bool service;
    };
    for (const Case c : { Case { "no cloud service", false }, Case { "no linked account", true } }) {
        SCOPED_TRACE(c.what);
        alerts.clear();
        // The log has to be replaced before the service is made, because the service writes to the
        // log it is given. Each case then starts with no puts.
        log = std::make_shared<CloudLog>();
        useService(c.service ? std::make_unique<FakeCloudService>(log, false) : nullptr);
        QSignalSpy uploading(queue, &UploadQueue::uploadingChanged);
        const RecordingRef a = recording(QStringLiteral("A"));
        queue->queueRecordingWithDropboxPath(a, QStringLiteral("/"));
        queue->queueRecordingWithDropboxPath(recording(QStringLiteral("B")), QStringLiteral("/"));

        // Not inside the queueing call: the failure comes from the event loop.
        EXPECT_TRUE(alerts.isEmpty());
        // Uploading is already on although there is no client to send with. It goes off when the
        // failure arrives, which makes the two signals counted below.
        EXPECT_TRUE(queue->uploading());
        EXPECT_TRUE(queue->recordingIsQueued(a));
        QTRY_COMPARE_WITH_TIMEOUT(alerts.size(), 1, 5000);
        EXPECT_EQ(alerts[0].title, QStringLiteral("Upload Error"));
        EXPECT_EQ(alerts[0].message, QStringLiteral("Murmo is not linked to a Dropbox account."));
        EXPECT_EQ(alerts[0].buttons, QStringList { QStringLiteral("OK") });
        EXPECT_TRUE(queue->queue().isEmpty());
        EXPECT_FALSE(queue->uploading());
        EXPECT_EQ(uploading.size(), 2);
        EXPECT_TRUE(log->puts.isEmpty());
        QCoreApplication::processEvents();
        // Two uploads were queued, but the failure empties the whole queue, so B must not bring a
        // second alert on a later turn of the event loop.
        EXPECT_EQ(alerts.size(), 1);
    }

    // Once an account is linked, the next queueing sends.
    log = std::make_shared<CloudLog>();
    useService(std::make_unique<FakeCloudService>(log));
    queue->queueRecordingWithDropboxPath(recording(QStringLiteral("A")), QStringLiteral("/"));
    EXPECT_EQ(log->puts.size(), 1);
}

TEST_F(UploadQueueTest, CallBacksForUploadsNotInFlightChangeNothing)
{
    queue->queueRecordingWithDropboxPath(recording(QStringLiteral("A")), QStringLiteral("/"));
    queue->queueRecordingWithDropboxPath(recording(QStringLiteral("B")), QStringLiteral("/"));
    const UploadRef waiting = queue->queue()[1];
    QSignalSpy changes(queue, &UploadQueue::queueChanged);

    // Three call-backs that do not concern A, the upload in flight: two name B, which is only
    // waiting, and one names a file that was never queued. Accepting any of them would mark the
    // wrong upload or start the next one early.
    client()->putProgress(0.5f, QStringLiteral("/B.aiff"), waiting->localPath());
    client()->didPutFile(QStringLiteral("/B.aiff"), waiting->localPath());
    client()->didPutFile(QStringLiteral("/X.aiff"), home.documents() + QStringLiteral("/X.aiff"));

    EXPECT_EQ(changes.size(), 0);
    EXPECT_EQ(waiting->progress(), 0.0f);
    EXPECT_FALSE(waiting->uploading());
    EXPECT_EQ(queue->queue().size(), 2);
    EXPECT_EQ(log->puts.size(), 1);

    // A failure reported when nothing is in flight does not belong to any upload.
    finish();
    finish();
    // Both uploads are done and the queue is empty, so this late failure must not raise an alert.
    fail(QStringLiteral("late"));
    EXPECT_TRUE(alerts.isEmpty());
}

TEST_F(UploadQueueTest, UploadSignalsEveryAssignment)
{
    // Built on its own, outside any queue, so that only the direct calls below can cause signals.
    Upload upload(recording(QStringLiteral("A")), QStringLiteral("/a"), QStringLiteral("/"));
    QSignalSpy progress(&upload, &Upload::progressChanged);
    QSignalSpy time(&upload, &Upload::timeRemainingChanged);
    QSignalSpy sending(&upload, &Upload::uploadingChanged);
    upload.setProgress(0.25f);
    upload.setProgress(0.25f);
    // -1 is also what a newly queued upload reports, and assigning it still counts as one signal.
    // The setters do not compare with the old value.
    upload.setTimeRemaining(-1.0);
    upload.setUploading(true);
    upload.setUploading(true);
    EXPECT_EQ(progress.size(), 2);
    EXPECT_EQ(progress[1][0].toFloat(), 0.25f);
    EXPECT_EQ(time.size(), 1);
    EXPECT_EQ(sending.size(), 2);
}

} // namespace

namespace {

TEST_F(UploadQueueTest, AServicePutInPlaceIsTheOneTheNextUploadGoesThrough)
{
    queue->queueRecordingWithDropboxPath(recording(QStringLiteral("A")), QStringLiteral("/"));
    finish();
    ASSERT_EQ(log->puts.size(), 1);

    // The application key changed: a new service, whose clients hold the new key.
    auto replaced = std::make_shared<CloudLog>();
    // The replaced service has its own log, which is how the checks tell through which service a
    // put went.
    useService(std::make_unique<FakeCloudService>(replaced));
    queue->queueRecordingWithDropboxPath(recording(QStringLiteral("B")), QStringLiteral("/"));
    EXPECT_EQ(log->puts.size(), 1) << "nothing more through the old service's client";
    ASSERT_EQ(replaced->puts.size(), 1);
    EXPECT_EQ(replaced->puts[0].fileName, QStringLiteral("B.aiff"));
    QCoreApplication::processEvents();
    EXPECT_EQ(log->destroyed, log->created) << "the old client is let go";
}

TEST_F(UploadQueueTest, AnUploadInFlightWhenTheServiceIsReplacedEndsThroughItsOwnClient)
{
    queue->queueRecordingWithDropboxPath(recording(QStringLiteral("A")), QStringLiteral("/"));
    queue->queueRecordingWithDropboxPath(recording(QStringLiteral("B")), QStringLiteral("/"));
    ASSERT_EQ(log->puts.size(), 1);

    auto replaced = std::make_shared<CloudLog>();
    useService(std::make_unique<FakeCloudService>(replaced));
    // A is still in flight through the old client. Starting it again through the new service would
    // send the same file twice.
    EXPECT_EQ(replaced->created, 0) << "nothing is sent again";
    report(0.5f);
    EXPECT_EQ(queue->queue().first()->progress(), 0.5f) << "the old client still reports";

    // Ends A through the old client, and B then starts through the new service. That client is
    // still running its call-back at this point, so its destruction has to wait for the event
    // loop.
    finish();
    EXPECT_EQ(log->destroyed, 0) << "not destroyed inside its own call-back";
    ASSERT_EQ(replaced->puts.size(), 1);
    EXPECT_EQ(replaced->puts[0].fileName, QStringLiteral("B.aiff"));
    EXPECT_EQ(log->puts.size(), 1);
    QCoreApplication::processEvents();
    EXPECT_EQ(log->destroyed, log->created);
}

} // namespace

// While B waits behind A, something happens to it; then A finishes.
TEST_F(UploadQueueTest, AnUploadFollowsItsRecording)
{
    // The change runs after all three records are queued and before A finishes, so it shows what
    // is read when B's turn comes and not when B was queued.
    struct Case {
        const char* what;
        std::function<void(RecordingController&, const RecordingRef&)> change;
        bool bStarts; // B is sent
        QString bName; // the name it is sent under
        QString bFile; // from this file of the library
        bool bFailsLocally; // the client then reports B's file unreadable
    };
    const auto documents = [this](const QString& name) { return home.documents() + u'/' + name; };
    const Case cases[] = {
        { "renamed",
            [&](RecordingController&, const RecordingRef& b) {
                // The file and the record change together. The put must then use the new name and
                // the new path, which shows that neither was fixed at queueing.
                ASSERT_TRUE(QFile::rename(documents("B.aiff"), documents("Bee.aiff")));
                b->fileName = QStringLiteral("Bee.aiff");
                b->recordingName = QStringLiteral("Bee");
            },
            true, "Bee.aiff", "Bee.aiff", false },
        { "moved to the Deleted area",
            [&](RecordingController& store, const RecordingRef& b) {
                store.setDeletedRecordings({ b });
                ASSERT_TRUE(QFile::remove(documents("B.aiff")));
            },
            false, {}, {}, false },
        { "deleted for good",
            [&](RecordingController& store, const RecordingRef& b) {
                store.setRecordings({});
                ASSERT_TRUE(QFile::remove(documents("B.aiff")));
            },
            false, {}, {}, false },
        { "file gone while still listed",
            [&](RecordingController&, const RecordingRef&) { ASSERT_TRUE(QFile::remove(documents("B.aiff"))); }, true,
            "B.aiff", "B.aiff", true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        queue->flush();
        log->puts.clear();
        alerts.clear();
        // The controller is shared by all cases, so its lists are set afresh each time; an earlier
        // case may have removed B from one or put it in the other.
        RecordingController& store = RecordingController::sharedFileManager();
        const RecordingRef a = recording(QStringLiteral("A"));
        const RecordingRef b = recording(QStringLiteral("B"));
        const RecordingRef cc = recording(QStringLiteral("C"));
        store.setRecordings({ a, b, cc });
        store.setDeletedRecordings({});
        for (const RecordingRef& r : { a, b, cc })
            queue->queueRecordingWithDropboxPath(r, QStringLiteral("/"));
        c.change(store, b);
        // Ends A and makes the queue choose again. If B can be sent, the puts are A and B; if B
        // was deleted, it is passed over in the same step and the puts are A and C.
        finish();

        if (c.bStarts) {
            ASSERT_EQ(log->puts.size(), 2);
            EXPECT_EQ(log->puts[1].fileName, c.bName);
            EXPECT_EQ(log->puts[1].localPath, documents(c.bFile));
            EXPECT_TRUE(queue->recordingIsUploading(b));
            if (c.bFailsLocally) {
                // With its last field true, the failure belongs to this one file. B alone is
                // dropped with an alert and C goes next, unlike the failure that empties the whole
                // queue.
                client()->didFailToPutFile({ -1, QStringLiteral("The file \"B.aiff\" cannot be read."), true });
                ASSERT_EQ(alerts.size(), 1);
                EXPECT_EQ(alerts[0].title, QStringLiteral("Upload Error"));
                EXPECT_EQ(alerts[0].message, QStringLiteral("The file \"B.aiff\" cannot be read."));
            } else {
                finish();
                EXPECT_TRUE(alerts.isEmpty());
            }
        } else {
            EXPECT_TRUE(alerts.isEmpty()) << "a deletion is no error";
            EXPECT_FALSE(queue->recordingIsQueued(b));
        }
        // Whatever became of B, C goes next and is the only one left.
        ASSERT_FALSE(log->puts.isEmpty());
        EXPECT_EQ(log->puts.last().fileName, QStringLiteral("C.aiff"));
        ASSERT_EQ(queue->queue().size(), 1);
        EXPECT_EQ(queue->queue().first()->recording(), cc);
        EXPECT_TRUE(queue->uploading());
        finish();
        EXPECT_FALSE(queue->uploading());
        // The log is kept across the cases and only its puts are cleared, so this count covers
        // every case run so far, the one with the unreadable file included.
        EXPECT_EQ(log->destroyed, 0) << "the client is kept: the service did not fail";
    }
}

// A converter the test drives: it writes down each conversion and answers when told.
struct ScriptedConversion {
    QString source;
    QString target;
    std::function<void(double)> progress;
    std::function<void(const QString&)> done;
    // Shared, because the record is copied into the test's list while the handle's deleter holds
    // the flag as well. Both must see the same value.
    std::shared_ptr<bool> released = std::make_shared<bool>(false);
};

TEST_F(UploadQueueTest, ASmallUploadIsConvertedFirstAndItsCopyRemoved)
{
    QList<ScriptedConversion> conversions;
    queue->setConverter([&](const QString& source, const QString& target, const RecordingRef&,
                            std::function<void(double)> progress, std::function<void(const QString&)> done) {
        ScriptedConversion c { source, target, std::move(progress), std::move(done) };
        conversions << c;
        // The returned handle stands for the running conversion. A shared pointer built with a
        // deleter calls it even for a null pointer, so the flag turns true exactly when the last
        // owner lets the handle go.
        return std::shared_ptr<void>(nullptr, [released = c.released](void*) { *released = true; });
    });
    const RecordingRef talk = recording(QStringLiteral("Talk"));
    const RecordingRef broken = recording(QStringLiteral("Broken"));
    const RecordingRef plain = recording(QStringLiteral("Plain"));
    queue->queueRecordingWithDropboxPath(talk, QStringLiteral("/Talks"), Upload::Form::Small);
    queue->queueRecordingWithDropboxPath(broken, QStringLiteral("/Talks"), Upload::Form::Small);
    queue->queueRecordingWithDropboxPath(plain, QStringLiteral("/Talks"));

    // Converting: in flight (it cannot be removed), nothing sent yet.
    ASSERT_EQ(conversions.size(), 1);
    EXPECT_EQ(conversions[0].source, home.documents() + QStringLiteral("/Talk.aiff"));
    EXPECT_TRUE(conversions[0].target.startsWith(UploadQueue::conversionFolder() + u'/'));
    const UploadRef upload = queue->queue().first();
    EXPECT_TRUE(upload->converting());
    EXPECT_TRUE(upload->uploading());
    EXPECT_TRUE(queue->recordingIsUploading(talk));
    EXPECT_TRUE(log->puts.isEmpty());
    // A converting upload counts as in flight, so index 0 is refused here as well and all three
    // entries stay.
    queue->dequeueRecordingAtIndex(0);
    EXPECT_EQ(queue->queue().size(), 3);
    conversions[0].progress(0.5);
    EXPECT_FLOAT_EQ(upload->conversionProgress(), 0.5f);

    // Done: the copy is sent under the name with ".opus", and removed once sent.
    ASSERT_TRUE(TestSupport::writeFile(conversions[0].target, "OggS small copy"));
    conversions[0].done(QString());
    EXPECT_FALSE(upload->converting());
    EXPECT_TRUE(*conversions[0].released);
    ASSERT_EQ(log->puts.size(), 1);
    EXPECT_EQ(log->puts[0].fileName, QStringLiteral("Talk.opus"));
    EXPECT_EQ(log->puts[0].localPath, conversions[0].target);
    // Ends the first upload, which removes its copy and starts the second conversion in the same
    // step.
    finish();
    EXPECT_FALSE(QFile::exists(conversions[0].target));

    // A copy that cannot be made fails that upload alone; the next one goes.
    ASSERT_EQ(conversions.size(), 2);
    // The message handed over here becomes the text of the alert. The queue then moves on at once,
    // and "Plain", queued without a form, is sent as its ".aiff" file without a conversion.
    conversions[1].done(QStringLiteral("The disk is full."));
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_EQ(alerts[0].message, QStringLiteral("The disk is full."));
    ASSERT_EQ(log->puts.size(), 2);
    EXPECT_EQ(log->puts[1].fileName, QStringLiteral("Plain.aiff"));
    EXPECT_EQ(queue->queue().size(), 1);

    // A flush in the middle of a conversion cancels it and leaves no copy behind.
    finish();
    queue->queueRecordingWithDropboxPath(talk, QStringLiteral("/"), Upload::Form::Small);
    ASSERT_EQ(conversions.size(), 3);
    // A part-written file at the target, so that the flush has something to clean up.
    ASSERT_TRUE(TestSupport::writeFile(conversions[2].target, "half a copy"));
    queue->flush();
    EXPECT_TRUE(*conversions[2].released);
    EXPECT_FALSE(QFile::exists(conversions[2].target));
    // The test still holds the call-back after the flush has released the handle. A converter may
    // answer late like this, and the queue must then neither send nor touch an upload that is
    // gone.
    conversions[2].done(QString());
    EXPECT_EQ(log->puts.size(), 2) << "a conversion that ends after the flush sends nothing";
    // The converter refers to the local list of conversions, and the queue outlives this test
    // body. Taking the converter out keeps the queue from holding a reference to a list that no
    // longer exists.
    queue->setConverter({});
}
