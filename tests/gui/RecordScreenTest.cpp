// SPDX-License-Identifier: GPL-3.0-or-later
#include "audio/AudioFile.h"
#include "gui/RecordScreenView.h"
#include "gui/ScreenHost.h"
#include "library/RecordingController.h"
#include "platform/AlertPresenter.h"
#include "platform/UserDefaults.h"
#include "ui/record/RecordViewController.h"

#include "QuickTestSupport.h"
#include "TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

#include <string_view>

namespace {

using TestSupport::findItem;

// A recorder that records nothing, for what the screen does without sound.
class SilentEngine : public RecordViewController::RecorderEngine {
public:
    // Logs the calls that drive a recording, in order, so a test can compare the whole list. Reads
    // of levels and state leave no entry, so refreshing the meter does not disturb that list.
    explicit SilentEngine(QStringList* calls)
        : m_calls(calls)
    {
    }
    // The one call logged with its argument: choosing the third segment gives "setQuality 2".
    void setQuality(qint32 quality) override { *m_calls << QStringLiteral("setQuality %1").arg(quality); }
    void startRecording(const QUrl&) override { *m_calls << QStringLiteral("startRecording"); }
    void continueRecording(const QUrl&, const RecordingRef&) override
    {
        *m_calls << QStringLiteral("continueRecording");
    }
    void pause() override { *m_calls << QStringLiteral("pause"); }
    void resume() override { *m_calls << QStringLiteral("resume"); }
    void stopRecording() override { *m_calls << QStringLiteral("stopRecording"); }
    bool hasLevels() const override { return true; }
    // A steady -20 for both levels brings the meter to about 141, half of the 282 that the
    // microphone test takes as its upper limit. The last test waits for that width, so the two
    // values belong together.
    void getAudioLevels(float* audioLevels, float* peakLevels) override { *audioLevels = *peakLevels = -20.0f; }
    aq_Recorder::CaptureError captureError() const override { return {}; }
    bool isCapturing() const override { return true; }

private:
    // Not owned. The list is a local of the test body, which ends before the fixture's host and
    // screen are destroyed, so the tests with this engine tap Done before they return.
    QStringList* m_calls;
};

// The host presents the adapter, while the QML is loaded into the fixture's own window with the
// adapter as its "view" property. A test taps and types in that window, then checks the items, the
// adapter, the shared library and the alerts collected on the way.
class RecordScreenTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Alerts are gathered as "title: message" instead of being shown, so a test can require
        // that there were none and print them if there were. The lambda holds this fixture, so
        // TearDown has to remove it.
        AlertPresenter::setPresenter(
            [this](const Alert& alert) { alerts << alert.title + QStringLiteral(": ") + alert.message; });
        AudioFile::installAsDurationReader();
        // The library store is one object for the whole process. Loading it here, with the
        // temporary home already in place, replaces what an earlier test left in it; the
        // microphone test counts on ending with exactly one recording.
        RecordingController::sharedFileManager().loadRecordings();
    }
    void TearDown() override
    {
        // The QML goes first because it is bound to the adapter, which was handed to the host. The
        // presenter is cleared next, before the fixture it points to is gone.
        screen.reset();
        AlertPresenter::setPresenter({});
    }

    // Call it once per test, with a newly made adapter. It returns only when the window is exposed
    // and active, since clicks need the first and the keyboard focus the second.
    void show(RecordScreenView* adapter)
    {
        view = adapter;
        host.presentModalViewController(view, QStringLiteral("RecordScreen.qml"), false);
        QString error;
        screen = TestSupport::loadItem(engine, window, QStringLiteral("RecordScreen.qml"),
            { { QStringLiteral("view"), QVariant::fromValue(view) } }, &error);
        ASSERT_TRUE(screen) << error.toStdString();
        window.resize(320, 480);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        window.requestActivate();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    }

    // Hidden items are found as well, so a test can ask isVisible() of something that should not
    // show. The callers use the result at once, so the name must exist in the loaded screen.
    QQuickItem* item(const char* name)
    {
        QQuickItem* found = findItem(window.contentItem(), QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    QString text(const char* name) { return item(name)->property("text").toString(); }
    // Worked out afresh for each tap, so an item that has moved is still hit in its middle. Scene
    // coordinates are also the window's, which is what the mouse events take.
    QPoint centre(const char* name)
    {
        QQuickItem* target = item(name);
        return target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint();
    }
    void tap(const char* name) { QTest::mouseClick(&window, Qt::LeftButton, Qt::NoModifier, centre(name)); }
    void screenshot(const QString& name)
    {
        // Lets the event loop run for a moment so that changes still pending are drawn before the
        // window is grabbed.
        QTest::qWait(50);
        window.grabWindow().save(TestSupport::artifactPath(name));
    }

    TestSupport::TemporaryHome home;
    ScreenHost host;
    QQmlEngine engine;
    QQuickWindow window;
    std::unique_ptr<QQuickItem> screen;
    // Not owned, and good only while the screen is presented; after Done the tests no longer touch
    // it.
    RecordScreenView* view = nullptr;
    QStringList alerts;
};

} // namespace

TEST_F(RecordScreenTest, RecordsFromTheMicrophoneNamesTheRecordingAndEndsWithDone)
{
    if (qEnvironmentVariableIsEmpty("MURMO_HAVE_PULSE"))
        GTEST_SKIP() << "needs the PulseAudio test server (scripts/with-services)";
    // The null stands where the other tests pass a SilentEngine, so this test records through the
    // real recorder and needs the sound server.
    show(new RecordScreenView(&host, true, QUrl(), { nullptr, &RecordingController::sharedFileManager(), {} }));
    EXPECT_EQ(text("pressToRecordLabel"), QStringLiteral("PRESS TO RECORD"));
    EXPECT_EQ(item("recordButton")->size(), QSizeF(194, 194));
    EXPECT_FALSE(item("meterWell")->isVisible());

    tap("recordButton");
    EXPECT_EQ(text("recordingStatusLabel"), QStringLiteral("RECORDING"));
    EXPECT_EQ(text("recordingActionLabel"), QStringLiteral("PRESS TO STOP"));
    EXPECT_FALSE(item("doneButton")->isVisible());
    EXPECT_FALSE(item("recordingNameField")->isVisible());
    EXPECT_FALSE(item("qualitySegmentedControl")->isVisible());
    // The sound server takes a moment to bring the source up; the file holds the audio
    // from when the meter first lights.
    QTRY_VERIFY_WITH_TIMEOUT(item("levelMeter")->width() > 0.0, 5000);
    // Started when the meter first lights, not at the tap, so that it measures the same stretch as
    // the audio in the file.
    QElapsedTimer recorded;
    recorded.start();
    QTest::qWait(2000);
    EXPECT_NE(text("countUpLabel"), QStringLiteral("0:00")) << "the count-up advanced";
    EXPECT_TRUE(item("levelMeter")->isVisible());
    EXPECT_GT(item("levelMeter")->width(), 0.0) << "the test microphone's sine lights the meter";
    EXPECT_LE(item("levelMeter")->width(), 282.0);
    EXPECT_FALSE(item("recordButtonImage")->isVisible()) << "the animation shows instead of the still button";
    QStringList shownFrames;
    // The frames are numbered 0 to 37. A number with no item behind it is passed over, and among
    // those that exist exactly one may be visible.
    for (int i = 0; i < 38; ++i) {
        QQuickItem* frame = findItem(window.contentItem(), QStringLiteral("recordAnimationFrame%1").arg(i));
        if (frame && frame->isVisible())
            shownFrames << frame->property("source").toString();
    }
    ASSERT_EQ(shownFrames.size(), 1) << "one frame at a time";
    EXPECT_TRUE(shownFrames[0].contains(QLatin1String("murmo_animation_"))
        || shownFrames[0].contains(QLatin1String("murmo_recording")))
        << shownFrames[0].toStdString();
    screenshot(QStringLiteral("record-recording.png"));

    tap("recordButton");
    // Read after the pausing tap, so it includes the time the click itself took. The half second
    // of tolerance on the track length further down covers that.
    const double seconds = recorded.elapsed() / 1000.0;
    EXPECT_EQ(text("recordingStatusLabel"), QStringLiteral("PAUSED"));
    EXPECT_EQ(text("recordingActionLabel"), QStringLiteral("PRESS TO RESUME"));
    EXPECT_FALSE(item("levelMeter")->isVisible());
    EXPECT_TRUE(item("doneButton")->isVisible());
    EXPECT_TRUE(item("recordingNameField")->isVisible());
    EXPECT_NE(text("fileSizeLabel"), QStringLiteral("0 KB"));
    // The file is already there under the placeholder name while the recording is paused; the
    // rename below has to move this file rather than write a second one.
    EXPECT_TRUE(QFile::exists(home.documents() + QStringLiteral("/Untitled.aiff")));
    screenshot(QStringLiteral("record-paused.png"));

    tap("recordingNameInput");
    // No input panel offscreen, as on a desktop: nothing slides and the button answers.
    QTest::qWait(400);
    EXPECT_EQ(item("recordContent")->y(), 0.0) << "no room is made for a keyboard that is not there";
    EXPECT_TRUE(view->recordButtonEnabled());
    for (const char c : std::string_view(".Inter/view"))
        QTest::keyClick(&window, c);
    // Of the keys ".Inter/view" the field drops the first dot and the slash, and keeps the letters
    // on both sides of the slash.
    EXPECT_EQ(text("recordingNameInput"), QStringLiteral("Interview")) << "a leading dot and a slash are refused";
    QTest::keyClick(&window, Qt::Key_Return);
    EXPECT_EQ(item("recordContent")->y(), 0.0);
    EXPECT_TRUE(view->recordButtonEnabled());
    EXPECT_FALSE(item("recordingNameInput")->hasActiveFocus());
    // Return renames the file straight away, while the recording is only paused and before Done
    // has been tapped.
    EXPECT_TRUE(QFile::exists(home.documents() + QStringLiteral("/Interview.aiff")));
    EXPECT_FALSE(QFile::exists(home.documents() + QStringLiteral("/Untitled.aiff")));

    tap("doneButton");
    EXPECT_TRUE(host.modalViewControllers().isEmpty()) << "the screen was dismissed";
    const auto& recordings = RecordingController::sharedFileManager().recordings();
    ASSERT_EQ(recordings.size(), 1);
    EXPECT_EQ(recordings[0]->recordingName, QStringLiteral("Interview"));
    // The length is optional, so it has to be known to exist before it is dereferenced in the next
    // check.
    ASSERT_TRUE(recordings[0]->trackLength.has_value());
    EXPECT_NEAR(*recordings[0]->trackLength, seconds, 0.5);
    EXPECT_TRUE(alerts.isEmpty()) << alerts.join(u'\n').toStdString();
}

TEST_F(RecordScreenTest, ANameTypedWithoutReturnIsKeptByDone)
{
    QStringList calls;
    show(new RecordScreenView(&host, true, QUrl(),
        { std::make_unique<SilentEngine>(&calls), &RecordingController::sharedFileManager(), {} }));
    // Taken before Done, so that the record can still be examined after the screen has been
    // dismissed.
    RecordingRef record = RecordingController::sharedFileManager().currentRecording();
    tap("recordingNameInput");
    for (const char c : std::string_view("Kitchen"))
        QTest::keyClick(&window, c);
    tap("doneButton");
    EXPECT_TRUE(host.modalViewControllers().isEmpty());
    EXPECT_EQ(record->recordingName, QStringLiteral("Kitchen")) << "Done keeps what Return would";
}

TEST_F(RecordScreenTest, TheRecordButtonAnswersWhileTheNameIsTypedAndKeepsTheName)
{
    QStringList calls;
    show(new RecordScreenView(&host, true, QUrl(),
        { std::make_unique<SilentEngine>(&calls), &RecordingController::sharedFileManager(), {} }));
    tap("recordingNameInput");
    ASSERT_TRUE(item("recordingNameInput")->hasActiveFocus());
    for (const char c : std::string_view("Talk"))
        QTest::keyClick(&window, c);
    tap("recordButton");
    // The two calls are setQuality and then startRecording: the quality is handed over at the
    // start of a recording, not when the screen opens.
    ASSERT_EQ(calls.size(), 2) << calls.join(u' ').toStdString();
    EXPECT_EQ(calls.last(), QStringLiteral("startRecording"));
    EXPECT_EQ(RecordingController::sharedFileManager().currentRecording()->recordingName, QStringLiteral("Talk"));
    EXPECT_FALSE(item("recordingNameField")->isVisible());
    EXPECT_FALSE(item("recordingNameInput")->hasActiveFocus()) << "typing goes nowhere while recording";
    // Pauses the recording, because the Done button is hidden while recording runs and could not
    // be tapped.
    tap("recordButton");
    tap("doneButton"); // the engine's log goes before the screen does
}

TEST_F(RecordScreenTest, TheQualityChoicesSayWhatTheyMean)
{
    QStringList calls;
    show(new RecordScreenView(&host, true, QUrl(),
        { std::make_unique<SilentEngine>(&calls), &RecordingController::sharedFileManager(), {} }));
    for (int quality = 0; quality < 3; ++quality) {
        // The temporary byte array lives until the end of the full statement, so the pointer is
        // still good inside tap().
        tap(QStringLiteral("qualitySegment%1").arg(quality).toLatin1().constData());
        EXPECT_EQ(text("qualityDescriptionLabel"), RecordViewController::qualityDescription(quality));
        EXPECT_TRUE(item("qualityDescriptionLabel")->isVisible());
    }
    screenshot(QStringLiteral("record-quality.png"));
    // Starts a recording, which hides the quality choice; the second tap pauses it so that Done
    // can be reached.
    tap("recordButton");
    EXPECT_FALSE(item("qualityDescriptionLabel")->isVisible()) << "gone with the choice";
    tap("recordButton");
    tap("doneButton"); // the engine's log goes before the screen does
}

TEST_F(RecordScreenTest, TheButtonLabelsAnswerTheFingerAndTheQualityChoiceIsKept)
{
    QStringList calls;
    show(new RecordScreenView(&host, true, QUrl(),
        { std::make_unique<SilentEngine>(&calls), &RecordingController::sharedFileManager(), {} }));
    EXPECT_EQ(item("recordingNamePlaceholder")->property("text").toString(), QStringLiteral("Untitled"));
    EXPECT_TRUE(item("recordingNamePlaceholder")->isVisible());
    // The name in the field is a placeholder item drawn over an empty input, so "Untitled" never
    // has to be deleted before typing.
    EXPECT_EQ(text("recordingNameInput"), QString());
    EXPECT_EQ(item("pressToRecordLabel")->y(), 120.0);
    screenshot(QStringLiteral("record-ready.png"));

    tap("qualitySegment2");
    EXPECT_EQ(view->selectedQuality(), 2);
    // The choice is stored as soon as the segment is tapped, before any recording has started.
    EXPECT_EQ(UserDefaults::standardUserDefaults().integerForKey(QStringLiteral("RecordingQuality")), 2);

    // Held down, then dragged off the button and let go: the label goes down and back,
    // and nothing starts.
    const QPoint button = centre("recordButton");
    QTest::mousePress(&window, Qt::LeftButton, Qt::NoModifier, button);
    // The label moves 2 down, from 120 to 122, while the button is held.
    EXPECT_EQ(item("pressToRecordLabel")->y(), 122.0);
    QTest::mouseMove(&window, QPoint(button.x(), 300));
    // Let go at the same x but at y 300, which is off the button, so the press does not count as a
    // tap.
    QTest::mouseRelease(&window, Qt::LeftButton, Qt::NoModifier, QPoint(button.x(), 300));
    EXPECT_EQ(item("pressToRecordLabel")->y(), 120.0);
    EXPECT_TRUE(calls.isEmpty());

    // The field shows the name as committed, trimmed; the clear button empties it.
    tap("recordingNameInput");
    for (const char c : std::string_view("Draft"))
        QTest::keyClick(&window, c);
    EXPECT_TRUE(item("recordingNameClearButton")->isVisible());
    tap("recordingNameClearButton");
    EXPECT_EQ(text("recordingNameInput"), QString());
    for (const char c : std::string_view("  My Talk. "))
        QTest::keyClick(&window, c);
    QTest::keyClick(&window, Qt::Key_Return);
    // Both leading spaces, the trailing space and the dot before it are gone, while the space
    // between the words stays.
    EXPECT_EQ(text("recordingNameInput"), QStringLiteral("My Talk"));
    EXPECT_EQ(RecordingController::sharedFileManager().currentRecording()->recordingName, QStringLiteral("My Talk"));
    QTRY_VERIFY(view->recordButtonEnabled());

    tap("recordButton");
    // The whole list is compared: quality 2 comes before the start, and the abandoned press above
    // has added nothing.
    EXPECT_EQ(calls, QStringList({ QStringLiteral("setQuality 2"), QStringLiteral("startRecording") }));
    EXPECT_EQ(text("qualityLabel"), QStringLiteral("Best Quality"));
    EXPECT_TRUE(view->animating());
    // The silent engine's constant level settles at about 141. The meter takes a moment to get
    // there, hence the wait.
    QTRY_VERIFY(item("levelMeter")->width() > 140.0 && item("levelMeter")->width() < 142.0);
    tap("recordButton");
    EXPECT_EQ(item("levelMeter")->width(), 0.0);
    tap("doneButton");
    // Done is what ends the engine's recording; the pause before it was only a pause.
    EXPECT_EQ(calls.last(), QStringLiteral("stopRecording"));
    EXPECT_TRUE(host.modalViewControllers().isEmpty());
}
