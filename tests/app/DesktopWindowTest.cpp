// SPDX-License-Identifier: GPL-3.0-or-later
// The window as a desktop user meets it, driven with the keyboard and the mouse: the form
// it takes at each size (and switching live, a recording going on through it), the
// window's keys, alerts and sheets answered from the keyboard, a row's context menu, a
// row dragged out as its file, the window's size kept, and closing mid-recording asking
// first. Screenshots of both forms, light and dark, go to the test artefacts.
#include "app/MurmoAppDelegate.h"
#include "audio/AudioFile.h"
#include "gui/MainWindowKeeper.h"
#include "gui/RecordScreenView.h"
#include "gui/RecordingDetailScreenView.h"
#include "gui/RecordingsScreenView.h"
#include "gui/ScreenHost.h"
#include "library/RecordingController.h"
#include "platform/AlertPresenter.h"
#include "platform/UserDefaults.h"
#include "ui/record/RecordViewController.h"

#include "AppWindowDriver.h"
#include "TestSupport.h"

#include <QFile>
#include <QGuiApplication>
#include <QPalette>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// 2026-12-21 07:19:21 UTC in seconds since 2001-01-01.
constexpr double kDate = 819530361.0;

// A dark scheme built by hand, so the shots and colour checks don't depend on the machine's theme.
// setColor without a colour group fills the active, inactive and disabled groups alike. Roles not
// named here keep QPalette's defaults.
QPalette darkPalette()
{
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(0x24, 0x24, 0x24));
    dark.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
    dark.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
    dark.setColor(QPalette::AlternateBase, QColor(0x2a, 0x2a, 0x2a));
    dark.setColor(QPalette::Text, QColor(0xee, 0xee, 0xee));
    dark.setColor(QPalette::Button, QColor(0x33, 0x33, 0x33));
    dark.setColor(QPalette::ButtonText, QColor(0xee, 0xee, 0xee));
    dark.setColor(QPalette::Highlight, QColor(0x35, 0x84, 0xe4));
    dark.setColor(QPalette::HighlightedText, Qt::white);
    dark.setColor(QPalette::PlaceholderText, QColor(0x9a, 0x9a, 0x9a));
    dark.setColor(QPalette::ToolTipBase, QColor(0x33, 0x33, 0x33));
    dark.setColor(QPalette::ToolTipText, QColor(0xee, 0xee, 0xee));
    return dark;
}

// Runs the whole application against a throwaway home holding three recordings. The member order
// matters: the home and the network guard are declared before the delegate, so they exist before
// it is built and outlive it when the fixture is destroyed in reverse order.
class DesktopWindow : public ::testing::Test, protected AppWindowDriver {
protected:
    void SetUp() override
    {
        // Kept before anything can switch the palette. The tests go back to this one, whatever it
        // is, and not to a fixed light scheme.
        lightPalette = QGuiApplication::palette();
        // The manifest comes from a Python script reading JSON on its input. All three entries
        // share the %1 date. Format 'f' with one decimal writes 819530361.0; the default format
        // would round it to 8.1953e+08 and lose the seconds.
        const TestSupport::ProcessResult made = TestSupport::run(TestSupport::python(),
            { QStringLiteral(MURMO_SOURCE_DIR "/tests/app/make_library.py"), home.path(), QStringLiteral("current") },
            QStringLiteral(R"({"recordings": [
                {"recordingName": "Interview", "fileName": "Interview.aiff", "date": %1,
                 "fileSize": 0, "trackLength": 20.0, "quality": 1},
                {"recordingName": "Lecture", "fileName": "Lecture.aiff", "date": %1,
                 "fileSize": 0, "trackLength": 20.0, "quality": 2, "notes": "Café Müller, third row"},
                {"recordingName": "A very long name for a recording of the whole committee meeting on the budget",
                 "fileName": "Meeting.aiff", "date": %1, "fileSize": 0, "trackLength": 20.0, "quality": 1}],
                "deletedRecordings": []})")
                .arg(kDate, 0, 'f', 1)
                .toUtf8());
        ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
        for (const char* name : { "Interview", "Lecture", "Meeting" }) {
            const QString path = home.documents() + u'/' + QLatin1String(name) + QStringLiteral(".aiff");
            // Clears any file already at the path, so the audio the tests play is what sox makes
            // next.
            QFile::remove(path);
            // sox takes no input (-n) and synthesises 20 s of a 440 Hz tone in 16-bit mono at
            // 22050 Hz, about 882,000 bytes of samples. The length agrees with the manifest's
            // trackLength and leaves room for a 5 s seek from the start.
            const TestSupport::ProcessResult sox = TestSupport::run(QStringLiteral("sox"),
                { "-n", "-r", "22050", "-c", "1", "-b", "16", path, "synth", "20", "sine", "440" });
            ASSERT_EQ(sox.exitCode, 0) << sox.err.toStdString();
        }
        // The duration reader goes in before the application starts, so it is already in place
        // during launch.
        AudioFile::installAsDurationReader();
        ASSERT_TRUE(delegate.applicationDidFinishLaunching());
        window = delegate.window();
        // 1280 by 800 is landscape and wide enough for the desktop form, so the items waited for
        // below, named desktop..., exist. Tests that want the phone form resize for themselves.
        window->resize(1280, 800);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        ASSERT_TRUE(eventually([this] { return item(QStringLiteral("desktopRow1")) != nullptr; }));
        // Keys go to whichever item has the focus. The tests press keys with no click beforehand,
        // so without this wait the first ones could arrive before the list is ready to take them.
        ASSERT_TRUE(eventually([this] { return item(QStringLiteral("desktopRecordingsList"))->hasActiveFocus(); }));
    }
    // The palette belongs to the application, not to the window. A test that stops early while
    // dark would otherwise hand its colours to the next test in the same process.
    void TearDown() override { QGuiApplication::setPalette(lightPalette); }

    // The shared store, the same object the running application works on, so a change made through
    // the window can be read here without reloading anything.
    RecordingController& store() const { return RecordingController::sharedFileManager(); }
    ScreenHost* host() const { return delegate.screens(); }
    // The list sits at the bottom of the navigation stack, so this finds it even with another
    // screen pushed over it. value(0) gives null on an empty stack, and the cast passes that null
    // on.
    RecordingsScreenView* list() const
    {
        return qobject_cast<RecordingsScreenView*>(host()->navigationViewControllers().value(0));
    }
    // Null when the top screen is of another class, which lets tests use it both to wait for a
    // screen and to reach it.
    template <typename Screen> Screen* front() const { return qobject_cast<Screen*>(host()->topViewController()); }
    // Three conditions: nothing pushed over the list, nothing modal, and the window no longer
    // guarding its input. Without the last one a test could go on to press keys while the window
    // is still changing screens.
    bool backOnTheList() const
    {
        return host()->navigationViewControllers().size() == 1 && host()->modalViewControllers().isEmpty()
            && !window->property("inputGuarded").toBool();
    }
    bool desktopForm() const { return window->property("desktopForm").toBool(); }
    void key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) { QTest::keyClick(window, key, modifiers); }
    // For Latin-1 text only: toLatin1 gives 0 for a character outside that range, so such a
    // character can't be typed this way.
    void typeText(const QString& text)
    {
        for (const QChar c : text)
            QTest::keyClick(window, c.toLatin1());
    }
    void resizeTo(int width, int height)
    {
        // A resize is a request that the window system answers later, hence the wait for both
        // sides to match. The 50 ms afterwards let the event loop run so the layout can follow the
        // new size before the test looks at it.
        window->resize(width, height);
        ASSERT_TRUE(eventually([&] { return window->width() == width && window->height() == height; }));
        QTest::qWait(50);
    }

    QPalette lightPalette;
    TestSupport::TemporaryHome home;
    TestSupport::NoLocalNetwork noNetwork;
    MurmoAppDelegate delegate;
};

} // namespace

// Each size takes its form, and the same list shows in both; screenshots of each.
TEST_F(DesktopWindow, EachSizeTakesItsFormLightAndDark)
{
    struct Case {
        int width;
        int height;
        bool desktop;
        const char* shot;
    };
    // The cases pin the rule from both sides. 800x1000 has the width but is taller than wide, so
    // it stays a phone; 599x480 is landscape but too narrow; 640x480 passes on both counts. A null
    // shot means no screenshot.
    const Case cases[] = {
        { 1920, 1080, true, "1920x1080" }, { 1280, 800, true, "1280x800" }, { 360, 720, false, "360x720" },
        { 800, 1000, false, nullptr }, // portrait, however wide
        { 599, 480, false, nullptr }, // landscape but narrow
        { 640, 480, true, nullptr }, // the narrowest desktop form
    };
    // Chosen once, before the loop. The last case, 640x480, comes after three phone sizes and
    // still expects Lecture in the detail pane, so the choice has to survive the changes of form.
    list()->selectRow(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        resizeTo(c.width, c.height);
        EXPECT_EQ(desktopForm(), c.desktop);
        // The phone list is there in both forms, seen only in its own.
        QQuickItem* phoneList = TestSupport::findItem(window->contentItem(), QStringLiteral("recordingsList"));
        ASSERT_NE(phoneList, nullptr);
        // The phone list is looked up with findItem because item() is expected to give null for a
        // list that isn't on show, as the desktop list's check below relies on. What hides the
        // phone list is its parent's opacity, not its removal.
        EXPECT_EQ(phoneList->parentItem()->opacity() > 0, !c.desktop);
        EXPECT_EQ(item(QStringLiteral("desktopRecordingsList")) != nullptr, c.desktop);
        if (c.desktop) {
            EXPECT_TRUE(
                eventually([&] { return text(QStringLiteral("desktopDetailName")) == QStringLiteral("Lecture"); }));
            EXPECT_EQ(text(QStringLiteral("desktopDetailNotes")), QStringLiteral("Café Müller, third row"));
            // The desktop's font: the text does not grow with the window.
            EXPECT_EQ(
                qobject_cast<QQuickItem*>(item(QStringLiteral("desktopRowName0")))->property("font").value<QFont>(),
                qobject_cast<QQuickItem*>(item(QStringLiteral("desktopRowName1")))->property("font").value<QFont>());
        }
        if (!c.shot)
            continue;
        // Light first, then dark, with 100 ms for the repaint after each switch. The names come
        // out as desktop-window-360x720-dark.png and the like.
        for (const bool dark : { false, true }) {
            QGuiApplication::setPalette(dark ? darkPalette() : lightPalette);
            QTest::qWait(100);
            screenshot(QStringLiteral("desktop-window-%1-%2.png").arg(c.shot, dark ? "dark" : "light"));
        }
        // Back to light before the next size, so the checks of the following case run under the
        // palette the test began with.
        QGuiApplication::setPalette(lightPalette);
    }
}

// The palette reaches the desktop form: its background follows light and dark.
TEST_F(DesktopWindow, ColoursFollowThePalette)
{
    const auto backgroundAt = [this](const QPoint& point) { return window->grabWindow().pixelColor(point); };
    QQuickItem* pane = item(QStringLiteral("desktopDetailPane"));
    ASSERT_NE(pane, nullptr);
    // A point 8 units in from the pane's bottom right corner, meant to hit bare background and not
    // text or a button. mapToScene turns it into window coordinates, which is what the grabbed
    // image is read by.
    const QPoint inside = pane->mapToScene(QPointF(pane->width() - 8, pane->height() - 8)).toPoint();
    EXPECT_GT(backgroundAt(inside).lightness(), 160) << "light by default";
    QGuiApplication::setPalette(darkPalette());
    // Lightness runs from 0 to 255. The dark palette's backgrounds, 0x24 and 0x1e, are 36 and 30,
    // well under 80, while the light check asked for more than 160; the gap keeps small
    // differences of shade from mattering. The wait is for the repaint.
    EXPECT_TRUE(eventually([&] { return backgroundAt(inside).lightness() < 80; })) << "dark with a dark palette";
}

// The list with the keyboard alone: choose, play, pause, seek, search, rename, delete.
TEST_F(DesktopWindow, TheListAnswersTheKeyboard)
{
    // The phone pass runs on what the desktop pass left behind. The first renames Lecture to
    // Seminar and deletes Interview; the second then finds Seminar and Meeting, renames the latter
    // to Talk and deletes the former. Three recordings are just enough for row 1 to exist both
    // times.
    for (const bool wide : { true, false }) {
        SCOPED_TRACE(wide ? "desktop form" : "phone form");
        if (!wide)
            resizeTo(360, 720);
        ASSERT_EQ(desktopForm(), wide);
        if (list()->currentRow() != 0)
            list()->selectRow(0);
        ASSERT_EQ(list()->currentRow(), 0);
        ASSERT_FALSE(list()->playing());
        // Moving the choice with the arrows is checked in the desktop form alone; the keys after
        // this block are expected to work in both.
        if (wide) {
            key(Qt::Key_Down);
            EXPECT_EQ(list()->currentRow(), 1) << "Down chooses the next row";
            key(Qt::Key_Up);
            EXPECT_EQ(list()->currentRow(), 0);
        }
        key(Qt::Key_Space);
        EXPECT_TRUE(list()->playing()) << "Space plays";
        key(Qt::Key_Space);
        EXPECT_FALSE(list()->playing()) << "Space pauses";
        // Playback ran for a moment between the two presses of Space, so this is a small value and
        // not necessarily 0. Taking 0.1 as an example: Right gives 5.1, Left gives 0.1, and the
        // second Left must stop at 0 instead of going to -4.9.
        const double before = list()->sliderValue();
        key(Qt::Key_Right);
        EXPECT_NEAR(list()->sliderValue(), before + 5, 0.01) << "Right seeks 5 s on";
        key(Qt::Key_Left);
        EXPECT_NEAR(list()->sliderValue(), before, 0.01) << "Left seeks 5 s back";
        key(Qt::Key_Left);
        EXPECT_NEAR(list()->sliderValue(), 0, 0.01) << "not before the start";

        key(Qt::Key_F, Qt::ControlModifier);
        ASSERT_TRUE(eventually([&] {
            // endsWith minds the case, and that tells the two fields apart: desktopSearchField
            // matches "SearchField" but not "searchField", and the phone's searchField the other
            // way round. Focus in the hidden form's field would therefore fail.
            return window->activeFocusItem()
                && window->activeFocusItem()->objectName().endsWith(wide ? "SearchField" : "searchField");
        })) << "Ctrl+F goes to the search field";
        typeText(QStringLiteral("cafe"));
        EXPECT_TRUE(eventually([&] { return list()->searching() && list()->searchText() == QStringLiteral("cafe"); }));
        key(Qt::Key_Escape);
        ASSERT_TRUE(eventually([&] { return !list()->searching(); })) << "Escape ends the search";

        if (list()->currentRow() != 1)
            list()->selectRow(1);
        key(Qt::Key_F2);
        ASSERT_TRUE(eventually([&] { return front<RecordingDetailScreenView>() && backOnTheList() == false; }));
        ASSERT_TRUE(eventually([&] {
            QQuickItem* field = item(QStringLiteral("detailNameInput"));
            return field && field->hasActiveFocus();
        })) << "F2 puts the keyboard in the name";
        // The field can have the focus while the window still guards its input, so typing waits
        // for the guard to lift as well.
        ASSERT_TRUE(eventually([&] { return !window->property("inputGuarded").toBool(); }));
        const QString renamed = wide ? QStringLiteral("Seminar") : QStringLiteral("Talk");
        typeText(renamed);
        key(Qt::Key_Return);
        // The stored name must equal the typed one exactly. Nothing is cleared by hand first, so
        // F2 has to leave the old name ready to be replaced; typing behind it would give
        // "LectureSeminar" and fail.
        EXPECT_TRUE(eventually([&] { return store().recordings().at(1)->recordingName == renamed; }));
        key(Qt::Key_Escape);
        ASSERT_TRUE(eventually([&] { return backOnTheList(); })) << "Escape goes back";

        // Counted afresh in each pass, since the deleted recordings add up: 0 to 1 in the desktop
        // form, then 1 to 2 in the phone form.
        const qsizetype deleted = store().deletedRecordings().size();
        if (list()->currentRow() != 0)
            list()->selectRow(0);
        key(Qt::Key_Delete);
        // Checked with no wait, so the recording must have moved by the time the key press
        // returns, without a question in between.
        EXPECT_EQ(store().deletedRecordings().size(), deleted + 1) << "Delete moves to the Deleted area";
    }
}

// An alert and an action sheet are answered from the keyboard, in both forms.
TEST_F(DesktopWindow, AlertsAndSheetsAnswerTheKeyboard)
{
    for (const bool wide : { true, false }) {
        SCOPED_TRACE(wide ? "desktop form" : "phone form");
        if (!wide)
            resizeTo(360, 720);
        struct Case {
            Qt::Key key;
            int answer;
        };
        // The answer is the button's index in the list given to the alert: Escape must give 0,
        // Cancel, and Return 1, Go On. Starting from -1 tells "no answer yet" from either of them.
        for (const Case& c : { Case { Qt::Key_Escape, 0 }, Case { Qt::Key_Return, 1 } }) {
            int answered = -1;
            AlertPresenter::show({ QStringLiteral("Question"), QStringLiteral("Go on?"),
                { QStringLiteral("Cancel"), QStringLiteral("Go On") }, [&](int index) { answered = index; } });
            ASSERT_TRUE(eventually([&] { return item(QStringLiteral("alertBox")) != nullptr; }));
            if (wide && c.key == Qt::Key_Escape)
                screenshot(QStringLiteral("desktop-window-alert.png"));
            key(c.key);
            EXPECT_EQ(answered, c.answer);
            // The next alert is shown only after this one has left the screen. Otherwise the wait
            // for alertBox in the next round could be satisfied by the old box.
            EXPECT_TRUE(eventually([&] { return item(QStringLiteral("alertBox")) == nullptr; }));
        }

        // The share choices: Escape is their Cancel.
        list()->selectRow(0);
        // Checked first because the share action is called directly on the screen, not through its
        // button, so a disabled button would not stop it.
        ASSERT_TRUE(list()->uploadEnabled());
        list()->uploadClicked();
        ASSERT_TRUE(eventually([&] { return host()->showingActionSheet(); }));
        // Gives the sheet time to finish coming in before it is photographed and before Escape is
        // sent.
        QTest::qWait(300);
        if (wide)
            screenshot(QStringLiteral("desktop-window-share-sheet.png"));
        key(Qt::Key_Escape);
        EXPECT_TRUE(eventually([&] { return !host()->showingActionSheet(); }));
        EXPECT_TRUE(backOnTheList());
    }
}

// Ctrl+R opens the record screen as a dialog, Escape ends it as Done does.
TEST_F(DesktopWindow, RecordOpensAsADialogAndEscapeEndsIt)
{
    key(Qt::Key_R, Qt::ControlModifier);
    ASSERT_TRUE(eventually([&] { return front<RecordScreenView>() != nullptr; }));
    ASSERT_TRUE(eventually([&] { return !window->property("inputGuarded").toBool(); }));
    // The scale is read next, so the opening movement has to be over; a value taken halfway would
    // say little about the dialog's final size.
    QTest::qWait(350);
    QQuickItem* layout = item(QStringLiteral("layout"));
    ASSERT_NE(layout, nullptr);
    // At 1280 by 800 a layout stretched to fill the window would be scaled up well beyond its
    // natural size. The limit of 1.3 leaves room for slight scaling but not for that.
    EXPECT_LT(layout->scale(), 1.3) << "a dialog keeps its own size";
    EXPECT_NE(item(QStringLiteral("dialogDimming")), nullptr);
    screenshot(QStringLiteral("desktop-window-record-dialog.png"));
    key(Qt::Key_Escape);
    ASSERT_TRUE(eventually([&] { return backOnTheList(); }));
    // Looked at without waiting: once the list is back and input is free again, the dimming has to
    // be gone too, or it would go on covering the list.
    EXPECT_EQ(item(QStringLiteral("dialogDimming")), nullptr);
}

// The window's menu reaches Settings and the Deleted area.
TEST_F(DesktopWindow, TheMenuOpensSettingsAndDeletedRecordings)
{
    struct Case {
        const char* entry;
        const char* screenClass;
    };
    // The Deleted area's entry needs something deleted.
    list()->moveToDeleted(2);
    ASSERT_EQ(store().deletedRecordings().size(), 1);
    // The screens are named by class as text, so one loop can handle both. className gives the
    // exact class of the object, so a subclass would not match here as it would with qobject_cast.
    for (const Case& c : { Case { "menuDeletedRecordings", "DeletedRecordingsScreenView" },
             Case { "menuSettings", "SettingsScreenView" } }) {
        SCOPED_TRACE(c.entry);
        tapWhenSettled(QStringLiteral("desktopMenuButton"));
        tapWhenSettled(QLatin1String(c.entry));
        ASSERT_TRUE(eventually([&] {
            QObject* top = host()->topViewController();
            return top && QLatin1String(top->metaObject()->className()) == QLatin1String(c.screenClass);
        }));
        ASSERT_TRUE(eventually([&] { return !window->property("inputGuarded").toBool(); }));
        QTest::qWait(600);
        screenshot(QStringLiteral("desktop-window-%1.png").arg(QLatin1String(c.entry)));
        // Escape has to lead back to the list before the next round, which starts from the menu
        // button on the list's own window.
        key(Qt::Key_Escape);
        ASSERT_TRUE(eventually([&] { return backOnTheList(); }));
    }
}

// A right click on a row offers its actions; Move to Deleted moves that row, not the
// chosen one.
TEST_F(DesktopWindow, ARowsContextMenu)
{
    // The chosen row and the clicked row differ on purpose. If the menu acted on the choice,
    // Interview would be deleted; the checks at the end want Lecture gone and Interview still
    // first.
    list()->selectRow(0);
    QQuickItem* row = item(QStringLiteral("desktopRow1"));
    ASSERT_NE(row, nullptr);
    QTest::mouseClick(window, Qt::RightButton, Qt::NoModifier, TestSupport::centreOf(row));
    ASSERT_TRUE(eventually([&] { return item(QStringLiteral("rowMenuMoveToDeleted")) != nullptr; }));
    // The wait above was for one entry; the menu is up by then, so its other entries are looked
    // for at once.
    for (const char* entry :
        { "rowMenuPlay", "rowMenuRename", "rowMenuShare", "rowMenuSaveCopy", "rowMenuShowInFolder" })
        EXPECT_NE(item(QLatin1String(entry)), nullptr) << entry;
    screenshot(QStringLiteral("desktop-window-row-menu.png"));
    tapWhenSettled(QStringLiteral("rowMenuMoveToDeleted"));
    ASSERT_TRUE(eventually([&] { return store().deletedRecordings().size() == 1; }));
    EXPECT_EQ(store().deletedRecordings().at(0)->recordingName, QStringLiteral("Lecture"));
    EXPECT_EQ(store().recordings().at(0)->recordingName, QStringLiteral("Interview"));
}

// A row dragged out carries its file as a URI list a file manager takes; the long name
// has a tooltip, the short one does not need one.
TEST_F(DesktopWindow, ARowCarriesItsFileAndLongNamesTheirTooltip)
{
    QQuickItem* row = item(QStringLiteral("desktopRow2"));
    ASSERT_NE(row, nullptr);
    // What the row's drag hands over.
    const QVariantMap mime = row->property("dragMimeData").toMap();
    // No drag is carried out; the test reads the data the row would hand over. The text must parse
    // as a file URL, and toLocalFile undoes any percent encoding before the path is checked.
    const QUrl file(mime.value(QStringLiteral("text/uri-list")).toString());
    ASSERT_TRUE(file.isLocalFile()) << file.toString().toStdString();
    EXPECT_TRUE(QFile::exists(file.toLocalFile()));
    // This recording's name and its file name differ, so the path must come from the stored file
    // name and not from the long title on the row.
    EXPECT_TRUE(file.toLocalFile().endsWith(QStringLiteral("Meeting.aiff")));

    auto* longName = item(QStringLiteral("desktopRowName2"));
    auto* shortName = item(QStringLiteral("desktopRowName0"));
    ASSERT_TRUE(longName && shortName);
    EXPECT_TRUE(longName->property("truncated").toBool());
    EXPECT_FALSE(shortName->property("truncated").toBool());
}

// The size and place the window had when closed come back at the next start.
TEST_F(DesktopWindow, TheWindowKeepsItsSize)
{
    // Within the offscreen screen (800 by 600), which a kept size is held to.
    resizeTo(700, 500);
    // Closing is what stores the geometry, and it is read back from the user defaults as text.
    // Only the size is compared, because the position is up to the window system.
    window->close();
    EXPECT_EQ(MainWindowKeeper::parseGeometry(
                  UserDefaults::standardUserDefaults().stringForKey(MainWindowKeeper::kGeometryKey))
                  .size(),
        QSize(700, 500));

    struct Case {
        const char* text;
        QRect expected;
    };
    // The text is x, y, width and height. A good one comes through as it is, even at 1100 wide, so
    // fitting it to the screen is not the parser's work. Too few numbers, letters or a width of 0
    // give a null rectangle.
    for (const Case& c : { Case { "10,20,1100,700", QRect(10, 20, 1100, 700) }, Case { "1,2,3", QRect() },
             Case { "a,b,c,d", QRect() }, Case { "0,0,0,700", QRect() }, Case { "", QRect() } })
        EXPECT_EQ(MainWindowKeeper::parseGeometry(QLatin1String(c.text)), c.expected) << c.text;

    // Moves away from the stored size first; restoring while still at 700 by 500 would pass even
    // if nothing happened.
    window->resize(400, 600);
    ASSERT_TRUE(delegate.windowKeeper()->restoreGeometry());
    EXPECT_EQ(window->size(), QSize(700, 500));
}

// A recording goes on while the window changes form; closing the window mid-recording
// asks, Keep Recording keeps it going, Stop and Save ends it with the recording kept.
TEST_F(DesktopWindow, ARecordingGoesOnThroughResizesAndClosingAsks)
{
    // True when the variable is unset as well as when it is empty. GTEST_SKIP returns from the
    // test, so nothing below runs without a sound server to record from.
    if (qEnvironmentVariableIsEmpty("MURMO_HAVE_PULSE"))
        GTEST_SKIP() << "needs the test sound server (scripts/with-services)";
    const qsizetype before = store().recordings().size();
    key(Qt::Key_R, Qt::ControlModifier);
    ASSERT_TRUE(eventually([&] { return front<RecordScreenView>() != nullptr; }));
    ASSERT_TRUE(eventually([&] { return !window->property("inputGuarded").toBool(); }));
    QTest::qWait(350);
    key(Qt::Key_Space);
    RecordScreenView* record = front<RecordScreenView>();
    // Being in the recording state isn't enough: a meter width above 0 shows that sound is really
    // arriving.
    ASSERT_TRUE(eventually([&] { return record->controller()->recording() && record->meterWidth() > 0; }))
        << "Space records";
    // From 1280x800 this goes to the phone form, back to the desktop form at a large size, and
    // then to the starting size, so the form changes twice while recording.
    for (const QSize size : { QSize(360, 720), QSize(1920, 1080), QSize(1280, 800) }) {
        resizeTo(size.width(), size.height());
        // The same object must still be in front. A screen rebuilt for the new form would fail
        // here, and the pointer kept from before could no longer be used on the next line.
        ASSERT_EQ(front<RecordScreenView>(), record);
        EXPECT_TRUE(record->controller()->recording());
    }
    screenshot(QStringLiteral("desktop-window-recording.png"));

    window->close();
    ASSERT_TRUE(eventually([&] { return item(QStringLiteral("alertBox")) != nullptr; }));
    EXPECT_EQ(text(QStringLiteral("alertTitle")), QStringLiteral("Recording in Progress"));
    screenshot(QStringLiteral("desktop-window-close-while-recording.png"));
    key(Qt::Key_Escape); // Keep Recording
    EXPECT_TRUE(eventually([&] { return item(QStringLiteral("alertBox")) == nullptr; }));
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(record->controller()->recording());

    // Asked a second time, to show that keeping the recording once does not use up the question.
    window->close();
    ASSERT_TRUE(eventually([&] { return item(QStringLiteral("alertBox")) != nullptr; }));
    key(Qt::Key_Return); // Stop and Save
    ASSERT_TRUE(eventually([&] { return !window->isVisible(); }));
    // One more recording than before Ctrl+R, so the take was saved once and not dropped or stored
    // twice. The new one is expected at index 0.
    EXPECT_EQ(store().recordings().size(), before + 1);
    EXPECT_FALSE(delegate.recordingInProgress());
    // trackLength is optional; value_or(0) makes a missing length fail just as a length of zero
    // does.
    EXPECT_GT(store().recordings().at(0)->trackLength.value_or(0), 0.0);
}

// Tab goes round every control of the desktop form and comes back, each with a ring or
// its own highlight while it has the keyboard.
TEST_F(DesktopWindow, TabGoesRoundTheControls)
{
    list()->selectRow(0);
    QStringList visited;
    // The item that has the keyboard now marks the start of the round. It is not put into the
    // visited names, so the list of expected names below leaves it out.
    QQuickItem* start = window->activeFocusItem();
    ASSERT_NE(start, nullptr);
    // The limit of 40 presses ends the loop if the focus gets caught among some controls and never
    // returns; the check after the loop then fails and prints the names passed on the way.
    for (int press = 0; press < 40; ++press) {
        key(Qt::Key_Tab);
        QQuickItem* now = window->activeFocusItem();
        ASSERT_NE(now, nullptr);
        if (now == start)
            break;
        visited << now->objectName();
    }
    EXPECT_EQ(window->activeFocusItem(), start) << "Tab comes back: " << visited.join(u' ').toStdString();
    // Membership alone is checked, so the controls may come in another order, and further ones may
    // be added, without breaking the test.
    for (const char* name : { "desktopRecordButton", "desktopSearchField", "desktopMenuButton", "desktopDetailsButton",
             "desktopShareButton", "desktopPlayPauseButton", "desktopTransportShareButton" })
        EXPECT_TRUE(visited.contains(QLatin1String(name))) << name << " in " << visited.join(u' ').toStdString();
}
