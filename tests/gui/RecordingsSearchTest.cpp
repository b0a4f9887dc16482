// SPDX-License-Identifier: GPL-3.0-or-later
// The search over the recordings list, end to end in an offscreen window: the bar, the
// results table, the choice that hands a recording back to the list.
#include "gui/RecordingsScreenView.h"
#include "gui/ScreenHost.h"
#include "library/RecordingController.h"
#include "platform/UserDefaults.h"
#include "ui/RecordingsSearchDisplayModel.h"
#include "ui/RecordingsViewController.h"

#include "QuickTestSupport.h"
#include "SessionBusSupport.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

using TestSupport::centreOf;
using TestSupport::findItem;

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
    void SetUp() override
    {
        UserDefaults::standardUserDefaults().setBool("libraryHasBeenUpdated", true);
        ASSERT_TRUE(QDir().mkpath(home.documents()));
        RecordingController writer;
        RecordingController::RecordingList list;
        for (int i = 0; i < recordingCount(); ++i) {
            auto record = RecordingFileInfo::create();
            record->recordingName = i == kLecture ? QStringLiteral("Lecture") : QStringLiteral("Take %1").arg(i + 1);
            if (i == kLecture)
                record->notes = QStringLiteral("Café au lait, second floor");
            record->fileName = QStringLiteral("Recording %1.aiff").arg(i);
            record->recordingDate = QDateTime::currentDateTimeUtc().addDays(-i);
            record->trackLength = 10.0 + i;
            record->fileSize = 1000;
            QFile file(home.documents() + "/" + *record->fileName);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            list << record;
        }
        writer.setRecordings(list);
        ASSERT_TRUE(writer.saveRecordings());
        store.loadRecordings();
        ASSERT_EQ(store.recordings().size(), recordingCount());

        screen = new RecordingsScreenView(&host, &store, std::make_unique<SilentPlayer>());
        host.setRootViewController(screen, QStringLiteral("RecordingsScreen.qml"));

        window = std::make_unique<QQuickWindow>();
        window->resize(320, 480);
        window->setColor(Qt::white);
        QString error;
        root = TestSupport::loadItem(engine, *window, QStringLiteral("RecordingsScreen.qml"),
            { { "view", QVariant::fromValue(screen.data()) } }, &error);
        ASSERT_TRUE(root) << error.toStdString();
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        screen->viewWillAppear();
        screen->viewDidAppear();
    }

    virtual int recordingCount() const { return 30; }

    QQuickItem* item(const QString& name) const { return findItem(window->contentItem(), name); }
    bool visible(const QString& name) const
    {
        QQuickItem* found = item(name);
        return found && found->isVisible();
    }
    void tap(const QString& name)
    {
        QQuickItem* target = item(name);
        ASSERT_NE(target, nullptr) << name.toStdString();
        ASSERT_TRUE(target->isVisible()) << name.toStdString();
        QTest::mouseClick(window.get(), Qt::LeftButton, Qt::NoModifier, centreOf(target));
    }
    QQuickItem* field() const { return item(QStringLiteral("searchField")); }
    int shownResults() const
    {
        QQuickItem* list = item(QStringLiteral("searchResultsList"));
        return list ? list->property("count").toInt() : -1;
    }
    qreal listTop() const { return item(QStringLiteral("recordingsList"))->property("contentY").toReal(); }
    RecordingsViewController* controller() const { return screen->controller(); }

    // Focuses the bar and types `text` key by key.
    void typeIntoSearchBar(const QString& text)
    {
        ASSERT_NO_FATAL_FAILURE(tap(QStringLiteral("searchField")));
        ASSERT_TRUE(QTest::qWaitFor([this] { return field()->hasActiveFocus(); }, 2000));
        ASSERT_TRUE(screen->searching());
        typeText(window.get(), text);
    }

    void expectSearchEnded()
    {
        EXPECT_FALSE(screen->searching());
        EXPECT_EQ(screen->searchText(), QString());
        EXPECT_EQ(field()->property("text").toString(), QString()) << "the text clears";
        EXPECT_FALSE(field()->hasActiveFocus()) << "the bar loses its focus";
        EXPECT_TRUE(QTest::qWaitFor([this] { return !visible(QStringLiteral("searchResults")); }, 2000))
            << "the results go away";
        EXPECT_FALSE(screen->searchModel()->searchArray().has_value());
    }

    TestSupport::PrivateSessionBus bus;
    TestSupport::TemporaryHome home;
    RecordingController store;
    ScreenHost host;
    QPointer<RecordingsScreenView> screen;
    QQmlEngine engine;
    std::unique_ptr<QQuickWindow> window;
    std::unique_ptr<QQuickItem> root;
};

} // namespace

TEST_F(RecordingsSearchTest, AccentFreeQueryFindsTheNotesAndTheChoiceMovesTheSelection)
{
    EXPECT_TRUE(screen->searchBarEnabled());
    EXPECT_FALSE(visible("searchCancelButton"));
    ASSERT_NO_FATAL_FAILURE(typeIntoSearchBar(QString()));
    EXPECT_TRUE(visible("searchCancelButton"));
    EXPECT_TRUE(visible("searchResults")) << "the results cover the list";
    EXPECT_TRUE(visible("searchDimming")) << "nothing typed yet: no results";
    ASSERT_TRUE(screen->searchModel()->searchArray().has_value());
    EXPECT_TRUE(screen->searchModel()->searchArray()->isEmpty());

    typeText(window.get(), QStringLiteral("CAFE"));
    EXPECT_EQ(screen->searchText(), QStringLiteral("CAFE"));
    ASSERT_TRUE(QTest::qWaitFor([this] { return shownResults() == 1; }, 2000)) << shownResults();
    EXPECT_FALSE(visible("searchDimming"));
    EXPECT_EQ(item("searchResultName0")->property("text").toString(), QStringLiteral("Lecture"));
    EXPECT_EQ(item("searchResultLength0")->property("text").toString(), QStringLiteral("0:34"));
    EXPECT_FALSE(visible("searchNoResults"));
    QTest::qWait(300); // the bars settle
    EXPECT_TRUE(window->grabWindow().save(TestSupport::artifactPath("search-results.png")));

    EXPECT_EQ(listTop(), item("recordingsList")->property("originY").toReal()) << "the list is at its top";
    ASSERT_NO_FATAL_FAILURE(tap("searchResultTapArea0"));
    EXPECT_EQ(controller()->currentlySelectedIndex(), kLecture);
    EXPECT_EQ(controller()->currentRecording(), store.recordings().at(kLecture));
    EXPECT_GT(listTop(), item("recordingsList")->property("originY").toReal() + 44 * 10)
        << "the list scrolled to the chosen recording";
    expectSearchEnded();
}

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
    for (const bool escape : { false, true }) {
        ASSERT_NO_FATAL_FAILURE(typeIntoSearchBar(QStringLiteral("take 1")));
        // "Take 1" and "Take 10" … "Take 19".
        ASSERT_TRUE(QTest::qWaitFor([this] { return shownResults() == 11; }, 2000)) << shownResults();
        if (escape)
            QTest::keyClick(window.get(), Qt::Key_Escape);
        else
            ASSERT_NO_FATAL_FAILURE(tap("searchCancelButton"));
        expectSearchEnded();
        EXPECT_EQ(controller()->currentlySelectedIndex(), -1) << "ending a search chooses nothing";
    }
}

TEST_F(RecordingsSearchTest, ResultsFollowTheLibraryAndTheSearchEndsWhenItEmpties)
{
    ASSERT_NO_FATAL_FAILURE(typeIntoSearchBar(QStringLiteral("café")));
    ASSERT_TRUE(QTest::qWaitFor([this] { return shownResults() == 1; }, 2000));
    auto more = store.recordings();
    more.first()->notes = QStringLiteral("cafe latte");
    store.setRecordings(more); // announced, as a reload of the lists is
    EXPECT_TRUE(QTest::qWaitFor([this] { return shownResults() == 2; }, 2000)) << shownResults();

    store.setRecordings({});
    EXPECT_FALSE(screen->searchBarEnabled());
    expectSearchEnded();
}

namespace {

class RecordingsSearchEmptyLibraryTest : public RecordingsSearchTest {
protected:
    int recordingCount() const override { return 0; }
};

} // namespace

TEST_F(RecordingsSearchEmptyLibraryTest, BarDoesNotRespondWithoutRecordings)
{
    EXPECT_FALSE(screen->searchBarEnabled());
    ASSERT_NO_FATAL_FAILURE(tap("searchField"));
    typeText(window.get(), QStringLiteral("abc"));
    QTest::qWait(50);
    EXPECT_FALSE(screen->searching());
    EXPECT_FALSE(field()->hasActiveFocus());
    EXPECT_EQ(field()->property("text").toString(), QString());
    EXPECT_FALSE(visible("searchResults"));
    screen->beginSearch();
    EXPECT_FALSE(screen->searching()) << "not even when asked directly";
}
