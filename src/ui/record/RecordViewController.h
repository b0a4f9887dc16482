// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "audio/aq_Recorder.h"
#include "library/RecordingFileInfo.h"
#include "platform/NotificationCenter.h"
#include "ui/record/RecordView.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QTimer;
class RecordingController;

// The record screen's logic: one recording session, new or appending to an existing
// recording. It drives the recorder through start, pause, resume and stop, counts the
// elapsed time, shows the file size and the input level, lets the user name the
// recording and, for a new one, choose its quality before the first start. Done ends
// the session; phone interruptions pause and resume it, a starting sync pauses it, and
// termination finishes the file.
//
// When capture cannot start or breaks off, the session pauses (so no time is counted
// over silence) and the user is told what went wrong and what to do about it.
//
// Everything the screen shows goes through RecordView, the recorder sits behind
// RecorderEngine and the clock is replaceable, so the whole logic runs without a window,
// a microphone or real waiting. Main thread only.
class RecordViewController : public QObject {
    Q_OBJECT
public:
    // What the screen needs of the recorder. The default forwards to aq_Recorder.
    class RecorderEngine {
    public:
        virtual ~RecorderEngine() = default;
        virtual void setQuality(qint32 quality) = 0;
        virtual void startRecording(const QUrl& url) = 0;
        virtual void continueRecording(const QUrl& url, const RecordingRef& recordingFileInfo) = 0;
        virtual void pause() = 0;
        virtual void resume() = 0;
        virtual void stopRecording() = 0;
        // Whether the engine has set up its level storage (a capture queue was made).
        virtual bool hasLevels() const = 0;
        // Channel 0's average and peak power in dBFS.
        virtual void getAudioLevels(float* audioLevels, float* peakLevels) = 0;
        virtual aq_Recorder::CaptureError captureError() const = 0;
        // Whether captured audio is going into the file right now.
        virtual bool isCapturing() const = 0;

        // Called on the main thread when captureError() changes.
        void setCaptureErrorHandler(std::function<void()> handler) { m_captureErrorHandler = std::move(handler); }

    protected:
        void captureErrorChanged()
        {
            if (m_captureErrorHandler)
                m_captureErrorHandler();
        }

    private:
        std::function<void()> m_captureErrorHandler;
    };

    // Seconds on a monotonic clock.
    using Clock = std::function<double()>;

    // What the controller works with besides its view. The library store is borrowed
    // and must outlive the controller; without an engine or a clock the real ones are
    // used (a new aq_Recorder, the steady clock).
    struct Dependencies {
        std::unique_ptr<RecorderEngine> engine;
        RecordingController* store = nullptr;
        Clock clock;
    };

    static constexpr double kTimerInterval = 0.025;
    static constexpr int kFileSizeRefreshTicks = 40;
    static constexpr double kMeterWidth = 282.0;
    static constexpr double kMeterFloorDecibels = -40.0;
    static constexpr double kSlideOffset = 70.0;
    static constexpr double kSlideDuration = 0.3;
    static constexpr double kAnimationDuration = 1.6;
    static constexpr double kLabelPressOffset = 2.0;
    // Rest tops of the four labels on the button: status, count-up, press to record, action.
    static constexpr std::array<double, 4> kLabelRestTops { 80.0, 108.0, 120.0, 155.0 };

    // A new recording: the library store names it and makes it its current record.
    // `view` is borrowed and must outlive the controller; the view is built at once.
    static std::unique_ptr<RecordViewController> init(RecordView* view, Dependencies dependencies);
    // Appends to the store's current record, whose file is at `fileURL`.
    static std::unique_ptr<RecordViewController> initWithFileURL(
        RecordView* view, const QUrl& fileURL, Dependencies dependencies);
    ~RecordViewController() override;

    // The 38 frames of the record button's animation, in playing order.
    static QStringList animationImages();
    // What the user is told when capture fails or breaks off (also by `murmo record`).
    static QString captureErrorMessage(aq_Recorder::CaptureError::Kind kind);
    // The choice of characters a name may hold: false for an edit that would put a
    // refused character in, or a dot first.
    static bool nameEditIsAllowed(int location, const QString& replacement);
    // What a quality means for the file: "22 kHz, about 2.52 MB a minute".
    static QString qualityDescription(qint32 quality);

    // The name as the user committed it, without the blanks, line breaks and dots at
    // either end.
    static QString trimmedName(const QString& text);

    // The record button.
    void recordButtonTouchDown();
    void recordButtonTouchUp();
    void recordButtonClick();
    void doneClick();
    void qualityChanged(int selectedSegmentIndex);

    // Whether the platform shows a keyboard on the screen (a phone's) while the name is
    // typed. Only then does the screen slide up to keep the field above it and the
    // record button wait; with a hardware keyboard nothing moves.
    enum class OnScreenKeyboard { Absent, Shown };

    // The name field.
    void textFieldDidBeginEditing(OnScreenKeyboard keyboard);
    // The on-screen keyboard came up or went while the name is being typed.
    void onScreenKeyboardChanged(OnScreenKeyboard keyboard);
    // The field's text as the user is typing it, not committed yet: Done and the record
    // button commit it as Return would.
    void textFieldDidChange(const QString& text);
    bool textFieldShouldChangeCharactersInRange(int location, int length, const QString& replacementString);
    bool textFieldShouldReturn(const QString& fieldText);

    void startRecording();
    void pauseRecording();
    void startTimer();
    void stopTimer();
    void myTimerFireMethod();
    void setFileSizeLabel();
    void updateLevelMeter();
    void setupRecordingDisplayInfo();
    void slideViewUp();
    void slideViewDown();

    // Notification handlers.
    void phoneBeginInterrupt(const Notification& notification);
    void phoneEndInterrupt(const Notification& notification);
    void syncStarting(const Notification& notification);
    void applicationTerminating(const Notification& notification);

    // The recorder reported a capture error.
    void captureErrorChanged();

    static bool shouldAutorotateToInterfaceOrientation(Qt::ScreenOrientation orientation);

    RecordingRef currentRecording() const { return m_currentRecording; }
    QUrl recordingURL() const { return m_recordingURL; }
    bool newRecording() const { return m_newRecording; }
    bool recording() const { return m_recording; }
    bool canResume() const { return m_canResume; }
    bool hasRecorded() const { return m_hasRecorded; }
    bool wasRecording() const { return m_wasRecording; }
    // Done or termination has ended the session; nothing moves it any more.
    bool sessionEnded() const { return m_sessionEnded; }
    std::optional<double> startTime() const { return m_startTime; }
    double currentTime() const { return m_currentTime; }
    double offsetTime() const { return m_offsetTime; }
    int tickCount() const { return m_tickCount; }
    const QTimer* recordTimer() const { return m_recordTimer; }

private:
    RecordViewController(RecordView* view, bool newRecording, const QUrl& fileURL, Dependencies dependencies);

    void loadView();
    void addLevelMeter();
    void setHidden(RecordView::Element element, bool hidden);
    bool isHidden(RecordView::Element element) const;
    void showRecordingName();
    void setLabelTops(double offset, bool onlyVisible);
    // Commits a name typed but not yet committed with Return.
    void commitTypedName();
    void checkCaptureStarted();
    void captureFailed(const aq_Recorder::CaptureError& error);
    // Counts a running stretch up to now, pauses the engine, and finishes the file.
    void finishRecording();
    void endSession();
    double now() const { return m_clock(); }

    RecordView* m_view = nullptr;
    std::unique_ptr<RecorderEngine> m_recorder;
    RecordingController* m_store = nullptr;
    Clock m_clock;

    RecordingRef m_currentRecording;
    QUrl m_recordingURL;
    bool m_newRecording = false;
    bool m_recording = false;
    bool m_canResume = false;
    bool m_hasRecorded = false;
    bool m_wasRecording = false;
    bool m_sessionEnded = false;
    bool m_viewSlidUp = false;
    bool m_editingName = false;
    bool m_onScreenKeyboardShown = false;
    // What the user typed since the name was last committed, if anything.
    std::optional<QString> m_typedName;
    QTimer* m_recordTimer = nullptr;
    std::optional<double> m_startTime;
    double m_currentTime = 0.0;
    double m_offsetTime = 0.0;
    int m_tickCount = 0;
    std::unique_ptr<float[]> m_audioLevels;
    std::unique_ptr<float[]> m_peakLevels;
    aq_Recorder::CaptureError::Kind m_shownCaptureError = aq_Recorder::CaptureError::Kind::None;

    // What the screen was told to hide, so that press feedback moves only what shows.
    std::vector<bool> m_hidden;
    std::vector<NotificationCenter::ObserverToken> m_observers;
};
