// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/AlertQueue.h"
#include "gui/RecordingDetailScreenView.h"
#include "gui/ScreenHost.h"
#include "library/RecordingController.h"
#include "platform/AlertPresenter.h"
#include "platform/UserDefaults.h"

#include "QuickTestSupport.h"
#include "TestScreenServices.h"
#include "TestSupport.h"
#include "audio/PlaybackTestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <string_view>

namespace {

using TestSupport::centreOf;
using TestSupport::findVisible;

// The application's window (Main.qml) over a real screen host whose root is a plain
// white list stand-in, with a library of two real AIFF recordings loaded by the
// process's library store as at start-up.
class RecordingDetailScreenTest : public ::testing::Test {
protected:
    // Writes two sound files and their library entries to the temporary home, loads them into the
    // shared store, and only then brings up the window. An ASSERT that fails in here keeps the
    // test body from running.
    void SetUp() override
    {
        UserDefaults::standardUserDefaults().setBool("libraryHasBeenUpdated", true);
        ASSERT_TRUE(QDir().mkpath(home.documents()));
        // The library is written through a controller of its own, so what the shared store holds
        // afterwards has really been read from disk.
        RecordingController writer;
        RecordingController::RecordingList list;
        const std::pair<const char*, int> recordings[] = { { "Interview", 2 }, { "Untitled 2", 0 } };
        for (const auto& [name, quality] : recordings) {
            const QString path = home.documents() + "/" + name + ".aiff";
            // Quality 2 gets 44100 and quality 0 gets 11025, the rates the detail screen later
            // shows as "Best (44.1 kHz)" and "Good (11.025 kHz)".
            const int rate = quality == 2 ? 44100 : 11025;
            ASSERT_TRUE(PlaybackTestSupport::makeSound(path, 65.5, rate, 1, { "sine", "440" }));
            auto record = RecordingFileInfo::create();
            record->recordingName = QString::fromLatin1(name);
            record->fileName = QString::fromLatin1(name) + ".aiff";
            record->recordingDate = QDateTime::currentDateTimeUtc().addDays(-10);
            // 65.5 seconds is one minute and 5.5 seconds, and the screen shows it as "1:05" with
            // the fraction dropped.
            record->trackLength = 65.5;
            record->fileSize = QFileInfo(path).size();
            record->quality = quality;
            list << record;
        }
        list[0]->notes = QStringLiteral("Second floor, room 4");
        writer.setRecordings(list);
        ASSERT_TRUE(writer.saveRecordings());
        store().loadRecordings();
        // The tests rely on this order: index 0 is "Interview", the one with notes, and index 1 is
        // "Untitled 2".
        ASSERT_EQ(store().recordings().size(), 2);

        // Alerts go to the queue that the window shows, as in the application. The lambda holds
        // this fixture, so TearDown has to take it out again.
        AlertPresenter::setPresenter([this](const Alert& alert) { alerts.show(alert); });
        ASSERT_TRUE(TestSupport::writeFile(dir.filePath("List.qml"),
            "import QtQuick\nRectangle { required property var view; objectName: 'listStandIn';"
            " width: 320; height: 480; color: 'white' }\n"));
        host.setRootViewController(new QObject, QUrl::fromLocalFile(dir.filePath("List.qml")).toString());
        // Has to come before load(), because Main.qml is created there and receives these values
        // at its creation.
        engine.setInitialProperties(
            { { "host", QVariant::fromValue(&host) }, { "alerts", QVariant::fromValue(&alerts) } });
        routeQmlWarnings(engine);
        engine.load(QUrl(QStringLiteral("qrc:/murmo/Murmo/qml/Main.qml")));
        ASSERT_FALSE(engine.rootObjects().isEmpty());
        window = qobject_cast<QQuickWindow*>(engine.rootObjects().first());
        ASSERT_NE(window, nullptr);
        window->resize(320, 480);
        window->requestActivate();
        // Keyboard focus, which much of the typing below depends on, needs an active window.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    }
    void TearDown() override { AlertPresenter::setPresenter({}); }

    static RecordingController& store() { return RecordingController::sharedFileManager(); }

    // Opens the detail screen of `recording` as the list does and waits until it has
    // slid in and takes taps.
    RecordingDetailScreenView* open(const RecordingRef& recording)
    {
        auto* screen = RecordingDetailScreenView::push(&host, recording, wiring.services);
        // Both conditions matter: the bar has reached the left edge, and the window no longer
        // guards its input. The bar is looked up on each pass because it may not exist yet on the
        // first ones.
        EXPECT_TRUE(QTest::qWaitFor([this] {
            QQuickItem* bar = item("detailNavigationBar");
            return bar && bar->mapToScene(QPointF(0, 0)).x() == 0 && !window->property("inputGuarded").toBool();
        }));
        return screen;
    }

    // Finds visible items only, so a hidden item and a missing one both give null. That is what
    // lets shows() stand for "the user can see it".
    QQuickItem* item(const QString& name) const { return findVisible(window->contentItem(), name); }
    bool shows(const QString& name) const { return item(name) != nullptr; }
    QString text(const QString& name) const
    {
        QQuickItem* found = item(name);
        return found ? found->property("text").toString() : QStringLiteral("(not shown)");
    }
    void tap(const QString& name)
    {
        // A missing item fails the test here but ends only tap(), not the test that called it.
        QQuickItem* target = item(name);
        ASSERT_NE(target, nullptr) << name.toStdString();
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centreOf(target));
    }
    void type(std::string_view keys)
    {
        for (const char c : keys)
            QTest::keyClick(window, c);
    }
    void selectAllAndType(std::string_view keys)
    {
        // Selecting everything first makes the typed text replace what the field holds. The field
        // must already have the focus.
        QTest::keyClick(window, Qt::Key_A, Qt::ControlModifier);
        type(keys);
    }
    void screenshot(const QString& name) { EXPECT_TRUE(window->grabWindow().save(TestSupport::artifactPath(name))); }
    // Back, and the slide out is over.
    void goBack()
    {
        // Leaving is what saves a typed name, so the tests check the record after this call. A
        // stack of one means that only the list is left.
        tap(QStringLiteral("navigationLeftButton"));
        ASSERT_TRUE(QTest::qWaitFor([this] { return !shows(QStringLiteral("detailNavigationBar")); }));
        ASSERT_EQ(host.navigationViewControllers().size(), 1);
    }

    TestSupport::TemporaryHome home;
    QTemporaryDir dir;
    // Declared before the host and the engine, so it is destroyed after them and the services
    // outlive the screens that were given them.
    TestScreenServices wiring { &store() };
    ScreenHost host;
    AlertQueue alerts;
    QQmlApplicationEngine engine;
    QQuickWindow* window = nullptr;
};

TEST_F(RecordingDetailScreenTest, EditsMadeInTheWindowAreThereOnTheNextVisit)
{
    const RecordingRef interview = store().recordings().at(0);
    // A QPointer, so that the test can see the adapter being deleted after Back.
    QPointer<RecordingDetailScreenView> screen = open(interview);
    ASSERT_TRUE(screen);
    EXPECT_EQ(host.navigationViewControllers().last(), screen.data()) << "pushed on the main stack";

    EXPECT_EQ(text("sectionHeader0"), QStringLiteral("Recording Information"));
    EXPECT_EQ(text("sectionHeader1"), QStringLiteral("Notes"));
    EXPECT_EQ(text("factTitle1"), QStringLiteral("Date"));
    EXPECT_FALSE(text("factValue1").isEmpty());
    EXPECT_EQ(text("factTitle2"), QStringLiteral("Length"));
    EXPECT_EQ(text("factValue2"), QStringLiteral("1:05"));
    EXPECT_EQ(text("factValue3"), QStringLiteral("Best (44.1 kHz)"));
    EXPECT_EQ(text("factTitle4"), QStringLiteral("File Size"));
    EXPECT_TRUE(text("factValue4").endsWith(QLatin1String(" MB"))) << text("factValue4").toStdString();
    EXPECT_EQ(text("factValue5"), QStringLiteral("AIFF"));
    QQuickItem* field = item("detailNameField");
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(QRectF(field->x(), field->y(), field->width(), field->height()), QRectF(6, 6, 288, 30));
    EXPECT_EQ(text("detailNameInput"), QStringLiteral("Interview"));
    EXPECT_EQ(text("detailNotesInput"), QStringLiteral("Second floor, room 4"));
    EXPECT_TRUE(shows("navigationLeftButton"));
    EXPECT_TRUE(shows("detailActionButton"));
    EXPECT_FALSE(shows("navigationRightButton"));

    // The name, with a refused slash on the way.
    tap("detailNameInput");
    ASSERT_TRUE(item("detailNameInput")->hasActiveFocus());
    EXPECT_TRUE(shows("detailNameClearButton"));
    selectAllAndType("Budget/ talk");
    // Only the field has changed so far. The record and its file keep the old name until Back,
    // because Return is not pressed.
    EXPECT_EQ(text("detailNameInput"), QStringLiteral("Budget talk"));

    // The notes: a click gives the field the keyboard and the screen makes room.
    tap("detailNotesInput");
    ASSERT_TRUE(item("detailNotesInput")->hasActiveFocus());
    EXPECT_TRUE(screen->controller()->notesEditing());
    EXPECT_FALSE(shows("navigationLeftButton")) << "no Back while the notes are edited";
    EXPECT_FALSE(shows("detailActionButton"));
    EXPECT_EQ(text("navigationRightButton"), QStringLiteral("Done"));
    QQuickItem* list = item("detailList");
    ASSERT_NE(list, nullptr);
    // While the notes are edited the content grows from 496 to 720, and the extra 224 lets the
    // list scroll the notes up. Dragging is off for that time.
    EXPECT_EQ(list->property("contentHeight").toDouble(), 720.0);
    EXPECT_FALSE(list->property("interactive").toBool());
    // The end of the scroll range is the content height less the list's own height. The list takes
    // a moment to get there, so the check waits.
    QTRY_COMPARE(list->property("contentY").toDouble(), 720.0 - list->height());
    // The click may have put the caret anywhere in the notes; this moves it to the very end so
    // that the sentence is appended.
    QTest::keyClick(window, Qt::Key_End, Qt::ControlModifier);
    type(" Bring the figures.  ");
    screenshot(QStringLiteral("recording-detail-notes-editing.png"));

    tap("navigationRightButton");
    EXPECT_FALSE(screen->controller()->notesEditing());
    EXPECT_FALSE(item("detailNotesInput")->hasActiveFocus());
    // Done writes the notes into the record at once, without the two spaces typed at the end.
    EXPECT_EQ(interview->notes, QStringLiteral("Second floor, room 4 Bring the figures."));
    EXPECT_EQ(text("detailNotesInput"), QStringLiteral("Second floor, room 4 Bring the figures."));
    EXPECT_TRUE(shows("navigationLeftButton"));
    EXPECT_TRUE(shows("detailActionButton"));
    EXPECT_FALSE(shows("navigationRightButton"));
    EXPECT_EQ(list->property("contentHeight").toDouble(), 496.0);
    EXPECT_TRUE(list->property("interactive").toBool());
    QTRY_COMPARE(list->property("contentY").toDouble(), 496.0 - list->height());

    // Back saves the name that was typed without Return.
    goBack();
    EXPECT_EQ(interview->recordingName, QStringLiteral("Budget talk"));
    EXPECT_TRUE(QFileInfo::exists(home.documents() + "/Budget talk.aiff"));
    EXPECT_FALSE(QFileInfo::exists(home.documents() + "/Interview.aiff"));
    QTRY_VERIFY(screen.isNull());
    {
        // A second controller reads the library from disk, so this proves that the edits were
        // saved and not merely changed in memory.
        RecordingController fresh;
        fresh.loadRecordings();
        ASSERT_EQ(fresh.recordings().size(), 2);
        EXPECT_EQ(fresh.recordings().at(0)->recordingName, QStringLiteral("Budget talk"));
        EXPECT_EQ(fresh.recordings().at(0)->notes, QStringLiteral("Second floor, room 4 Bring the figures."));
    }

    // The same record is opened on a new screen, which has to fill its fields from what the first
    // one saved.
    open(interview);
    EXPECT_EQ(text("detailNameInput"), QStringLiteral("Budget talk"));
    EXPECT_EQ(text("detailNotesInput"), QStringLiteral("Second floor, room 4 Bring the figures."));
    screenshot(QStringLiteral("recording-detail.png"));
    EXPECT_FALSE(alerts.showing()) << alerts.title().toStdString();
}

TEST_F(RecordingDetailScreenTest, AnUntitledNameIsAHintAndReturnRenamesOrRestores)
{
    const RecordingRef untitled = store().recordings().at(1);
    open(untitled);
    EXPECT_EQ(text("detailNameInput"), QString());
    EXPECT_EQ(text("detailNamePlaceholder"), QStringLiteral("Untitled 2"));
    EXPECT_EQ(text("factValue3"), QStringLiteral("Good (11.025 kHz)"));

    // A dot cannot start the name; after a letter it can.
    tap("detailNameInput");
    // Typed into an empty field the dot would be the first character, so it is refused and the
    // field stays empty.
    type(".");
    EXPECT_EQ(text("detailNameInput"), QString());
    // This is the name of the other recording in the library, so Return cannot apply it.
    type("Interview");
    QTest::keyClick(window, Qt::Key_Return);
    EXPECT_FALSE(item("detailNameInput")->hasActiveFocus());
    ASSERT_TRUE(alerts.showing()) << "the name is taken";
    EXPECT_EQ(alerts.title(), QStringLiteral("Naming Error"));
    // After the refusal the old name stands in the field as real text, no longer as a placeholder.
    // That is why the next attempt selects everything before typing.
    EXPECT_EQ(text("detailNameInput"), QStringLiteral("Untitled 2")) << "the name in force, as text";
    alerts.answer(0);

    tap("detailNameInput");
    selectAllAndType("Memo.");
    // A dot at the end is accepted while typing, since more letters might follow; Return then cuts
    // "Memo." to "Memo".
    EXPECT_EQ(text("detailNameInput"), QStringLiteral("Memo."));
    QTest::keyClick(window, Qt::Key_Return);
    EXPECT_EQ(untitled->recordingName, QStringLiteral("Memo"));
    EXPECT_EQ(text("detailNameInput"), QStringLiteral("Memo"));
    EXPECT_TRUE(QFileInfo::exists(home.documents() + "/Memo.aiff"));
}

TEST_F(RecordingDetailScreenTest, ShareSavesTheTypedNameAndOpensTheChooser)
{
    const RecordingRef interview = store().recordings().at(0);
    open(interview);
    tap("detailNameInput");
    selectAllAndType("Board meeting");
    tap("detailActionButton");
    // The name was typed without Return, so the button itself has to save it before the chooser
    // opens.
    EXPECT_EQ(interview->recordingName, QStringLiteral("Board meeting"));
    ASSERT_TRUE(host.showingActionSheet());
    EXPECT_EQ(host.actionSheetTitle(), QStringLiteral("Send Murmo recording using:"));
    host.answerActionSheet(host.actionSheetCancelIndex());
    EXPECT_FALSE(host.showingActionSheet());
}

// The companion works while a modal screen (the sync screen) covers the detail screen,
// and tells no screen. When the cover goes, the fields show the companion's edits and
// Back keeps them; a recording it deleted closes the screen without being renamed.
TEST_F(RecordingDetailScreenTest, EditsAndDeletesByTheCompanionBehindACoverAreRespected)
{
    ASSERT_TRUE(TestSupport::writeFile(dir.filePath("Cover.qml"),
        "import QtQuick\nRectangle { required property var view; objectName: 'coverStandIn';"
        " width: 320; height: 480; color: 'black' }\n"));
    const QString coverQml = QUrl::fromLocalFile(dir.filePath("Cover.qml")).toString();
    // Covers the detail screen, runs the companion's work while it is hidden, then uncovers it and
    // waits until the cover has gone. The work must lie between the two waits, because uncovering
    // is what makes the screen look at the record again.
    const auto coverWhile = [&](const std::function<void()>& companion) {
        auto* cover = new QObject;
        host.presentModalViewController(cover, coverQml, false);
        ASSERT_TRUE(QTest::qWaitFor([this] { return shows(QStringLiteral("coverStandIn")); }));
        companion();
        host.dismissModalViewController(cover, false);
        ASSERT_TRUE(QTest::qWaitFor([this] { return !shows(QStringLiteral("coverStandIn")); }));
    };

    const RecordingRef interview = store().recordings().at(0);
    QPointer<RecordingDetailScreenView> screen = open(interview);
    coverWhile([&] {
        // Changes the shared record directly and tells the screen nothing, as the companion would.
        // Only the record's name changes; its file is still Interview.aiff.
        interview->recordingName = QStringLiteral("Board meeting");
        interview->notes = QStringLiteral("From the desktop");
        ASSERT_TRUE(store().saveRecordings());
    });
    EXPECT_EQ(text("detailNameInput"), QStringLiteral("Board meeting"));
    EXPECT_EQ(text("detailNotesInput"), QStringLiteral("From the desktop"));
    goBack();
    EXPECT_FALSE(alerts.showing()) << alerts.title().toStdString();
    // Back must not write the old field contents over the companion's edits, nor treat the new
    // name as one the user typed.
    EXPECT_EQ(interview->recordingName, QStringLiteral("Board meeting"));
    EXPECT_EQ(interview->notes, QStringLiteral("From the desktop"));
    QTRY_VERIFY(screen.isNull());

    // Deleted while the screen shows (no cover came), then renamed by the user.
    screen = open(interview);
    tap("detailNameInput");
    selectAllAndType("Renamed");
    // Index 0 is still the interview. The delete comes after the typing, so Back finds a typed
    // name whose recording is no longer in the library.
    ASSERT_TRUE(store().deleteRecordingAtIndex(0, false));
    goBack();
    EXPECT_FALSE(alerts.showing()) << alerts.title().toStdString();
    ASSERT_EQ(store().deletedRecordings().size(), 1);
    // The deleted list holds the very same record, so a rename by Back would have shown in its
    // name and file name below.
    EXPECT_EQ(store().deletedRecordings().at(0), interview);
    EXPECT_EQ(interview->recordingName, QStringLiteral("Board meeting")) << "the typed name is not applied";
    EXPECT_EQ(interview->fileName, QStringLiteral("Interview.aiff"));
    EXPECT_TRUE(QFileInfo::exists(home.documents() + "/Deleted/Interview.aiff")) << "its file stays listed";
    QTRY_VERIFY(screen.isNull());

    // Deleted behind a cover: the screen closes itself when the cover goes.
    const RecordingRef untitled = store().recordings().at(0);
    // With the interview deleted, "Untitled 2" has moved up to index 0.
    screen = open(untitled);
    coverWhile([&] { ASSERT_TRUE(store().deleteRecordingAtIndex(0, false)); });
    // Nothing taps Back here: the screen has to notice, once uncovered, that its recording is gone
    // and leave the stack by itself.
    ASSERT_TRUE(QTest::qWaitFor([this] { return !shows(QStringLiteral("detailNavigationBar")); }))
        << "the screen closes itself";
    EXPECT_EQ(host.navigationViewControllers().size(), 1);
    QTRY_VERIFY(screen.isNull());
    EXPECT_TRUE(QFileInfo::exists(home.documents() + "/Deleted/Untitled 2.aiff"));
    // Closing by itself is silent; the user gets no alert about the recording that has gone.
    EXPECT_FALSE(alerts.showing());
}

} // namespace
