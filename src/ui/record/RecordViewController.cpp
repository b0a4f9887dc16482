// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/record/RecordViewController.h"

#include "audio/AudioSession.h"
#include "library/DisplayDateFormatter.h"
#include "library/RecordingController.h"
#include "library/StringFormatter.h"
#include "platform/AlertPresenter.h"
#include "platform/EventNames.h"
#include "platform/UserDefaults.h"
#include "ui/Logging.h"
#include "ui/common/RecordingNameEdit.h"

#include <QFileInfo>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <cmath>
#include <limits>
#include <utility>

namespace {

using Element = RecordView::Element;
using CaptureKind = aq_Recorder::CaptureError::Kind;

// Runs one recording session behind a RecordView: presses, name edits, timer ticks and
// notifications come in, engine calls and view updates go out. startRecording and pauseRecording
// switch between the two states; m_recording says which one holds, m_canResume that the engine
// already has a session to resume, and m_hasRecorded that it must still be told to stop. The count
// is the time of earlier stretches (m_offsetTime) plus the clock time since m_startTime. Done and
// termination both go through finishRecording and then endSession, after which clicks,
// notifications and capture errors are ignored.
constexpr int kElementCount = int(Element::LogoImageView) + 1;
// The order matters: setLabelTops pairs entry i with entry i of kLabelRestTops, so a label added
// or moved here needs the same change there.
constexpr std::array<Element, 4> kButtonLabels {
    Element::RecordingStatusLabel,
    Element::CountUpLabel,
    Element::PressToRecordLabel,
    Element::RecordingActionLabel,
};

const QString kRecordingQualityKey = QStringLiteral("RecordingQuality");

// The recorder the application uses.
class AqRecorderEngine final : public RecordViewController::RecorderEngine {
public:
    explicit AqRecorderEngine(RecordingController* store)
    {
        m_recorder.setLibraryStore(store);
        // The recorder is also the context object, so the connection ends with it and the captured
        // engine is not called once m_recorder is gone.
        QObject::connect(
            &m_recorder, &aq_Recorder::captureErrorChanged, &m_recorder, [this] { captureErrorChanged(); });
    }

    void setQuality(qint32 quality) override { m_recorder.setQuality(quality); }
    void startRecording(const QUrl& url) override { m_recorder.startRecording(url); }
    void continueRecording(const QUrl& url, const RecordingRef& recordingFileInfo) override
    {
        m_recorder.continueRecording(url, recordingFileInfo);
    }
    void pause() override { m_recorder.pause(); }
    void resume() override { m_recorder.resume(); }
    void stopRecording() override { m_recorder.stopRecording(); }
    // The level buffer may be absent, so updateLevelMeter asks this before it reads any levels.
    bool hasLevels() const override { return m_recorder.recorderData().audioLevels != nullptr; }
    void getAudioLevels(float* audioLevels, float* peakLevels) override
    {
        m_recorder.getAudioLevels(audioLevels, peakLevels);
    }
    aq_Recorder::CaptureError captureError() const override { return m_recorder.captureError(); }
    // Capturing needs all three: an audio file, a queue, and that queue running. A file whose
    // queue has stopped does not count.
    bool isCapturing() const override
    {
        const AQRecorderState data = m_recorder.recorderData();
        return data.mAudioFile && data.mQueue && data.mQueue->isRunning();
    }

private:
    aq_Recorder m_recorder;
};

double steadySeconds()
{
    // The steady clock does not jump when the system time is set, so a stretch cannot come out too
    // long or negative. Only differences between two readings mean anything.
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

QString qualityText(qint32 quality)
{
    switch (quality) {
    case 0:
        return QStringLiteral("Good Quality");
    case 2:
        return QStringLiteral("Best Quality");
    // Code 1 and any unknown code read as "Better Quality", in line with loadView, which selects
    // segment 1 for a code outside 0 to 2.
    default:
        return QStringLiteral("Better Quality");
    }
}

} // namespace

QString RecordViewController::captureErrorMessage(CaptureKind kind)
{
    // There is no default case, so a compiler that checks enum switches can point out a newly
    // added kind. None, and a value not listed, end at the empty string below.
    switch (kind) {
    case CaptureKind::None:
        break;
    case CaptureKind::NoAudioServer:
        return QStringLiteral("Murmo could not reach the sound server. Start PulseAudio or PipeWire and try again.");
    case CaptureKind::NoMicrophone:
        return QStringLiteral(
            "No microphone was found. Connect one, or choose an input in the sound settings, and try again.");
    case CaptureKind::QueueFailed:
        return QStringLiteral("The sound server would not record from the microphone. Check the input in the sound "
                              "settings and try again.");
    case CaptureKind::CannotCreateFile:
        return QStringLiteral("The recording could not be written to the Documents folder. Check that the folder "
                              "can be written and that the disk has room, and try again.");
    case CaptureKind::CannotOpenFile:
        return QStringLiteral("This recording's file in the Documents folder could not be opened to add to it. "
                              "Check that the file is there and can be written, and try again.");
    case CaptureKind::WriteFailed:
        return QStringLiteral("The recording could not be written to the Documents folder; the disk may be full. "
                              "What was recorded so far is kept. Free some space and try again.");
    case CaptureKind::CannotAppendToFile:
        return QStringLiteral("This recording's file is not laid out the way Murmo records, so nothing can be added "
                              "to it. The recording itself is left as it is and can still be played.");
    case CaptureKind::ServerStopped:
        return QStringLiteral("Recording stopped: the sound server stopped answering. What was recorded so far is "
                              "kept. Restart the sound server and press the button to carry on.");
    case CaptureKind::MicrophoneLost:
        return QStringLiteral("Recording stopped: the microphone was disconnected or the sound server switched to "
                              "another input. What was recorded so far is kept. Check the input and press the button "
                              "to carry on.");
    case CaptureKind::CaptureLost:
        return QStringLiteral("Recording stopped: the sound server ended the capture. What was recorded so far is "
                              "kept. Press the button to carry on.");
    }
    return QString();
}

std::unique_ptr<RecordViewController> RecordViewController::init(RecordView* view, Dependencies dependencies)
{
    // The URL is left empty because the constructor asks the store for the path of a new
    // recording.
    return std::unique_ptr<RecordViewController>(new RecordViewController(view, true, QUrl(), std::move(dependencies)));
}

// The caller should make the recording current in the store first: the constructor takes the
// record from there and uses fileURL alone only when there is none.
std::unique_ptr<RecordViewController> RecordViewController::initWithFileURL(
    RecordView* view, const QUrl& fileURL, Dependencies dependencies)
{
    return std::unique_ptr<RecordViewController>(
        new RecordViewController(view, false, fileURL, std::move(dependencies)));
}

RecordViewController::RecordViewController(
    RecordView* view, bool newRecording, const QUrl& fileURL, Dependencies dependencies)
    : m_view(view)
    , m_recorder(std::move(dependencies.engine))
    , m_store(dependencies.store)
    , m_clock(dependencies.clock ? std::move(dependencies.clock) : Clock(steadySeconds))
    , m_newRecording(newRecording)
    , m_audioLevels(std::make_unique<float[]>(1))
    , m_peakLevels(std::make_unique<float[]>(1))
{
    if (!m_recorder)
        m_recorder = std::make_unique<AqRecorderEngine>(m_store);
    // Set before any start, so that a failure the engine reports while starting already reaches
    // this controller.
    m_recorder->setCaptureErrorHandler([this] { captureErrorChanged(); });

    if (m_newRecording) {
        m_recordingURL = m_store->nextRecordingPath();
        // loadView dereferences the record, so the store must have a current recording by the time
        // this is read.
        m_currentRecording = m_store->currentRecording();
        m_currentTime = 0.0;
    } else {
        m_recordingURL = fileURL;
        m_currentRecording = m_store->currentRecording();
        if (!m_currentRecording) {
            // The caller did not make the recording current: append to the file alone
            // rather than to nothing. The library then has no record to update.
            m_currentRecording = RecordingFileInfo::createEmpty();
            m_currentRecording->fileName = QFileInfo(fileURL.toLocalFile()).fileName();
            m_currentRecording->recordingName = QFileInfo(fileURL.toLocalFile()).completeBaseName();
        }
        // The screen of an existing recording opens at its length: a 90 second track starts with
        // the count at 90, not at 0.
        m_currentTime = m_currentRecording->trackLength.value_or(0.0);
    }
    // For an existing recording the offset stays 0 only until the first start, where
    // startRecording takes it from the track length.
    m_offsetTime = 0.0;
    m_tickCount = 0;
    // Comes last because it reads the record and the current time chosen above.
    loadView();
}

RecordViewController::~RecordViewController()
{
    // The observer callbacks capture this controller, so they are removed before anything else is
    // torn down.
    for (const auto token : m_observers)
        NotificationCenter::defaultCenter().removeObserver(token);
    if (m_recordTimer)
        stopTimer();
    // A session torn down without Done or termination still finishes its file, so the
    // library measures and lists what was recorded.
    if (m_hasRecorded)
        m_recorder->stopRecording();
}

QStringList RecordViewController::animationImages()
{
    QStringList frames;
    for (int i = 1; i <= 19; ++i)
        frames << QStringLiteral("murmo_animation_%1.png").arg(i);
    frames << QStringLiteral("murmo_recording.png");
    // The way back stops at frame 2 because the repeat begins with frame 1 again. That makes 19 +
    // 1 + 18 = 38 frames, with no frame shown twice in a row.
    for (int i = 19; i >= 2; --i)
        frames << QStringLiteral("murmo_animation_%1.png").arg(i);
    return frames;
}

bool RecordViewController::shouldAutorotateToInterfaceOrientation(Qt::ScreenOrientation orientation)
{
    return orientation == Qt::PortraitOrientation || orientation == Qt::InvertedPortraitOrientation;
}

// The view cannot be asked what is hidden, so the state is mirrored here for isHidden. Hiding an
// element directly through m_view would leave recordButtonClick and setLabelTops working from a
// stale answer.
void RecordViewController::setHidden(Element element, bool hidden)
{
    m_hidden[size_t(element)] = hidden;
    m_view->setHidden(element, hidden);
}

bool RecordViewController::isHidden(Element element) const
{
    return m_hidden[size_t(element)];
}

void RecordViewController::loadView()
{
    // Must come before the first setHidden, which indexes this list. Its size comes from
    // LogoImageView being the last enumerator; an element added after that one would fall outside
    // the list.
    m_hidden.assign(kElementCount, false);

    setHidden(Element::RecordButton, false);
    m_view->setEnabled(Element::RecordButton, true);
    m_view->setRecordButtonAnimation(animationImages(), kAnimationDuration);

    m_view->setText(Element::RecordingStatusLabel, QStringLiteral("RECORDING"));
    setHidden(Element::RecordingStatusLabel, true);
    m_view->setText(Element::CountUpLabel, StringFormatter::formattedTimeString(m_currentTime));
    setHidden(Element::CountUpLabel, true);
    m_view->setText(Element::PressToRecordLabel, QStringLiteral("PRESS TO RECORD"));
    setHidden(Element::PressToRecordLabel, false);
    m_view->setText(Element::RecordingActionLabel, QStringLiteral("PRESS TO STOP"));
    setHidden(Element::RecordingActionLabel, true);
    setLabelTops(0.0, false);

    m_view->setText(Element::RecordingNameLabel, QStringLiteral("Recording Name"));
    setHidden(Element::RecordingNameLabel, false);
    showRecordingName();
    setHidden(Element::RecordingName, false);

    setHidden(Element::MeterWell, true);
    addLevelMeter();

    m_view->setText(Element::FileSizeLabel, QStringLiteral("0 KB"));
    setHidden(Element::FileSizeLabel, true);
    m_view->setText(Element::QualityLabel, qualityText(m_currentRecording->quality));
    setHidden(Element::QualityLabel, true);
    m_view->setText(Element::DateLabel,
        DisplayDateFormatter::dateTimeString(m_currentRecording->recordingDate.value_or(QDateTime())));
    setHidden(Element::DateLabel, true);

    // The quality can be chosen only for a new recording. An existing one opens in the paused
    // state instead, with its date, size and length showing.
    if (m_newRecording) {
        m_view->setText(Element::QualityControlLabel, QStringLiteral("Recording Quality"));
        setHidden(Element::QualityControlLabel, false);
        m_view->setSegmentTitles({ QStringLiteral("Good"), QStringLiteral("Better"), QStringLiteral("Best") });
        const qint32 quality = m_currentRecording->quality;
        // A code outside 0 to 2 selects the middle segment; the record itself keeps its code.
        m_view->setSelectedSegment(quality >= 0 && quality <= 2 ? quality : 1);
        setHidden(Element::QualitySegmentedControl, false);
        m_view->setText(Element::QualityDescriptionLabel, qualityDescription(quality));
        setHidden(Element::QualityDescriptionLabel, false);
    } else {
        setHidden(Element::QualityControlLabel, true);
        setHidden(Element::QualitySegmentedControl, true);
        setHidden(Element::QualityDescriptionLabel, true);
        setupRecordingDisplayInfo();
    }

    m_view->setText(Element::DoneButton, QStringLiteral("Done"));
    setHidden(Element::DoneButton, false);
    setHidden(Element::LogoImageView, false);

    NotificationCenter& center = NotificationCenter::defaultCenter();
    // The tokens are kept so that the destructor can remove these observers.
    m_observers = {
        center.addObserver(
            EventNames::ApplicationTerminating, nullptr, [this](const Notification& n) { applicationTerminating(n); }),
        center.addObserver(EventNames::SyncStarting, nullptr, [this](const Notification& n) { syncStarting(n); }),
        center.addObserver(
            EventNames::PhoneInterruptBeginning, nullptr, [this](const Notification& n) { phoneBeginInterrupt(n); }),
        center.addObserver(
            EventNames::PhoneInterruptEnding, nullptr, [this](const Notification& n) { phoneEndInterrupt(n); }),
    };
}

void RecordViewController::addLevelMeter()
{
    m_view->setLevelMeter(0.0, 0.0);
    setHidden(Element::LevelMeter, true);
}

// The "Untitled" test matches anywhere in the name and minds the case: "My Untitled Song" becomes
// a placeholder, while "untitled" is put in the field as text.
void RecordViewController::showRecordingName()
{
    const std::optional<QString>& name = m_currentRecording->recordingName;
    // A name the store made up is offered as a hint, so the user types a fresh one.
    if (!name || name->contains(QLatin1String("Untitled"), Qt::CaseSensitive)) {
        m_view->setText(Element::RecordingName, QString());
        m_view->setPlaceholder(Element::RecordingName, name.value_or(QString()));
    } else {
        m_view->setText(Element::RecordingName, *name);
        m_view->setPlaceholder(Element::RecordingName, QString());
    }
}

// Positions are set from the rest tops rather than moved from where the labels are, so repeated
// presses cannot make them drift. A press moves the visible labels only; the release puts all of
// them back, including one that was hidden or shown in between.
void RecordViewController::setLabelTops(double offset, bool onlyVisible)
{
    for (size_t i = 0; i < kButtonLabels.size(); ++i) {
        if (onlyVisible && isHidden(kButtonLabels[i]))
            continue;
        m_view->setLabelTop(kButtonLabels[i], kLabelRestTops[i] + offset);
    }
}

// Serves two moments: opening an existing recording, and the first start of a new one. It leaves
// the labels in their paused wording, which startRecording replaces further down.
void RecordViewController::setupRecordingDisplayInfo()
{
    showRecordingName();
    m_view->setText(Element::DateLabel,
        DisplayDateFormatter::dateTimeString(m_currentRecording->recordingDate.value_or(QDateTime())));
    setHidden(Element::DateLabel, false);
    setHidden(Element::CountUpLabel, false);
    setHidden(Element::FileSizeLabel, false);
    setHidden(Element::QualityLabel, false);
    setHidden(Element::PressToRecordLabel, true);
    m_view->setText(Element::RecordingStatusLabel, QStringLiteral("PAUSED"));
    m_view->setText(Element::RecordingActionLabel, QStringLiteral("PRESS TO RESUME"));
    setHidden(Element::RecordingStatusLabel, false);
    setHidden(Element::RecordingActionLabel, false);
    m_view->setText(Element::CountUpLabel, StringFormatter::formattedTimeString(m_currentTime));
    setFileSizeLabel();
    m_view->setText(Element::QualityLabel, qualityText(m_currentRecording->quality));
}

void RecordViewController::recordButtonTouchDown()
{
    setLabelTops(kLabelPressOffset, true);
    if (m_recording)
        m_view->stopRecordButtonAnimation();
}

void RecordViewController::recordButtonTouchUp()
{
    setLabelTops(0.0, false);
    // This works whichever of release and click comes first. If the click has already paused,
    // m_recording is false and the animation stays off; if the release comes first, pauseRecording
    // stops the animation again.
    if (m_recording)
        m_view->startRecordButtonAnimation();
}

void RecordViewController::recordButtonClick()
{
    if (m_sessionEnded)
        return;
    if (!isHidden(Element::PressToRecordLabel))
        setHidden(Element::PressToRecordLabel, true);
    setHidden(Element::RecordingStatusLabel, false);
    setHidden(Element::RecordingActionLabel, false);
    // The called method flips m_recording. After a start that failed at once it is already false
    // again when the call returns, so the next press is another attempt.
    if (m_recording)
        pauseRecording();
    else
        startRecording();
}

// Takes one of three ways: resume the engine's session, start a new file, or append to an existing
// one. The last two set m_canResume, so every later start in the session is a resume.
void RecordViewController::startRecording()
{
    if (m_recording || m_sessionEnded)
        return;
    // A resume that comes while the name is being typed (the end of an interruption)
    // takes the keyboard away and the screen back down first: the field is about to be
    // hidden, and the record button must answer again.
    // A name typed and not committed is kept before the field goes, and before the
    // first start names the file the engine writes.
    commitTypedName();
    // commitTypedName has already done this if it committed a name. This covers a field that was
    // focused but left untouched or blank.
    if (m_viewSlidUp || m_editingName) {
        m_view->dismissKeyboard();
        slideViewDown();
    }
    m_editingName = false;
    // Every start is a new attempt: a failure is shown again even if it is the same.
    m_shownCaptureError = aq_Recorder::CaptureError::Kind::None;
    setHidden(Element::RecordingNameLabel, true);
    setHidden(Element::RecordingName, true);
    setHidden(Element::DoneButton, true);
    setHidden(Element::MeterWell, false);
    setHidden(Element::LevelMeter, false);

    // Failures of the audio session are only logged and the start goes on; whether sound is really
    // captured is judged by checkCaptureStarted at the end.
    if (const AudioSession::Status set = AudioSession::setCategory(AudioSession::kCategoryRecordAudio); !set)
        qCWarning(lcUi) << "cannot set the recording audio category:" << AudioSession::errorString(set.error());
    if (const AudioSession::Status activated = AudioSession::setActive(true); !activated)
        qCWarning(lcUi) << "cannot activate the audio session:" << AudioSession::errorString(activated.error());

    if (m_canResume) {
        m_recorder->resume();
        startTimer();
    } else {
        // The engine learns the quality only at the first start of the session; a resume goes on
        // with what was set then.
        m_recorder->setQuality(m_currentRecording->quality);
        if (m_newRecording) {
            // Run before the engine starts. The name field it refreshes is hidden by now and shows
            // again at the first pause.
            setupRecordingDisplayInfo();
            setHidden(Element::QualityControlLabel, true);
            setHidden(Element::QualitySegmentedControl, true);
            setHidden(Element::QualityDescriptionLabel, true);
            m_recorder->startRecording(m_recordingURL);
        } else {
            // The count carries on from the existing audio: with 90 seconds in the file, 5 seconds
            // into this stretch it shows 95.
            m_offsetTime = m_currentRecording->trackLength.value_or(0.0);
            m_recorder->continueRecording(m_recordingURL, m_currentRecording);
        }
        startTimer();
        // Both flags are set whatever came of the start. The next press therefore goes through
        // resume(), and finishRecording or the destructor still tells the engine to stop.
        m_canResume = true;
        m_hasRecorded = true;
    }

    m_view->setText(Element::RecordingStatusLabel, QStringLiteral("RECORDING"));
    m_view->setText(Element::RecordingActionLabel, QStringLiteral("PRESS TO STOP"));
    m_recording = true;
    m_view->startRecordButtonAnimation();

    // Must stay last: captureFailed pauses only when m_recording is set, and pausing needs the
    // timer and labels in place. A failed start thus ends as a normal pause with an alert over it.
    checkCaptureStarted();
}

void RecordViewController::pauseRecording()
{
    if (!m_recording)
        return;
    m_recorder->pause();
    // The stretch ends now, not at the last tick: up to a tick's worth of time would be
    // lost from the count at every pause otherwise.
    if (m_startTime) {
        // With an offset of 90 and a stretch begun 4.3 seconds ago this gives 94.3.
        m_currentTime = (now() - *m_startTime) + m_offsetTime;
        m_view->setText(Element::CountUpLabel, StringFormatter::formattedTimeString(m_currentTime));
    }
    // stopTimer clears m_startTime, so it may only run after the time above has been taken.
    stopTimer();
    // The total so far becomes the base of the next stretch, which leaves the time spent paused
    // out of the count.
    m_offsetTime = m_currentTime;

    m_view->stopRecordButtonAnimation();
    m_view->setText(Element::RecordingStatusLabel, QStringLiteral("PAUSED"));
    m_view->setText(Element::RecordingActionLabel, QStringLiteral("PRESS TO RESUME"));
    m_recording = false;

    // Ticks refresh the size only now and then, so the label is brought up to date once more here.
    setFileSizeLabel();

    // Emptied before it is hidden, so that the next start does not open on the last level of this
    // stretch.
    m_view->setLevelMeter(0.0, 0.0);
    setHidden(Element::LevelMeter, true);
    setHidden(Element::MeterWell, true);
    setHidden(Element::RecordingNameLabel, false);
    setHidden(Element::RecordingName, false);
    setHidden(Element::DoneButton, false);
}

void RecordViewController::startTimer()
{
    // A second start replaces the running timer, so two timers never tick side by side.
    if (m_recordTimer)
        stopTimer();
    m_startTime = now();
    m_recordTimer = new QTimer(this);
    m_recordTimer->setTimerType(Qt::PreciseTimer);
    // The interval is kept in seconds and the timer takes milliseconds. A late tick only delays
    // the display, since the count is read from the clock.
    m_recordTimer->setInterval(std::chrono::milliseconds(qRound(kTimerInterval * 1000.0)));
    connect(m_recordTimer, &QTimer::timeout, this, &RecordViewController::myTimerFireMethod);
    m_recordTimer->start();
}

void RecordViewController::stopTimer()
{
    if (m_recordTimer) {
        // Stopping may happen inside the timer's own tick; it goes once that is over.
        m_recordTimer->stop();
        m_recordTimer->deleteLater();
        m_recordTimer = nullptr;
    }
    // An empty start time is how the other methods know that no stretch is running.
    m_startTime.reset();
}

void RecordViewController::myTimerFireMethod()
{
    // A tick without a running stretch has nothing to measure from, and reading the empty start
    // time would be undefined.
    if (!m_startTime)
        return;
    // Computed anew from the clock on each tick instead of adding the interval, so late or dropped
    // ticks cause no drift.
    m_currentTime = (now() - *m_startTime) + m_offsetTime;
    m_view->setText(Element::CountUpLabel, StringFormatter::formattedTimeString(m_currentTime));
    ++m_tickCount;
    // The size means a look at the disk, so it is read only on every kFileSizeRefreshTicks-th
    // tick. The tick count runs on across pauses.
    if (m_tickCount % kFileSizeRefreshTicks == 0)
        setFileSizeLabel();
    updateLevelMeter();
}

void RecordViewController::setFileSizeLabel()
{
    const QString path
        = RecordingController::pathInFolder(RecordingController::recordingsPath(), m_currentRecording->fileName);
    // An empty path counts as 0, and QFileInfo also reports 0 for a file that does not exist yet.
    // The clamp below keeps a negative size from turning into a huge unsigned one.
    const qint64 size = path.isEmpty() ? 0 : QFileInfo(path).size();
    m_view->setText(
        Element::FileSizeLabel, StringFormatter::formattedFileSizeString(quint64(std::max<qint64>(size, 0))));
}

void RecordViewController::updateLevelMeter()
{
    if (!m_recorder || !m_recorder->hasLevels())
        return;
    m_recorder->getAudioLevels(&m_audioLevels[0], &m_peakLevels[0]);
    // Maps the floor to 0 and full scale (0 dB) to 1. If the floor were -60, a level of -15 would
    // give 45 / 60 = 0.75. The negated test below also catches NaN, which "fraction <= 0.0" would
    // let through.
    double fraction = (double(m_audioLevels[0]) - kMeterFloorDecibels) / -kMeterFloorDecibels;
    // Under the floor (or no number at all) the meter is empty; over full scale it is
    // full, and the image is never shown past its right edge.
    if (!(fraction > 0.0))
        fraction = 0.0;
    else if (fraction > 1.0)
        fraction = 1.0;
    // The same fraction sets the width and the part of the image shown, so the bar is cropped and
    // never squeezed.
    m_view->setLevelMeter(kMeterWidth * fraction, fraction);
}

void RecordViewController::textFieldDidBeginEditing(OnScreenKeyboard keyboard)
{
    // Set first, because onScreenKeyboardChanged moves the screen only while the name is being
    // edited.
    m_editingName = true;
    onScreenKeyboardChanged(keyboard);
}

void RecordViewController::onScreenKeyboardChanged(OnScreenKeyboard keyboard)
{
    // Remembered even when the name is not being edited. With no on-screen keyboard the screen
    // stays down and the record button stays usable.
    m_onScreenKeyboardShown = keyboard == OnScreenKeyboard::Shown;
    if (!m_editingName)
        return;
    if (m_onScreenKeyboardShown)
        slideViewUp();
    else
        slideViewDown();
}

// Once something was typed, every later text is taken, even one equal to the stored name. Going
// from "Talk" to "Talk 2" and back leaves "Talk" pending, not "Talk 2".
void RecordViewController::textFieldDidChange(const QString& text)
{
    // The field repeats what the controller put in it; only a different text is typed.
    if (text == m_currentRecording->recordingName.value_or(QString()) && !m_typedName)
        return;
    m_typedName = text;
}

void RecordViewController::commitTypedName()
{
    // An empty field (the placeholder showing, or cleared) names nothing; committing it
    // would only write the old name into the field over its placeholder.
    const std::optional<QString> typed = std::exchange(m_typedName, std::nullopt);
    // Taking the pending text above also clears it, so a second call does nothing. A text of only
    // blanks and dots, such as " . ", is dropped here.
    if (typed && !trimmedName(*typed).isEmpty())
        textFieldShouldReturn(*typed);
}

void RecordViewController::slideViewUp()
{
    // The field can gain the focus again without having lost the keyboard; the screen
    // moves up once.
    if (m_viewSlidUp)
        return;
    m_viewSlidUp = true;
    // The button is disabled at once on the way up, but enabled again only when the screen has
    // arrived back down.
    m_view->setEnabled(Element::RecordButton, false);
    m_view->animateContentOffset(kSlideOffset, kSlideDuration, {});
}

void RecordViewController::slideViewDown()
{
    if (!m_viewSlidUp)
        return;
    // Cleared before the animation starts, so that slideViewUp can take over while the screen is
    // still moving down.
    m_viewSlidUp = false;
    // The completion may run after the controller is gone; the guarded pointer is then null and
    // nothing is touched.
    QPointer<RecordViewController> self(this);
    m_view->animateContentOffset(0.0, kSlideDuration, [self] {
        // If the field got the keyboard back in the meantime, slideViewUp has set the flag again
        // and the button must stay disabled.
        if (self && !self->m_viewSlidUp)
            self->m_view->setEnabled(Element::RecordButton, true);
    });
}

bool RecordViewController::nameEditIsAllowed(int location, const QString& replacement)
{
    return RecordingNameEdit::isAllowed(location, replacement);
}

bool RecordViewController::textFieldShouldChangeCharactersInRange(
    int location, int length, const QString& replacementString)
{
    // The rule looks only at the position and the new text, so a deletion is judged as an empty
    // replacement, however many characters it removes.
    Q_UNUSED(length);
    return nameEditIsAllowed(location, replacementString);
}

QString RecordViewController::qualityDescription(qint32 quality)
{
    // The file holds 16-bit mono samples at the quality's rate, plus a header too small
    // to count.
    const double rate = aq_Recorder::sampleRateForQuality(quality);
    // Cut, not rounded, to one decimal: 44100 gives 44.1 and 22050 gives 22, as the 'g' format
    // drops the trailing zero.
    const double kilohertz = std::floor(rate / 100.0) / 10.0;
    // Two bytes a sample for 60 seconds: a rate of 22050 comes to 2,646,000 bytes.
    const auto bytesPerMinute = quint64(rate * 2.0 * 60.0);
    return QStringLiteral("%1 kHz, about %2 a minute")
        .arg(QString::number(kilohertz, 'g', 4), StringFormatter::formattedFileSizeString(bytesPerMinute));
}

QString RecordViewController::trimmedName(const QString& text)
{
    // Blanks and dots come off in turns until neither is left at either end: "  .My
    // Talk.  " and ". My Talk ." both give "My Talk", and a name never starts with a
    // dot (a hidden file) or a blank.
    QString name = text;
    // For ". My Talk ." the first pass removes the dots and leaves " My Talk ", the second gives
    // "My Talk", and the third changes nothing and returns it. Dots inside the name stay.
    for (;;) {
        QString next = name.trimmed();
        qsizetype start = 0;
        qsizetype end = next.size();
        while (start < end && next.at(start) == u'.')
            ++start;
        // Stopping at start matters for a text of dots only: the first loop has then used up "..."
        // and the result is empty.
        while (end > start && next.at(end - 1) == u'.')
            --end;
        next = next.mid(start, end - start);
        if (next == name)
            return name;
        name = next;
    }
}

bool RecordViewController::textFieldShouldReturn(const QString& fieldText)
{
    // Clears the pending text first, so that a later start or Done does not commit this name a
    // second time.
    m_typedName.reset();
    m_editingName = false;
    m_view->dismissKeyboard();
    const QString name = trimmedName(fieldText);
    // A blank name never replaces the old one, and an unchanged name does not go to the store. A
    // record without a name differs from any typed text, so it takes it.
    if (!name.isEmpty() && name != m_currentRecording->recordingName) {
        // The record's file name says where its file is now, whether the name was
        // refused, taken, or taken with a save that failed (the store has said so).
        discard(m_store->updateRecordingWithName(m_currentRecording, name));
        // The first start, if still to come, hands this URL to the engine, so it has to follow the
        // record's file name.
        m_recordingURL = RecordingController::NSURLWithFileName(m_currentRecording->fileName.value_or(QString()));
    }
    // Shows what the record holds now, not what was typed: after a blank or refused name the old
    // one returns to the field.
    m_view->setText(Element::RecordingName, m_currentRecording->recordingName.value_or(QString()));
    slideViewDown();
    return true;
}

void RecordViewController::qualityChanged(int selectedSegmentIndex)
{
    // The choice only exists before a new recording's first start: once the file is
    // written at one rate, relabelling the record would misdescribe it.
    if (!m_newRecording || m_canResume || selectedSegmentIndex < 0 || selectedSegmentIndex > 2)
        return;
    // The segment index is the quality code itself; startRecording passes it to the engine at the
    // first start.
    m_currentRecording->quality = selectedSegmentIndex;
    m_view->setText(Element::QualityDescriptionLabel, qualityDescription(selectedSegmentIndex));
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    defaults.setInteger(kRecordingQualityKey, selectedSegmentIndex);
    defaults.synchronize();
}

void RecordViewController::doneClick()
{
    if (m_sessionEnded)
        return;
    // A name typed but not yet committed is kept, as Return would keep it.
    commitTypedName();
    // Done is hidden while recording; should it come anyway, the stretch ends first.
    finishRecording();
    // Follows finishRecording, so whoever hears that the session is ending finds the engine
    // already told to stop.
    endSession();
    m_view->dismiss();
}

void RecordViewController::endSession()
{
    // Set before the notification goes out, so that anything it sets off here finds the session
    // over and returns early.
    m_sessionEnded = true;
    NotificationCenter::defaultCenter().postNotification(EventNames::RecordSessionEnding, this);
}

void RecordViewController::phoneBeginInterrupt(const Notification&)
{
    if (m_sessionEnded)
        return;
    // Also records false, so an interruption that comes during a pause leaves the recording paused
    // afterwards.
    m_wasRecording = m_recording;
    if (m_recording)
        pauseRecording();
}

void RecordViewController::phoneEndInterrupt(const Notification&)
{
    if (m_sessionEnded)
        return;
    // The flag answers one interruption only: a second end, or one after the user
    // resumed by hand, must not start the recording again.
    const bool resume = m_wasRecording && !m_recording;
    m_wasRecording = false;
    if (resume)
        startRecording();
}

void RecordViewController::syncStarting(const Notification&)
{
    if (m_sessionEnded)
        return;
    // Unlike an interruption, a sync leaves nothing behind to resume by: recording goes on only
    // when the user presses the button.
    if (m_recording)
        pauseRecording();
    m_view->presentSyncScreen();
}

void RecordViewController::applicationTerminating(const Notification&)
{
    if (m_sessionEnded)
        return;
    finishRecording();
    endSession();
}

// Closes a running stretch as pauseRecording does, but leaves the labels alone because the session
// is about to end.
void RecordViewController::finishRecording()
{
    if (m_recording) {
        m_recorder->pause();
        if (m_startTime)
            m_currentTime = (now() - *m_startTime) + m_offsetTime;
        stopTimer();
        m_offsetTime = m_currentTime;
        m_recording = false;
        m_view->stopRecordButtonAnimation();
    }
    // Nothing is stopped if no start was made. Clearing the flag keeps a later call, and the
    // destructor, from stopping the engine twice.
    if (m_hasRecorded) {
        m_recorder->stopRecording();
        m_canResume = false;
        m_hasRecorded = false;
    }
}

void RecordViewController::checkCaptureStarted()
{
    // A start that failed says so at once; failures that come later arrive through
    // captureErrorChanged.
    const aq_Recorder::CaptureError error = m_recorder->captureError();
    // Both must hold for a failed start: an error is set and nothing is being captured. An error
    // alongside a running capture is not taken as a failure here.
    if (error.kind == CaptureKind::None || m_recorder->isCapturing())
        return;
    captureFailed(error);
}

void RecordViewController::captureErrorChanged()
{
    if (m_sessionEnded)
        return;
    const aq_Recorder::CaptureError error = m_recorder->captureError();
    // The same kind is shown once per attempt; startRecording resets the remembered kind, so the
    // next try can show it again.
    if (error.kind == CaptureKind::None || error.kind == m_shownCaptureError)
        return;
    captureFailed(error);
}

void RecordViewController::captureFailed(const aq_Recorder::CaptureError& error)
{
    // Remembered before pausing, so that if the engine reports the same kind again during the
    // pause, captureErrorChanged ignores it.
    m_shownCaptureError = error.kind;
    // Paused, the count stops instead of running on over silence, and the user can
    // try again or end the session.
    if (m_recording)
        pauseRecording();
    // Shown after the pause, so the screen under the alert already says "PAUSED" and offers Done.
    m_view->showAlert({ QStringLiteral("Cannot Record"), captureErrorMessage(error.kind), { QStringLiteral("OK") } });
}
