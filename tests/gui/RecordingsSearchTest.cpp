// SPDX-License-Identifier: GPL-3.0-or-later
// The search over the recordings list, end to end in an offscreen window: the bar, the
// results table, the choice that hands a recording back to the list.
#include "gui/AlertQueue.h"
#include "gui/RecordingsScreenView.h"
#include "gui/ScreenHost.h"
#include "library/RecordingController.h"
#include "platform/UserDefaults.h"
#include "ui/recordings/RecordingsViewController.h"
#include "ui/search/RecordingsSearchDisplayModel.h"

#include "QuickTestSupport.h"
#include "SessionBusSupport.h"
#include "TestScreenServices.h"
#include "TestSupport.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

using TestSupport::centreOf;
using TestSupport::findItem;

// List index of the one recording that differs from the rest. At 24 it lies far below the first
// screenful, so choosing it has to scroll the list, and its length comes out as 10 + 24 = 34
// seconds.
constexpr int kLecture = 24;

// Types `text` into the window's focused item key by key, accented letters included.
void typeText(QQuickWindow* window, const QString& text)
{
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(window, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(window, &release);
    }
}

// Plays nothing: the search never needs sound.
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

// A library of thirty recordings in a manifest, their files present (empty: the list
// never opens them), loaded by the store as at start-up. The one at kLecture has
// accented notes.
class RecordingsSearchTest : public ::testing::Test {
protected:
    // A separate controller writes the manifest and `store` then reads it back, so the records
    // under test have been through a save and a load. With a recordingCount() of 0 the loop is
    // skipped and an empty list is saved.
    void SetUp() override
    {
        UserDefaults::standardUserDefaults().setBool("libraryHasBeenUpdated", true);
        ASSERT_TRUE(QDir().mkpath(home.documents()));
        RecordingController writer;
        RecordingController::RecordingList list;
        for (int i = 0; i < recordingCount(); ++i) {
            auto record = RecordingFileInfo::create();
            // Titles count from 1 and indexes from 0: index 0 is "Take 1" and index 29 is "Take
            // 30". "Take 25" is missing, since index 24 is "Lecture", which leaves 29 takes.
            record->recordingName = i == kLecture ? QStringLiteral("Lecture") : QStringLiteral("Take %1").arg(i + 1);
            if (i == kLecture)
                record->notes = QStringLiteral("Café au lait, second floor");
            record->fileName = QStringLiteral("Recording %1.aiff").arg(i);
            // Dates go back one day per index, so index order is also newest first.
            record->recordingDate = QDateTime::currentDateTimeUtc().addDays(-i);
            record->trackLength = 10.0 + i;
            record->fileSize = 1000;
            // Opening for writing is what creates the empty file; it closes when `file` leaves
            // scope at the end of the pass.
            QFile file(home.documents() + "/" + *record->fileName);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            list << record;
        }
        writer.setRecordings(list);
        ASSERT_TRUE(writer.saveRecordings());
        store.loadRecordings();
        ASSERT_EQ(store.recordings().size(), recordingCount());

        screen = new RecordingsScreenView(&host, wiring.services, std::make_unique<SilentPlayer>());
        // The host gets its root before showScreen() runs, because an override may load a window
        // that is built around the host.
        host.setRootViewController(screen, QStringLiteral("RecordingsScreen.qml"));
        // A fatal assertion in a helper returns from that helper alone. The wrapper makes SetUp
        // stop too, before it uses a window that was not made.
        ASSERT_NO_FATAL_FAILURE(showScreen());
        // The appearance calls are made by hand, in this order, once the window is exposed.
        screen->viewWillAppear();
        screen->viewDidAppear();
    }

    // The list alone in a window of its own.
    virtual void showScreen()
    {
        ownWindow = std::make_unique<QQuickWindow>();
        window = ownWindow.get();
        window->resize(320, 480);
        // White shows wherever the screen paints nothing, which gives the brightness checks on
        // grabbed images a known background.
        window->setColor(Qt::white);
        QString error;
        root = TestSupport::loadItem(engine, *window, QStringLiteral("RecordingsScreen.qml"),
            { { "view", QVariant::fromValue(screen.data()) } }, &error);
        ASSERT_TRUE(root) << error.toStdString();
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    }

    // SetUp calls this through the virtual, so a derived fixture changes the size of the library
    // by overriding it.
    virtual int recordingCount() const { return 30; }

    QQuickItem* item(const QString& name) const { return findItem(window->contentItem(), name); }
    // An item that does not exist counts as not visible, so a check for hidden also holds for one
    // that has not been created.
    bool visible(const QString& name) const
    {
        QQuickItem* found = item(name);
        return found && found->isVisible();
    }
    // Sends a real click through the window to the item's centre, so whatever lies on top there
    // gets it first. Uses fatal assertions: call it inside ASSERT_NO_FATAL_FAILURE.
    void tap(const QString& name)
    {
        QQuickItem* target = item(name);
        ASSERT_NE(target, nullptr) << name.toStdString();
        ASSERT_TRUE(target->isVisible()) << name.toStdString();
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centreOf(target));
    }
    QQuickItem* field() const { return item(QStringLiteral("searchField")); }
    // Gives -1 when there is no results list, to tell that apart from a list with 0 rows.
    int shownResults() const
    {
        QQuickItem* list = item(QStringLiteral("searchResultsList"));
        return list ? list->property("count").toInt() : -1;
    }
    // Compare this with the list's `originY`, not with 0: a ListView may move its origin as it
    // creates rows. The list must exist, as the pointer is not checked.
    qreal listTop() const { return item(QStringLiteral("recordingsList"))->property("contentY").toReal(); }
    RecordingsViewController* controller() const { return screen->controller(); }
    QAbstractItemModel* searchResults() const { return qobject_cast<QAbstractItemModel*>(screen->searchResults()); }

    // Focuses the bar and types `text` key by key.
    void typeIntoSearchBar(const QString& text)
    {
        ASSERT_NO_FATAL_FAILURE(tap(QStringLiteral("searchField")));
        ASSERT_TRUE(QTest::qWaitFor([this] { return field()->hasActiveFocus(); }, 2000));
        ASSERT_TRUE(screen->searching());
        typeText(window, text);
    }

    // Checks the ended state in the screen, the field and the model. The checks are non-fatal, so
    // one run reports all that differ. Hiding the results may take time and is waited for; the
    // rest must hold at once.
    void expectSearchEnded()
    {
        EXPECT_FALSE(screen->searching());
        EXPECT_EQ(screen->searchText(), QString());
        EXPECT_EQ(field()->property("text").toString(), QString()) << "the text clears";
        EXPECT_FALSE(field()->hasActiveFocus()) << "the bar loses its focus";
        EXPECT_TRUE(QTest::qWaitFor([this] { return !visible(QStringLiteral("searchResults")); }, 2000))
            << "the results go away";
        // No value means no search is running, while an empty array means a search without
        // results.
        EXPECT_FALSE(screen->searchModel()->searchArray().has_value());
    }

    // Members are destroyed in reverse order, so the order here matters: the QML root goes before
    // its window and engine, and these go before the host and the store they show.
    TestSupport::PrivateSessionBus bus;
    TestSupport::TemporaryHome home;
    RecordingController store;
    TestScreenServices wiring { &store };
    ScreenHost host;
    // Becomes null if the screen is deleted, so it never dangles.
    QPointer<RecordingsScreenView> screen;
    QQmlEngine engine;
    std::unique_ptr<QQuickWindow> ownWindow;
    // Not owned: points into `ownWindow`, or to a window that belongs to a derived fixture's
    // engine.
    QQuickWindow* window = nullptr;
    std::unique_ptr<QQuickItem> root;
};

} // namespace

TEST_F(RecordingsSearchTest, AccentFreeQueryFindsTheNotesAndTheChoiceMovesTheSelection)
{
    // Watches the results model for the whole test and aborts on a broken model rule, such as a
    // row count that changes without being announced.
    QAbstractItemModelTester results(searchResults(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    EXPECT_TRUE(screen->searchBarEnabled());
    EXPECT_FALSE(visible("searchCancelButton"));
    ASSERT_NO_FATAL_FAILURE(typeIntoSearchBar(QString()));
    EXPECT_TRUE(visible("searchCancelButton"));
    EXPECT_TRUE(visible("searchResults")) << "the results cover the list";
    EXPECT_TRUE(visible("searchDimming")) << "nothing typed yet: no results";
    ASSERT_TRUE(screen->searchModel()->searchArray().has_value());
    EXPECT_TRUE(screen->searchModel()->searchArray()->isEmpty());

    // Differs from "Café" in both case and accent, and the word stands in the notes, not in the
    // title.
    typeText(window, QStringLiteral("CAFE"));
    EXPECT_EQ(screen->searchText(), QStringLiteral("CAFE"));
    ASSERT_TRUE(QTest::qWaitFor([this] { return shownResults() == 1; }, 2000)) << shownResults();
    EXPECT_FALSE(visible("searchDimming"));
    EXPECT_EQ(item("searchResultName0")->property("text").toString(), QStringLiteral("Lecture"));
    EXPECT_EQ(item("searchResultLength0")->property("text").toString(), QStringLiteral("0:34"));
    EXPECT_FALSE(visible("searchNoResults"));
    QTest::qWait(300); // the bars settle
    EXPECT_TRUE(window->grabWindow().save(TestSupport::artifactPath("search-results.png")));

    // Fixes the starting point, so that the later offset can be put down to the choice.
    EXPECT_EQ(listTop(), item("recordingsList")->property("originY").toReal()) << "the list is at its top";
    ASSERT_NO_FATAL_FAILURE(tap("searchResultTapArea0"));
    EXPECT_EQ(controller()->currentlySelectedIndex(), kLecture);
    EXPECT_EQ(controller()->currentRecording(), store.recordings().at(kLecture));
    // The origin is read again after the tap as it may have moved. The margin of 440 rules out a
    // small nudge of the list.
    EXPECT_GT(listTop(), item("recordingsList")->property("originY").toReal() + 44 * 10)
        << "the list scrolled to the chosen recording";
    expectSearchEnded();
}

// The same choice as in normal mode, but the selected index stays at -1, meaning none, and editing
// stays on.
TEST_F(RecordingsSearchTest, AChoiceInEditModeScrollsButDoesNotSelect)
{
    screen->toggleEditing();
    ASSERT_TRUE(screen->editing());
    ASSERT_NO_FATAL_FAILURE(typeIntoSearchBar(QStringLiteral("lait")));
    ASSERT_TRUE(QTest::qWaitFor([this] { return shownResults() == 1; }, 2000));
    ASSERT_NO_FATAL_FAILURE(tap("searchResultTapArea0"));
    EXPECT_EQ(controller()->currentlySelectedIndex(), -1);
    EXPECT_GT(listTop(), item("recordingsList")->property("originY").toReal() + 44 * 10);
    EXPECT_TRUE(screen->editing());
    expectSearchEnded();
}

TEST_F(RecordingsSearchTest, CancelAndEscapeEndTheSearch)
{
    QAbstractItemModelTester results(searchResults(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    // Both ways out run on the same screen, so the second pass also shows that a new search can
    // start after one has ended.
    for (const bool escape : { false, true }) {
        ASSERT_NO_FATAL_FAILURE(typeIntoSearchBar(QStringLiteral("take 1")));
        // "Take 1" and "Take 10" … "Take 19".
        ASSERT_TRUE(QTest::qWaitFor([this] { return shownResults() == 11; }, 2000)) << shownResults();
        if (escape)
            QTest::keyClick(window, Qt::Key_Escape);
        else
            ASSERT_NO_FATAL_FAILURE(tap("searchCancelButton"));
        expectSearchEnded();
        EXPECT_EQ(controller()->currentlySelectedIndex(), -1) << "ending a search chooses nothing";
    }
}

// Return puts the keyboard away and keeps the results; Escape still ends the search.
TEST_F(RecordingsSearchTest, EscapeEndsTheSearchAfterReturn)
{
    ASSERT_NO_FATAL_FAILURE(typeIntoSearchBar(QStringLiteral("take 1")));
    ASSERT_TRUE(QTest::qWaitFor([this] { return shownResults() == 11; }, 2000)) << shownResults();
    QTest::keyClick(window, Qt::Key_Return);
    EXPECT_FALSE(field()->hasActiveFocus());
    EXPECT_TRUE(screen->searching());
    EXPECT_EQ(shownResults(), 11) << "the results stay";
    // Without focus in the field this character must go nowhere; otherwise the text would read
    // "take 1x".
    typeText(window, QStringLiteral("x"));
    EXPECT_EQ(screen->searchText(), QStringLiteral("take 1")) << "the keyboard is away";
    // The field has no focus now, so Escape has to be handled outside it.
    QTest::keyClick(window, Qt::Key_Escape);
    expectSearchEnded();
}

// The bar casts a 2-point shadow on the list under it: darkest at its edge, gone below.
TEST_F(RecordingsSearchTest, TheBarCastsAShadowOnTheList)
{
    QQuickItem* bar = item(QStringLiteral("searchBar"));
    ASSERT_NE(bar, nullptr);
    // Scene coordinates are in points while the grabbed image is in pixels, hence the factor
    // below: an image 960 pixels high gives a scale of 2.
    const int edge = int(bar->mapToScene(QPointF(0, bar->height())).y());
    const QImage shot = window->grabWindow();
    ASSERT_FALSE(shot.isNull());
    const int scale = int(shot.height() / 480);
    ASSERT_GE(scale, 1);
    const int x = 20 * scale; // left of the label with the total
    // The first pixel row under the bar. Half-strength black on white is a grey of about 127, well
    // inside the limits of 60 and 200.
    const int shadow = qGray(shot.pixel(x, edge * scale));
    EXPECT_LT(shadow, 200) << "half-strength black at the bar's edge";
    EXPECT_GT(shadow, 60) << "not solid black";
    // With the bar's edge at 50 and a scale of 2 this reads row 52 * 2 + 1 = 105, inside the third
    // point below the bar.
    EXPECT_GT(qGray(shot.pixel(x, (edge + 2) * scale + scale / 2)), 250) << "white again 2 points below";
}

TEST_F(RecordingsSearchTest, ResultsFollowTheLibraryAndTheSearchEndsWhenItEmpties)
{
    QAbstractItemModelTester results(searchResults(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    // The screen is itself the list's model, so it is watched as well while the library is
    // replaced under it.
    QAbstractItemModelTester list(screen.data(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    ASSERT_NO_FATAL_FAILURE(typeIntoSearchBar(QStringLiteral("café")));
    ASSERT_TRUE(QTest::qWaitFor([this] { return shownResults() == 1; }, 2000));
    auto more = store.recordings();
    // Here the query has the accent and the notes lack it, the reverse of "CAFE" finding "Café".
    // The count goes from 1 to 2 without the query being typed again.
    more.first()->notes = QStringLiteral("cafe latte");
    store.setRecordings(more); // announced, as a reload of the lists is
    EXPECT_TRUE(QTest::qWaitFor([this] { return shownResults() == 2; }, 2000)) << shownResults();

    // Emptying the library disables the bar and must also close the search that is still open.
    store.setRecordings({});
    EXPECT_FALSE(screen->searchBarEnabled());
    expectSearchEnded();
}

namespace {

// Runs just the tests declared for it; those of the base fixture are not repeated with an empty
// library.
class RecordingsSearchEmptyLibraryTest : public RecordingsSearchTest {
protected:
    int recordingCount() const override { return 0; }
};

} // namespace

TEST_F(RecordingsSearchEmptyLibraryTest, BarDoesNotRespondWithoutRecordings)
{
    EXPECT_FALSE(screen->searchBarEnabled());
    // The field must still be visible for this tap to pass; what is tested is that it does not
    // react.
    ASSERT_NO_FATAL_FAILURE(tap("searchField"));
    typeText(window, QStringLiteral("abc"));
    // Nothing is expected to change, so there is no condition to wait for. The pause gives a late
    // reaction time to show up.
    QTest::qWait(50);
    EXPECT_FALSE(screen->searching());
    EXPECT_FALSE(field()->hasActiveFocus());
    EXPECT_EQ(field()->property("text").toString(), QString());
    EXPECT_FALSE(visible("searchResults"));
    screen->beginSearch();
    EXPECT_FALSE(screen->searching()) << "not even when asked directly";
}

namespace {

// The list as the application shows it: the root screen of Main.qml's window, where
// modal screens come over it.
class RecordingsSearchInWindowTest : public RecordingsSearchTest {
protected:
    // The window comes from Main.qml, so `ownWindow` and `root` stay null. The modal's QML is
    // written to disk here, to be ready when a test presents it.
    void showScreen() override
    {
        ASSERT_TRUE(TestSupport::writeFile(dir.filePath("Modal.qml"),
            "import QtQuick\nRectangle { required property var view; objectName: 'modalStandIn';"
            " width: 320; height: 480; color: 'darkred' }\n"));
        // Initial properties take effect only if they are set before load().
        appEngine.setInitialProperties(
            { { "host", QVariant::fromValue(&host) }, { "alerts", QVariant::fromValue(&alerts) } });
        routeQmlWarnings(appEngine);
        appEngine.load(QUrl(QStringLiteral("qrc:/murmo/Murmo/qml/Main.qml")));
        ASSERT_FALSE(appEngine.rootObjects().isEmpty());
        window = qobject_cast<QQuickWindow*>(appEngine.rootObjects().first());
        ASSERT_NE(window, nullptr);
        window->resize(320, 480);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    }
    // Keys sent while `inputGuarded` is true would say nothing about focus, so tests wait for this
    // after a screen comes or goes.
    bool settled() const { return !window->property("inputGuarded").toBool(); }

    QTemporaryDir dir;
    // Declared before the engine, so it outlives the QML that refers to it.
    AlertQueue alerts;
    QQmlApplicationEngine appEngine;
};

} // namespace

// A modal screen over the list takes the keyboard from the search field: typing and
// Escape no longer reach the hidden search. Back in front, Escape ends it.
TEST_F(RecordingsSearchInWindowTest, ACoveredSearchTakesNoKeys)
{
    ASSERT_NO_FATAL_FAILURE(typeIntoSearchBar(QStringLiteral("take")));
    // All 30 recordings except "Lecture".
    ASSERT_TRUE(QTest::qWaitFor([this] { return shownResults() == 29; }, 2000)) << shownResults();

    auto* modal = new QObject;
    // Turns null when the modal is deleted, which is how the test sees that the dismissal has
    // finished.
    QPointer<QObject> modalAlive(modal);
    host.presentModalViewController(modal, QUrl::fromLocalFile(dir.filePath("Modal.qml")).toString(), true);
    ASSERT_TRUE(QTest::qWaitFor([this] { return settled() && !item(QStringLiteral("recordingsList"))->isVisible(); }));
    EXPECT_FALSE(field()->hasActiveFocus());
    // If the keys reached the field, " 1" and then Backspace would leave "take " with a trailing
    // space, so the checks on "take" would fail.
    typeText(window, QStringLiteral(" 1"));
    QTest::keyClick(window, Qt::Key_Backspace);
    QTest::keyClick(window, Qt::Key_Escape);
    EXPECT_EQ(screen->searchText(), QStringLiteral("take"));
    EXPECT_EQ(field()->property("text").toString(), QStringLiteral("take"));
    EXPECT_TRUE(screen->searching()) << "Escape went to the screen in front";

    host.dismissModalViewController(modal, true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return modalAlive.isNull() && settled(); }));
    EXPECT_TRUE(screen->searching());
    // Sent without a click on the field first: coming back to the front is enough for Escape to
    // reach the search.
    QTest::keyClick(window, Qt::Key_Escape);
    expectSearchEnded();
}
