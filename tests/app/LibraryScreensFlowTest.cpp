// SPDX-License-Identifier: GPL-3.0-or-later
// The library's own screens in the whole application, driven through its window as a
// person would: a recording's detail (rename it, write notes, leave, come back), the
// Deleted area (delete from the list, restore from there), search (an accented note
// found without its accent) and the settings screen with its credits.
#include "app/MurmoAppDelegate.h"
#include "audio/AudioFile.h"
#include "gui/DeletedRecordingsScreenView.h"
#include "gui/RecordingDetailScreenView.h"
#include "gui/RecordingRowItem.h"
#include "gui/RecordingsScreenView.h"
#include "gui/ScreenHost.h"
#include "gui/SettingsScreenView.h"
#include "library/RecordingController.h"
#include "platform/UserDefaults.h"
#include "ui/recordings/RecordingsViewController.h"

#include "AppWindowDriver.h"
#include "TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// 2026-12-21 07:19:21 UTC in seconds since 2001-01-01.
constexpr double kDate = 819530361.0;

// Runs the whole application against a throwaway home with two short recordings. The home is
// declared before the delegate, so it is there when the delegate is built and is removed only
// after the delegate has gone.
class LibraryScreensFlow : public ::testing::Test, protected AppWindowDriver {
protected:
    void SetUp() override
    {
        // Two recordings, written by Python's plistlib; their audio made by sox.
        const TestSupport::ProcessResult made = TestSupport::run(TestSupport::python(),
            { QStringLiteral(MURMO_SOURCE_DIR "/tests/app/make_library.py"), home.path(), QStringLiteral("current") },
            QStringLiteral(R"({"recordings": [
                {"recordingName": "Interview", "fileName": "Interview.aiff", "date": %1,
                 "fileSize": 0, "trackLength": 2.0, "quality": 1},
                {"recordingName": "Lecture", "fileName": "Lecture.aiff", "date": %1,
                 "fileSize": 0, "trackLength": 2.0, "quality": 2, "notes": "Café Müller, third row"}],
                "deletedRecordings": []})")
                .arg(kDate, 0, 'f', 1)
                .toUtf8());
        ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
        for (const char* name : { "Interview", "Lecture" }) {
            const QString path = home.documents() + u'/' + QLatin1String(name) + QStringLiteral(".aiff");
            // Clears any file already at the path before sox writes two seconds of tone there, the
            // length the manifest gives for both recordings.
            QFile::remove(path);
            const TestSupport::ProcessResult sox = TestSupport::run(QStringLiteral("sox"),
                { "-n", "-r", "22050", "-c", "1", "-b", "16", path, "synth", "2", "sine", "440" });
            ASSERT_EQ(sox.exitCode, 0) << sox.err.toStdString();
        }
        AudioFile::installAsDurationReader();
        // Any free port: a sync server that finds its port taken says so in an alert.
        delegate.setSyncServerPort(0);
        ASSERT_TRUE(delegate.applicationDidFinishLaunching());
        window = delegate.window();
        // Taller than wide, which takes the phone form. The item names used in these tests, such
        // as recordingRow1 and navigationLeftButton, belong to that form.
        window->resize(640, 960);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        ASSERT_TRUE(eventually([this] { return item(QStringLiteral("recordingRow1")) != nullptr; }));
    }

    RecordingController& store() const { return RecordingController::sharedFileManager(); }
    ScreenHost* host() const { return delegate.screens(); }
    QObject* frontScreen() const { return host()->topViewController(); }

    // Taps the detail button at the end of a recording's row.
    void tapDetailButton(int row)
    {
        auto* rowItem = qobject_cast<RecordingRowItem*>(item(QStringLiteral("recordingRow%1").arg(row)));
        ASSERT_NE(rowItem, nullptr);
        ASSERT_TRUE(eventually([&] { return !window->property("inputGuarded").toBool(); }));
        // The button's rectangle is worked out from the row's size and lies in the row's own
        // coordinates, so its centre has to be mapped to the window before the click. The guard is
        // waited out first, because a click during a screen change could be lost.
        const QRectF button = RecordingRowItem::detailButtonRect(rowItem->size());
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, rowItem->mapToScene(button.center()).toPoint());
    }
    // Replaces a text field's whole text by typing.
    void retype(const QString& field, const QString& text)
    {
        // The tap must have brought the focus before any key is sent. Ctrl+A then selects the old
        // text, so the first character typed replaces it; without that, the new text would be
        // added to the old.
        tapWhenSettled(field);
        ASSERT_TRUE(eventually([&] { return item(field)->hasActiveFocus(); })) << field.toStdString();
        QTest::keyClick(window, Qt::Key_A, Qt::ControlModifier);
        for (const QChar c : text)
            QTest::keyClick(window, c.toLatin1());
    }
    template <typename Screen> bool showing() const { return qobject_cast<Screen*>(frontScreen()) != nullptr; }
    // Looks at the screens alone and not at the window's input guard, so a step that follows has
    // to wait for the guard itself, as tapDetailButton does.
    bool backOnTheList() const
    {
        return host()->navigationViewControllers().size() == 1 && host()->modalViewControllers().isEmpty();
    }

    TestSupport::TemporaryHome home;
    MurmoAppDelegate delegate;
};

} // namespace

TEST_F(LibraryScreensFlow, RenameAndWriteNotesThenComeBack)
{
    tapDetailButton(0);
    ASSERT_TRUE(eventually([this] { return showing<RecordingDetailScreenView>(); }));
    ASSERT_TRUE(eventually([this] { return text("detailNameInput") == QStringLiteral("Interview"); }));

    retype(QStringLiteral("detailNameInput"), QStringLiteral("Garden interview"));
    QTest::keyClick(window, Qt::Key_Return);
    ASSERT_TRUE(
        eventually([this] { return store().recordings().at(0)->recordingName == QStringLiteral("Garden interview"); }));
    // Renaming reaches the disk too: Interview.aiff has to be found as "Garden interview.aiff",
    // not just shown under a new title.
    EXPECT_TRUE(QFileInfo::exists(home.documents() + QStringLiteral("/Garden interview.aiff")));

    tapWhenSettled(QStringLiteral("detailNotesInput"));
    // The right button reads Done once the notes are being edited, so this wait shows that the
    // field has the keyboard before the typing starts.
    ASSERT_TRUE(eventually([this] { return text("navigationRightButton") == QStringLiteral("Done"); }));
    // The string_view leaves out the literal's closing zero; looping over the bare literal would
    // send that as one more key.
    for (const char c : std::string_view("Roses by the wall"))
        QTest::keyClick(window, c);
    screenshot(QStringLiteral("app-recording-detail.png"));
    tapWhenSettled(QStringLiteral("navigationRightButton"));
    // Read straight after the tap on Done, with no wait, so the notes must be in the store by the
    // time the tap returns.
    EXPECT_EQ(store().recordings().at(0)->notes, QStringLiteral("Roses by the wall"));

    tapWhenSettled(QStringLiteral("navigationLeftButton")); // Back
    ASSERT_TRUE(eventually([this] { return backOnTheList(); }));

    // Stored for good: a fresh store reads both back from the manifest.
    RecordingController reader;
    // A second controller, separate from the shared one the application uses. It can know the new
    // name and notes only by loading them, so this catches a change that was made in memory and
    // never written.
    reader.loadRecordings();
    ASSERT_EQ(reader.recordings().size(), 2);
    EXPECT_EQ(reader.recordings().at(0)->recordingName, QStringLiteral("Garden interview"));
    EXPECT_EQ(reader.recordings().at(0)->notes, QStringLiteral("Roses by the wall"));

    // Opened again to show that the screen fills its fields from the stored recording and not from
    // what was left in them.
    tapDetailButton(0);
    ASSERT_TRUE(eventually([this] { return showing<RecordingDetailScreenView>(); }));
    ASSERT_TRUE(eventually([this] { return text("detailNameInput") == QStringLiteral("Garden interview"); }));
    EXPECT_EQ(text("detailNotesInput"), QStringLiteral("Roses by the wall"));
}

TEST_F(LibraryScreensFlow, DeleteFromTheListAndRestoreFromTheDeletedArea)
{
    tapWhenSettled(QStringLiteral("navigationLeftButton")); // Edit
    // Deleting takes two taps in edit mode: the control at the row first, then the delete button
    // it brings up. Both carry the row's number, so this is Lecture.
    tapWhenSettled(QStringLiteral("deleteControl1"));
    tapWhenSettled(QStringLiteral("deleteButton1"));
    ASSERT_TRUE(eventually([this] { return store().recordings().size() == 1; }));
    // Deleting moves the audio into the Deleted folder under the same name; the test's last part
    // checks the way back.
    EXPECT_TRUE(QFileInfo::exists(home.documents() + QStringLiteral("/Deleted/Lecture.aiff")));
    tapWhenSettled(QStringLiteral("navigationLeftButton")); // Done

    ASSERT_TRUE(
        eventually([this] { return text("deletedRecordingsRow") == QStringLiteral("Deleted Recordings (1)"); }));
    tapWhenSettled(QStringLiteral("deletedRecordingsRow"));
    ASSERT_TRUE(eventually([this] { return showing<DeletedRecordingsScreenView>(); }));
    tapWhenSettled(QStringLiteral("deletedRowArea0"));
    // The button may not exist yet when this is first asked, so the null check has to come before
    // isEnabled. It is waited for after the tap on the row, since restoring needs a chosen
    // recording.
    ASSERT_TRUE(eventually([this] { return item("undeleteButton") && item("undeleteButton")->isEnabled(); }));
    screenshot(QStringLiteral("app-deleted-recordings.png"));
    tapWhenSettled(QStringLiteral("undeleteButton"));

    // The area is empty, so the screen takes itself away; the recording is back on top.
    ASSERT_TRUE(eventually([this] { return backOnTheList(); }));
    ASSERT_EQ(store().recordings().size(), 2);
    // Lecture was at index 1 before it was deleted. Restoring puts it at 0, above Interview, and
    // not back in its old place.
    EXPECT_EQ(store().recordings().at(0)->recordingName, QStringLiteral("Lecture"));
    EXPECT_TRUE(store().deletedRecordings().isEmpty());
    EXPECT_TRUE(QFileInfo::exists(home.documents() + QStringLiteral("/Lecture.aiff")));
    EXPECT_FALSE(QFileInfo::exists(home.documents() + QStringLiteral("/Deleted/Lecture.aiff")));
    // The row leading to the Deleted area goes away when nothing is left in it, shortly after the
    // list returns, hence the wait.
    ASSERT_TRUE(eventually([this] { return item("deletedRecordingsRow") == nullptr; }));
}

TEST_F(LibraryScreensFlow, SearchFindsANoteWithoutItsAccents)
{
    type(QStringLiteral("searchField"), QStringLiteral("cafe muller"));
    // The typed words lack both the accents and the capitals of "Café Müller", so the match has to
    // ignore both. The words stand in the notes alone, while the result shows the recording's
    // name.
    ASSERT_TRUE(eventually([this] { return text("searchResultName0") == QStringLiteral("Lecture"); }));
    EXPECT_EQ(item("searchResultName1"), nullptr) << "the interview has no such note";
    screenshot(QStringLiteral("app-search.png"));

    tapWhenSettled(QStringLiteral("searchResultTapArea0"));
    auto* list = delegate.playViewController();
    // The tapped result is number 0 among the results, but Lecture is at 1 in the full list. The
    // choice must be translated to the full list's index; taking the result's own number would
    // pick Interview.
    ASSERT_TRUE(eventually([&] { return list->controller()->currentlySelectedIndex() == 1; }));
    EXPECT_EQ(list->controller()->currentRecording(), store().recordings().at(1));
    ASSERT_TRUE(eventually([this] { return item("searchResultsList") == nullptr; })) << "the search has ended";
    EXPECT_TRUE(item("searchField")->property("text").toString().isEmpty());
}

TEST_F(LibraryScreensFlow, SettingsFlipInAndTheLogoTurnsTwice)
{
    tapWhenSettled(QStringLiteral("infoButton"));
    ASSERT_TRUE(eventually([this] { return showing<SettingsScreenView>(); }));
    // The version is read from the running application, so the title check keeps working when the
    // version changes.
    ASSERT_TRUE(eventually([this] {
        return text("settingsTitle") == QStringLiteral("Murmo Premium ") + QCoreApplication::applicationVersion();
    }));

    tapWhenSettled(QStringLiteral("settingsLogoTapArea"));
    // A label with a number this high is waited for, so the check doesn't pass on the first few
    // labels alone.
    ASSERT_TRUE(eventually([this] { return item("creditsLabel6") != nullptr; })) << "the credits are up";
    QTest::qWait(500); // the turn ends
    screenshot(QStringLiteral("app-settings-credits.png"));

    tapWhenSettled(QStringLiteral("settingsLogoTapArea"));
    // After the second tap even the first label must be gone, and the logo must show its front
    // image again. The source is compared by its ending, which leaves the folder it is loaded from
    // open.
    ASSERT_TRUE(eventually([this] { return item("creditsLabel0") == nullptr; })) << "no credit is left on the front";
    EXPECT_TRUE(item("settingsLogoImage")
                    ->property("source")
                    .toString()
                    .endsWith(QStringLiteral("murmo_premium_blank_icon_front.png.png")));

    tapWhenSettled(QStringLiteral("navigationRightButton")); // Done
    ASSERT_TRUE(eventually([this] { return backOnTheList(); }));
}
