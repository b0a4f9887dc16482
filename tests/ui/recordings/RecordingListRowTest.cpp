// SPDX-License-Identifier: GPL-3.0-or-later
#include "library/DisplayDateFormatter.h"
#include "library/RecordingFileInfo.h"
#include "ui/recordings/RecordingListCellView.h"
#include "ui/recordings/RecordingListTableViewCell.h"

#include "TestSupport.h"

#include <QColor>
#include <QDateTime>
#include <QPointF>
#include <QRectF>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using Font = RowPainter::Font;

// One drawText call as the tests compare it. The defaulted equality covers all five members, so a
// difference in any of them fails a comparison.
struct TextCall {
    QString text;
    QRectF rect;
    Font font;
    QColor color;
    Qt::Alignment horizontal;
    bool operator==(const TextCall&) const = default;
};

// GoogleTest finds this overload through the argument's namespace and uses it in failure messages,
// where it would otherwise print the raw bytes of the struct.
void PrintTo(const TextCall& call, std::ostream* os)
{
    *os << '"' << call.text.toStdString() << "\" at (" << call.rect.x() << ", " << call.rect.y() << ", "
        << call.rect.width() << " x " << call.rect.height() << ") font " << int(call.font) << " colour "
        << call.color.name().toStdString() << " align " << int(call.horizontal);
}

struct ImageCall {
    QString name;
    QPointF topLeft;
    bool operator==(const ImageCall&) const = default;
};

void PrintTo(const ImageCall& call, std::ostream* os)
{
    *os << call.name.toStdString() << " at (" << call.topLeft.x() << ", " << call.topLeft.y() << ")";
}

// Records calls in the order they arrive. Texts and images go to separate lists, so the order
// between a text and an image is not kept.
class RecordingPainter : public RowPainter {
public:
    void drawText(
        const QString& text, const QRectF& rect, Font font, const QColor& color, Qt::Alignment alignment) override
    {
        // Masks off the vertical flags, so the expected calls name just left or right and a
        // different vertical alignment goes unnoticed.
        texts.push_back({ text, rect, font, color, alignment & Qt::AlignHorizontal_Mask });
    }
    void drawImage(const QString& imageName, const QPointF& topLeft) override
    {
        images.push_back({ imageName, topLeft });
    }
    std::vector<TextCall> texts;
    std::vector<ImageCall> images;
};

// The expected colours are written out as numbers here instead of being taken from the view, so a
// changed colour in the view makes the tests fail.
const QColor kBlack(0, 0, 0);
const QColor kGrey(128, 128, 128);
const QColor kLengthBlue(67, 131, 209);
const QColor kWhite(255, 255, 255);

// An empty optional leaves that field of the record unset, which is how the missing-text cases
// produce a row with gaps.
RecordingRef makeRecording(std::optional<QString> name, std::optional<QDateTime> date, std::optional<double> length)
{
    RecordingRef record = RecordingFileInfo::createEmpty();
    record->fileName = QStringLiteral("Interview.aif");
    record->recordingName = std::move(name);
    record->recordingDate = std::move(date);
    // The size differs from every other figure so a text made from the wrong field shows.
    record->fileSize = 987654;
    record->trackLength = length;
    record->quality = 2;
    return record;
}

// A fixed moment in UTC. Expected date texts are made by passing this same value to the list's
// formatter, so no test spells out a date string.
QDateTime sampleDate()
{
    return QDateTime(QDate(2011, 3, 14), QTime(9, 26, 53), QTimeZone::utc());
}

// Each call returns a new object with equal fields, which the redraw test relies on. The length of
// 75.4 seconds is drawn as "1:15".
RecordingRef sampleRecording()
{
    return makeRecording(QStringLiteral("Kitchen interview"), sampleDate(), 75.4);
}

// The state an owner gives a row, applied through the row's own setters.
struct RowState {
    bool highlighted;
    bool editing;
    bool deleteConfirmation;
    bool showTransportControls;
    bool playing;
};

// Counts through all 2^5 = 32 combinations, one bit for each flag in the order the struct declares
// them. For example 9 = 1 + 8 gives a highlighted row with transport controls and the other three
// flags off.
std::vector<RowState> everyRowState()
{
    std::vector<RowState> states;
    for (int bits = 0; bits < 32; ++bits)
        states.push_back({ bool(bits & 1), bool(bits & 2), bool(bits & 4), bool(bits & 8), bool(bits & 16) });
    return states;
}

// GoogleTest requires a distinct name for each parameter, made of letters, digits and underscores.
// Each flag adds a word in both of its states, so no two states share a name; value 9 becomes
// Highlighted_Browsing_NotConfirming_Transport_Stopped.
std::string rowStateName(const ::testing::TestParamInfo<RowState>& info)
{
    const RowState& s = info.param;
    std::string name;
    name += s.highlighted ? "Highlighted" : "Plain";
    name += s.editing ? "_Editing" : "_Browsing";
    name += s.deleteConfirmation ? "_Confirming" : "_NotConfirming";
    name += s.showTransportControls ? "_Transport" : "_NoTransport";
    name += s.playing ? "_Playing" : "_Stopped";
    return name;
}

// Goes through the cell and not the view inside it, so the tests also cover the cell passing each
// value on.
void apply(RecordingListTableViewCell& cell, const RowState& s)
{
    cell.setCustomSelected(s.highlighted);
    cell.setEditing(s.editing, false);
    cell.setShowingDeleteConfirmation(s.deleteConfirmation);
    cell.setShowTransportControls(s.showTransportControls);
    cell.setPlaying(s.playing);
}

class RowDrawingTest : public ::testing::TestWithParam<RowState> { };

TEST_P(RowDrawingTest, DrawsTheTextsAndGlyphTheStateCallsFor)
{
    const RowState s = GetParam();
    RecordingListTableViewCell cell(QStringLiteral("RecordingListTableViewCell"));
    cell.setRecordingFileInfo(sampleRecording());
    apply(cell, s);

    const RecordingListCellView& view = cell.recordingListCellView();
    // Checked before drawing, so a value lost between cell and view is reported as that and not
    // just as a wrong picture.
    EXPECT_EQ(view.isHighlighted(), s.highlighted);
    EXPECT_EQ(view.isEditing(), s.editing);
    EXPECT_EQ(view.showingDeleteConfirmation(), s.deleteConfirmation);
    EXPECT_EQ(view.showTransportControls(), s.showTransportControls);
    EXPECT_EQ(view.playing(), s.playing);

    RecordingPainter painter;
    view.drawRect(painter);

    const QString name = QStringLiteral("Kitchen interview");
    const QString date = DisplayDateFormatter::listDateString(sampleDate());
    // Rows skip texts they do not have, so an empty date would make the expected calls below
    // meaningless.
    ASSERT_FALSE(date.isEmpty());
    const QString length = QStringLiteral("1:15");
    // Highlighting replaces the three separate text colours with white.
    const QColor nameColor = s.highlighted ? kWhite : kBlack;
    const QColor dateColor = s.highlighted ? kWhite : kGrey;
    const QColor lengthColor = s.highlighted ? kWhite : kLengthBlue;

    std::vector<TextCall> texts;
    // In edit mode the texts start at x 4 instead of 36, 32 further left, with unchanged widths.
    // The length follows the date directly: 4 + 180 = 184, and it ends with the name at 248.
    if (s.editing) {
        texts = {
            { name, QRectF(4, 3, 244, 21), Font::Name, nameColor, Qt::AlignLeft },
            { date, QRectF(4, 22, 180, 21), Font::Date, dateColor, Qt::AlignLeft },
        };
        // While the row asks for confirmation the length is left out; the name and the date keep
        // their places.
        if (!s.deleteConfirmation)
            texts.push_back({ length, QRectF(184, 22, 64, 21), Font::Length, lengthColor, Qt::AlignRight });
    } else {
        // Outside edit mode the delete confirmation changes nothing, and the texts keep
        // the glyph's margin whether or not the glyph is there.
        texts = {
            { name, QRectF(36, 3, 244, 21), Font::Name, nameColor, Qt::AlignLeft },
            { date, QRectF(36, 22, 180, 21), Font::Date, dateColor, Qt::AlignLeft },
            { length, QRectF(216, 22, 64, 21), Font::Length, lengthColor, Qt::AlignRight },
        };
    }
    // Comparing whole vectors fixes the number of texts and their order as well as their contents.
    EXPECT_EQ(painter.texts, texts);

    std::vector<ImageCall> images;
    // All three conditions are needed for a glyph. `playing` merely chooses between the two
    // images, so a playing row that is not highlighted shows none.
    if (!s.editing && s.highlighted && s.showTransportControls)
        images.push_back({ s.playing ? QStringLiteral("Pause.png") : QStringLiteral("Play.png"), QPointF(4, 7) });
    EXPECT_EQ(painter.images, images);
}

INSTANTIATE_TEST_SUITE_P(EveryState, RowDrawingTest, ::testing::ValuesIn(everyRowState()), rowStateName);

// Which of the record's fields are there; the row draws the texts of those alone.
struct MissingTextCase {
    const char* label;
    bool hasRecord;
    bool hasName;
    bool hasDate;
    std::optional<double> length;
    std::vector<const char*> texts; // in drawing order; "date" stands for the date's text
};

class MissingTextTest : public ::testing::TestWithParam<MissingTextCase> { };

// Draws a row whose record lacks some fields and checks that the remaining texts still come in
// order and the glyph is unaffected.
TEST_P(MissingTextTest, SkipsWhatTheRecordLacks)
{
    const MissingTextCase& c = GetParam();
    RecordingListTableViewCell cell(QStringLiteral("RecordingListTableViewCell"));
    // Without a record the setter is not called at all, so the row is drawn as it was constructed.
    if (c.hasRecord)
        cell.setRecordingFileInfo(
            makeRecording(c.hasName ? std::optional(QStringLiteral("Kitchen interview")) : std::nullopt,
                c.hasDate ? std::optional(sampleDate()) : std::nullopt, c.length));
    // Highlighted, with transport controls, playing and not editing: the state in which the pause
    // glyph is due, so its presence can be checked even where there are no texts.
    apply(cell, { true, false, false, true, true });

    RecordingPainter painter;
    cell.recordingListCellView().drawRect(painter);

    std::vector<QString> drawn;
    for (const TextCall& call : painter.texts) {
        drawn.push_back(call.text);
        EXPECT_EQ(call.color, kWhite) << call.text.toStdString();
    }
    std::vector<QString> expected;
    // The word "date" is swapped for the formatter's output here, which means a case cannot use it
    // as a literal text.
    for (const char* text : c.texts)
        expected.push_back(
            qstrcmp(text, "date") == 0 ? DisplayDateFormatter::listDateString(sampleDate()) : QString::fromUtf8(text));
    EXPECT_EQ(drawn, expected);
    // The glyph belongs to the chosen row, not to its texts.
    EXPECT_EQ(painter.images, (std::vector<ImageCall> { { QStringLiteral("Pause.png"), QPointF(4, 7) } }));
}

// The length is an optional, and 0.0 is a present value: it draws "0:00", while std::nullopt draws
// nothing. In the last case there is no record, so its remaining fields are not read.
INSTANTIATE_TEST_SUITE_P(Records, MissingTextTest,
    ::testing::Values(MissingTextCase { "NoName", true, false, true, 75.4, { "date", "1:15" } },
        MissingTextCase { "NoDate", true, true, false, 75.4, { "Kitchen interview", "1:15" } },
        MissingTextCase { "NoLength", true, true, true, std::nullopt, { "Kitchen interview", "date" } },
        // Zero seconds is a length, not a missing one.
        MissingTextCase { "ZeroLength", true, true, false, 0.0, { "Kitchen interview", "0:00" } },
        MissingTextCase { "NothingKnown", true, false, false, std::nullopt, {} },
        MissingTextCase { "NoRecord", false, false, false, std::nullopt, {} }),
    [](const ::testing::TestParamInfo<MissingTextCase>& info) { return std::string(info.param.label); });

// One setter driven through a sequence of values; after each step the row has asked
// for `redraws` paints in all.
struct RedrawStep {
    // For the on/off setters the value is 0 for the default and 1 for the opposite; for the record
    // setters it is an index into `records`.
    int value;
    int redraws;
};

struct RedrawCase {
    const char* label;
    // `records` holds no record, a record, and a distinct record equal to it.
    std::function<void(RecordingListTableViewCell&, int value, const std::vector<RecordingRef>& records)> set;
    std::vector<RedrawStep> steps;
};

// From the default value to another and back, each value set twice.
const std::vector<RedrawStep> kToggleTwice = { { 0, 0 }, { 1, 1 }, { 1, 1 }, { 0, 2 }, { 0, 2 } };
// Records: none, a record, the same record again, then an equal but distinct record (a
// record's identity is the pointer, so that one is a change).
const std::vector<RedrawStep> kRecordSteps = { { 0, 0 }, { 1, 1 }, { 1, 1 }, { 2, 2 }, { 2, 2 }, { 0, 3 } };

class RedrawTest : public ::testing::TestWithParam<RedrawCase> { };

// Setting the value a row already has must not ask for a paint, and a real change must ask for
// exactly one.
TEST_P(RedrawTest, RedrawsOnlyWhenTheValueChanges)
{
    const RedrawCase& c = GetParam();
    RecordingListTableViewCell cell(QStringLiteral("RecordingListTableViewCell"));
    // Index 0 is the null a new row starts with. Indexes 1 and 2 have equal fields but are
    // separate objects, so going from one to the other counts as a change.
    const std::vector<RecordingRef> records = { nullptr, sampleRecording(), sampleRecording() };
    int redraws = 0;
    cell.recordingListCellView().setNeedsDisplayHandler([&redraws] { ++redraws; });
    for (size_t i = 0; i < c.steps.size(); ++i) {
        c.set(cell, c.steps[i].value, records);
        // The count runs on over all steps. A setter that painted twice for one change would show
        // 2 after the second step, where 1 is expected.
        EXPECT_EQ(redraws, c.steps[i].redraws) << "after step " << i << " (value " << c.steps[i].value << ")";
    }
}

// Each property is driven once through the cell and once through the view, so a cell that repeated
// the view's paint request would be caught. Transport controls are on by default, so those two
// setters test for v == 0: the steps then send true, false, false, true, true and expect 0, 1, 1,
// 2, 2 paints.
INSTANTIATE_TEST_SUITE_P(Setters, RedrawTest,
    ::testing::Values(RedrawCase { "CellRecord",
                          [](auto& cell, int v, const auto& r) { cell.setRecordingFileInfo(r[v]); }, kRecordSteps },
        RedrawCase { "CellPlaying", [](auto& cell, int v, const auto&) { cell.setPlaying(v == 1); }, kToggleTwice },
        RedrawCase { "CellShowTransportControls",
            [](auto& cell, int v, const auto&) { cell.setShowTransportControls(v == 0); }, kToggleTwice },
        RedrawCase {
            "CellEditing", [](auto& cell, int v, const auto&) { cell.setEditing(v == 1, true); }, kToggleTwice },
        RedrawCase { "CellDeleteConfirmation",
            [](auto& cell, int v, const auto&) { cell.setShowingDeleteConfirmation(v == 1); }, kToggleTwice },
        RedrawCase { "CellCustomSelected", [](auto& cell, int v, const auto&) { cell.setCustomSelected(v == 1); },
            kToggleTwice },
        RedrawCase { "ViewRecord",
            [](auto& cell, int v, const auto& r) { cell.recordingListCellView().setRecordingFileInfo(r[v]); },
            kRecordSteps },
        RedrawCase { "ViewPlaying",
            [](auto& cell, int v, const auto&) { cell.recordingListCellView().setPlaying(v == 1); }, kToggleTwice },
        RedrawCase { "ViewShowTransportControls",
            [](auto& cell, int v, const auto&) { cell.recordingListCellView().setShowTransportControls(v == 0); },
            kToggleTwice },
        RedrawCase { "ViewEditing",
            [](auto& cell, int v, const auto&) { cell.recordingListCellView().setEditing(v == 1); }, kToggleTwice },
        RedrawCase { "ViewDeleteConfirmation",
            [](auto& cell, int v, const auto&) { cell.recordingListCellView().setShowingDeleteConfirmation(v == 1); },
            kToggleTwice },
        RedrawCase { "ViewHighlighted",
            [](auto& cell, int v, const auto&) { cell.recordingListCellView().setHighlighted(v == 1); },
            kToggleTwice }),
    [](const ::testing::TestParamInfo<RedrawCase>& info) { return std::string(info.param.label); });

// Unlike the setters, an explicit request is not filtered: two calls in a row give two paints
// although nothing changed between them.
TEST(RecordingListRowTest, AskedRedrawAlwaysReachesTheView)
{
    RecordingListTableViewCell cell(QStringLiteral("RecordingListTableViewCell"));
    int redraws = 0;
    cell.recordingListCellView().setNeedsDisplayHandler([&redraws] { ++redraws; });
    cell.setNeedsDisplay();
    cell.setNeedsDisplay();
    EXPECT_EQ(redraws, 2);
}

TEST(RecordingListRowTest, ATapNeverHighlightsOnlyCustomSelectionDoes)
{
    RecordingListTableViewCell cell(QStringLiteral("RecordingListTableViewCell"));
    cell.setRecordingFileInfo(sampleRecording());
    int redraws = 0;
    cell.recordingListCellView().setNeedsDisplayHandler([&redraws] { ++redraws; });
    // Uses a fresh painter each time and returns it by value, so the calls of one drawing do not
    // mix with those of the next.
    auto draw = [&cell] {
        RecordingPainter painter;
        cell.recordingListCellView().drawRect(painter);
        return painter;
    };

    cell.setHighlighted(true, true);
    cell.setSelected(true, false);
    EXPECT_FALSE(cell.isCustomSelected());
    EXPECT_FALSE(cell.recordingListCellView().isHighlighted());
    // The table's own highlight and selection must not even cause a paint, as they do not alter
    // what the row draws.
    EXPECT_EQ(redraws, 0);
    RecordingPainter tapped = draw();
    EXPECT_TRUE(tapped.images.empty());
    // Must stop here when nothing was drawn, since front() on an empty vector is undefined.
    ASSERT_FALSE(tapped.texts.empty());
    EXPECT_EQ(tapped.texts.front().color, kBlack);

    cell.setCustomSelected(true);
    EXPECT_TRUE(cell.isCustomSelected());
    EXPECT_TRUE(cell.recordingListCellView().isHighlighted());
    EXPECT_EQ(redraws, 1);
    RecordingPainter chosen = draw();
    // The play glyph, because a new row has transport controls on and is not playing.
    EXPECT_EQ(chosen.images, (std::vector<ImageCall> { { QStringLiteral("Play.png"), QPointF(4, 7) } }));
    EXPECT_EQ(chosen.texts.front().color, kWhite);

    // Nor does the table taking its selection away undo the owner's choice.
    cell.setSelected(false, true);
    cell.setHighlighted(false, false);
    EXPECT_TRUE(cell.recordingListCellView().isHighlighted());
    // Still the one paint from the custom selection, so the table's calls changed nothing in
    // either direction.
    EXPECT_EQ(redraws, 1);

    cell.setCustomSelected(false);
    EXPECT_FALSE(cell.isCustomSelected());
    EXPECT_FALSE(cell.recordingListCellView().isHighlighted());
    EXPECT_TRUE(draw().images.empty());
}

// Pins the defaults that the redraw steps take as their starting values.
TEST(RecordingListRowTest, NewRowsShowTransportAndTheDisclosureButton)
{
    RecordingListTableViewCell cell(QStringLiteral("RecordingListTableViewCell"));
    EXPECT_EQ(cell.reuseIdentifier(), QStringLiteral("RecordingListTableViewCell"));
    EXPECT_EQ(cell.accessoryType(), RecordingListTableViewCell::Accessory::DetailDisclosureButton);
    EXPECT_FALSE(cell.playing());
    EXPECT_TRUE(cell.showTransportControls());
    EXPECT_TRUE(cell.recordingListCellView().showTransportControls());
    EXPECT_FALSE(cell.recordingListCellView().playing());
    EXPECT_FALSE(cell.recordingListCellView().isHighlighted());
    EXPECT_EQ(cell.recordingListCellView().recordingFileInfo(), nullptr);
}

TEST(RecordingListRowTest, DeletedScreenRowDrawsNoGlyphAndKeepsTheMargin)
{
    RecordingListTableViewCell cell(QStringLiteral("DeletedRecordingsTableViewCell"));
    cell.setShowTransportControls(false);
    cell.setAccessoryType(RecordingListTableViewCell::Accessory::None);
    cell.setRecordingFileInfo(sampleRecording());
    cell.setIndex(3);
    cell.setCustomSelected(true);
    // Selected and playing would bring up the pause glyph if the transport controls were on, so
    // the empty image list below is due to that one setting.
    cell.setPlaying(true);

    EXPECT_EQ(cell.reuseIdentifier(), QStringLiteral("DeletedRecordingsTableViewCell"));
    EXPECT_EQ(cell.accessoryType(), RecordingListTableViewCell::Accessory::None);
    EXPECT_EQ(cell.index(), 3);

    RecordingPainter painter;
    cell.recordingListCellView().drawRect(painter);
    EXPECT_TRUE(painter.images.empty());
    // The three indexed checks that follow need this size, so a mismatch ends the test here.
    ASSERT_EQ(painter.texts.size(), 3u);
    // The texts start at 36 and not at 4: the room for the glyph stays reserved even on rows that
    // never show one.
    EXPECT_EQ(painter.texts[0].rect, QRectF(36, 3, 244, 21));
    EXPECT_EQ(painter.texts[1].rect, QRectF(36, 22, 180, 21));
    EXPECT_EQ(painter.texts[2].rect, QRectF(216, 22, 64, 21));
    for (const TextCall& call : painter.texts)
        EXPECT_EQ(call.color, kWhite) << call.text.toStdString();
}

} // namespace
