// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/recordings/ProgressBar.h"
#include "library/StringFormatter.h"
#include "platform/EventNames.h"
#include "platform/NotificationCenter.h"
#include "ui/recordings/ProgressBarView.h"

#include "TestSupport.h"

#include <QMap>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <vector>

namespace {

using Element = ProgressBarView::Element;

// Keeps what the bar last set, and how often it moved each element.
class RecordingProgressBarView : public ProgressBarView {
public:
    // The layout formulas start from this width, so a test that needs another one sets barWidth
    // before it builds the bar.
    double width() const override { return barWidth; }
    void setFrame(Element element, const QRectF& frame) override
    {
        frames[element] = frame;
        // Counts calls, not changes of a frame, so laying the labels out again at the same places
        // still shows up in the layout test.
        ++frameCalls;
    }
    void setText(Element element, const QString& text) override { texts[element] = text; }
    void setSliderMinimum(float minimum) override { sliderMinimum = minimum; }
    void setSliderMaximum(float maximum) override { sliderMaximum = maximum; }
    void setSliderValue(float value) override { sliderValue = value; }

    double barWidth = 320;
    QMap<Element, QRectF> frames;
    QMap<Element, QString> texts;
    int frameCalls = 0;
    // The three slider fields start at -1, which no test expects, so a bar that fails to set one
    // of them cannot pass by accident.
    float sliderMinimum = -1;
    float sliderMaximum = -1;
    float sliderValue = -1;
};

// Builds the expected count-down text where it depends on a case's total. The tables themselves
// spell their texts out, so the formatter's output is also held against fixed strings.
QString formatted(double seconds)
{
    return StringFormatter::formattedTimeString(seconds);
}

} // namespace

TEST(ProgressBar, StartsWithTheInitialLayoutAndEmptyTimes)
{
    RecordingProgressBarView view;
    ProgressBar bar(&view);
    EXPECT_FALSE(bar.showingLongWidth());
    EXPECT_EQ(view.frames[Element::CountUpLabel], QRectF(2, 14, 48, 20));
    // The initial frames are fixed rather than computed: the view here is 320 wide, for which the
    // short formula would give a slider of 212, not 186.
    EXPECT_EQ(view.frames[Element::TimeSlider], QRectF(52, 13, 186, 20));
    EXPECT_EQ(view.frames[Element::CountDownLabel], QRectF(240, 14, 52, 20));
    EXPECT_EQ(view.frames[Element::InfoButton], QRectF(292, 11, 25, 25));
    EXPECT_EQ(view.texts[Element::CountUpLabel], QStringLiteral("0:00"));
    EXPECT_EQ(view.texts[Element::CountDownLabel], QStringLiteral("-0:00"));
    EXPECT_EQ(view.sliderMinimum, 0.0f);
}

namespace {

// One total and one requested time, with what the bar must report. `shown` keeps its fraction, as
// only the label texts are cut to whole seconds.
struct CurrentTimeCase {
    const char* name;
    double total;
    double current;
    double shown; // currentTime read back
    QString countUp;
    QString countDown;
};

class ProgressBarCurrentTime : public ::testing::TestWithParam<CurrentTimeCase> { };

} // namespace

TEST_P(ProgressBarCurrentTime, GuardsClampsAndFormats)
{
    const auto& c = GetParam();
    RecordingProgressBarView view;
    ProgressBar bar(&view);
    bar.setTotalTime(c.total);
    // Before a current time is set the whole total remains, with its fraction dropped: 125.7 reads
    // as 125 seconds, "-2:05".
    EXPECT_EQ(view.texts[Element::CountDownLabel], "-" + formatted(std::floor(c.total)));
    // The slider's range keeps the fraction that the label drops, so the thumb can reach the true
    // end.
    EXPECT_EQ(view.sliderMaximum, float(c.total));
    EXPECT_EQ(view.sliderValue, 0.0f) << "a new total puts the thumb at the start";

    bar.setCurrentTime(c.current);
    EXPECT_DOUBLE_EQ(bar.currentTime(), c.shown);
    EXPECT_EQ(view.sliderValue, float(c.shown));
    EXPECT_EQ(view.texts[Element::CountUpLabel], c.countUp);
    EXPECT_EQ(view.texts[Element::CountDownLabel], c.countDown);
}

// Each side is floored before the subtraction: 125.7 and 60.9 leave 125 - 60 = 65 seconds,
// "-1:05", whereas flooring the difference 64.8 would give "-1:04". A time above 2500000 becomes
// zero, while exactly 2500000 is kept. Not-a-number fails every ordered comparison, so where it
// lands depends on how the clamp is written; here it must be the total. With a total of 0 a
// request for 5 is clamped to 0.
INSTANTIATE_TEST_SUITE_P(Table, ProgressBarCurrentTime,
    ::testing::Values(CurrentTimeCase { "AtTheStart", 125.7, 0, 0, "0:00", "-2:05" },
        CurrentTimeCase { "WholeSecondsOnBothSides", 125.7, 60.9, 60.9, "1:00", "-1:05" },
        CurrentTimeCase { "PastTheEndIsTheEnd", 125.7, 200, 125.7, "2:05", "-0:00" },
        CurrentTimeCase { "NegativeIsZero", 125.7, -3, 0, "0:00", "-2:05" },
        CurrentTimeCase { "AboveTheGuardIsZero", 3000000, 2500000.5, 0, "0:00", "-833:20:00" },
        CurrentTimeCase { "AtTheGuardIsKept", 3000000, 2500000, 2500000, "694:26:40", "-138:53:20" },
        CurrentTimeCase { "NotANumberIsTheEnd", 90, std::numeric_limits<double>::quiet_NaN(), 90, "1:30", "-0:00" },
        CurrentTimeCase { "NothingSelected", 0, 5, 0, "0:00", "-0:00" }),
    [](const auto& info) { return std::string(info.param.name); });

namespace {

// One call of setTotalTime and its effect. The steps of a case share one bar, so `moves` depends
// on the layout the step before left behind.
struct LayoutStep {
    double total;
    bool long_;
    bool moves; // whether this total lays the labels out again
};

} // namespace

namespace {

struct LayoutCase {
    const char* name;
    double width;
    std::vector<LayoutStep> steps;
    // Frames after a short and after a long layout (x, width of the three elements).
    std::array<double, 6> shortLayout;
    // Same order as the short layout: x and width of the count-up label, the slider and the
    // count-down label. The y positions and heights do not vary, so the test writes them out.
    std::array<double, 6> longLayout;
};

class ProgressBarLayout : public ::testing::TestWithParam<LayoutCase> { };

} // namespace

TEST_P(ProgressBarLayout, SwitchesAtTenHoursAndBack)
{
    const auto& c = GetParam();
    RecordingProgressBarView view;
    view.barWidth = c.width;
    ProgressBar bar(&view);
    // Taken before any total is set, to show later that a first short total leaves the
    // constructor's layout alone.
    const QRectF initialSlider = view.frames[Element::TimeSlider];

    // Becomes true at the first switch and stays so. Until then the frames are the fixed initial
    // ones, which the short formula does not reproduce at every width.
    bool everLaidOut = false;
    for (size_t i = 0; i < c.steps.size(); ++i) {
        const auto& step = c.steps[i];
        SCOPED_TRACE(testing::Message() << "step " << i << " total " << step.total);
        const int callsBefore = view.frameCalls;
        bar.setTotalTime(step.total);
        EXPECT_EQ(bar.showingLongWidth(), step.long_);
        // Compares the number of setFrame calls, since equal frames alone could not tell a skipped
        // layout from a repeated one.
        EXPECT_EQ(view.frameCalls != callsBefore, step.moves);
        if (step.moves)
            everLaidOut = true;
        if (!everLaidOut) {
            EXPECT_EQ(view.frames[Element::TimeSlider], initialSlider) << "the initial layout stays until a switch";
            continue;
        }
        const auto& expected = step.long_ ? c.longLayout : c.shortLayout;
        EXPECT_EQ(view.frames[Element::CountUpLabel], QRectF(expected[0], 14, expected[1], 20));
        EXPECT_EQ(view.frames[Element::TimeSlider], QRectF(expected[2], 13, expected[3], 20));
        EXPECT_EQ(view.frames[Element::CountDownLabel], QRectF(expected[4], 14, expected[5], 20));
        // The bar's own answer about the count-down label must agree with what it last gave the
        // view.
        EXPECT_EQ(bar.countDownLabelFrame(), view.frames[Element::CountDownLabel]);
    }
}

// The order matters, as each step starts from the layout of the one before. The limit is 10 * 3600
// = 36000 seconds and belongs to the long side.
const std::vector<LayoutStep> kSwitching = {
    { 100, false, false }, // short total on the initial layout: nothing moves
    { 36000, true, true }, // ten hours exactly is long
    { 50000, true, false }, // a second long total changes nothing
    { 35999.9, false, true }, // just below switches back
    { 100, false, false }, // a second short total changes nothing
    { 40000, true, true }, // and long again
};

// The slider takes the bar's width less 108 in the short layout and less 120 in the long one, and
// the count-down label starts 2 after the slider. For 320 that is 212 wide with the label at 52 +
// 212 + 2 = 266, or 200 wide with the label at 260. A width of 300.7 counts as 300, hence 192 and
// 180.
INSTANTIATE_TEST_SUITE_P(Table, ProgressBarLayout,
    ::testing::Values(
        // The short formula gives the initial 186-point slider only for a 294-point bar.
        LayoutCase { "Width294", 294, kSwitching, { 2, 48, 52, 186, 240, 52 }, { 2, 54, 58, 174, 234, 58 } },
        LayoutCase { "Width320", 320, kSwitching, { 2, 48, 52, 212, 266, 52 }, { 2, 54, 58, 200, 260, 58 } },
        LayoutCase { "FractionalWidthIsTruncated", 300.7, kSwitching, { 2, 48, 52, 192, 246, 52 },
            { 2, 54, 58, 180, 240, 58 } }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ProgressBar, DraggingPostsActiveEachValueAndInactiveWithTheBarAsObject)
{
    RecordingProgressBarView view;
    ProgressBar bar(&view);
    bar.setTotalTime(100);

    std::vector<Notification> seen;
    auto& center = NotificationCenter::defaultCenter();
    std::vector<NotificationCenter::ObserverToken> tokens;
    for (const auto name :
        { EventNames::TimeSliderActive, EventNames::TimeSliderValueChanged, EventNames::TimeSliderInactive })
        tokens.push_back(center.addObserver(name, nullptr, [&](const Notification& n) { seen.push_back(n); }));

    bar.beginSliding();
    bar.timeSliderChanged(12.5f);
    bar.timeSliderChanged(61.25f);
    bar.endSliding();
    // The observers write into the local `seen` through a reference and the default center
    // outlives this test, so they are removed before the assertion below can leave the function
    // early.
    for (auto token : tokens)
        center.removeObserver(token);

    ASSERT_EQ(seen.size(), 4u);
    const QStringList expectedNames
        = { "TimeSliderActive", "TimeSliderValueChanged", "TimeSliderValueChanged", "TimeSliderInactive" };
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].name, expectedNames[int(i)]);
        EXPECT_EQ(seen[i].object, &bar);
    }
    EXPECT_TRUE(seen[0].userInfo.isEmpty());
    EXPECT_TRUE(seen[3].userInfo.isEmpty());
    const QVariant value = seen[2].userInfo.value("newValue");
    // toFloat would also convert a double or a string, so the stored type is checked on its own.
    EXPECT_EQ(value.typeId(), QMetaType::Float) << "the slider's value goes out as a float number";
    EXPECT_EQ(value.toFloat(), 61.25f);
    EXPECT_EQ(seen[1].userInfo.value("newValue").toFloat(), 12.5f);

    // The labels follow the thumb.
    EXPECT_DOUBLE_EQ(bar.currentTime(), 61.25);
    EXPECT_EQ(view.texts[Element::CountUpLabel], QStringLiteral("1:01"));
    // Floored on both sides again: 100 - 61 = 39, although 38.75 seconds really remain.
    EXPECT_EQ(view.texts[Element::CountDownLabel], QStringLiteral("-0:39"));
}

TEST(ProgressBar, InfoButtonReachesOnlyADelegateThatAnswers)
{
    RecordingProgressBarView view;
    ProgressBar bar(&view);
    bar.infoButtonClick(); // no delegate at all

    // The delegate is there, but its callback is left empty; calling an empty std::function would
    // throw, so the bar has to check for it.
    bar.setDelegate({});
    bar.infoButtonClick(); // a delegate without the call

    int taps = 0;
    bar.setDelegate({ [&taps] { ++taps; } });
    bar.infoButtonClick();
    EXPECT_EQ(taps, 1);
}
