// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/record/RecordViewController.h"

#include "audio/AudioSession.h"
#include "library/DisplayDateFormatter.h"
#include "library/RecordingController.h"
#include "platform/AlertPresenter.h"
#include "platform/EventNames.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "ui/record/RecordView.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cmath>
#include <map>

// Everything here stays in this file: other test files of the program have tables of
// their own.
namespace {

using Element = RecordView::Element;
using CaptureKind = aq_Recorder::CaptureError::Kind;

// Keeps what the controller last told the screen, and counts the calls that matter.
class RecordingView : public RecordView {
public:
    // One call of animateContentOffset(). The completion is kept and not run, so a test can look
    // at the screen between the start and the end of a slide and then end it with finishSlides().
    struct Slide {
        double offset;
        double duration;
        std::function<void()> completion;
    };

    void setText(Element element, const QString& text) override
    {
        texts[element] = text;
        // Counted even when the text is the one already shown. The file size test tells a fresh
        // read from no read by this count, since two reads can give the same text.
        ++textSets[element];
    }
    void setPlaceholder(Element element, const QString& placeholder) override { placeholders[element] = placeholder; }
    void setHidden(Element element, bool isHidden) override { hidden[element] = isHidden; }
    void setEnabled(Element element, bool isEnabled) override { enabled[element] = isEnabled; }
    void setLabelTop(Element element, double top) override { tops[element] = top; }
    void setSegmentTitles(const QStringList& titles) override { segmentTitles = titles; }
    void setSelectedSegment(int index) override { selectedSegment = index; }
    void setRecordButtonAnimation(const QStringList& frames, double durationSeconds) override
    {
        animationFrames = frames;
        animationDuration = durationSeconds;
    }
    void startRecordButtonAnimation() override { animating = true; }
    void stopRecordButtonAnimation() override { animating = false; }
    void setLevelMeter(double width, double contentsFraction) override
    {
        meterWidth = width;
        meterFraction = contentsFraction;
        ++meterSets;
    }
    void animateContentOffset(double offset, double durationSeconds, std::function<void()> completion) override
    {
        slides.push_back({ offset, durationSeconds, std::move(completion) });
    }
    void dismissKeyboard() override { ++keyboardDismissals; }
    void showAlert(const Alert& alert) override { alerts.push_back(alert); }
    void presentSyncScreen() override { ++syncScreens; }
    void dismiss() override { ++dismissals; }

    // An element the controller never set counts as not visible. A check for false therefore
    // passes on a forgotten element too, unless the test also looks into the hidden map.
    bool visible(Element element) const { return hidden.count(element) && !hidden.at(element); }
    // Looks up with count() and at() because operator[] would insert an entry and cannot be used
    // in a const method. An element never set gives a null string, which compares equal to an
    // empty one.
    QString text(Element element) const { return texts.count(element) ? texts.at(element) : QString(); }
    void finishSlides()
    {
        // Each completion is taken out before it runs, so calling this a second time runs none of
        // them again, while the slides stay listed for checks by index and size. A completion must
        // not start another slide: that would append to the vector this loop is walking.
        for (Slide& slide : slides)
            if (slide.completion)
                std::exchange(slide.completion, {})();
    }

    std::map<Element, QString> texts;
    std::map<Element, int> textSets;
    std::map<Element, QString> placeholders;
    std::map<Element, bool> hidden;
    std::map<Element, bool> enabled;
    std::map<Element, double> tops;
    QStringList segmentTitles;
    // The -1 here and in the two meter fields is a value the tests never expect, so a field that
    // was never set cannot pass for one that was set to 0.
    int selectedSegment = -1;
    QStringList animationFrames;
    double animationDuration = 0;
    bool animating = false;
    double meterWidth = -1;
    double meterFraction = -1;
    int meterSets = 0;
    std::vector<Slide> slides;
    int keyboardDismissals = 0;
    std::vector<Alert> alerts;
    int syncScreens = 0;
    int dismissals = 0;
};

// Counts the recorder calls; levels and failures are set by the test.
class FakeEngine : public RecordViewController::RecorderEngine {
public:
    // Kept outside the engine because the controller owns the engine and destroys it. The fixture
    // holds the state, so a test can still read the calls after the controller is gone, as the
    // destruction test does.
    struct State {
        QStringList calls;
        QList<QUrl> urls;
        QList<qint32> qualities;
        bool hasLevels = true;
        // Far below the -40 at which the meter starts to show, so a test that sets no level gets
        // an empty bar.
        float average = -120.0f;
        aq_Recorder::CaptureError error;
        bool capturing = true;
    };
    explicit FakeEngine(State* state)
        : s(state)
    {
    }

    void setQuality(qint32 quality) override
    {
        s->calls << QStringLiteral("setQuality");
        s->qualities << quality;
    }
    void startRecording(const QUrl& url) override
    {
        s->calls << QStringLiteral("startRecording");
        s->urls << url;
    }
    void continueRecording(const QUrl& url, const RecordingRef&) override
    {
        s->calls << QStringLiteral("continueRecording");
        s->urls << url;
    }
    void pause() override { s->calls << QStringLiteral("pause"); }
    void resume() override { s->calls << QStringLiteral("resume"); }
    void stopRecording() override { s->calls << QStringLiteral("stopRecording"); }
    bool hasLevels() const override { return s->hasLevels; }
    // Writes exactly one float through each pointer. The peak is 3 above the average, so a meter
    // that took the peak by mistake would miss the widths expected in RecordMeterTest.
    void getAudioLevels(float* audioLevels, float* peakLevels) override
    {
        *audioLevels = s->average;
        *peakLevels = s->average + 3.0f;
    }
    aq_Recorder::CaptureError captureError() const override { return s->error; }
    bool isCapturing() const override { return s->capturing; }

    // The recorder's queued announcement of a failure.
    void report(CaptureKind kind)
    {
        // The error is stored before the announcement, so a handler that asks captureError() gets
        // the new kind. The tests check the alerts directly after report() without running an
        // event loop, so they count on the handling being finished when this returns.
        s->error = { kind, QStringLiteral("detail") };
        captureErrorChanged();
    }

private:
    State* s;
};

// Counts the notifications of one name for as long as it lives. The callback holds this and the
// destructor removes the token, so an object of this type must not be copied or moved. The tests
// declare it before the controller, which makes it outlive the controller.
struct NotificationCount {
    explicit NotificationCount(QLatin1StringView name)
    {
        token = NotificationCenter::defaultCenter().addObserver(name, nullptr, [this](const Notification& n) {
            ++count;
            lastObject = n.object;
        });
    }
    ~NotificationCount() { NotificationCenter::defaultCenter().removeObserver(token); }
    NotificationCenter::ObserverToken token;
    int count = 0;
    QObject* lastObject = nullptr;
};

// Posts by name with no sender, standing in for the parts of the program that announce calls,
// syncs and termination. Tests check the results on the next line, so they rely on observers
// running before this returns.
void post(QLatin1StringView name)
{
    NotificationCenter::defaultCenter().postNotification(name);
}

// Owns everything a controller is built on: the home folder, the store, the view, the engine state
// and the clock. Tests get the controller as a local variable, so it is destroyed before these
// members. A controller must not outlive the fixture, because it holds pointers to them and a
// clock function that captures this.
class RecordViewControllerTest : public ::testing::Test {
protected:
    std::unique_ptr<RecordViewController> makeNew()
    {
        // The raw pointer is kept in fake so a test can call report() later. The controller owns
        // the engine, so fake is valid only while that controller lives.
        auto* raw = new FakeEngine(&engine);
        fake = raw;
        controller = RecordViewController::init(
            &view, { std::unique_ptr<RecordViewController::RecorderEngine>(raw), &store, [this] { return clock; } });
        // A member is not moved implicitly on return, and a unique_ptr cannot be copied. The move
        // leaves the member empty, so the caller is the sole owner and c.reset() really destroys
        // the screen.
        return std::move(controller);
    }

    // A recording already in the library, made the store's current one.
    RecordingRef addRecording(const QString& name, std::optional<double> trackLength, qint32 quality = 1,
        const QByteArray& bytes = QByteArray(4096, 'x'))
    {
        // The record's size and file name are made to match the file written below, so the library
        // entry and the disk agree. The date is fixed in UTC and does not depend on the day the
        // test runs.
        auto record = RecordingFileInfo::createEmpty();
        record->recordingName = name;
        record->fileName = name + QStringLiteral(".aiff");
        record->recordingDate = QDateTime(QDate(2024, 3, 9), QTime(14, 30), Qt::UTC);
        record->trackLength = trackLength;
        record->quality = quality;
        record->fileSize = bytes.size();
        // EXPECT and not ASSERT, because ASSERT macros return without a value and do not compile
        // in a function that returns something.
        EXPECT_TRUE(TestSupport::writeFile(home.documents() + u'/' + *record->fileName, bytes));
        // The list is replaced by this single record, which is why index 0 in the next line is
        // sure to be it. A second call drops the record of the first from the list.
        store.setRecordings({ record });
        store.setCurrentRecordingWithIndex(0);
        return record;
    }

    // Opens the screen on an existing file. The record has to come from addRecording(), so that
    // the store knows it, its file exists and fileName has a value: the optional is dereferenced
    // without a check. Like makeNew(), it points fake at the new engine.
    std::unique_ptr<RecordViewController> makeContinuing(const RecordingRef& record)
    {
        auto* raw = new FakeEngine(&engine);
        fake = raw;
        return RecordViewController::initWithFileURL(&view, RecordingController::NSURLWithFileName(*record->fileName),
            { std::unique_ptr<RecordViewController::RecorderEngine>(raw), &store, [this] { return clock; } });
    }

    // `seconds` of recording in ticks of the timer's interval.
    void recordFor(RecordViewController& c, double seconds)
    {
        // Rounded and not cut, since a quotient such as 39 intervals divided by one interval can
        // land just below the whole number and would lose a tick. With 0.025 seconds an interval,
        // 3 seconds make 120 ticks. Less than half an interval makes no tick and leaves the clock
        // where it was.
        const int ticks = int(std::lround(seconds / RecordViewController::kTimerInterval));
        const double from = clock;
        for (int i = 1; i <= ticks; ++i) {
            clock = from + seconds * i / ticks; // no rounding error piles up over the ticks
            // The tick is called directly. The tests that use this helper do not run the event
            // loop meanwhile, so the controller's own QTimer adds no ticks and tickCount() can be
            // checked exactly. The clock has to move first, since the tick reads the time from it.
            c.myTimerFireMethod();
        }
    }

    // Declared first, so the temporary home exists before the store is constructed and is removed
    // after the store is destroyed.
    TestSupport::TemporaryHome home;
    RecordingController store;
    RecordingView view;
    FakeEngine::State engine;
    FakeEngine* fake = nullptr;
    // The time in seconds that the controller sees through its clock function. It moves only when
    // a test moves it, which makes the elapsed times predictable.
    double clock = 5000.0;
    std::unique_ptr<RecordViewController> controller;
};

// ---- Building the screen -------------------------------------------------------------

TEST_F(RecordViewControllerTest, ANewSessionOffersTheNameAndTheQualityBeforeTheFirstStart)
{
    // Has to be set before the controller is made: the selected segment and the quality label
    // checked below are filled in during init. The value 2 selects the third segment, Best.
    UserDefaults::standardUserDefaults().setInteger(QStringLiteral("RecordingQuality"), 2);
    auto c = makeNew();
    EXPECT_TRUE(c->newRecording());
    EXPECT_EQ(c->recordingURL(), QUrl::fromLocalFile(home.documents() + QStringLiteral("/Untitled.aiff")));
    EXPECT_EQ(c->currentRecording(), store.currentRecording());
    EXPECT_TRUE(store.isNewRecording());
    EXPECT_TRUE(engine.calls.isEmpty()) << "the engine is only made at creation";

    // The texts are expected for elements that are still hidden as well. The status label, for
    // one, already says RECORDING although the next table expects it not to show.
    const std::vector<std::pair<Element, QString>> labels {
        { Element::RecordingStatusLabel, QStringLiteral("RECORDING") },
        { Element::CountUpLabel, QStringLiteral("0:00") },
        { Element::PressToRecordLabel, QStringLiteral("PRESS TO RECORD") },
        { Element::RecordingActionLabel, QStringLiteral("PRESS TO STOP") },
        { Element::RecordingNameLabel, QStringLiteral("Recording Name") },
        { Element::FileSizeLabel, QStringLiteral("0 KB") },
        { Element::QualityLabel, QStringLiteral("Best Quality") },
        { Element::QualityControlLabel, QStringLiteral("Recording Quality") },
        { Element::DoneButton, QStringLiteral("Done") },
    };
    for (const auto& [element, text] : labels)
        EXPECT_EQ(view.text(element), text) << int(element);

    const std::vector<std::pair<Element, bool>> visibility {
        { Element::RecordButton, true },
        { Element::RecordingStatusLabel, false },
        { Element::CountUpLabel, false },
        { Element::PressToRecordLabel, true },
        { Element::RecordingActionLabel, false },
        { Element::RecordingNameLabel, true },
        { Element::RecordingName, true },
        { Element::MeterWell, false },
        { Element::LevelMeter, false },
        { Element::FileSizeLabel, false },
        { Element::QualityLabel, false },
        { Element::DateLabel, false },
        { Element::QualityControlLabel, true },
        { Element::QualitySegmentedControl, true },
        { Element::QualityDescriptionLabel, true },
        { Element::DoneButton, true },
        { Element::LogoImageView, true },
    };
    for (const auto& [element, shown] : visibility) {
        // visible() gives false for an element that was never set, so without this check the rows
        // expecting false would pass even if the controller had forgotten the element.
        ASSERT_TRUE(view.hidden.count(element)) << "every element's state is set: " << int(element);
        EXPECT_EQ(view.visible(element), shown) << int(element);
    }

    // The resting positions of the four labels that move under a press. RecordPressTest expects
    // them 2 lower while the finger is down and back at these values after release.
    EXPECT_EQ(view.tops[Element::RecordingStatusLabel], 80);
    EXPECT_EQ(view.tops[Element::CountUpLabel], 108);
    EXPECT_EQ(view.tops[Element::PressToRecordLabel], 120);
    EXPECT_EQ(view.tops[Element::RecordingActionLabel], 155);
    EXPECT_EQ(view.segmentTitles, QStringList({ "Good", "Better", "Best" }));
    EXPECT_EQ(view.selectedSegment, 2);
    EXPECT_TRUE(view.enabled[Element::RecordButton]);
    EXPECT_EQ(view.meterWidth, 0);

    // The row runs up, through one recording picture, and down again: 19 numbered frames at
    // indexes 0 to 18, the recording picture at 19, then frames 19 down to 2 at indexes 20 to 37,
    // so 19 + 1 + 18 = 38. Frame 1 is not listed again at the end, so a repeated run does not show
    // it twice in a row. The size is asserted first because at() needs valid indexes.
    ASSERT_EQ(view.animationFrames.size(), 38);
    EXPECT_EQ(view.animationFrames.first(), QStringLiteral("murmo_animation_1.png"));
    EXPECT_EQ(view.animationFrames.at(18), QStringLiteral("murmo_animation_19.png"));
    EXPECT_EQ(view.animationFrames.at(19), QStringLiteral("murmo_recording.png"));
    EXPECT_EQ(view.animationFrames.at(20), QStringLiteral("murmo_animation_19.png"));
    EXPECT_EQ(view.animationFrames.last(), QStringLiteral("murmo_animation_2.png"));
    EXPECT_DOUBLE_EQ(view.animationDuration, 1.6);
    EXPECT_FALSE(view.animating);
}

TEST_F(RecordViewControllerTest, AContinuedSessionShowsTheRecordingsFactsAndNoQualityChoice)
{
    auto record = addRecording(QStringLiteral("Board Meeting"), 65.0, 0, QByteArray(3000, 'x'));
    auto c = makeContinuing(record);
    EXPECT_FALSE(c->newRecording());
    EXPECT_EQ(c->currentRecording(), record);
    // The existing length counts as the current time from the start, while the offset stays 0
    // until the first press takes it over. ContinuingCountsOnFromTheExistingLength checks that
    // second half.
    EXPECT_DOUBLE_EQ(c->currentTime(), 65.0);
    EXPECT_DOUBLE_EQ(c->offsetTime(), 0.0);

    EXPECT_EQ(view.text(Element::CountUpLabel), QStringLiteral("1:05"));
    EXPECT_EQ(view.text(Element::RecordingStatusLabel), QStringLiteral("PAUSED"));
    EXPECT_EQ(view.text(Element::RecordingActionLabel), QStringLiteral("PRESS TO RESUME"));
    EXPECT_EQ(view.text(Element::QualityLabel), QStringLiteral("Good Quality"));
    // Kilobytes are 1024 bytes and are cut, not rounded: 3000 / 1024 is 2.93 and shows as 2.
    EXPECT_EQ(view.text(Element::FileSizeLabel), QStringLiteral("2 KB"));
    // The expected text comes from the same formatter the program uses, so this checks which date
    // is shown and not how it is written.
    EXPECT_EQ(view.text(Element::DateLabel), DisplayDateFormatter::dateTimeString(*record->recordingDate));
    EXPECT_EQ(view.text(Element::RecordingName), QStringLiteral("Board Meeting"));
    for (Element shown :
        { Element::DateLabel, Element::CountUpLabel, Element::FileSizeLabel, Element::QualityLabel,
            Element::RecordingStatusLabel, Element::RecordingActionLabel, Element::RecordingName, Element::DoneButton })
        EXPECT_TRUE(view.visible(shown)) << int(shown);
    // The choices that belong to a new recording must not appear here, because the existing file
    // already has its quality. The meter well is missing only because nothing is being recorded
    // yet.
    for (Element gone : { Element::PressToRecordLabel, Element::QualityControlLabel, Element::QualitySegmentedControl,
             Element::MeterWell })
        EXPECT_FALSE(view.visible(gone)) << int(gone);
}

struct QualityLabelCase {
    const char* name;
    qint32 quality;
    const char* label;
};

class RecordQualityLabelTest : public RecordViewControllerTest,
                               public ::testing::WithParamInterface<QualityLabelCase> { };

TEST_P(RecordQualityLabelTest, TheQualityLabelNamesTheCode)
{
    auto c = makeContinuing(addRecording(QStringLiteral("Take"), 1.0, GetParam().quality));
    EXPECT_EQ(view.text(Element::QualityLabel), QString::fromUtf8(GetParam().label));
}

// A code outside 0 to 2 falls back to the label of code 1, so 7 and -1 both read Better Quality.
// The name field becomes part of the test name, where GoogleTest takes only letters, digits and
// underscores, and it must be unique within the suite.
INSTANTIATE_TEST_SUITE_P(Codes, RecordQualityLabelTest,
    ::testing::Values(QualityLabelCase { "Good", 0, "Good Quality" },
        QualityLabelCase { "Better", 1, "Better Quality" }, QualityLabelCase { "Best", 2, "Best Quality" },
        QualityLabelCase { "Unknown", 7, "Better Quality" }, QualityLabelCase { "Negative", -1, "Better Quality" }),
    [](const auto& info) { return std::string(info.param.name); });

// A made-up name goes to the placeholder and leaves the text empty, and a chosen name does the
// opposite. With no name at all both stay empty.
struct PlaceholderCase {
    const char* name;
    std::optional<QString> recordingName;
    QString text;
    QString placeholder;
};

class RecordNamePlaceholderTest : public RecordViewControllerTest,
                                  public ::testing::WithParamInterface<PlaceholderCase> { };

TEST_P(RecordNamePlaceholderTest, AMadeUpNameIsOfferedAsAPlaceholder)
{
    auto record = addRecording(QStringLiteral("file"), 3.0);
    // Replaced before the controller is made, since the controller fills the field while it is
    // created. The file name stays file.aiff, so the outcome depends on the recording name alone.
    record->recordingName = GetParam().recordingName;
    auto c = makeContinuing(record);
    EXPECT_EQ(view.text(Element::RecordingName), GetParam().text);
    EXPECT_EQ(view.placeholders[Element::RecordingName], GetParam().placeholder);
}

// A name counts as made up when it contains Untitled anywhere with that capital letter. Draft
// Untitled copy becomes a placeholder, while my untitled is taken as the user's own words.
INSTANTIATE_TEST_SUITE_P(Names, RecordNamePlaceholderTest,
    ::testing::Values(PlaceholderCase { "Untitled", QStringLiteral("Untitled"), QString(), QStringLiteral("Untitled") },
        PlaceholderCase { "Numbered", QStringLiteral("Untitled 3"), QString(), QStringLiteral("Untitled 3") },
        PlaceholderCase {
            "InTheMiddle", QStringLiteral("Draft Untitled copy"), QString(), QStringLiteral("Draft Untitled copy") },
        PlaceholderCase { "OtherCase", QStringLiteral("my untitled"), QStringLiteral("my untitled"), QString() },
        PlaceholderCase { "Chosen", QStringLiteral("Lecture 4"), QStringLiteral("Lecture 4"), QString() },
        PlaceholderCase { "Absent", std::nullopt, QString(), QString() }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RecordViewControllerTest, ANewRecordingsStoreMadeNameIsAPlaceholderWithAnEmptyField)
{
    auto c = makeNew();
    EXPECT_EQ(view.text(Element::RecordingName), QString());
    EXPECT_EQ(view.placeholders[Element::RecordingName], QStringLiteral("Untitled"));
}

// ---- Press feedback ------------------------------------------------------------------

struct PressCase {
    // The four tops are the positions expected while the finger is down. A label that is hidden in
    // that state keeps its resting top.
    const char* name;
    bool continuing;
    int clicksBefore; // completed presses before the finger goes down
    double status, countUp, pressToRecord, action; // tops while the finger is down
    // Also the state expected after the finger is lifted, because touch down and touch up alone
    // never switch between recording and pause. Only a click does.
    bool recordingWhileDown;
};

class RecordPressTest : public RecordViewControllerTest, public ::testing::WithParamInterface<PressCase> { };

TEST_P(RecordPressTest, OnlyTheVisibleLabelsMoveDownAndTheAnimationHoldsWhileRecording)
{
    const PressCase& p = GetParam();
    auto c = p.continuing ? makeContinuing(addRecording(QStringLiteral("Take"), 10.0)) : makeNew();
    for (int i = 0; i < p.clicksBefore; ++i)
        c->recordButtonClick();
    // The clicks above have already made engine calls, so the later check compares with this copy
    // and not with an empty list.
    const QStringList callsBefore = engine.calls;

    c->recordButtonTouchDown();
    EXPECT_EQ(view.tops[Element::RecordingStatusLabel], p.status);
    EXPECT_EQ(view.tops[Element::CountUpLabel], p.countUp);
    EXPECT_EQ(view.tops[Element::PressToRecordLabel], p.pressToRecord);
    EXPECT_EQ(view.tops[Element::RecordingActionLabel], p.action);
    EXPECT_FALSE(view.animating) << "no animation while the finger is down";

    // Released outside the button: no click follows.
    c->recordButtonTouchUp();
    EXPECT_EQ(view.tops[Element::RecordingStatusLabel], 80);
    EXPECT_EQ(view.tops[Element::CountUpLabel], 108);
    EXPECT_EQ(view.tops[Element::PressToRecordLabel], 120);
    EXPECT_EQ(view.tops[Element::RecordingActionLabel], 155);
    EXPECT_EQ(view.animating, p.recordingWhileDown);
    EXPECT_EQ(c->recording(), p.recordingWhileDown) << "releasing outside neither pauses nor starts";
    EXPECT_EQ(engine.calls, callsBefore);
}

// Before the first press of a new session only PRESS TO RECORD is showing, so it alone moves, from
// 120 to 122. In the other three states it is hidden and stays at 120, while the status, count-up
// and action labels go to 82, 110 and 157. One click means recording, two mean paused.
INSTANTIATE_TEST_SUITE_P(States, RecordPressTest,
    ::testing::Values(PressCase { "NewBeforeFirstPress", false, 0, 80, 108, 122, 155, false },
        PressCase { "ContinuingReady", true, 0, 82, 110, 120, 157, false },
        PressCase { "Recording", false, 1, 82, 110, 120, 157, true },
        PressCase { "Paused", false, 2, 82, 110, 120, 157, false }),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Sessions: engine calls and the count-up -----------------------------------------

TEST_F(RecordViewControllerTest, DoneBeforeAnyPressMakesNoEngineCallAndLeavesTheListAlone)
{
    NotificationCount ending(EventNames::RecordSessionEnding);
    auto c = makeNew();
    c->doneClick();
    EXPECT_TRUE(engine.calls.isEmpty());
    EXPECT_EQ(ending.count, 1);
    EXPECT_EQ(ending.lastObject, c.get());
    EXPECT_EQ(view.dismissals, 1);
    // The new recording exists in the store as the current one, but nothing was recorded, so it
    // must not turn up in the list. Nor may the controller create the file by itself.
    EXPECT_TRUE(store.recordings().isEmpty());
    EXPECT_FALSE(QFile::exists(home.documents() + QStringLiteral("/Untitled.aiff")));

    c->doneClick();
    EXPECT_EQ(ending.count, 1) << "a session ends once";
}

TEST_F(RecordViewControllerTest, PressPressDoneRecordsOnceAndCountsTheRecordedTime)
{
    NotificationCount ending(EventNames::RecordSessionEnding);
    auto c = makeNew();
    c->recordButtonClick();
    EXPECT_TRUE(c->recording());
    EXPECT_TRUE(c->canResume());
    EXPECT_TRUE(c->hasRecorded());
    EXPECT_TRUE(view.animating);
    EXPECT_EQ(view.text(Element::RecordingStatusLabel), QStringLiteral("RECORDING"));
    EXPECT_EQ(view.text(Element::RecordingActionLabel), QStringLiteral("PRESS TO STOP"));
    for (Element gone : { Element::PressToRecordLabel, Element::RecordingName, Element::RecordingNameLabel,
             Element::DoneButton, Element::QualityControlLabel, Element::QualitySegmentedControl })
        EXPECT_FALSE(view.visible(gone)) << int(gone);
    for (Element shown : { Element::MeterWell, Element::LevelMeter, Element::RecordingStatusLabel,
             Element::RecordingActionLabel, Element::CountUpLabel, Element::DateLabel })
        EXPECT_TRUE(view.visible(shown)) << int(shown);
    // The audio session is reached through static functions, so its state belongs to the process
    // and not to this controller.
    EXPECT_EQ(AudioSession::category(), AudioSession::kCategoryRecordAudio);
    EXPECT_TRUE(AudioSession::isActive());
    // ASSERT, because the lines that follow dereference the timer. The timer exists only while
    // recording: the pause below expects a null pointer again.
    ASSERT_NE(c->recordTimer(), nullptr);
    EXPECT_EQ(c->recordTimer()->interval(), 25);
    EXPECT_TRUE(c->recordTimer()->isActive());
    EXPECT_EQ(c->startTime(), clock);

    recordFor(*c, 3.0);
    clock += 0.01; // the pause comes between two ticks
    c->recordButtonClick();
    EXPECT_FALSE(c->recording());
    EXPECT_EQ(c->recordTimer(), nullptr);
    EXPECT_FALSE(c->startTime().has_value());
    EXPECT_FALSE(view.animating);
    // The pause reads the clock itself and does not rely on the last tick. The 120 ticks end at
    // 3.00, and the 0.01 passed since then has to be counted, giving 3.01. The label shows whole
    // seconds and reads 0:03.
    EXPECT_NEAR(c->currentTime(), 3.01, 1e-9);
    EXPECT_EQ(view.text(Element::CountUpLabel), QStringLiteral("0:03"));
    EXPECT_EQ(view.text(Element::RecordingStatusLabel), QStringLiteral("PAUSED"));
    EXPECT_EQ(view.text(Element::RecordingActionLabel), QStringLiteral("PRESS TO RESUME"));
    EXPECT_EQ(view.meterWidth, 0);
    for (Element shown : { Element::RecordingName, Element::RecordingNameLabel, Element::DoneButton })
        EXPECT_TRUE(view.visible(shown)) << int(shown);
    EXPECT_FALSE(view.visible(Element::MeterWell));

    c->doneClick();
    // The quality has to reach the engine before the recording starts. Done adds only
    // stopRecording, since the engine was paused already.
    EXPECT_EQ(engine.calls, QStringList({ "setQuality", "startRecording", "pause", "stopRecording" }));
    EXPECT_EQ(engine.urls, QList<QUrl>({ c->recordingURL() }));
    EXPECT_FALSE(c->canResume());
    EXPECT_FALSE(c->hasRecorded());
    EXPECT_EQ(ending.count, 1);
    EXPECT_EQ(view.dismissals, 1);
}

TEST_F(RecordViewControllerTest, ContinuingCountsOnFromTheExistingLength)
{
    auto record = addRecording(QStringLiteral("Lecture"), 65.0, 2);
    auto c = makeContinuing(record);
    EXPECT_EQ(view.text(Element::CountUpLabel), QStringLiteral("1:05"));

    c->recordButtonClick();
    // A first press on an existing file continues it. startRecording here would mean the session
    // treats the file as a new one. The quality handed over is the record's own, 2, and not the
    // default from the settings.
    EXPECT_EQ(engine.calls, QStringList({ "setQuality", "continueRecording" }));
    EXPECT_EQ(engine.qualities, QList<qint32>({ 2 }));
    EXPECT_EQ(engine.urls, QList<QUrl>({ QUrl::fromLocalFile(home.documents() + QStringLiteral("/Lecture.aiff")) }));
    // The first press takes over the existing length as offset. The time shown is this offset plus
    // the time since the press, 65 + 5 = 70, which reads 1:10.
    EXPECT_DOUBLE_EQ(c->offsetTime(), 65.0);

    recordFor(*c, 5.0);
    EXPECT_NEAR(c->currentTime(), 70.0, 1e-6);
    EXPECT_EQ(view.text(Element::CountUpLabel), QStringLiteral("1:10"));
}

TEST_F(RecordViewControllerTest, APauseDoesNotCountAndResumingIsAResume)
{
    auto c = makeNew();
    c->recordButtonClick();
    recordFor(*c, 4.0);
    c->recordButtonClick();
    // Time goes by while paused. If the resume kept the old start time, the label would jump from
    // 0:04 to 0:14.
    clock += 10.0;
    c->recordButtonClick();
    EXPECT_EQ(view.text(Element::CountUpLabel), QStringLiteral("0:04")) << "no jump by the paused time";
    recordFor(*c, 2.0);
    // Only the two recorded stretches add up: 4 + 2 = 6, with the 10 paused seconds left out.
    EXPECT_NEAR(c->currentTime(), 6.0, 1e-6);
    EXPECT_EQ(view.text(Element::CountUpLabel), QStringLiteral("0:06"));
    // The second start is a resume. Another startRecording would hand the engine the URL again,
    // which the size of 1 below rules out.
    EXPECT_EQ(engine.calls, QStringList({ "setQuality", "startRecording", "pause", "resume" }));
    EXPECT_EQ(engine.urls.size(), 1);
}

TEST_F(RecordViewControllerTest, TheRealTimerTicks)
{
    auto c = makeNew();
    clock = 0;
    c->recordButtonClick();
    // This waits in the event loop, so the ticks come from the controller's QTimer and not from
    // recordFor(). The clock stands still meanwhile, which is why ticks are counted and not
    // seconds. The long limit leaves room for a slow machine.
    QTRY_VERIFY_WITH_TIMEOUT(c->tickCount() >= 2, 5000);
    c->recordButtonClick();
    const int ticks = c->tickCount();
    // Long enough for about four ticks at the 25 ms interval, had the timer been left running.
    QTest::qWait(100);
    EXPECT_EQ(c->tickCount(), ticks) << "no ticks while paused";
}

// ---- Level meter ---------------------------------------------------------------------

struct MeterCase {
    const char* name;
    float decibels;
    double width;
    double fraction;
};

class RecordMeterTest : public RecordViewControllerTest, public ::testing::WithParamInterface<MeterCase> { };

TEST_P(RecordMeterTest, TheAverageLevelRevealsTheBarFromTheLeft)
{
    auto c = makeNew();
    c->recordButtonClick();
    // Set after the start and before the one tick that follows, so the meter value checked is the
    // one that tick put there.
    engine.average = GetParam().decibels;
    recordFor(*c, RecordViewController::kTimerInterval);
    EXPECT_NEAR(view.meterWidth, GetParam().width, 1e-3);
    EXPECT_NEAR(view.meterFraction, GetParam().fraction, 1e-6);
}

// The range from -40 to 0 is spread evenly over a bar 282 wide: -30 is a quarter of the way up, so
// the fraction is 0.25 and the width 70.5. Values beyond either end are held at 0 or 282. A value
// that is not a number has to give an empty bar, since comparisons with it are false and a plain
// clamp could let it through.
INSTANTIATE_TEST_SUITE_P(Levels, RecordMeterTest,
    ::testing::Values(MeterCase { "Floor", -40.0f, 0.0, 0.0 }, MeterCase { "Half", -20.0f, 141.0, 0.5 },
        MeterCase { "Quarter", -30.0f, 70.5, 0.25 }, MeterCase { "FullScale", 0.0f, 282.0, 1.0 },
        MeterCase { "OverFullScale", 3.0f, 282.0, 1.0 }, MeterCase { "BelowTheFloor", -60.0f, 0.0, 0.0 },
        MeterCase { "Silence", -120.0f, 0.0, 0.0 }, MeterCase { "NotANumber", std::nanf(""), 0.0, 0.0 }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RecordViewControllerTest, AnEngineWithoutLevelStorageLeavesTheMeterAlone)
{
    auto c = makeNew();
    // The average of 0 would fill the whole bar, so a meter that ignored hasLevels() would be
    // noticed.
    engine.hasLevels = false;
    engine.average = 0.0f;
    c->recordButtonClick();
    // Taken after the click, because starting may set the meter too. Only the ticks must leave it
    // untouched, and half a second makes 20 of them.
    const int sets = view.meterSets;
    recordFor(*c, 0.5);
    EXPECT_EQ(view.meterSets, sets);
    EXPECT_EQ(c->tickCount(), 20) << "the rest of the tick goes on";
}

// ---- File size -----------------------------------------------------------------------

TEST_F(RecordViewControllerTest, TheFileSizeIsReadEveryFortiethTickAndAtPause)
{
    auto c = makeNew();
    const QString path = home.documents() + QStringLiteral("/Untitled.aiff");
    c->recordButtonClick();
    EXPECT_EQ(view.text(Element::FileSizeLabel), QStringLiteral("0 KB")) << "no file yet";
    ASSERT_TRUE(TestSupport::writeFile(path, QByteArray(5000, 'a')));
    // The start has set the label already, so the later counts are taken relative to this one. The
    // file is written after the start, and the label keeps saying 0 KB until the next read.
    const int setsAtStart = view.textSets[Element::FileSizeLabel];

    // One tick short of the first read. The file already holds 5000 bytes, but neither the text
    // nor the number of sets may change.
    recordFor(*c, 39 * RecordViewController::kTimerInterval);
    EXPECT_EQ(view.textSets[Element::FileSizeLabel], setsAtStart);
    EXPECT_EQ(view.text(Element::FileSizeLabel), QStringLiteral("0 KB"));
    recordFor(*c, RecordViewController::kTimerInterval);
    EXPECT_EQ(c->tickCount(), 40);
    // The 40th tick reads the size: 5000 / 1024 is 4.88, cut to 4. At 25 ms a tick this makes one
    // read a second.
    EXPECT_EQ(view.text(Element::FileSizeLabel), QStringLiteral("4 KB"));

    ASSERT_TRUE(TestSupport::writeFile(path, QByteArray(3 * 1024 * 1024, 'a')));
    recordFor(*c, 40 * RecordViewController::kTimerInterval);
    // From megabytes on, the size is shown with two decimals, and a megabyte is 1024 times 1024
    // bytes. The exact count below shows that 40 more ticks brought one more read and not several.
    EXPECT_EQ(view.text(Element::FileSizeLabel), QStringLiteral("3.00 MB"));
    EXPECT_EQ(view.textSets[Element::FileSizeLabel], setsAtStart + 2);

    // With the file gone, the pause has to read the size again by itself, without waiting for
    // another 40th tick. This is the third set after the start.
    QFile::remove(path);
    c->recordButtonClick();
    EXPECT_EQ(view.text(Element::FileSizeLabel), QStringLiteral("0 KB")) << "a missing file reads as 0";
    EXPECT_EQ(view.textSets[Element::FileSizeLabel], setsAtStart + 3);
}

// ---- Name entry ----------------------------------------------------------------------

struct EditCase {
    // One proposed change of the name field: the text to be put in at a location, with nothing
    // selected. An empty replacement stands for a deletion and is allowed.
    const char* name;
    int location;
    QString replacement;
    bool allowed;
};

class RecordNameEditTest : public RecordViewControllerTest, public ::testing::WithParamInterface<EditCase> { };

TEST_P(RecordNameEditTest, RefusedCharactersAndALeadingDotAreKeptOut)
{
    auto c = makeNew();
    EXPECT_EQ(
        c->textFieldShouldChangeCharactersInRange(GetParam().location, 0, GetParam().replacement), GetParam().allowed);
}

// A dot is refused only at location 0, where it would lead the name. One refused character turns
// down the whole replacement: a/b is not shortened to ab, and ./x at location 2 fails for its
// slash, not for its dot. Line breaks and tabs are refused here, although a commit also trims them
// at the ends.
INSTANTIATE_TEST_SUITE_P(Edits, RecordNameEditTest,
    ::testing::Values(EditCase { "DotFirst", 0, QStringLiteral("."), false },
        EditCase { "DotInside", 4, QStringLiteral("."), true },
        EditCase { "DotsPastedFirst", 0, QStringLiteral("..hidden"), false },
        EditCase { "Letter", 0, QStringLiteral("a"), true }, EditCase { "Deletion", 0, QString(), true },
        EditCase { "SlashInside", 3, QStringLiteral("/"), false },
        EditCase { "SlashFirst", 0, QStringLiteral("/"), false },
        EditCase { "QuestionMark", 5, QStringLiteral("?"), false },
        EditCase { "LessThan", 1, QStringLiteral("<"), false },
        EditCase { "GreaterThan", 1, QStringLiteral(">"), false },
        EditCase { "Backslash", 1, QStringLiteral("\\"), false }, EditCase { "Colon", 1, QStringLiteral(":"), false },
        EditCase { "Asterisk", 1, QStringLiteral("*"), false }, EditCase { "Bar", 1, QStringLiteral("|"), false },
        EditCase { "RightDoubleQuote", 1, QString(QChar(0x201D)), false },
        EditCase { "LeftDoubleQuote", 1, QString(QChar(0x201C)), true },
        EditCase { "AsciiDoubleQuote", 1, QStringLiteral("\""), true },
        EditCase { "PastedWithSlash", 2, QStringLiteral("a/b"), false },
        EditCase { "PastedDotSlash", 2, QStringLiteral("./x"), false },
        EditCase { "PastedWords", 2, QStringLiteral("Team Talk 2"), true },
        EditCase { "Accents", 0, QStringLiteral("Café"), true },
        EditCase { "PastedLineBreak", 2, QStringLiteral("a\nb"), false },
        EditCase { "Tab", 2, QStringLiteral("\t"), false },
        EditCase { "LineSeparator", 2, QString(QChar(0x2028)), false }),
    [](const auto& info) { return std::string(info.param.name); });

struct CommitCase {
    const char* name;
    QString typed;
    QString expectedName; // the record's name afterwards
    // Tells whether the file under the old name has to be gone afterwards. When it is false,
    // expectedName is the old name and that file has to be there still.
    bool renames;
};

class RecordNameCommitTest : public RecordViewControllerTest, public ::testing::WithParamInterface<CommitCase> { };

TEST_P(RecordNameCommitTest, TheTrimmedNameRenamesTheRecordAndItsFile)
{
    const CommitCase& p = GetParam();
    auto record = addRecording(QStringLiteral("Old Name"), 12.0);
    auto c = makeContinuing(record);
    c->textFieldDidBeginEditing(RecordViewController::OnScreenKeyboard::Shown);
    EXPECT_TRUE(c->textFieldShouldReturn(p.typed));

    EXPECT_EQ(record->recordingName, p.expectedName);
    EXPECT_EQ(record->fileName, p.expectedName + QStringLiteral(".aiff"));
    // Holds in both kinds of case: a rename has moved the file here, and without one this is the
    // old file itself.
    EXPECT_EQ(QFile::exists(home.documents() + u'/' + p.expectedName + QStringLiteral(".aiff")), true);
    EXPECT_EQ(QFile::exists(home.documents() + QStringLiteral("/Old Name.aiff")), !p.renames);
    EXPECT_EQ(c->recordingURL(), RecordingController::NSURLWithFileName(p.expectedName + QStringLiteral(".aiff")));
    EXPECT_EQ(view.text(Element::RecordingName), p.expectedName) << "the field shows the record's name";
    // Return puts the keyboard away once even when the name came to nothing or did not change.
    EXPECT_EQ(view.keyboardDismissals, 1);
}

// Blanks, line breaks and dots are stripped from both ends in whatever order they come, up to the
// first other character, so both mixed cases end as My Talk. The dot in v1.2 stays because it is
// inside. If nothing is left, or the result is the present name, the record keeps its name and
// file.
INSTANTIATE_TEST_SUITE_P(Names, RecordNameCommitTest,
    ::testing::Values(
        CommitCase { "BlanksOutsideDots", QStringLiteral("  .My Talk.  "), QStringLiteral("My Talk"), true },
        CommitCase { "DotsOutsideBlanks", QStringLiteral(". My Talk ."), QStringLiteral("My Talk"), true },
        CommitCase { "LineBreaksAndTabs", QStringLiteral("\n\tNotes\r\n"), QStringLiteral("Notes"), true },
        CommitCase { "DotInsideKept", QStringLiteral("v1.2 final"), QStringLiteral("v1.2 final"), true },
        CommitCase { "OnlyDots", QStringLiteral("..."), QStringLiteral("Old Name"), false },
        CommitCase { "OnlyBlanks", QStringLiteral("   "), QStringLiteral("Old Name"), false },
        CommitCase { "Unchanged", QStringLiteral(" Old Name "), QStringLiteral("Old Name"), false }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RecordViewControllerTest, ARefusedRenameKeepsNameFileAndURL)
{
    QStringList alerts;
    // The presenter is shared by the whole process and the lambda refers to a local list. It is
    // taken out again at the end of the test, since a later alert would otherwise write into a
    // list that no longer exists.
    AlertPresenter::setPresenter([&](const Alert& alert) { alerts << alert.title; });
    auto record = addRecording(QStringLiteral("Mine"), 2.0);
    // The name is in use among the deleted recordings and not in the library itself. It has to be
    // refused all the same.
    ASSERT_TRUE(
        TestSupport::writeFile(RecordingController::deletedRecordingsPath() + QStringLiteral("/Taken.aiff"), "x"));
    auto c = makeContinuing(record);
    const QUrl url = c->recordingURL();
    // Stands for what the user typed, which the view would be showing now. Without it the field
    // would still hold Mine from the creation, and the last check would pass even if the
    // controller did not put the old name back.
    view.texts[Element::RecordingName] = QStringLiteral("Taken");

    c->textFieldShouldReturn(QStringLiteral("Taken"));
    EXPECT_EQ(alerts, QStringList({ QStringLiteral("Naming Error") }));
    EXPECT_EQ(record->recordingName, QStringLiteral("Mine"));
    EXPECT_EQ(c->recordingURL(), url);
    EXPECT_EQ(view.text(Element::RecordingName), QStringLiteral("Mine")) << "the old name shows again";
    AlertPresenter::setPresenter({});
}

TEST_F(RecordViewControllerTest, ANameGivenBeforeTheFirstStartIsTheFileTheEngineWrites)
{
    auto c = makeNew();
    c->textFieldShouldReturn(QStringLiteral("Interview"));
    EXPECT_EQ(store.currentRecording()->recordingName, QStringLiteral("Interview"));
    c->recordButtonClick();
    // No file exists at the time of the rename, so the new name has to go into the record and into
    // the URL. An engine given the old URL would write Untitled.aiff.
    EXPECT_EQ(engine.urls, QList<QUrl>({ QUrl::fromLocalFile(home.documents() + QStringLiteral("/Interview.aiff")) }));
    EXPECT_EQ(view.text(Element::RecordingName), QStringLiteral("Interview"));
}

TEST_F(RecordViewControllerTest, EditingSlidesTheScreenUpOnceAndReturnBringsItDown)
{
    auto c = makeNew();
    c->textFieldDidBeginEditing(RecordViewController::OnScreenKeyboard::Shown);
    ASSERT_EQ(view.slides.size(), 1u);
    EXPECT_EQ(view.slides[0].offset, 70);
    EXPECT_DOUBLE_EQ(view.slides[0].duration, 0.3);
    // The record button is off for as long as the screen is up, and it comes back through the
    // completion of the slide down.
    EXPECT_FALSE(view.enabled[Element::RecordButton]);
    c->textFieldDidBeginEditing(RecordViewController::OnScreenKeyboard::Shown);
    EXPECT_EQ(view.slides.size(), 1u) << "the screen moves up once, however often the field takes the focus";

    c->textFieldShouldReturn(QString());
    ASSERT_EQ(view.slides.size(), 2u);
    EXPECT_EQ(view.slides[1].offset, 0);
    EXPECT_DOUBLE_EQ(view.slides[1].duration, 0.3);
    EXPECT_FALSE(view.enabled[Element::RecordButton]) << "enabled again only once the screen is down";
    // Stands for the end of the animation. The completion of the first slide runs here as well,
    // before that of the second.
    view.finishSlides();
    EXPECT_TRUE(view.enabled[Element::RecordButton]);
}

TEST_F(RecordViewControllerTest, WithoutAnOnScreenKeyboardNothingSlidesAndTheButtonAnswers)
{
    auto c = makeNew();
    c->textFieldDidBeginEditing(RecordViewController::OnScreenKeyboard::Absent);
    // The controller still has to remember that the field is being edited, because the keyboard
    // that shows up further down moves the screen only for this field.
    EXPECT_TRUE(view.slides.empty()) << "no room is made for a keyboard that is not there";
    EXPECT_TRUE(view.enabled[Element::RecordButton]);

    // An input panel that comes up later does move the screen, and takes it back down.
    c->onScreenKeyboardChanged(RecordViewController::OnScreenKeyboard::Shown);
    ASSERT_EQ(view.slides.size(), 1u);
    EXPECT_EQ(view.slides[0].offset, 70);
    c->onScreenKeyboardChanged(RecordViewController::OnScreenKeyboard::Absent);
    ASSERT_EQ(view.slides.size(), 2u);
    EXPECT_EQ(view.slides[1].offset, 0);
    view.finishSlides();
    EXPECT_TRUE(view.enabled[Element::RecordButton]);

    // Once the name is committed, a panel showing up for another field moves nothing.
    c->textFieldShouldReturn(QString());
    c->onScreenKeyboardChanged(RecordViewController::OnScreenKeyboard::Shown);
    // The count of 2 is the slide up and the slide down from before. Editing ended with the
    // commit, so this keyboard belongs to something else.
    EXPECT_EQ(view.slides.size(), 2u);
}

// The two ways to leave the name field without pressing Return. Both have to commit what was
// typed.
struct TypedNameCase {
    const char* name;
    bool pressRecord; // the record button instead of Done
};

// GoogleTest finds this by the argument's type and uses it in its output. Without it the case
// would be printed as raw bytes, among them a pointer that can differ from run to run.
void PrintTo(const TypedNameCase& c, std::ostream* os)
{
    *os << c.name;
}

class RecordTypedNameTest : public RecordViewControllerTest, public ::testing::WithParamInterface<TypedNameCase> { };

TEST_P(RecordTypedNameTest, ATypedNameIsKeptWithoutReturn)
{
    auto c = makeNew();
    c->textFieldDidBeginEditing(RecordViewController::OnScreenKeyboard::Absent);
    c->textFieldDidChange(QStringLiteral("Kitchen"));
    // Each change replaces the text remembered before it, so the last one counts. Its trailing
    // blank is trimmed at the commit, and the name becomes Kitchen talk.
    c->textFieldDidChange(QStringLiteral("Kitchen talk "));
    if (GetParam().pressRecord) {
        c->recordButtonClick();
        ASSERT_TRUE(c->recording());
        // The commit has to come before the engine call. If the start came first, the engine would
        // get the URL of Untitled.aiff and the rename would come too late for it.
        EXPECT_EQ(
            engine.urls, QList<QUrl>({ QUrl::fromLocalFile(home.documents() + QStringLiteral("/Kitchen talk.aiff")) }))
            << "the engine writes the file under the typed name";
        EXPECT_GE(view.keyboardDismissals, 1) << "the hidden field keeps no focus";
        c->recordButtonClick();
    }
    // Without the record button this is the first chance to commit the name. After the button it
    // must leave the name that is already there as it is.
    c->doneClick();
    EXPECT_EQ(store.currentRecording()->recordingName, QStringLiteral("Kitchen talk"));
    EXPECT_EQ(store.currentRecording()->fileName, QStringLiteral("Kitchen talk.aiff"));
}

INSTANTIATE_TEST_SUITE_P(Commits, RecordTypedNameTest,
    ::testing::Values(TypedNameCase { "Done", false }, TypedNameCase { "RecordButton", true }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RecordViewControllerTest, AnEmptyFieldKeepsItsPlaceholderAcrossStarts)
{
    auto c = makeNew(); // "Untitled": the field is empty with the name as placeholder
    c->textFieldDidChange(QString()); // the field reports its empty text
    c->recordButtonClick();
    c->recordButtonClick();
    // The field can report its empty text again at any pause. An empty report must not be taken as
    // a typed name, or the next start would write the made-up name into the field as real text.
    c->textFieldDidChange(QString());
    c->recordButtonClick(); // a resume
    EXPECT_EQ(view.text(Element::RecordingName), QString()) << "no \"Untitled\" typed into the field";
    EXPECT_EQ(store.currentRecording()->recordingName, QStringLiteral("Untitled"));
    c->recordButtonClick();
    c->doneClick();
}

TEST_F(RecordViewControllerTest, TheFieldRepeatingTheNameIsNoRename)
{
    auto record = addRecording(QStringLiteral("Mine"), 2.0);
    auto c = makeContinuing(record);
    c->textFieldDidChange(QStringLiteral("Mine")); // the field shows what it was given
    c->doneClick();
    EXPECT_EQ(record->recordingName, QStringLiteral("Mine"));
    // Contrast with RecordNameCommitTest, where pressing Return on the unchanged name does dismiss
    // the keyboard. Here a report equal to the record's name counts as no edit at all.
    EXPECT_EQ(view.keyboardDismissals, 0) << "nothing was typed, nothing committed";
}

// ---- Quality -------------------------------------------------------------------------

TEST(RecordQualityDescription, SaysTheRateAndTheSizeOfAMinute)
{
    // 16-bit mono: two bytes a sample.
    EXPECT_EQ(RecordViewController::qualityDescription(0), QStringLiteral("11 kHz, about 1.26 MB a minute"));
    EXPECT_EQ(RecordViewController::qualityDescription(1), QStringLiteral("22 kHz, about 2.52 MB a minute"));
    // 44,100 samples of two bytes over 60 seconds are 5,292,000 bytes. Divided by 1024 times 1024
    // that is 5.047, shown as 5.05, so these megabytes are counted the same way as in the file
    // size label.
    EXPECT_EQ(RecordViewController::qualityDescription(2), QStringLiteral("44.1 kHz, about 5.05 MB a minute"));
}

TEST_F(RecordViewControllerTest, TheQualityChoiceIsTheRecordsAndTheNextDefault)
{
    auto c = makeNew();
    EXPECT_EQ(view.text(Element::QualityDescriptionLabel),
        RecordViewController::qualityDescription(c->currentRecording()->quality))
        << "the chosen quality is described from the start";
    // One choice goes to three places: the description on the screen, the record, and the stored
    // default for later recordings. The start then takes the quality for the engine from the
    // record.
    c->qualityChanged(0);
    EXPECT_EQ(view.text(Element::QualityDescriptionLabel), RecordViewController::qualityDescription(0));
    EXPECT_EQ(c->currentRecording()->quality, 0);
    EXPECT_EQ(UserDefaults::standardUserDefaults().integerForKey(QStringLiteral("RecordingQuality")), 0);
    c->recordButtonClick();
    EXPECT_EQ(engine.qualities, QList<qint32>({ 0 }));
    EXPECT_FALSE(view.visible(Element::QualitySegmentedControl)) << "gone for good after the first start";
    EXPECT_FALSE(view.visible(Element::QualityDescriptionLabel));
    EXPECT_FALSE(view.visible(Element::QualityControlLabel));
    EXPECT_EQ(view.text(Element::QualityLabel), QStringLiteral("Good Quality"));
    c->recordButtonClick();
    EXPECT_FALSE(view.visible(Element::QualitySegmentedControl)) << "not back at the pause";
    // A change that arrives after the start must be ignored. The file already has its rate, and a
    // record saying 2 would no longer describe it.
    c->qualityChanged(2);
    EXPECT_EQ(c->currentRecording()->quality, 0) << "the file is written at one rate";
    c->doneClick();
    // The first screen is destroyed before the second is made on the same store, so only one
    // session works on it at a time.
    c.reset();

    // The second screen gets its own view and engine state, so nothing left over from the first
    // can satisfy the checks. Both are declared before the controller that points to them and so
    // outlive it.
    RecordingView next;
    FakeEngine::State nextEngine;
    auto second = RecordViewController::init(
        &next, { std::make_unique<FakeEngine>(&nextEngine), &store, [this] { return clock; } });
    // Both choices of the first session matter here: 0 became the default, and the ignored 2 did
    // not replace it.
    EXPECT_EQ(second->currentRecording()->quality, 0);
    EXPECT_EQ(next.selectedSegment, 0);
}

// ---- Interruptions, sync, termination ------------------------------------------------

struct InterruptCase {
    // The calls lists hold only what the interruption itself causes, since the test clears the
    // calls made by the clicks before it posts anything.
    const char* name;
    int clicksBefore;
    QStringList callsDuringCall;
    bool pausedDuringCall;
    QStringList callsAfterCall;
    bool recordingAfterCall;
};

class RecordInterruptTest : public RecordViewControllerTest, public ::testing::WithParamInterface<InterruptCase> { };

TEST_P(RecordInterruptTest, ACallPausesARecordingAndResumesItAfterwards)
{
    const InterruptCase& p = GetParam();
    auto c = makeNew();
    for (int i = 0; i < p.clicksBefore; ++i)
        c->recordButtonClick();
    engine.calls.clear();

    post(EventNames::PhoneInterruptBeginning);
    EXPECT_EQ(engine.calls, p.callsDuringCall);
    EXPECT_FALSE(c->recording());
    post(EventNames::PhoneInterruptEnding);
    EXPECT_EQ(engine.calls, p.callsDuringCall + p.callsAfterCall);
    EXPECT_EQ(c->recording(), p.recordingAfterCall);

    // A second end with no new beginning in between. If the controller did not forget the pause it
    // made for the call, it would resume again here.
    post(EventNames::PhoneInterruptEnding);
    EXPECT_EQ(engine.calls, p.callsDuringCall + p.callsAfterCall) << "one end answers one call";
}

// Only a recording that the call itself paused is resumed. One the user had paused stays paused,
// and a session that was never started must not be started by the end of a call.
INSTANTIATE_TEST_SUITE_P(States, RecordInterruptTest,
    ::testing::Values(InterruptCase { "WhileRecording", 1, { "pause" }, true, { "resume" }, true },
        InterruptCase { "WhilePaused", 2, {}, true, {}, false },
        InterruptCase { "BeforeTheFirstPress", 0, {}, false, {}, false }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RecordViewControllerTest, AResumeByHandDuringACallIsNotResumedTwice)
{
    auto c = makeNew();
    c->recordButtonClick();
    post(EventNames::PhoneInterruptBeginning);
    // The user resumes before the call is over. From here on the end of the call has nothing left
    // to do.
    c->recordButtonClick();
    recordFor(*c, 1.0);
    const double before = c->currentTime();
    post(EventNames::PhoneInterruptEnding);
    EXPECT_EQ(engine.calls, QStringList({ "setQuality", "startRecording", "pause", "resume" }));
    recordFor(*c, 1.0);
    // A second start by the end of the call would set a new start time and could lose or double
    // the second recorded before it. The time has to go on by exactly the 1 second recorded since.
    EXPECT_NEAR(c->currentTime(), before + 1.0, 1e-6) << "the stretch's start is kept";
}

struct SyncCase {
    const char* name;
    int clicksBefore;
    QStringList calls;
};

class RecordSyncTest : public RecordViewControllerTest, public ::testing::WithParamInterface<SyncCase> { };

TEST_P(RecordSyncTest, SyncStartingPausesAndShowsTheSyncScreen)
{
    auto c = makeNew();
    for (int i = 0; i < GetParam().clicksBefore; ++i)
        c->recordButtonClick();
    engine.calls.clear();
    post(EventNames::SyncStarting);
    EXPECT_EQ(engine.calls, GetParam().calls);
    EXPECT_FALSE(c->recording());
    // The sync screen is shown in all three states, even when there was nothing to pause. The
    // recording screen stays open beneath it and is not dismissed.
    EXPECT_EQ(view.syncScreens, 1);
    EXPECT_EQ(view.dismissals, 0);
}

INSTANTIATE_TEST_SUITE_P(States, RecordSyncTest,
    ::testing::Values(SyncCase { "WhileRecording", 1, { "pause" } }, SyncCase { "WhilePaused", 2, {} },
        SyncCase { "BeforeTheFirstPress", 0, {} }),
    [](const auto& info) { return std::string(info.param.name); });

struct TerminationCase {
    const char* name;
    int clicksBefore;
    QStringList calls;
};

class RecordTerminationTest : public RecordViewControllerTest,
                              public ::testing::WithParamInterface<TerminationCase> { };

TEST_P(RecordTerminationTest, TerminationFinishesTheFileAndEndsTheSession)
{
    NotificationCount ending(EventNames::RecordSessionEnding);
    auto c = makeNew();
    for (int i = 0; i < GetParam().clicksBefore; ++i)
        c->recordButtonClick();
    // With no recording running this only moves the clock. Any calls made up to here are cleared
    // in the next line, so the list below holds what termination causes.
    recordFor(*c, 1.5);
    engine.calls.clear();

    post(EventNames::ApplicationTerminating);
    EXPECT_EQ(engine.calls, GetParam().calls);
    EXPECT_FALSE(c->recording());
    EXPECT_FALSE(c->hasRecorded());
    EXPECT_FALSE(c->canResume());
    EXPECT_EQ(c->recordTimer(), nullptr);
    EXPECT_EQ(ending.count, 1);
    EXPECT_EQ(ending.lastObject, c.get());

    // Nothing moves an ended session.
    for (auto name : { EventNames::PhoneInterruptBeginning, EventNames::PhoneInterruptEnding, EventNames::SyncStarting,
             EventNames::ApplicationTerminating })
        post(name);
    // A click on an ended session must not start the engine again: the file is finished, and the
    // end of the session has been announced.
    c->recordButtonClick();
    EXPECT_EQ(engine.calls, GetParam().calls);
    EXPECT_EQ(view.syncScreens, 0);
    EXPECT_EQ(ending.count, 1);
}

// A running recording is paused before it is stopped, the same order as pressing the button and
// then Done. With nothing recorded there is no file to finish, so the engine is left alone.
INSTANTIATE_TEST_SUITE_P(States, RecordTerminationTest,
    ::testing::Values(TerminationCase { "WhileRecording", 1, { "pause", "stopRecording" } },
        TerminationCase { "WhilePaused", 2, { "stopRecording" } }, TerminationCase { "BeforeTheFirstPress", 0, {} }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RecordViewControllerTest, ADestroyedScreenNoLongerObservesAndFinishesItsFile)
{
    auto c = makeNew();
    c->recordButtonClick();
    c->recordButtonClick();
    engine.calls.clear();
    // Destroying a paused session has to stop the engine, just as Done would. The calls can be
    // read afterwards because they are stored in the fixture, but fake points to a destroyed
    // engine from here on.
    c.reset();
    EXPECT_EQ(engine.calls, QStringList({ "stopRecording" }));
    // An observer left behind would run on a destroyed controller. The posts have to come after
    // the reset for this to be tested.
    post(EventNames::SyncStarting);
    post(EventNames::ApplicationTerminating);
    EXPECT_EQ(view.syncScreens, 0);
}

// ---- Capture trouble -----------------------------------------------------------------

struct CaptureCase {
    // The message part is the whole text for the first two kinds and a telling piece for the
    // others, because the test only asks whether the message contains it.
    const char* name;
    CaptureKind kind;
    const char* messagePart;
};

class RecordCaptureErrorTest : public RecordViewControllerTest, public ::testing::WithParamInterface<CaptureCase> { };

TEST_P(RecordCaptureErrorTest, TroubleWhileRecordingPausesAndSaysWhatToDo)
{
    auto c = makeNew();
    c->recordButtonClick();
    recordFor(*c, 2.0);
    fake->report(GetParam().kind);

    // ASSERT, because the lines below read the first alert.
    ASSERT_EQ(view.alerts.size(), 1u);
    EXPECT_EQ(view.alerts[0].title, QStringLiteral("Cannot Record"));
    EXPECT_TRUE(view.alerts[0].message.contains(QString::fromUtf8(GetParam().messagePart)))
        << view.alerts[0].message.toStdString();
    EXPECT_EQ(view.alerts[0].buttons, QStringList({ QStringLiteral("OK") }));
    EXPECT_FALSE(c->recording());
    EXPECT_TRUE(c->hasRecorded()) << "what was recorded stays for Done";
    EXPECT_EQ(engine.calls.last(), QStringLiteral("pause"));
    EXPECT_TRUE(view.visible(Element::DoneButton));
    EXPECT_EQ(view.text(Element::RecordingStatusLabel), QStringLiteral("PAUSED"));
    // The clock runs on after the failure. The time has to stay at the 2 seconds that were
    // captured, so the recording must have been stopped at the report and not at the next press.
    clock += 30.0;
    EXPECT_EQ(c->recordTimer(), nullptr) << "no time is counted over silence";
    EXPECT_NEAR(c->currentTime(), 2.0, 1e-6);

    // The same kind again with no new start in between. The recorder may repeat its announcement,
    // and the user should not have to close the same alert twice.
    fake->report(GetParam().kind);
    EXPECT_EQ(view.alerts.size(), 1u) << "one alert per cause";
}

INSTANTIATE_TEST_SUITE_P(Kinds, RecordCaptureErrorTest,
    ::testing::Values(CaptureCase { "NoAudioServer", CaptureKind::NoAudioServer,
                          "Murmo could not reach the sound server. Start PulseAudio or PipeWire and try again." },
        CaptureCase { "NoMicrophone", CaptureKind::NoMicrophone,
            "No microphone was found. Connect one, or choose an input in the sound settings, and try again." },
        CaptureCase { "QueueFailed", CaptureKind::QueueFailed, "sound settings" },
        CaptureCase { "CannotCreateFile", CaptureKind::CannotCreateFile, "Documents folder" },
        CaptureCase { "CannotOpenFile", CaptureKind::CannotOpenFile, "Documents folder" },
        CaptureCase { "WriteFailed", CaptureKind::WriteFailed, "Documents folder" },
        CaptureCase { "CaptureLost", CaptureKind::CaptureLost, "What was recorded so far is kept" },
        CaptureCase { "CannotAppendToFile", CaptureKind::CannotAppendToFile, "not laid out the way Murmo records" },
        CaptureCase { "ServerStopped", CaptureKind::ServerStopped, "the sound server stopped answering" },
        CaptureCase { "MicrophoneLost", CaptureKind::MicrophoneLost, "the microphone was disconnected" }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RecordViewControllerTest, ACaptureThatCannotStartIsReportedAtOnceAndAgainAtEachTry)
{
    auto c = makeNew();
    // The engine is broken before the press, and nothing is reported by the test. The alert can
    // therefore come only from the controller looking at the engine itself right after the start.
    engine.error = { CaptureKind::NoMicrophone, QStringLiteral("no source") };
    engine.capturing = false;
    c->recordButtonClick();
    ASSERT_EQ(view.alerts.size(), 1u);
    EXPECT_FALSE(c->recording());
    // The pause takes back the start that failed, which leaves the session in the same paused
    // state as trouble in the middle of a recording.
    EXPECT_EQ(engine.calls, QStringList({ "setQuality", "startRecording", "pause" }));

    fake->report(CaptureKind::NoMicrophone); // the recorder's own, queued announcement
    EXPECT_EQ(view.alerts.size(), 1u);

    c->recordButtonClick(); // the user tries again; still no microphone
    // A press is a new try, so the cause counts as not yet shown and is reported again. Staying
    // silent here would look like a button that does nothing.
    EXPECT_EQ(view.alerts.size(), 2u);
    EXPECT_FALSE(c->recording());

    // The error is left in place on purpose of the check: whether the start worked has to be
    // judged by isCapturing(), and an old error must not bring up another alert.
    engine.capturing = true; // plugged in
    c->recordButtonClick();
    EXPECT_EQ(view.alerts.size(), 2u);
    EXPECT_TRUE(c->recording());
}

TEST_F(RecordViewControllerTest, TroubleAfterASuccessfulResumeIsShownAgain)
{
    auto c = makeNew();
    c->recordButtonClick();
    recordFor(*c, 1.0);
    fake->report(CaptureKind::CaptureLost);
    ASSERT_EQ(view.alerts.size(), 1u);
    engine.error = {}; // the resume brings the capture back
    c->recordButtonClick();
    ASSERT_TRUE(c->recording());
    recordFor(*c, 1.0);
    // The same kind as before. The successful resume in between has to clear the memory of the
    // alert shown, otherwise this failure would go by unnoticed.
    fake->report(CaptureKind::CaptureLost); // and it breaks off again
    EXPECT_EQ(view.alerts.size(), 2u);
    EXPECT_FALSE(c->recording()) << "no time is counted over the second silence either";
}

TEST_F(RecordViewControllerTest, ACallEndingWhileTheNameIsTypedGivesTheButtonBack)
{
    auto c = makeNew();
    c->recordButtonClick();
    post(EventNames::PhoneInterruptBeginning);
    c->textFieldDidBeginEditing(
        RecordViewController::OnScreenKeyboard::Shown); // the name field shows while paused; the user types
    ASSERT_FALSE(view.enabled[Element::RecordButton]);
    // Taken after the earlier steps, so the check below counts only the dismissal that the end of
    // the call brings about.
    const int dismissals = view.keyboardDismissals;
    // This resumes the recording without any press, and resuming hides the name field. The editing
    // has to be ended along with it: the keyboard goes, the screen slides back and the button
    // returns. Otherwise the button would stay off and the recording could not be paused.
    post(EventNames::PhoneInterruptEnding);
    ASSERT_TRUE(c->recording());
    EXPECT_EQ(view.keyboardDismissals, dismissals + 1) << "the hidden field keeps no keyboard";
    ASSERT_FALSE(view.slides.empty());
    EXPECT_EQ(view.slides.back().offset, 0) << "the screen comes back down";
    view.finishSlides();
    EXPECT_TRUE(view.enabled[Element::RecordButton]) << "the user can pause again";
}

TEST_F(RecordViewControllerTest, TroubleAfterTheSessionEndedShowsNothing)
{
    auto c = makeNew();
    c->recordButtonClick();
    c->recordButtonClick();
    c->doneClick();
    // The controller is still alive and still owns the engine, so the report does reach it. It has
    // to stay silent because the session is over.
    fake->report(CaptureKind::CaptureLost);
    EXPECT_TRUE(view.alerts.empty());
}

// The real recorder, with no sound server to reach.
TEST_F(RecordViewControllerTest, WithoutASoundServerTheRealRecorderSaysSo)
{
    // A new, empty folder, so the socket path made from it cannot lead to a running server and the
    // connection fails on a machine with sound as well.
    QTemporaryDir sockets;
    ASSERT_TRUE(sockets.isValid());
    // The PulseAudio client library reads this variable when it connects, so it has to be set
    // before the recorder starts. It belongs to the process and stays set after this test.
    qputenv("PULSE_SERVER", QFile::encodeName(QStringLiteral("unix:") + sockets.filePath(QStringLiteral("no-server"))));

    // With a null engine the controller makes the real recorder itself. The fixture's fake and
    // engine state play no part in this test.
    auto c = RecordViewController::init(&view, { nullptr, &store, [this] { return clock; } });
    c->recordButtonClick();
    // The wait runs the event loop, so the queued announcement is delivered. It repeats a failure
    // that the press has already shown, and a second alert would be found by the check below.
    QTest::qWait(200); // the recorder's queued announcement comes and goes
    ASSERT_EQ(view.alerts.size(), 1u);
    EXPECT_EQ(view.alerts[0].title, QStringLiteral("Cannot Record"));
    EXPECT_EQ(view.alerts[0].message,
        QStringLiteral("Murmo could not reach the sound server. Start PulseAudio or PipeWire and try again."));
    EXPECT_FALSE(c->recording());
    EXPECT_EQ(c->recordTimer(), nullptr);

    // Done has to close the screen although no sound was ever captured, and it must not complain a
    // second time.
    c->doneClick();
    EXPECT_EQ(view.dismissals, 1);
    EXPECT_EQ(view.alerts.size(), 1u);
}

} // namespace
