// SPDX-License-Identifier: GPL-3.0-or-later
// The whole application, driven through its window as a person would: record from the
// test microphone, find the recording in the list, play it, append to it, rename it,
// reorder and delete, and find the order again in a fresh process.
#include "app/MurmoAppDelegate.h"
#include "audio/AudioFile.h"
#include "gui/RecordScreenView.h"
#include "gui/RecordingRowItem.h"
#include "gui/RecordingsScreenView.h"
#include "gui/ScreenHost.h"
#include "library/RecordingController.h"
#include "ui/recordings/RecordingListTableViewCell.h"

#include "AppWindowDriver.h"
#include "TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

namespace {

const QString kMurmo = QStringLiteral(MURMO_BINARY_DIR "/src/murmo");

class RecordAndPlay : public ::testing::Test, protected AppWindowDriver {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("MURMO_HAVE_PULSE"))
            GTEST_SKIP() << "needs the test sound server (scripts/with-services)";
        // As main does: the store measures recordings through the audio layer.
        AudioFile::installAsDurationReader();
        ASSERT_TRUE(delegate.applicationDidFinishLaunching());
        window = delegate.window();
        window->resize(640, 960);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    }

    RecordScreenView* recordScreen() const
    {
        return qobject_cast<RecordScreenView*>(delegate.screens()->topViewController());
    }
    // Waits for a record screen to be in front and done sliding in.
    void waitForRecordScreen()
    {
        ASSERT_TRUE(eventually([&] {
            QQuickItem* button = item(QStringLiteral("recordButtonArea"));
            return recordScreen() && button && button->mapToScene(QPointF(0, 0)).y() < 400;
        }));
        QTest::qWait(400);
    }
    // Presses the record button, waits for audio to arrive, records `seconds` of it
    // and presses again.
    void recordFor(double seconds)
    {
        tap(QStringLiteral("recordButtonArea"));
        ASSERT_TRUE(eventually([&] { return recordScreen() && recordScreen()->meterWidth() > 0; }))
            << "the test microphone's level shows";
        QTest::qWait(int(seconds * 1000));
    }
    void done()
    {
        tap(QStringLiteral("doneButton"));
        ASSERT_TRUE(eventually([&] { return !recordScreen() && item(QStringLiteral("recordingsList")); }));
        QTest::qWait(400);
    }
    RecordingListTableViewCell* row(int index) const
    {
        auto* rowItem = qobject_cast<RecordingRowItem*>(item(QStringLiteral("recordingRow%1").arg(index)));
        return rowItem ? &rowItem->cell() : nullptr;
    }
    QString rowName(int index) const
    {
        RecordingListTableViewCell* cell = row(index);
        return cell && cell->recordingFileInfo() ? cell->recordingFileInfo()->recordingName.value_or(QString())
                                                 : QString();
    }
    double rowLength(int index) const
    {
        RecordingListTableViewCell* cell = row(index);
        return cell && cell->recordingFileInfo() ? cell->recordingFileInfo()->trackLength.value_or(-1) : -1;
    }
    // The names in the library of a fresh process, in their stored order.
    QStringList namesAfterRestart(bool deleted = false)
    {
        QStringList arguments { QStringLiteral("--home"), home.path(), QStringLiteral("list") };
        if (deleted)
            arguments << QStringLiteral("--deleted");
        const TestSupport::ProcessResult listed = TestSupport::runPumping(kMurmo, arguments);
        EXPECT_EQ(listed.exitCode, 0) << listed.err.toStdString();
        QStringList names;
        static const QRegularExpression name(QStringLiteral("<RecordingName>([^<]*)</RecordingName>"));
        for (auto m = name.globalMatch(QString::fromUtf8(listed.out)); m.hasNext();)
            names << m.next().captured(1);
        return names;
    }

    TestSupport::TemporaryHome home;
    TestSupport::NoLocalNetwork noNetwork;
    MurmoAppDelegate delegate;
};

} // namespace

TEST_F(RecordAndPlay, ARecordingFromRecordToTheDeletedArea)
{
    RecordingController& store = RecordingController::sharedFileManager();
    EXPECT_EQ(text("totalRecordingsLabel"), QStringLiteral("0 Recordings, 0 KB"));

    // Record: a new session from the list's Record button.
    tap(QStringLiteral("navigationRightButton"));
    ASSERT_NO_FATAL_FAILURE(waitForRecordScreen());
    ASSERT_NO_FATAL_FAILURE(recordFor(2.3));
    EXPECT_EQ(text("recordingStatusLabel"), QStringLiteral("RECORDING"));
    screenshot(QStringLiteral("app-record-recording.png"));
    tap(QStringLiteral("recordButtonArea"));
    ASSERT_TRUE(eventually([&] { return text("recordingStatusLabel") == QStringLiteral("PAUSED"); }));
    EXPECT_EQ(text("recordingActionLabel"), QStringLiteral("PRESS TO RESUME"));
    screenshot(QStringLiteral("app-record-paused.png"));
    ASSERT_NO_FATAL_FAILURE(done());

    // The list shows it at the top, two seconds long, and counts it.
    ASSERT_TRUE(eventually([&] { return rowName(0) == QStringLiteral("Untitled"); })) << rowName(0).toStdString();
    EXPECT_GE(rowLength(0), 2.0);
    EXPECT_LT(rowLength(0), 3.0);
    EXPECT_TRUE(QFileInfo::exists(home.documents() + "/Untitled.aiff"));
    EXPECT_TRUE(text("totalRecordingsLabel").startsWith(QStringLiteral("1 Recording, ")))
        << text("totalRecordingsLabel").toStdString();
    screenshot(QStringLiteral("app-list.png"));

    // Play it: the elapsed time runs, and the end puts it back to the start.
    tap(QStringLiteral("rowTapArea0"));
    ASSERT_TRUE(eventually([&] { return row(0) && row(0)->isCustomSelected(); }));
    tap(QStringLiteral("playPauseButton"));
    EXPECT_TRUE(eventually([&] { return text("countUpLabel") == QStringLiteral("0:01"); }))
        << text("countUpLabel").toStdString();
    EXPECT_TRUE(eventually([&] {
        return text("countUpLabel") == QStringLiteral("0:00")
            && !delegate.playViewController()->controller()->playing();
    }));

    // Append to it, renaming it on the record screen first.
    const double firstLength = rowLength(0);
    tap(QStringLiteral("navigationRightButton"));
    ASSERT_TRUE(eventually([&] { return delegate.screens()->showingActionSheet(); }));
    QTest::qWait(300);
    screenshot(QStringLiteral("app-action-sheet.png"));
    tap(QStringLiteral("actionSheetButton1")); // "Continue Recording"
    ASSERT_NO_FATAL_FAILURE(waitForRecordScreen());
    EXPECT_EQ(text("countUpLabel"), QStringLiteral("0:02")) << "a continued session counts on from the length";
    tap(QStringLiteral("recordingNameInput"));
    QTest::qWait(400);
    for (const char c : QByteArray("Kitchen talk"))
        QTest::keyClick(window, c);
    QTest::keyClick(window, Qt::Key_Return);
    ASSERT_TRUE(eventually([&] { return QFileInfo::exists(home.documents() + "/Kitchen talk.aiff"); }))
        << "the file follows the name";
    EXPECT_FALSE(QFileInfo::exists(home.documents() + "/Untitled.aiff"));
    QTest::qWait(400);
    ASSERT_NO_FATAL_FAILURE(recordFor(1.5));
    tap(QStringLiteral("recordButtonArea"));
    ASSERT_NO_FATAL_FAILURE(done());
    ASSERT_TRUE(eventually([&] { return rowName(0) == QStringLiteral("Kitchen talk"); }));
    EXPECT_TRUE(eventually([&] { return rowLength(0) >= firstLength + 1.2; }))
        << "the length grows: " << firstLength << " -> " << rowLength(0);

    // A second recording, then reorder: the order holds in a fresh process.
    tap(QStringLiteral("navigationRightButton"));
    ASSERT_NO_FATAL_FAILURE(waitForRecordScreen());
    ASSERT_NO_FATAL_FAILURE(recordFor(1.0));
    tap(QStringLiteral("recordButtonArea"));
    ASSERT_NO_FATAL_FAILURE(done());
    ASSERT_TRUE(eventually(
        [&] { return rowName(0) == QStringLiteral("Untitled") && rowName(1) == QStringLiteral("Kitchen talk"); }));

    tap(QStringLiteral("navigationLeftButton")); // Edit
    QQuickItem* handle = nullptr;
    ASSERT_TRUE(eventually([&] { return (handle = item(QStringLiteral("reorderHandle1"))) != nullptr; }));
    QTest::qWait(300);
    const QPoint start = handle->mapToScene(QPointF(handle->width() / 2, handle->height() / 2)).toPoint();
    QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, start);
    for (int dy = 8; dy <= 96; dy += 8)
        QTest::mouseMove(window, start - QPoint(0, dy));
    QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, start - QPoint(0, 96));
    ASSERT_TRUE(eventually([&] {
        return store.recordings().size() == 2
            && store.recordings().first()->recordingName == QStringLiteral("Kitchen talk");
    }));
    EXPECT_EQ(namesAfterRestart(), QStringList({ QStringLiteral("Kitchen talk"), QStringLiteral("Untitled") }));

    // Delete the second in edit mode: its file goes to the Deleted folder, and the row
    // leading there appears once editing ends.
    tapWhenSettled(QStringLiteral("deleteControl1"));
    tapWhenSettled(QStringLiteral("deleteButton1"));
    ASSERT_TRUE(eventually([&] { return QFileInfo::exists(home.documents() + "/Deleted/Untitled.aiff"); }));
    EXPECT_FALSE(QFileInfo::exists(home.documents() + "/Untitled.aiff"));
    EXPECT_EQ(item(QStringLiteral("deletedRecordingsRow")), nullptr) << "hidden while editing";
    tap(QStringLiteral("navigationLeftButton")); // Done
    EXPECT_TRUE(eventually([&] { return text("deletedRecordingsRow") == QStringLiteral("Deleted Recordings (1)"); }));
    EXPECT_EQ(namesAfterRestart(), QStringList({ QStringLiteral("Kitchen talk") }));
    EXPECT_EQ(namesAfterRestart(true), QStringList({ QStringLiteral("Untitled") }));
}

TEST_F(RecordAndPlay, ANameTypedWithoutReturnIsKeptByTheRecordButtonAndByDone)
{
    tap(QStringLiteral("navigationRightButton"));
    ASSERT_NO_FATAL_FAILURE(waitForRecordScreen());
    QQuickItem* content = item(QStringLiteral("recordContent"));
    ASSERT_NE(content, nullptr);
    const qreal restingY = content->y();
    ASSERT_NO_FATAL_FAILURE(type(QStringLiteral("recordingNameInput"), QStringLiteral("Lecture")));
    QTest::qWait(400);
    EXPECT_EQ(content->y(), restingY) << "no slide for a keyboard that is not on the screen";
    EXPECT_TRUE(recordScreen()->recordButtonEnabled()) << "the button answers while the name has the focus";

    // Straight from the field to the button: the file is written under the typed name.
    ASSERT_NO_FATAL_FAILURE(recordFor(1.0));
    EXPECT_TRUE(QFileInfo::exists(home.documents() + "/Lecture.aiff"));
    tap(QStringLiteral("recordButtonArea"));
    ASSERT_TRUE(eventually([&] { return text("recordingStatusLabel") == QStringLiteral("PAUSED"); }));

    // More typed while paused, then Done instead of Return.
    ASSERT_NO_FATAL_FAILURE(type(QStringLiteral("recordingNameInput"), QStringLiteral(" notes")));
    ASSERT_NO_FATAL_FAILURE(done());
    ASSERT_TRUE(eventually([&] { return rowName(0) == QStringLiteral("Lecture notes"); })) << rowName(0).toStdString();
    EXPECT_TRUE(QFileInfo::exists(home.documents() + "/Lecture notes.aiff"));
    EXPECT_FALSE(QFileInfo::exists(home.documents() + "/Lecture.aiff"));
    EXPECT_EQ(namesAfterRestart(), QStringList { QStringLiteral("Lecture notes") });
}
