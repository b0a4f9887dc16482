// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/detail/RecordingDetailViewController.h"

#include "library/DisplayDateFormatter.h"
#include "library/RecordingController.h"
#include "library/StringFormatter.h"
#include "platform/AlertPresenter.h"
#include "platform/AnalyticsLog.h"
#include "platform/EventNames.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "ui/common/UploadStatus.h"
#include "ui/detail/RecordingDetailView.h"
#include "ui/detail/RecordingNameTableViewCell.h"
#include "ui/detail/RecordingNotesTableViewCell.h"
#include "ui/share/ShareFileController.h"

#include "TestSupport.h"
#include "audio/PlaybackTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <memory>
#include <optional>
#include <ostream>
#include <vector>

// Everything here stays in this file: other test files of the program have tables of
// their own.
namespace {

using RightButton = RecordingDetailView::RightButton;

// Holds the row's text in plain members. A test plays the user's typing by assigning `shown`
// directly, which reaches neither the cell nor the controller until a save or an edit callback is
// called.
class FakeNameField : public RecordingNameTableViewCell::NameField {
public:
    QString text() const override { return shown; }
    void setText(const QString& text) override { shown = text; }
    void setPlaceholder(const QString& text) override { placeholder = text; }
    void endEditing() override { ++endings; }

    QString shown;
    QString placeholder;
    // Counts calls only. Ending the edit here triggers no callback, so a save seen in a test comes
    // from the call that the test made.
    int endings = 0;
};

// The same arrangement for the notes row. It has no placeholder, so what the row shows is checked
// through `shown` alone.
class FakeNotesField : public RecordingNotesTableViewCell::NotesField {
public:
    QString text() const override { return shown; }
    void setText(const QString& text) override { shown = text; }
    void endEditing() override { ++endings; }

    QString shown;
    int endings = 0;
};

// Keeps what the controller last told the screen. Its two editable rows are real rows
// over fake fields, saving through the test's store.
class RecordingView : public RecordingDetailView {
public:
    struct Scroll {
        QRectF rect;
        bool animated;
    };
    // What the record held when the share chooser was asked for.
    struct Share {
        // This handle refers to the live record, which later saves may change. The name and notes
        // are therefore copied beside it, to show what they were at the moment of the call.
        RecordingRef recording;
        QString name;
        QString notes;
    };

    // The rows keep pointers to the two fake fields. Members are built in declaration order, so
    // `nameField` and `notesField` must stay declared before `name` and `notes`; they then also
    // outlive the rows on destruction. The store is borrowed and must outlive the view.
    explicit RecordingView(RecordingController* store)
        : name(&nameField, { store })
        , notes(&notesField, { store })
    {
    }

    void setRightButton(RightButton button) override { rightButton = button; }
    void setHidesBackButton(bool hidden) override { backHidden = hidden; }
    void reloadData() override { ++reloads; }
    void setContentSize(const QSizeF& size) override { contentSize = size; }
    // Each request is appended rather than overwritten, so a test can tell a single scroll from
    // repeated ones, and an empty list means that nothing scrolled.
    void scrollRectToVisible(const QRectF& rect, bool animated) override { scrolls.push_back({ rect, animated }); }
    void setScrollEnabled(bool enabled) override { scrollEnabled = enabled; }
    void setScrollsToTop(bool value) override { scrollsToTop = value; }
    // Hands out the member itself, so the controller and the test work on the same row. The
    // pointer is valid only as long as this view.
    RecordingNameTableViewCell* nameCell() override { return &name; }
    RecordingNotesTableViewCell* notesCell() override { return &notes; }
    void startUploadAnimationIfNeeded() override { ++pulseStarts; }
    void showShareChooser(const RecordingRef& recording) override
    {
        // A record without a name or notes is noted as an empty string, so the snapshot does not
        // tell missing from empty.
        shares.push_back(
            { recording, recording->recordingName.value_or(QString()), recording->notes.value_or(QString()) });
    }
    void presentUploadQueueScreen() override { ++queueScreens; }
    void popViewController(bool animated) override { pops.push_back(animated); }

    FakeNameField nameField;
    FakeNotesField notesField;
    RecordingNameTableViewCell name;
    RecordingNotesTableViewCell notes;

    // A pushed screen starts with its Back button; the right button is the screen's to set.
    RightButton rightButton = RightButton::Done;
    bool backHidden = false;
    QSizeF contentSize;
    std::vector<Scroll> scrolls;
    // Starts off, as does `scrollsToTop`, so finding either of them on after opening proves that
    // the controller set it.
    bool scrollEnabled = false;
    bool scrollsToTop = false;
    int reloads = 0;
    int pulseStarts = 0;
    std::vector<Share> shares;
    int queueScreens = 0;
    // One entry for each pop, holding its animated flag. The size therefore gives the number of
    // pops as well.
    std::vector<bool> pops;
};

// Reads the uploading state through a pointer at each call, so a test can flip its own flag after
// the controller has been built and the next question gets the new answer.
class FakeQueue : public UploadStatus {
public:
    explicit FakeQueue(bool* uploading)
        : m_uploading(uploading)
    {
    }
    bool uploading() const override { return *m_uploading; }
    bool recordingIsQueued(const RecordingRef&) const override { return false; }

private:
    // Borrowed: the flag has to outlive the queue.
    bool* m_uploading;
};

// Counts over the whole analytics log, not since the last call, so successive expectations in one
// test add up: 1 after the first save, still 1 after an unchanged one, 2 after the next real
// change.
int notesSavedEvents()
{
    return int(TestSupport::analyticsEventNames().count(QStringLiteral("NOTES_SAVED")));
}

// A library of two real AIFF recordings, "Interview" (with notes) and "Untitled 2",
// shown on a detail screen for the first unless a test binds another.
class RecordingDetailTest : public ::testing::Test {
protected:
    // The order matters: the documents folder must exist before the sounds are written into it,
    // and the records must be complete before the store saves them.
    void SetUp() override
    {
        UserDefaults::standardUserDefaults().setBool("libraryHasBeenUpdated", true);
        ASSERT_TRUE(QDir().mkpath(home.documents()));
        interview = makeRecording(QStringLiteral("Interview"), 2, 1.5);
        interview->notes = QStringLiteral("Second floor, room 4");
        untitled = makeRecording(QStringLiteral("Untitled 2"), 0, 0.5);
        // The order fixes the indexes that the tests rely on: "Interview" is at 0, "Untitled 2" at
        // 1.
        store.setRecordings({ interview, untitled });
        ASSERT_TRUE(store.saveRecordings());

        alerts.clear();
        // The presenter captures the fixture, so alerts land in `alerts` instead of on a screen.
        // TearDown has to remove it before the fixture is destroyed.
        AlertPresenter::setPresenter([this](const Alert& alert) { alerts.push_back(alert); });
    }
    void TearDown() override { AlertPresenter::setPresenter({}); }

    // Writes the sound file and describes it in a record, but leaves adding the record to the
    // store to the caller. `quality` indexes the table of rates, so it must be 0, 1 or 2: 2 gives
    // 44100 Hz, for example.
    RecordingRef makeRecording(const QString& name, int quality, double seconds)
    {
        const QString path = home.documents() + "/" + name + ".aiff";
        const int rates[] = { 11025, 22050, 44100 };
        // A non-fatal check, because GoogleTest's ASSERT macros return without a value and so
        // cannot be used in a function that returns a record.
        EXPECT_TRUE(PlaybackTestSupport::makeSound(path, seconds, rates[quality], 1, { "sine", "440" }));
        auto record = RecordingFileInfo::create();
        record->recordingName = name;
        record->fileName = name + ".aiff";
        record->recordingDate = QDateTime::currentDateTimeUtc().addSecs(-3600);
        // Read from the finished file, so this has to come after the sound has been written.
        record->fileSize = QFileInfo(path).size();
        record->trackLength = seconds;
        record->quality = quality;
        return record;
    }

    // Opens the screen for `recording` as the list does: made, loaded, shown.
    void open(const RecordingRef& recording)
    {
        // The controller holds a raw pointer to the view. When a test opens a second screen, the
        // old controller must go first, or its destructor would run with its view already
        // destroyed.
        controller.reset();
        view = std::make_unique<RecordingView>(&store);
        controller = std::make_unique<RecordingDetailViewController>(
            view.get(), recording, RecordingDetailViewController::Dependencies { &store, &queue });
        // Both rows are bound between the two appearance calls, so the fields already hold the
        // record's text when the screen counts as shown.
        controller->viewWillAppear();
        controller->tableViewCellForNameRow(view->name);
        controller->tableViewCellForNotesRow(view->notes);
        controller->viewDidAppear();
    }

    // The library as the next start reads it.
    RecordingController::RecordingList stored()
    {
        // A new controller has nothing in memory, so what it returns must have come from the saved
        // library. Reading `store` instead would not show whether a change was written.
        RecordingController fresh;
        fresh.loadRecordings();
        return fresh.recordings();
    }

    // Declaration order matters here. The temporary home exists before the store is built, and
    // `controller`, declared last, is destroyed first, while the view, queue and store it points
    // to are still there.
    TestSupport::TemporaryHome home;
    RecordingController store;
    RecordingRef interview;
    RecordingRef untitled;
    bool uploading = false;
    // Points at `uploading` just above, so setting that flag in a test changes what the controller
    // is told.
    FakeQueue queue { &uploading };
    std::vector<Alert> alerts;
    std::unique_ptr<RecordingView> view;
    std::unique_ptr<RecordingDetailViewController> controller;
};

TEST_F(RecordingDetailTest, ListsTheRecordsFactsInTwoSections)
{
    using C = RecordingDetailViewController;
    ASSERT_EQ(C::numberOfSectionsInTableView(), 2);
    EXPECT_EQ(C::tableViewNumberOfRowsInSection(0), 6);
    EXPECT_EQ(C::tableViewNumberOfRowsInSection(1), 1);
    EXPECT_EQ(C::tableViewTitleForHeaderInSection(0), QStringLiteral("Recording Information"));
    EXPECT_EQ(C::tableViewTitleForHeaderInSection(1), QStringLiteral("Notes"));
    for (int row = 0; row < 6; ++row) {
        // With six rows of 42 and one of 144, the rows take 396 points, section headers not
        // included.
        EXPECT_EQ(C::tableViewHeightForRowAtIndexPath(0, row), 42);
        EXPECT_FALSE(C::tableViewShouldSelectRowAtIndexPath(0, row));
    }
    EXPECT_EQ(C::tableViewHeightForRowAtIndexPath(1, 0), 144);
    EXPECT_FALSE(C::tableViewShouldSelectRowAtIndexPath(1, 0));
    EXPECT_EQ(C::reuseIdentifierForRowAtIndexPath(0, 0), QStringLiteral("RecordingNameTableViewCellIdentifier"));
    // Rows other than the name row show plain facts, so row 3 stands for the kind of cell that has
    // no editable field.
    EXPECT_EQ(C::reuseIdentifierForRowAtIndexPath(0, 3), QStringLiteral("RecordingDetailTableViewCellIdentifier"));
    EXPECT_EQ(C::reuseIdentifierForRowAtIndexPath(1, 0), QStringLiteral("RecordingNotesTableViewCellIdentifier"));

    // Values picked for their rounding. 125.7 seconds is 2 minutes 5.7 seconds and shows as 2:05,
    // cut rather than rounded up. 5000000 bytes divided by 1048576 is 4.768, shown as 4.77 MB.
    // Both are set before the screen opens.
    interview->trackLength = 125.7;
    interview->fileSize = 5000000;
    open(interview);
    // Row 0 is the editable name and has no fact, so the table starts at row 1 and is read with
    // `row - 1`.
    const std::pair<QString, QString> expected[] = {
        { "Date", DisplayDateFormatter::dateTimeString(*interview->recordingDate) },
        { "Length", "2:05" },
        { "Quality", "Best (44.1 kHz)" },
        { "File Size", "4.77 MB" },
        { "Format", "AIFF" },
    };
    for (int row = 1; row <= 5; ++row) {
        const auto fact = controller->factRowAtIndex(row);
        EXPECT_EQ(fact.title, expected[row - 1].first) << row;
        EXPECT_EQ(fact.value, expected[row - 1].second) << row;
    }
    // The expected date comes from the same formatter as the shown one, so two empty strings would
    // match above. This rules that out.
    EXPECT_FALSE(controller->factRowAtIndex(1).value.isEmpty());

    // Opening the screen: the share button, scrolling on, the list built, the pulse asked.
    EXPECT_EQ(view->rightButton, RightButton::Action);
    EXPECT_TRUE(view->scrollEnabled);
    EXPECT_TRUE(view->scrollsToTop);
    EXPECT_EQ(view->reloads, 1);
    EXPECT_EQ(view->pulseStarts, 1);
    EXPECT_EQ(view->nameField.shown, QStringLiteral("Interview"));
    EXPECT_EQ(view->notesField.shown, QStringLiteral("Second floor, room 4"));
}

TEST_F(RecordingDetailTest, AFileOverFourGigabytesShowsItsTrueSize)
{
    // 5368709120 bytes is beyond what 32 bits can hold; a size cut to 32 bits would be 1073741824
    // and show as 1.00 GB. The `LL` makes the multiplication itself 64-bit. Only the record's
    // number changes, while the file on disk stays small.
    interview->fileSize = 5LL * 1024 * 1024 * 1024;
    open(interview);
    EXPECT_EQ(controller->factRowAtIndex(4).value, QStringLiteral("5.00 GB"));
}

struct QualityCase {
    int code;
    const char* text;
};

// Needs no library or screen, since `qualityText` is static and depends only on the code given.
class QualityTextTest : public ::testing::TestWithParam<QualityCase> { };

TEST_P(QualityTextTest, NamesTheSampleRate)
{
    EXPECT_EQ(RecordingDetailViewController::qualityText(GetParam().code), QString::fromUtf8(GetParam().text));
}

// Only 0 and 2 have texts of their own apart from the middle one. A code outside 0 to 2 falls back
// to "Better", and 44100 shows that the argument is a code and not a sample rate.
INSTANTIATE_TEST_SUITE_P(Codes, QualityTextTest,
    ::testing::Values(QualityCase { 0, "Good (11.025 kHz)" }, QualityCase { 1, "Better (22.05 kHz)" },
        QualityCase { 2, "Best (44.1 kHz)" }, QualityCase { 3, "Better (22.05 kHz)" },
        QualityCase { -1, "Better (22.05 kHz)" }, QualityCase { 44100, "Better (22.05 kHz)" }));

// Binding: a name the store made up is only a hint.
TEST_F(RecordingDetailTest, AStoreMadeNameIsAHintInAnEmptyField)
{
    struct Case {
        std::optional<QString> name;
        QString text;
        QString placeholder;
    };
    // The word "Untitled" makes a name a hint wherever it stands, so "Old Untitled notes" counts
    // too, but the match is case-sensitive and "untitled" is ordinary text. A record without a
    // name leaves both text and placeholder empty.
    const Case cases[] = {
        { QStringLiteral("Untitled"), {}, QStringLiteral("Untitled") },
        { QStringLiteral("Untitled 7"), {}, QStringLiteral("Untitled 7") },
        { QStringLiteral("Old Untitled notes"), {}, QStringLiteral("Old Untitled notes") },
        { std::nullopt, {}, {} },
        { QStringLiteral("untitled"), QStringLiteral("untitled"), {} },
        { QStringLiteral("Lecture"), QStringLiteral("Lecture"), {} },
    };
    for (const Case& c : cases) {
        FakeNameField field;
        // An old hint left in the field must be replaced or cleared by binding. Without this start
        // value, the cases that expect no placeholder would pass even if binding left it alone.
        field.placeholder = QStringLiteral("stale");
        RecordingNameTableViewCell cell(&field, { &store });
        auto record = RecordingFileInfo::create();
        record->recordingName = c.name;
        cell.setRecordingFileInfo(record);
        EXPECT_EQ(field.shown, c.text) << c.name.value_or("(none)").toStdString();
        EXPECT_EQ(field.placeholder, c.placeholder) << c.name.value_or("(none)").toStdString();
    }

    // Binding the same record again leaves the field as the user left it.
    open(interview);
    // A half-typed name. The table may ask for the row again at any moment, and writing the stored
    // "Interview" back would throw the typing away.
    view->nameField.shown = QStringLiteral("Interv");
    controller->tableViewCellForNameRow(view->name);
    EXPECT_EQ(view->nameField.shown, QStringLiteral("Interv"));
}

TEST_F(RecordingDetailTest, LeavingAnUntitledRecordingUntouchedKeepsItsName)
{
    open(untitled);
    EXPECT_EQ(view->nameField.shown, QString());
    EXPECT_EQ(view->nameField.placeholder, QStringLiteral("Untitled 2"));
    // Leaving saves the field, which is empty because the name is only a hint. An empty field must
    // not be taken for a new, empty name.
    controller->viewWillDisappear();
    EXPECT_EQ(untitled->recordingName, QStringLiteral("Untitled 2"));
    EXPECT_TRUE(QFileInfo::exists(home.documents() + "/Untitled 2.aiff"));
    EXPECT_TRUE(alerts.empty());
}

// One proposed edit: `replacement` goes in at `location`, and `accepted` is the answer expected
// from the cell.
struct EditCase {
    const char* label;
    int location;
    QString replacement;
    bool accepted;
};

class NameEditTest : public ::testing::TestWithParam<EditCase> { };

TEST_P(NameEditTest, VetsTheEditBeforeItApplies)
{
    const EditCase& c = GetParam();
    // Set up before the store, so the store works in a temporary home. This suite does not use the
    // library fixture and has to do it itself.
    TestSupport::TemporaryHome home;
    FakeNameField field;
    RecordingController store;
    RecordingNameTableViewCell cell(&field, { &store });
    // The length is 0 in each case and the field stays empty, although locations go up to 3. The
    // verdict thus has to follow from the location and the replacement.
    EXPECT_EQ(cell.textFieldShouldChangeCharactersInRange(c.location, 0, c.replacement), c.accepted) << c.label;
}

// A dot is refused only when it would begin the name: "." fails at 0 but passes at 1, and ".x y"
// passes at 2. The other refused characters count at any place in the replacement, so "a/b" and
// "Notes:" fail as a whole. Of the quotation marks only U+201D is refused. The control range is
// tested up to its end: U+009F fails, while U+00A0, the next character, passes.
INSTANTIATE_TEST_SUITE_P(Edits, NameEditTest,
    ::testing::Values(EditCase { "dot first", 0, ".", false }, EditCase { "dot after a letter", 1, ".", true },
        EditCase { "letter first", 0, "M", true }, EditCase { "slash", 3, "/", false },
        EditCase { "question mark", 3, "?", false }, EditCase { "less than", 0, "<", false },
        EditCase { "greater than", 3, ">", false }, EditCase { "backslash", 3, "\\", false },
        EditCase { "colon", 3, ":", false }, EditCase { "asterisk", 3, "*", false }, EditCase { "bar", 3, "|", false },
        EditCase { "right double quotation mark", 3, QString(QChar(0x201D)), false },
        EditCase { "left double quotation mark", 3, QString(QChar(0x201C)), true },
        EditCase { "ASCII quotation mark", 3, "\"", true }, EditCase { "deletion at the start", 0, "", true },
        EditCase { "pasted name with a separator", 2, "a/b", false },
        EditCase { "pasted name with a colon at the end", 2, "Notes:", false },
        EditCase { "pasted dotted name with a separator", 2, ".x/y", false },
        EditCase { "pasted dotted name", 2, ".x y", true },
        // A one-line name takes no pasted line breaks or control characters.
        EditCase { "pasted line break", 1, "a\nb", false }, EditCase { "tab", 3, "\t", false },
        EditCase { "carriage return", 3, "\r", false }, EditCase { "NUL", 3, QString(QChar(0x0000)), false },
        EditCase { "escape", 3, "\x1b", false }, EditCase { "DEL", 3, "\x7f", false },
        EditCase { "C1 next line", 3, QString(QChar(0x0085)), false },
        EditCase { "C1 last", 3, QString(QChar(0x009F)), false },
        EditCase { "line separator", 3, QString(QChar(0x2028)), false },
        EditCase { "paragraph separator", 3, QString(QChar(0x2029)), false },
        EditCase { "pasted dotted name with a line break", 2, ".x\ny", false }, EditCase { "space", 3, " ", true },
        EditCase { "no-break space", 3, QString(QChar(0x00A0)), true },
        EditCase { "accented letter", 3, QString(QChar(0x00E9)), true }),
    [](const ::testing::TestParamInfo<EditCase>& info) {
        // GoogleTest takes only ASCII letters, digits and underscores in a parameter name, so "dot
        // first" becomes "dot_first". Names must also be unique, so two labels may not differ in
        // punctuation alone.
        std::string name = info.param.label;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return name;
    });

// The labels are used unchanged as test names, so they must be valid identifiers, unlike those of
// EditCase.
struct TrimCase {
    const char* label;
    QString field;
    QString name;
};

class NameTrimTest : public ::testing::TestWithParam<TrimCase> { };

// The order of the two steps decides the result. "  .Memo.  " loses its blanks, then its dots, and
// gives "Memo". ". Memo ." has no outer blanks, so only the dots go and " Memo " keeps the inner
// ones. ". ." leaves a lone blank after the dots, and that has to come out as empty.
TEST_P(NameTrimTest, TrimsBlanksThenDots)
{
    EXPECT_EQ(RecordingNameTableViewCell::trimmedName(GetParam().field), GetParam().name) << GetParam().label;
}

INSTANTIATE_TEST_SUITE_P(Names, NameTrimTest,
    ::testing::Values(TrimCase { "blanks_outside_dots", "  .Memo.  ", "Memo" },
        TrimCase { "blanks_inside_dots_stay", ". Memo .", " Memo " },
        TrimCase { "line_breaks_and_tabs", "\n\tMemo \r\n", "Memo" }, TrimCase { "several_dots", "..Memo...", "Memo" },
        TrimCase { "inner_dot_stays", "Memo.2", "Memo.2" }, TrimCase { "only_dots", "...", "" },
        TrimCase { "only_blanks", "   ", "" }, TrimCase { "dots_around_a_blank", ". .", "" },
        TrimCase { "empty", "", "" }),
    [](const ::testing::TestParamInfo<TrimCase>& info) { return std::string(info.param.label); });

TEST_F(RecordingDetailTest, SavingRenamesTheRecordingAndItsFile)
{
    open(interview);
    // Trimmed to "Memo" before use, so the record, its file name and the file on disk must all
    // carry the trimmed form.
    view->nameField.shown = QStringLiteral("  .Memo.  ");
    view->name.saveName();
    EXPECT_EQ(interview->recordingName, QStringLiteral("Memo"));
    EXPECT_EQ(interview->fileName, QStringLiteral("Memo.aiff"));
    EXPECT_TRUE(QFileInfo::exists(home.documents() + "/Memo.aiff"));
    EXPECT_FALSE(QFileInfo::exists(home.documents() + "/Interview.aiff"));
    const auto library = stored();
    ASSERT_EQ(library.size(), 2);
    // Still at index 0: renaming keeps the recording's place in the library.
    EXPECT_EQ(library.at(0)->recordingName, QStringLiteral("Memo"));

    // Only dots or blanks, or the name in force: nothing to do.
    for (const QString& text : { QStringLiteral("..."), QStringLiteral("   "), QStringLiteral(" Memo ") }) {
        // The first two trim to nothing and the third to the name already in force. The empty
        // `alerts` below shows that a recording's own name is not reported as taken.
        view->nameField.shown = text;
        view->name.saveName();
        EXPECT_EQ(interview->recordingName, QStringLiteral("Memo"));
    }
    EXPECT_TRUE(QFileInfo::exists(home.documents() + "/Memo.aiff"));
    EXPECT_TRUE(alerts.empty());
}

TEST_F(RecordingDetailTest, ATakenNameIsRefusedAndReturnShowsTheOldName)
{
    // Opened on the untitled recording because its name starts out as a hint, which lets the test
    // see it turn into text after the refusal.
    open(untitled);
    view->nameField.shown = QStringLiteral("Interview");
    // Return ends the edit and then tries to save. The refusal must change neither the record nor
    // the file, and the field goes back to the name in force instead of keeping the refused one.
    EXPECT_TRUE(view->name.textFieldShouldReturn());
    EXPECT_EQ(view->nameField.endings, 1);
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].title, QStringLiteral("Naming Error"));
    EXPECT_EQ(
        alerts[0].message, QStringLiteral("The name \"Interview\" is already taken. Please choose a different name."));
    EXPECT_EQ(alerts[0].buttons, QStringList { QStringLiteral("Close") });
    EXPECT_EQ(untitled->recordingName, QStringLiteral("Untitled 2"));
    EXPECT_TRUE(QFileInfo::exists(home.documents() + "/Untitled 2.aiff"));
    // Shown as text now, no longer as the hint.
    EXPECT_EQ(view->nameField.shown, QStringLiteral("Untitled 2"));

    // A free name goes through on Return and stays in the field.
    view->nameField.shown = QStringLiteral("Field notes");
    view->name.textFieldShouldReturn();
    EXPECT_EQ(untitled->recordingName, QStringLiteral("Field notes"));
    EXPECT_EQ(view->nameField.shown, QStringLiteral("Field notes"));
    EXPECT_TRUE(QFileInfo::exists(home.documents() + "/Field notes.aiff"));
    // Still the one alert from the refused name; the accepted one adds none.
    EXPECT_EQ(alerts.size(), 1u);
}

TEST_F(RecordingDetailTest, NotesAreTrimmedSavedAndLoggedOnlyWhenTheyChange)
{
    open(interview);
    view->notesField.shown = QStringLiteral("  Ask about the budget\n\n");
    // Saving trims both ends, stores the result, writes the library, logs the event and puts the
    // trimmed text back into the field. Each of these effects is checked below.
    view->notes.saveNotes();
    EXPECT_EQ(view->notesField.endings, 1);
    EXPECT_EQ(interview->notes, QStringLiteral("Ask about the budget"));
    EXPECT_EQ(view->notesField.shown, QStringLiteral("Ask about the budget"));
    EXPECT_EQ(stored().at(0)->notes, QStringLiteral("Ask about the budget"));
    EXPECT_EQ(notesSavedEvents(), 1);

    // The same notes with other blanks around them: no write, no event. With the
    // manifest gone, a write would show as a new file.
    const QString manifest = home.manifest() + "/RecordingFileInfo";
    ASSERT_TRUE(QFile::remove(manifest));
    // Trims to exactly the stored notes, so the comparison has to be made after trimming. The
    // field is tidied even though nothing is written.
    view->notesField.shown = QStringLiteral("\tAsk about the budget  \r\n");
    view->notes.saveNotes();
    EXPECT_FALSE(QFileInfo::exists(manifest));
    EXPECT_EQ(notesSavedEvents(), 1);
    EXPECT_EQ(view->notesField.shown, QStringLiteral("Ask about the budget"));

    // A record without notes takes any text.
    open(untitled);
    EXPECT_EQ(view->notesField.shown, QString());
    view->notesField.shown = QStringLiteral("x");
    view->notes.saveNotes();
    EXPECT_EQ(untitled->notes, QStringLiteral("x"));
    // The total for the whole test: the first save and this one, with none from the unchanged save
    // between them.
    EXPECT_EQ(notesSavedEvents(), 2);
}

TEST_F(RecordingDetailTest, AnEmptiedNotesFieldKeepsTheStoredNotes)
{
    open(interview);
    // Calls the handler directly with this view's own notes row as the object, which puts the
    // screen into editing before Done is pressed.
    controller->startNotesEditing({ QString(EventNames::StartNotesEditing), &view->notes, {} });
    view->notesField.shown.clear();
    // An emptied field is not a request to delete the notes: the record and the saved library keep
    // them, and no event is logged.
    controller->saveAction();
    EXPECT_EQ(interview->notes, QStringLiteral("Second floor, room 4"));
    EXPECT_EQ(stored().at(0)->notes, QStringLiteral("Second floor, room 4"));
    EXPECT_EQ(notesSavedEvents(), 0);

    // The next visit shows them again.
    open(interview);
    EXPECT_EQ(view->notesField.shown, QStringLiteral("Second floor, room 4"));
}

TEST_F(RecordingDetailTest, NotesEditingMakesRoomAndDoneRestoresTheScreen)
{
    open(interview);
    QObject* poster = nullptr;
    // A second listener, used only to catch which object the row posts with. The controller hears
    // the same notification, so one call below serves both. It is removed before the assertions
    // because it refers to the local `poster`.
    const auto token = NotificationCenter::defaultCenter().addObserver(
        EventNames::StartNotesEditing, nullptr, [&](const Notification& n) { poster = n.object; });
    view->notes.textViewDidBeginEditing();
    NotificationCenter::defaultCenter().removeObserver(token);
    // The row must name itself as the object, since that is how a screen tells its own row from
    // another's.
    EXPECT_EQ(poster, &view->notes);

    EXPECT_TRUE(controller->notesEditing());
    EXPECT_TRUE(view->backHidden);
    EXPECT_EQ(view->rightButton, RightButton::Done);
    // The content grows to 720 so that there is something to scroll to: the rectangle below runs
    // from 620 to 720, the very bottom. Scrolling is then locked, which holds the notes in place
    // while they are edited.
    EXPECT_EQ(view->contentSize, QSizeF(320, 720));
    ASSERT_EQ(view->scrolls.size(), 1u);
    EXPECT_EQ(view->scrolls[0].rect, QRectF(0, 620, 320, 100));
    EXPECT_TRUE(view->scrolls[0].animated);
    EXPECT_FALSE(view->scrollEnabled);
    EXPECT_FALSE(view->scrollsToTop);

    view->notesField.shown = QStringLiteral("Second floor, room 5");
    // Done has to undo each change made on entering: the back button, the right button, the
    // content height, scrolling and scroll-to-top.
    controller->saveAction();
    EXPECT_EQ(view->notesField.endings, 1);
    EXPECT_EQ(interview->notes, QStringLiteral("Second floor, room 5"));
    EXPECT_FALSE(controller->notesEditing());
    EXPECT_FALSE(view->backHidden);
    EXPECT_EQ(view->rightButton, RightButton::Action);
    EXPECT_EQ(view->contentSize, QSizeF(320, 496));
    EXPECT_TRUE(view->scrollEnabled);
    EXPECT_TRUE(view->scrollsToTop);
}

TEST_F(RecordingDetailTest, AnotherScreensNotesRowDoesNotTouchThisScreen)
{
    open(interview);
    FakeNotesField otherField;
    RecordingNotesTableViewCell other(&otherField, { &store });
    // Posts the same notification name with a different row as its object. A controller that
    // checked the name alone would go into editing here and hide its back button.
    other.textViewDidBeginEditing();
    EXPECT_FALSE(controller->notesEditing());
    EXPECT_FALSE(view->backHidden);
    EXPECT_TRUE(view->scrolls.empty());
}

TEST_F(RecordingDetailTest, ShareSavesPendingEditsBeforeTheChooserOpens)
{
    open(interview);
    view->nameField.shown = QStringLiteral("Budget talk");
    view->notesField.shown = QStringLiteral("Bring the figures");
    // Nothing ends the edits first, so asking to share must itself save both fields before it
    // opens the chooser. The view copied the name and notes during that call, so a later save
    // would show here as the old values.
    controller->showActionSheet();
    ASSERT_EQ(view->shares.size(), 1u);
    EXPECT_EQ(view->shares[0].recording, interview);
    EXPECT_EQ(view->shares[0].name, QStringLiteral("Budget talk"));
    EXPECT_EQ(view->shares[0].notes, QStringLiteral("Bring the figures"));
    EXPECT_TRUE(QFileInfo::exists(home.documents() + "/Budget talk.aiff")) << "the file is sent under its new name";
}

TEST_F(RecordingDetailTest, GoingOutOfViewOrTerminatingSavesAndADestroyedScreenStopsListening)
{
    open(interview);
    view->nameField.shown = QStringLiteral("Leaving");
    view->notesField.shown = QStringLiteral("left behind");
    // Leaving counts as the end of both edits; no Return or Done is needed.
    controller->viewWillDisappear();
    EXPECT_EQ(interview->recordingName, QStringLiteral("Leaving"));
    EXPECT_EQ(interview->notes, QStringLiteral("left behind"));

    view->nameField.shown = QStringLiteral("Terminated");
    view->notesField.shown = QStringLiteral("at the end");
    // The result is read straight after posting, so the save has to be finished when the call
    // returns. The screen is out of view by now and must still be listening.
    NotificationCenter::defaultCenter().postNotification(EventNames::ApplicationTerminating);
    const auto library = stored();
    EXPECT_EQ(library.at(0)->recordingName, QStringLiteral("Terminated"));
    EXPECT_EQ(library.at(0)->notes, QStringLiteral("at the end"));

    // Once the screen is gone neither event reaches it.
    controller.reset();
    // The view outlives the controller here, so its rows remain valid to type into and to post
    // with. Unchanged values afterwards show that the controller dropped its observers when it was
    // destroyed.
    view->nameField.shown = QStringLiteral("Ghost");
    view->notesField.shown = QStringLiteral("ghost notes");
    NotificationCenter::defaultCenter().postNotification(EventNames::ApplicationTerminating);
    NotificationCenter::defaultCenter().postNotification(EventNames::StartNotesEditing, &view->notes);
    EXPECT_EQ(interview->recordingName, QStringLiteral("Terminated"));
    EXPECT_EQ(interview->notes, QStringLiteral("at the end"));
}

TEST_F(RecordingDetailTest, TheTitlePulsesOnEachAppearanceAndATapShowsTheQueueOnlyWhileUploading)
{
    open(interview);
    controller->viewWillDisappear();
    controller->viewWillAppear();
    controller->viewDidAppear();
    // One pulse from `open` and one from coming back. The list, in contrast, is not rebuilt.
    EXPECT_EQ(view->pulseStarts, 2);
    EXPECT_EQ(view->reloads, 1) << "built once";

    // The flag is still false, so the tap must do nothing. Once it is set, the same controller
    // opens the queue, which shows that it asks at each tap and keeps no earlier answer.
    controller->uploadQueueTitleViewWasTapped();
    EXPECT_EQ(view->queueScreens, 0);
    uploading = true;
    controller->uploadQueueTitleViewWasTapped();
    EXPECT_EQ(view->queueScreens, 1);
}

// The companion renames a recording and rewrites its notes through the sync server,
// which sets the record's fields and saves the library without telling the screens.
void editAsTheCompanion(
    RecordingController& store, const RecordingRef& record, const QString& name, const QString& notes)
{
    // Writes the fields directly and leaves `fileName` alone, so the recording's name and its
    // file's name differ from here on.
    record->recordingName = name;
    record->notes = notes;
    ASSERT_TRUE(store.saveRecordings());
}

TEST_F(RecordingDetailTest, ComingBackIntoViewShowsTheCompanionsEditsAndDoesNotUndoThem)
{
    open(interview);
    // The sync screen covers the detail screen; the companion edits the recording.
    controller->viewWillDisappear();
    editAsTheCompanion(store, interview, QStringLiteral("Board meeting"), QStringLiteral("From the desktop"));
    controller->viewWillAppear();
    controller->viewDidAppear();
    // Appearing again must reload fields whose record changed meanwhile, although it is the same
    // record as before. Only the unedited text is replaced; nothing was typed here.
    EXPECT_EQ(view->nameField.shown, QStringLiteral("Board meeting"));
    EXPECT_EQ(view->notesField.shown, QStringLiteral("From the desktop"));
    EXPECT_TRUE(view->pops.empty());

    // Back with nothing typed.
    controller->viewWillDisappear();
    // The fields now agree with the record, so leaving has nothing to save: no rename, no event
    // and no file moved.
    EXPECT_TRUE(alerts.empty()) << "no rename back to the old name";
    EXPECT_EQ(interview->recordingName, QStringLiteral("Board meeting"));
    EXPECT_EQ(interview->notes, QStringLiteral("From the desktop"));
    EXPECT_EQ(interview->fileName, QStringLiteral("Interview.aiff")) << "the companion renames no file";
    EXPECT_TRUE(QFileInfo::exists(home.documents() + "/Interview.aiff"));
    const auto library = stored();
    EXPECT_EQ(library.at(0)->recordingName, QStringLiteral("Board meeting"));
    EXPECT_EQ(library.at(0)->notes, QStringLiteral("From the desktop"));
    EXPECT_EQ(notesSavedEvents(), 0);

    // What the user types after the refresh is saved as ever.
    controller->viewWillAppear();
    view->nameField.shown = QStringLiteral("Board meeting, March");
    view->notesField.shown = QStringLiteral("From the desktop, checked");
    controller->viewWillDisappear();
    EXPECT_EQ(interview->recordingName, QStringLiteral("Board meeting, March"));
    // A typed rename moves the file as well, from "Interview.aiff" straight to the new name,
    // although the recording was called "Board meeting" in between.
    EXPECT_TRUE(QFileInfo::exists(home.documents() + "/Board meeting, March.aiff"));
    EXPECT_EQ(interview->notes, QStringLiteral("From the desktop, checked"));
    EXPECT_EQ(stored().at(0)->notes, QStringLiteral("From the desktop, checked"));
    EXPECT_EQ(notesSavedEvents(), 1);
    EXPECT_TRUE(alerts.empty());
}

// Without a refresh (the screen never left view, say the companion works while the
// share chooser is up), untouched fields still do not write their stale text over the
// companion's.
TEST_F(RecordingDetailTest, UntouchedFieldsAreNotSavedOverEditsMadeElsewhere)
{
    open(interview);
    // From here the fields still show "Interview" and the old notes while the record holds new
    // ones. Comparing field and record alone would take that difference for typing and write the
    // old text back.
    editAsTheCompanion(store, interview, QStringLiteral("Lecture"), QStringLiteral("From the desktop"));
    // Sharing saves first, so it is the trigger here. The save has to recognise that the user
    // changed neither field.
    controller->showActionSheet();
    EXPECT_TRUE(alerts.empty()) << "no rename back to Interview";
    EXPECT_EQ(interview->recordingName, QStringLiteral("Lecture"));
    EXPECT_EQ(interview->notes, QStringLiteral("From the desktop"));
    EXPECT_EQ(view->notesField.shown, QStringLiteral("From the desktop")) << "a save shows the stored notes";
    EXPECT_EQ(notesSavedEvents(), 0);
}

TEST_F(RecordingDetailTest, ARecordingDeletedBehindTheScreenIsNeitherRenamedNorEditedAndTheScreenCloses)
{
    open(interview);
    controller->viewWillDisappear();
    // The companion deletes it to the Deleted area while the sync screen is up.
    ASSERT_TRUE(store.deleteRecordingAtIndex(0, false));
    ASSERT_EQ(store.deletedRecordings().size(), 1);
    const QString deletedFile = home.documents() + "/Deleted/Interview.aiff";
    ASSERT_TRUE(QFileInfo::exists(deletedFile));

    // The user types into the still-visible fields and leaves (or presses Return).
    view->nameField.shown = QStringLiteral("Renamed");
    view->notesField.shown = QStringLiteral("Edited");
    // Return, Done and leaving are the three ways to save, and each is tried on a recording that
    // is no longer in the library. The `interview` handle keeps the record alive, so an unwanted
    // change would show in it.
    view->name.textFieldShouldReturn();
    controller->saveAction();
    controller->viewWillDisappear();

    EXPECT_EQ(interview->recordingName, QStringLiteral("Interview"));
    EXPECT_EQ(interview->fileName, QStringLiteral("Interview.aiff"));
    EXPECT_EQ(interview->notes, QStringLiteral("Second floor, room 4"));
    // A rename at this point would part the file in the Deleted area from its entry there.
    EXPECT_TRUE(QFileInfo::exists(deletedFile)) << "the file stays listed in the Deleted area";
    EXPECT_FALSE(QFileInfo::exists(home.documents() + "/Renamed.aiff"));
    // `stored` returns only the live recordings, so the deleted list needs a new controller of its
    // own.
    RecordingController fresh;
    fresh.loadRecordings();
    ASSERT_EQ(fresh.deletedRecordings().size(), 1) << "still listed after a restart";
    EXPECT_EQ(fresh.deletedRecordings().at(0)->fileName, QStringLiteral("Interview.aiff"));
    EXPECT_EQ(fresh.deletedRecordings().at(0)->notes, QStringLiteral("Second floor, room 4"));
    EXPECT_EQ(notesSavedEvents(), 0);
    EXPECT_TRUE(alerts.empty());

    EXPECT_TRUE(view->pops.empty()) << "not while it is out of view";
    // The screen waits until it is back before it closes. The single entry in `pops` also shows
    // that the two appearance calls pop it once between them.
    controller->viewWillAppear();
    controller->viewDidAppear();
    EXPECT_EQ(view->pops, std::vector<bool> { true }) << "it pops itself, animated, on coming back";
}

TEST(RecordingNotesTableViewCellTest, TheTextViewSitsInsideTheRowsContent)
{
    // The frame is inset by 2 on the left and 6 at the top, is 10 narrower than the content (300
    // to 290) and 12 lower in height (144 to 132). The second case starts at x = 10 and gives 12,
    // so the inset is added to the content's origin.
    EXPECT_EQ(RecordingNotesTableViewCell::notesTextViewFrame(QRectF(0, 0, 300, 144)), QRectF(2, 6, 290, 132));
    EXPECT_EQ(RecordingNotesTableViewCell::notesTextViewFrame(QRectF(10, 0, 300, 144)), QRectF(12, 6, 290, 132));
}

} // namespace

namespace {

// The user's locale as LANG gives it, and what the detail screen, the mail body and the
// companion's listing say of a recording made at 20:08 UTC on Monday, 21 December 2026.
struct LocaleCase {
    // Used as the test's name suffix, so it must be letters, digits and underscores; `lang`
    // carries the encoding as well. The two expected texts are UTF-8 and are converted when
    // compared.
    const char* name;
    const char* lang;
    const char* detailDate;
    const char* mailLine;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// LocaleCase. Failures then show "de_DE" instead of the struct's raw bytes.
void PrintTo(const LocaleCase& c, std::ostream* os)
{
    *os << c.name;
}

// Adds the parameter to the existing fixture through WithParamInterface; TestWithParam would bring
// in a second ::testing::Test base.
class RecordingDetailLocaleTest : public RecordingDetailTest, public ::testing::WithParamInterface<LocaleCase> {
protected:
    void SetUp() override
    {
        RecordingDetailTest::SetUp();
        // LC_ALL and LC_TIME take precedence over LANG, so one set on the build machine would
        // override the case's locale. All three are saved and cleared before LANG is set.
        for (const char* name : { "LC_ALL", "LC_TIME", "LANG" }) {
            const char* value = std::getenv(name);
            // The value is copied because the pointer from getenv may become invalid once the
            // environment changes. A null entry stands for a variable that was not set, which
            // differs from one set to an empty text.
            saved.emplace_back(name, value ? std::optional<QByteArray>(value) : std::nullopt);
            ::unsetenv(name);
        }
        ::setenv("LANG", GetParam().lang, 1);
        // A fixed clock, 52 minutes after the recording on the same day, with UTC as the zone, so
        // the expected texts depend neither on the machine's time nor on its time zone.
        const QDateTime now(QDate(2026, 12, 21), QTime(21, 0), QTimeZone::utc());
        // No locale given: both read the process's, as in the application.
        DisplayDateFormatter::setEnvironment({ [now] { return now; }, QString(), QTimeZone::utc() });
        // The two formatters keep separate environments, and both have to be set: the first serves
        // the detail screen's date.
        StringFormatter::setEnvironment({ [now] { return now; }, QString(), QTimeZone::utc() });
    }
    // Undoes SetUp in reverse: formatters, then the variables, then the base fixture. Variables
    // that were unset must be unset again, not left empty, or later tests in the process would see
    // a different environment.
    void TearDown() override
    {
        DisplayDateFormatter::resetEnvironment();
        StringFormatter::resetEnvironment();
        for (const auto& [name, value] : saved) {
            if (value)
                ::setenv(name, value->constData(), 1);
            else
                ::unsetenv(name);
        }
        RecordingDetailTest::TearDown();
    }
    // The names point at string literals and stay valid; only the values are owned here.
    std::vector<std::pair<const char*, std::optional<QByteArray>>> saved;
};

} // namespace

TEST_P(RecordingDetailLocaleTest, ScreenAndMailFollowTheLocaleAndTheListingDoesNot)
{
    const LocaleCase& c = GetParam();
    // Set before the screen opens. 20:08 tells a 12-hour clock from a 24-hour one.
    interview->recordingDate = QDateTime(QDate(2026, 12, 21), QTime(20, 8), QTimeZone::utc());
    open(interview);
    EXPECT_EQ(controller->factRowAtIndex(1).value, QString::fromUtf8(c.detailDate)) << "the day is shown too";

    const MailDraft mail = ShareFileController::mailDraftForRecording(*interview);
    // The line breaks on both sides make the whole line match, so extra text after the time would
    // fail the test.
    EXPECT_TRUE(mail.body.contains(QStringLiteral("\nRecorded: ") + QString::fromUtf8(c.mailLine) + u'\n'))
        << mail.body.toStdString();

    QString listing;
    interview->writeXMLElement(listing);
    // This form keeps seconds and has no comma after the year, so it differs even from the en_US
    // text on the screen.
    EXPECT_TRUE(listing.contains(QStringLiteral("<RecordingDate>Dec 21, 2026 8:08:00 PM</RecordingDate>")))
        << "the companion's form whatever the locale: " << listing.toStdString();
}

// Each locale gives a short form for the screen and a long one with the weekday for the mail. They
// differ in the order of day, month and year, in the clock, and in ja_JP in script, which also
// exercises the UTF-8 conversion.
INSTANTIATE_TEST_SUITE_P(Locales, RecordingDetailLocaleTest,
    ::testing::Values(
        LocaleCase { "en_US", "en_US.UTF-8", "Dec 21, 2026, 8:08 PM", "Monday, December 21, 2026 at 8:08 PM" },
        LocaleCase { "de_DE", "de_DE.UTF-8", "21.12.2026, 20:08", "Montag, 21. Dezember 2026 um 20:08" },
        LocaleCase { "ja_JP", "ja_JP.UTF-8", "2026/12/21 20:08", "2026年12月21日月曜日 20:08" }),
    [](const auto& info) { return std::string(info.param.name); });
