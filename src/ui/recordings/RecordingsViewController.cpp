// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/recordings/RecordingsViewController.h"

#include "audio/AudioSession.h"
#include "audio/aq_Player.h"
#include "library/RecordingController.h"
#include "library/StringFormatter.h"
#include "platform/AlertPresenter.h"
#include "platform/EventNames.h"
#include "ui/Logging.h"
#include "ui/common/ActionSheet.h"
#include "ui/common/UploadStatus.h"
#include "ui/recordings/ProgressBar.h"
#include "ui/recordings/RecordingListTableViewCell.h"
#include "ui/recordings/RecordingsView.h"

#include <QPointer>
#include <QSignalBlocker>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <utility>

// Runs the recordings list: row taps, transport buttons, slider notifications and remote-control
// events become calls on the store, the player, the progress bar and the view. A first tap selects
// a recording without playing it; a second tap or the play button goes through
// togglePlayPauseForRecordingAtIndex, which loads or resumes the file and starts the timer that
// copies the player's position to the bar. The selection is an index paired with the recording
// itself, and followSelectedRecording finds the index again after the list has changed, before
// rows are redrawn. m_playing says whether playback is on, and m_canResume whether the player
// holds the selected recording's file and can continue it.
const QString RecordingsViewController::kPlayImage = QStringLiteral("murmo_control_play.png");
const QString RecordingsViewController::kPauseImage = QStringLiteral("murmo_control_pause.png");
const QString RecordingsViewController::kRecordingCellIdentifier = QStringLiteral("RecordingListTableViewCell");

namespace {

// Stands in when the dependencies bring no player, by passing each call on to an aq_Player it
// owns. The controller talks only to the Player interface, so a substitute can be handed in.
class DefaultPlayer : public RecordingsViewController::Player {
public:
    void startPlaying(const QUrl& url) override { m_player.startPlaying(url); }
    void pause() override { m_player.pause(); }
    void resume() override { m_player.resume(); }
    void stop() override { m_player.stop(); }
    double currentPlayTime() const override { return m_player.currentPlayTime(); }
    void setPlayTime(double seconds) override { m_player.setPlayTime(seconds); }
    void setSeeking(bool seeking) override { m_player.setSeeking(seeking); }
    std::optional<AudioPlayer::Error> playbackError() const override { return m_player.lastError(); }

private:
    aq_Player m_player;
};

// Turns a player error into the text of the "Cannot Play" alert. The switch has no default, so a
// compiler can warn when a new error value lacks a message; a value that matches no case gives a
// null string.
QString playbackErrorMessage(AudioPlayer::Error error)
{
    switch (error) {
    case AudioPlayer::Error::FileNotFound:
        return QStringLiteral("This recording's file is missing from the Documents folder.");
    case AudioPlayer::Error::FileNotReadable:
        return QStringLiteral("This recording's file in the Documents folder cannot be read. Check its permissions "
                              "and try again.");
    case AudioPlayer::Error::NotAudio:
        return QStringLiteral("This recording's file is not an audio file Murmo can play.");
    case AudioPlayer::Error::UnsupportedFormat:
        return QStringLiteral("This recording's audio format cannot be played.");
    case AudioPlayer::Error::NoAudioServer:
        return QStringLiteral("Murmo could not reach the sound server. Start PulseAudio or PipeWire and try again.");
    case AudioPlayer::Error::ServerTimeout:
        return QStringLiteral("The sound server did not answer. Check that it is running and try again.");
    case AudioPlayer::Error::StreamFailed:
        return QStringLiteral("The sound server would not play the recording. Check the output in the sound "
                              "settings and try again.");
    }
    return QString();
}

// The category is set before the session is activated. A failure in either step is logged and does
// not stop the caller, so playback is still tried and a real problem shows up as the player's own
// error.
void activatePlaybackSession()
{
    if (const AudioSession::Status set = AudioSession::setCategory(AudioSession::kCategoryMediaPlayback); !set)
        qCWarning(lcUi) << "cannot set the playback audio category:" << AudioSession::errorString(set.error());
    if (const AudioSession::Status activated = AudioSession::setActive(true); !activated)
        qCWarning(lcUi) << "cannot activate the audio session:" << AudioSession::errorString(activated.error());
}

} // namespace

// Takes over the player from the dependencies. The store and the upload status are not owned: both
// are used without a null check, and the store must outlive the controller because the destructor
// still disconnects from it.
RecordingsViewController::RecordingsViewController(
    RecordingsView* view, ProgressBarView* progressBarView, Dependencies dependencies, QObject* parent)
    : QObject(parent)
    , m_view(view)
    , m_store(dependencies.store)
    , m_player(dependencies.player ? std::move(dependencies.player) : std::make_unique<DefaultPlayer>())
    , m_uploadStatus(dependencies.uploadStatus)
    , m_progressBar(std::make_unique<ProgressBar>(progressBarView))
{
    m_progressBar->setDelegate({ [this] { progressBarInfoButtonTapped(); } });

    auto& center = NotificationCenter::defaultCenter();
    // Pairs each notification name with its handler. All handlers share one signature, so a new
    // notification needs just a line here and a method of that form.
    const std::pair<QLatin1StringView, void (RecordingsViewController::*)(const Notification&)> handlers[] = {
        { EventNames::PlayingStopped, &RecordingsViewController::playingStopped },
        { EventNames::TimeSliderValueChanged, &RecordingsViewController::timeSliderValueChanged },
        { EventNames::TimeSliderActive, &RecordingsViewController::timeSliderActive },
        { EventNames::TimeSliderInactive, &RecordingsViewController::timeSliderInActive },
        { EventNames::SyncStarting, &RecordingsViewController::syncStarting },
        { EventNames::PhoneInterruptBeginning, &RecordingsViewController::phoneBeginInterrupt },
        { EventNames::PhoneInterruptEnding, &RecordingsViewController::phoneEndInterrupt },
    };
    // The lambda keeps its own copy of the handler, because the array is gone when the constructor
    // returns. The tokens are kept so that the destructor can remove the observers.
    for (const auto& [name, handler] : handlers)
        m_observers.push_back(
            center.addObserver(name, nullptr, [this, handler](const Notification& n) { (this->*handler)(n); }));

    // Both lists lead to the same handler: a change in either can alter the row count, and a
    // reload may also move the selected recording.
    connect(m_store, &RecordingController::recordingsChanged, this, &RecordingsViewController::observeValueForKeyPath);
    connect(m_store, &RecordingController::deletedRecordingsChanged, this,
        &RecordingsViewController::observeValueForKeyPath);
}

// The observers hold a bare pointer to this object and the notification center lives on, so
// leaving one registered would let a later notification call into a destroyed controller.
RecordingsViewController::~RecordingsViewController()
{
    for (const auto token : m_observers)
        NotificationCenter::defaultCenter().removeObserver(token);
    // QObject would drop these connections too, but only after this class's members are gone;
    // doing it here keeps a store signal from arriving in between.
    disconnect(m_store, nullptr, this, nullptr);
}

int RecordingsViewController::recordingCount() const
{
    return int(m_store->recordings().size());
}

// A recording without a known length counts as 0 seconds long, the same as no selection.
double RecordingsViewController::selectedTrackLength() const
{
    return m_currentRecording ? m_currentRecording->trackLength.value_or(0.0) : 0.0;
}

// Switches the buttons that need a selected recording. Record and Edit are left out because they
// follow other state: Record the edit mode, Edit whether there are any recordings.
void RecordingsViewController::setTransportEnabled(bool enabled)
{
    for (const auto control : { RecordingsView::Control::BackButton, RecordingsView::Control::PlayPauseButton,
             RecordingsView::Control::ForwardButton, RecordingsView::Control::SkipBackButton,
             RecordingsView::Control::UploadButton })
        m_view->setControlEnabled(control, enabled);
}

// Appearance ---------------------------------------------------------------------------

void RecordingsViewController::viewDidLoad()
{
    // viewDidAppear asks for this again, so the view can be told to begin while it is already
    // subscribed.
    m_view->beginReceivingRemoteControlEvents();
    m_view->setControlEnabled(RecordingsView::Control::RecordButton, !m_editing);
    setTransportEnabled(m_currentlySelectedIndex >= 0);
    m_view->setPlayPauseImage(m_playing ? kPauseImage : kPlayImage);
    // Only the first initialisation in the process registers its listener; the list is
    // the one that should, and a second one changes nothing.
    discard(AudioSession::initialize(audioInterruptionListenerCallback, nullptr));
}

void RecordingsViewController::viewWillAppear()
{
    // The companion may have deleted or restored recordings while the sync screen was
    // up, without an announcement: the selection stays with its recording.
    followSelectedRecording();
    // The rows read the selected index while they are drawn, so the selection has to be brought up
    // to date first.
    m_view->reloadData();
    m_view->setSearchBarEnabled(recordingCount() > 0);
    updateTotalRecordingsLabel();
}

void RecordingsViewController::viewDidAppear()
{
    // Pairs with the end in viewWillDisappear, so the list takes remote-control events again when
    // it comes back from behind another screen.
    m_view->beginReceivingRemoteControlEvents();
}

void RecordingsViewController::viewWillDisappear()
{
    m_view->endReceivingRemoteControlEvents();
}

// The table --------------------------------------------------------------------------

int RecordingsViewController::tableViewNumberOfRowsInSection(int section)
{
    Q_UNUSED(section);
    const int n = recordingCount();
    const int d = int(m_store->deletedRecordings().size());
    // Done here because reloading makes the table ask for the row count, which keeps the Edit
    // button in step with the list.
    m_view->setControlEnabled(RecordingsView::Control::EditButton, n > 0);
    // The extra last row opens the deleted recordings. With 3 recordings and 2 deleted ones there
    // are 4 rows, and row 3 is the extra one; while editing, or with nothing deleted, there are 3.
    return n + (m_showDeletedRecordings && d > 0 ? 1 : 0);
}

bool RecordingsViewController::isDeletedRecordingsRow(int row) const
{
    // Recordings fill rows 0 to count - 1, so a row from the count upwards cannot be a recording.
    // Whether the extra row is being shown is not checked here.
    return row >= recordingCount();
}

// Fills a cell from the current state, so a row that scrolls back into view shows the right
// highlight and playing mark even if they changed while it was off screen. The Deleted Recordings
// row fails the range check and leaves the cell untouched.
void RecordingsViewController::tableViewCellForRowAtIndexPath(int row, RecordingListTableViewCell& cell)
{
    if (row < 0 || row >= recordingCount())
        return;
    cell.setRecordingFileInfo(m_store->recordings().at(row));
    cell.setIndex(row);
    const bool selected = row == m_currentlySelectedIndex;
    cell.setCustomSelected(selected);
    cell.setPlaying(selected && m_playing);
    cell.setNeedsDisplay();
}

QString RecordingsViewController::deletedRecordingsRowText() const
{
    return QStringLiteral("Deleted Recordings (%1)").arg(m_store->deletedRecordings().size());
}

void RecordingsViewController::tableViewDidSelectRowAtIndexPath(int row)
{
    selectRecordingAtIndex(row);
}

void RecordingsViewController::tableViewCommitEditingStyleForRowAtIndexPath(EditingStyle style, int row)
{
    if (style != EditingStyle::Delete || row < 0 || row >= recordingCount())
        return;
    // A recording on its way to the cloud stays where the upload expects its file.
    if (m_uploadStatus->recordingIsQueued(m_store->recordings().at(row)))
        return;

    // The selected recording is released before the store is asked to delete it, so playback is
    // not still using it at that moment.
    if (row == m_currentlySelectedIndex) {
        // The selected recording goes: nothing is selected, nothing plays, the transport
        // is off and the bar is empty.
        stopPlayingAndReset();
    } else if (row < m_currentlySelectedIndex) {
        --m_currentlySelectedIndex;
    }
    if (m_currentlySelectedIndex < 0) {
        m_progressBar->setCurrentTime(0);
        m_progressBar->setTotalTime(0);
    }

    if (m_store->deleteRecordingAtIndex(row, false))
        m_view->deleteRow(row);
    else
        // Not moved (the store has said why): the rows show the list as it is.
        m_view->reloadData();
    // The store does not announce its own edits; the count and size change all the same.
    m_view->setSearchBarEnabled(recordingCount() > 0);
    updateTotalRecordingsLabel();
    // With the last recording gone there is nothing left to edit. Leaving edit mode enables Record
    // again and reloads the table, which can then show the Deleted Recordings row.
    if (m_store->recordings().isEmpty())
        setEditing(false, true);
}

// A row can be edited in edit mode, unless its recording is waiting to upload. The commit method
// checks the queue again, since a recording may join it between the two calls.
bool RecordingsViewController::tableViewCanEditRowAtIndexPath(int row) const
{
    if (row < 0 || row >= recordingCount() || !m_editing)
        return false;
    return !m_uploadStatus->recordingIsQueued(m_store->recordings().at(row));
}

void RecordingsViewController::tableViewMoveRowAtIndexPathToIndexPath(int from, int to)
{
    const int n = recordingCount();
    if (from < 0 || from >= n || to < 0 || to >= n || from == to)
        return;
    // Works on a copy of the list, which goes back to the store in one piece.
    auto recordings = m_store->recordings();
    const RecordingRef moved = recordings.takeAt(from);
    // The target row counts positions after the removal, so it needs no adjustment. Moving row 0
    // to row 2 in A, B, C, D first leaves B, C, D and then gives B, C, A, D.
    recordings.insert(to, moved);
    {
        // The table already shows the new order; observers are not told.
        const QSignalBlocker quiet(m_store);
        // Signals are held back for this call alone: the blocker ends with the braces, before the
        // save below.
        m_store->setRecordings(recordings);
    }
    // A failed save is told by the store, which keeps the order and writes it with the
    // next change.
    discard(m_store->saveRecordings());
    // The move may shift the selected recording even when it was not the one dragged. In the
    // example above, a selection on C goes from index 2 to 1.
    followSelectedRecording();
}

bool RecordingsViewController::tableViewCanMoveRowAtIndexPath(int row) const
{
    return row >= 0 && row < recordingCount();
}

void RecordingsViewController::tableViewAccessoryButtonTappedForRowWithIndexPath(int row)
{
    if (row < 0 || row >= recordingCount())
        return;
    // The detail screen gets the recording rather than its row, which could change while that
    // screen is open.
    m_view->pushRecordingDetailScreen(m_store->recordings().at(row));
}

// Entering edit mode stops playback and clears the selection, and leaving it does not bring the
// selection back.
void RecordingsViewController::setEditing(bool editing, bool animated)
{
    m_editing = editing;
    if (editing)
        stopPlayingAndReset();
    m_view->setControlEnabled(RecordingsView::Control::RecordButton, !editing);
    // Set before the reload, which asks for the row count again. While editing, the table then
    // holds recordings only, and its row numbers match the store's list.
    m_showDeletedRecordings = !editing;
    m_view->setTableEditing(editing, animated);
    m_view->reloadData();
}

// Selection and playback -------------------------------------------------------------

RecordingListTableViewCell* RecordingsViewController::cellAtSelectedIndex() const
{
    // The result is null without a selection and also when the selected row is off screen, so
    // callers have to test it. An off-screen row loses nothing, because its cell is filled from
    // the current state when it appears.
    if (m_currentlySelectedIndex < 0)
        return nullptr;
    return m_view->cellForRow(m_currentlySelectedIndex);
}

void RecordingsViewController::selectRecordingAtIndex(int index)
{
    if (index < 0)
        return;
    // An index past the recordings is the Deleted Recordings row. Playback and selection are
    // cleared before its screen opens.
    if (index >= recordingCount()) {
        stopPlayingAndReset();
        m_view->pushDeletedRecordingsScreen();
        return;
    }
    // A tap on the recording that is already selected plays or pauses it.
    if (index == m_currentlySelectedIndex) {
        togglePlayPauseForRecordingAtIndex(index);
        return;
    }

    if (m_playing) {
        m_player->stop();
        m_playing = false;
        stopTimer();
        m_view->setPlayPauseImage(kPlayImage);
    }
    // Clears the position left by the previous recording, so that the new one starts at 0 unless
    // the user seeks first.
    m_player->setPlayTime(0);
    // The old row has to be looked up before the index changes below; afterwards
    // cellAtSelectedIndex would return the new row.
    if (auto* previous = cellAtSelectedIndex()) {
        previous->setPlaying(false);
        previous->setCustomSelected(false);
    }

    m_currentlySelectedIndex = index;
    m_currentRecording = m_store->recordings().at(index);
    // The player may still hold the previous file. With this off, the next play loads the new
    // recording instead of resuming the old one.
    m_canResume = false;
    // A copy of the length, which fast-forward uses as its end point.
    m_totalTime = selectedTrackLength();
    m_progressBar->setCurrentTime(0);
    m_progressBar->setTotalTime(m_totalTime);

    setTransportEnabled(true);
    if (auto* cell = cellAtSelectedIndex())
        cell->setCustomSelected(true);
}

void RecordingsViewController::playPauseButtonClick()
{
    // With nothing selected the index is -1, which the range check in the toggle turns away.
    togglePlayPauseForRecordingAtIndex(m_currentlySelectedIndex);
}

void RecordingsViewController::togglePlayPauseForRecordingAtIndex(int index)
{
    if (index < 0 || index >= recordingCount())
        return;
    // Playing starts the file of the recording that is selected, wherever it now is.
    if (index == m_currentlySelectedIndex) {
        // The list may have changed since the selection was made. This can move the index, or set
        // it to -1 if the recording is gone, so the index is read again afterwards.
        followSelectedRecording();
        index = m_currentlySelectedIndex;
        if (index < 0)
            return;
    }
    // Pausing leaves m_canResume set, so the next press continues the loaded file.
    if (m_playing) {
        m_view->setPlayPauseImage(kPlayImage);
        pausePlaying();
        return;
    }

    m_view->setPlayPauseImage(kPauseImage);
    // The playing state is set up before the player is asked to start, so a failure found below
    // has a complete state for playbackFailed to undo.
    m_playing = true;
    if (auto* cell = cellAtSelectedIndex())
        cell->setPlaying(true);
    startTimer();
    if (m_canResume) {
        m_player->resume();
    } else {
        activatePlaybackSession();
        // Set before the player is called, so that if a stop notification arrives during the call
        // and clears it, this line does not set it again.
        m_canResume = true;
        // The player starts where it was last told: 0 after a selection, or where the
        // slider or the transport left it.
        m_player->startPlaying(m_store->NSURLForRecordingAtIndex(index));
    }
    // Checked after a resume as well as after a fresh start, since either may fail.
    if (const std::optional<AudioPlayer::Error> error = m_player->playbackError())
        playbackFailed(*error);
}

// Undoes the playing state but keeps the selection and the enabled transport, so the user can try
// again. As m_canResume is cleared, that next press activates the session and loads the file anew.
void RecordingsViewController::playbackFailed(AudioPlayer::Error error)
{
    // Nothing plays: the transport goes back to where it was before the press, and the
    // user hears why instead of watching a pause glyph over 0:00.
    m_view->setPlayPauseImage(kPlayImage);
    m_playing = false;
    m_canResume = false;
    if (auto* cell = cellAtSelectedIndex())
        cell->setPlaying(false);
    stopTimer();
    if (const AudioSession::Status deactivated = AudioSession::setActive(false); !deactivated)
        qCWarning(lcUi) << "cannot deactivate the audio session:" << AudioSession::errorString(deactivated.error());
    m_view->showAlert({ QStringLiteral("Cannot Play"), playbackErrorMessage(error), { QStringLiteral("OK") } });
}

// Leaves m_canResume and the audio session alone, which is what lets a later press resume from the
// same place. The caller changes the button image.
void RecordingsViewController::pausePlaying()
{
    m_player->pause();
    m_playing = false;
    if (auto* cell = cellAtSelectedIndex())
        cell->setPlaying(false);
    stopTimer();
}

// Returns the controller to having nothing selected. Callers that still need the index or the
// recording must copy them first.
void RecordingsViewController::stopPlayingAndReset()
{
    if (m_playing) {
        m_player->stop();
        stopTimer();
        m_playing = false;
        if (const AudioSession::Status deactivated = AudioSession::setActive(false); !deactivated)
            qCWarning(lcUi) << "cannot deactivate the audio session:" << AudioSession::errorString(deactivated.error());
    }
    m_canResume = false;
    // Has to come before the index is cleared, or the row could no longer be found and would keep
    // its highlight.
    if (auto* cell = cellAtSelectedIndex()) {
        cell->setPlaying(false);
        cell->setCustomSelected(false);
    }
    m_currentlySelectedIndex = -1;
    m_progressBar->setCurrentTime(0);
    m_progressBar->setTotalTime(0);
    // The recording and the index are cleared together; followSelectedRecording needs both and
    // does nothing when either is missing.
    m_currentRecording.reset();
    setTransportEnabled(false);
    m_view->setPlayPauseImage(kPlayImage);
}

// Handles the player's report that playback has stopped. Unlike stopPlayingAndReset it keeps the
// selection, and because m_canResume is cleared the next press loads the file again.
void RecordingsViewController::playingStopped(const Notification&)
{
    stopTimer();
    m_playing = false;
    m_canResume = false;
    if (auto* cell = cellAtSelectedIndex())
        cell->setPlaying(false);
    m_progressBar->setCurrentTime(0);
    if (const AudioSession::Status deactivated = AudioSession::setActive(false); !deactivated)
        qCWarning(lcUi) << "cannot deactivate the audio session:" << AudioSession::errorString(deactivated.error());
    m_view->setPlayPauseImage(kPlayImage);
}

// Timers ------------------------------------------------------------------------------

void RecordingsViewController::dropTimer(QTimer*& timer)
{
    if (!timer)
        return;
    // Deletion waits for the event loop, so the timer is stopped now to prevent another tick
    // before then.
    timer->stop();
    // A timer may be dropped from its own timeout; it goes once that has returned.
    timer->deleteLater();
    // The parameter is a reference, so this clears the caller's own member, and dropping the same
    // timer twice does nothing the second time.
    timer = nullptr;
}

void RecordingsViewController::startTimer()
{
    // Replaces a running timer, so that repeated starts do not leave two of them updating the bar.
    dropTimer(m_playTimer);
    m_playTimer = new QTimer(this);
    m_playTimer->setInterval(kProgressTimerInterval);
    m_playTimer->setTimerType(Qt::PreciseTimer);
    connect(m_playTimer, &QTimer::timeout, this, &RecordingsViewController::updateProgressBarTimerFire);
    m_playTimer->start();
    // Updates the bar at once instead of leaving the old position up for a full interval.
    updateProgressBarTimerFire();
}

void RecordingsViewController::stopTimer()
{
    dropTimer(m_playTimer);
}

void RecordingsViewController::updateProgressBarTimerFire()
{
    m_progressBar->setCurrentTime(m_player->currentPlayTime());
}

// Moves the player and the bar together, with the progress timer halted meanwhile. There is no
// lower limit here: callers must pass 0 or more.
void RecordingsViewController::updatePlayerTime(double seconds)
{
    if (m_playing)
        stopTimer();
    const double length = selectedTrackLength();
    // Written as a negation so that NaN is caught too and becomes the length. In a 30-second
    // recording, 42 becomes 30 and 12 stays as it is.
    if (!(seconds < length))
        seconds = length;
    m_player->setPlayTime(seconds);
    // Needed even when nothing plays: until the file is loaded, playerTime reads the position from
    // the bar.
    m_progressBar->setCurrentTime(seconds);
    if (m_playing)
        startTimer();
}

// Seeking -----------------------------------------------------------------------------

void RecordingsViewController::timeSliderValueChanged(const Notification& notification)
{
    if (m_playing)
        stopTimer();
    // A notification without a value reads as 0 and seeks to the start.
    double target = notification.userInfo.value(QStringLiteral("newValue")).toDouble();
    // Keeps a drag short of the very end. In a 60-second recording, dragging to 60 lands at 60
    // less the margin.
    const double limit = selectedTrackLength() - kSeekEndMargin;
    if (!(target < limit))
        target = limit;
    // A recording shorter than the margin (or none selected) seeks to its start.
    if (!(target > 0))
        target = 0;
    m_player->setPlayTime(target);
    if (m_playing)
        startTimer();
}

void RecordingsViewController::timeSliderActive(const Notification&)
{
    // The player stays in its seeking state until the matching inactive notification clears it.
    m_player->setSeeking(true);
}

void RecordingsViewController::timeSliderInActive(const Notification&)
{
    m_player->setSeeking(false);
}

// Rewind, fast-forward, skip back ------------------------------------------------------

void RecordingsViewController::beginHold(QTimer*& timer, void (RecordingsViewController::*fire)())
{
    dropTimer(timer);
    // Counting starts at 1, so the step grows after a full run of equal steps. If
    // kTimeChangeGrowthEvery were 4, steps 1 to 4 would use the initial size and step 5 the first
    // larger one.
    m_timeChangeCount = 1;
    m_timeChangeInterval = kInitialTimeChangeInterval;
    timer = new QTimer(this);
    timer->setInterval(kHoldTimerInterval);
    timer->setTimerType(Qt::PreciseTimer);
    connect(timer, &QTimer::timeout, this, fire);
    // The timer is stored and running before the first step is taken by hand, because that step
    // may already be at the limit and must find the timer to drop it.
    timer->start();
    (this->*fire)();
}

void RecordingsViewController::backButtonTouchDown()
{
    using Control = RecordingsView::Control;
    // The held button stays enabled so that it can be released. Forward is switched off because
    // both holds share one step count and one step size.
    for (const auto control :
        { Control::ForwardButton, Control::SkipBackButton, Control::UploadButton, Control::PlayPauseButton })
        m_view->setControlEnabled(control, false);
    beginHold(m_rewindTimer, &RecordingsViewController::rewindTimerFire);
}

// The position in the selected recording. The player may still hold the previous
// selection's file; until the selected recording is loaded, its position is where
// playing will start, which the progress bar shows (0 after a selection, or where the
// slider or the transport put it).
double RecordingsViewController::playerTime() const
{
    return m_canResume ? m_player->currentPlayTime() : m_progressBar->currentTime();
}

void RecordingsViewController::rewindTimerFire()
{
    const double t = playerTime();
    if (t <= 0) {
        dropTimer(m_rewindTimer);
        return;
    }
    // With a step of 5, a position of 12 goes to 7, while a position of 3 would give -2 and so
    // ends the hold at 0.
    double target = t - m_timeChangeInterval;
    if (target < 0) {
        dropTimer(m_rewindTimer);
        target = 0;
    }
    updatePlayerTime(target);
    if (m_timeChangeCount++ % kTimeChangeGrowthEvery == 0)
        m_timeChangeInterval *= kTimeChangeGrowth;
}

void RecordingsViewController::backButtonTouchUp()
{
    using Control = RecordingsView::Control;
    // The hold may already have ended by itself at the start of the recording; dropping the timer
    // again then does nothing.
    dropTimer(m_rewindTimer);
    // The selection may have gone while the button was held (a sync started).
    const bool enable = m_currentlySelectedIndex >= 0;
    for (const auto control :
        { Control::ForwardButton, Control::SkipBackButton, Control::UploadButton, Control::PlayPauseButton })
        m_view->setControlEnabled(control, enable);
}

void RecordingsViewController::forwardButtonTouchDown()
{
    using Control = RecordingsView::Control;
    for (const auto control :
        { Control::BackButton, Control::SkipBackButton, Control::UploadButton, Control::PlayPauseButton })
        m_view->setControlEnabled(control, false);
    beginHold(m_fastForwardTimer, &RecordingsViewController::fastForwardTimerFire);
}

void RecordingsViewController::fastForwardTimerFire()
{
    const double t = playerTime();
    // Also ends the hold when the length is 0, as it is for a recording of unknown length.
    if (t >= m_totalTime) {
        dropTimer(m_fastForwardTimer);
        return;
    }
    const double target = t + m_timeChangeInterval;
    // In a 60-second recording with a step of 5, a position of 58 would give 63, so the hold ends
    // at 60. A step that lands exactly on 60 keeps the timer until the next tick, which stops it
    // above.
    if (target <= m_totalTime) {
        updatePlayerTime(target);
    } else {
        dropTimer(m_fastForwardTimer);
        updatePlayerTime(m_totalTime);
    }
    if (m_timeChangeCount++ % kTimeChangeGrowthEvery == 0)
        m_timeChangeInterval *= kTimeChangeGrowth;
}

void RecordingsViewController::forwardButtonTouchUp()
{
    using Control = RecordingsView::Control;
    dropTimer(m_fastForwardTimer);
    const bool enable = m_currentlySelectedIndex >= 0;
    for (const auto control :
        { Control::BackButton, Control::PlayPauseButton, Control::SkipBackButton, Control::UploadButton })
        m_view->setControlEnabled(control, enable);
}

void RecordingsViewController::skipBackButtonClick()
{
    // The bar holds the position whether or not the file is loaded. At 0 there is nothing to skip;
    // a position smaller than kSkipBackSeconds goes to 0.
    const double t = m_progressBar->currentTime();
    if (t <= 0)
        return;
    updatePlayerTime(std::max(t - kSkipBackSeconds, 0.0));
}

// Remote control ------------------------------------------------------------------------

void RecordingsViewController::remoteControlReceivedWithEvent(int subtype)
{
    switch (subtype) {
    case kRemoteControlTogglePlayPause:
        playPauseButtonClick();
        break;
    case kRemoteControlNextTrack:
        nextTrack();
        break;
    case kRemoteControlPreviousTrack:
        previousTrack();
        break;
    default:
        break;
    }
}

double RecordingsViewController::remoteControlPosition() const
{
    // Reports the position that playing would start from when the file is not loaded yet, and 0
    // without a selection.
    return m_currentlySelectedIndex >= 0 ? playerTime() : 0.0;
}

void RecordingsViewController::remoteControlSeekTo(double seconds)
{
    // Infinity and NaN are turned away here. In a 60-second recording, -4 then becomes 0 below,
    // and 500 is cut to 60 by updatePlayerTime.
    if (m_currentlySelectedIndex < 0 || !std::isfinite(seconds))
        return;
    // Before the first play this moves where playing will start, as the slider does.
    updatePlayerTime(std::max(seconds, 0.0));
}

// Selects a recording and starts it at once, unlike a tap on a row. The caller must have paused
// playback and checked that the index is a recording's.
void RecordingsViewController::selectNeighbour(int index)
{
    m_currentlySelectedIndex = index;
    m_view->selectRowAndScrollToMiddle(index, true);
    m_view->reloadData();
    // Must be set before the toggle below, which calls followSelectedRecording: with the old
    // recording still here, that would move the index back to it.
    m_currentRecording = m_store->recordings().at(index);
    m_totalTime = selectedTrackLength();
    m_progressBar->setCurrentTime(0);
    m_progressBar->setTotalTime(m_totalTime);
    m_player->setPlayTime(0);
    // With both flags off, the toggle takes its starting branch and loads the new file instead of
    // pausing or resuming.
    m_playing = false;
    m_canResume = false;
    togglePlayPauseForRecordingAtIndex(index);
}

void RecordingsViewController::nextTrack()
{
    const int i = m_currentlySelectedIndex;
    if (i < 0)
        return;
    // Pauses through the toggle first, so the old row and the button are reset. On the last
    // recording that is all that happens, and it stays selected and paused.
    if (m_playing)
        togglePlayPauseForRecordingAtIndex(i);
    if (i < recordingCount() - 1)
        selectNeighbour(i + 1);
}

void RecordingsViewController::previousTrack()
{
    const int i = m_currentlySelectedIndex;
    if (i < 0)
        return;
    // Well into a recording, the first press goes back to its start and leaves playback as it was;
    // a press near the start moves to the recording before. On the first recording such a press
    // just pauses.
    if (playerTime() > kRestartThreshold) {
        m_player->setPlayTime(0);
        m_progressBar->setCurrentTime(0);
        return;
    }
    if (m_playing)
        togglePlayPauseForRecordingAtIndex(i);
    if (i >= 1)
        selectNeighbour(i - 1);
}

// Record, share, settings, upload queue, search -------------------------------------------

void RecordingsViewController::recordButtonTap()
{
    // Without a selection there is nothing to continue, so the choice is skipped.
    if (m_currentlySelectedIndex < 0) {
        m_view->presentRecordScreen(true, {});
        return;
    }
    // The answer may come after the controller has been destroyed. The pointer is then null and
    // the answer is dropped.
    const QPointer<RecordingsViewController> self(this);
    ActionSheet sheet;
    // The order matters: actionSheetClickedButtonAtIndex acts on these positions, 0 for new and 1
    // for continue, and the cancel index below has to match as well.
    sheet.buttons = { QStringLiteral("New Recording"), QStringLiteral("Continue Recording"), QStringLiteral("Cancel") };
    // Neither choice destroys anything, so none is red; Cancel is set apart.
    sheet.cancelButtonIndex = 2;
    sheet.completion = [self](int buttonIndex) {
        if (self)
            self->actionSheetClickedButtonAtIndex(buttonIndex);
    };
    m_view->showActionSheet(sheet);
}

void RecordingsViewController::actionSheetClickedButtonAtIndex(int buttonIndex)
{
    switch (buttonIndex) {
    case 0:
        stopPlayingAndReset();
        m_view->presentRecordScreen(true, {});
        break;
    case 1: {
        // The selection may have gone, or moved, while the sheet was up.
        followSelectedRecording();
        const int index = m_currentlySelectedIndex;
        if (index < 0 || index >= recordingCount())
            break;
        // Appending would change a file that is waiting to be uploaded, so the user is asked to
        // wait and the selection stays.
        if (m_uploadStatus->recordingIsQueued(m_currentRecording)) {
            m_view->showAlert({ QStringLiteral("Uploading"),
                QStringLiteral("Please wait until this recording has finished uploading to Dropbox before appending."),
                { QStringLiteral("Close") } });
            break;
        }
        m_store->setCurrentRecordingWithIndex(index);
        m_view->presentRecordScreen(false, m_store->NSURLForRecordingAtIndex(index));
        stopPlayingAndReset();
        break;
    }
    // Cancel, at position 2, ends up here and changes nothing.
    default:
        break;
    }
}

void RecordingsViewController::uploadButtonClick()
{
    showUploadActionSheet();
}

void RecordingsViewController::showUploadActionSheet()
{
    if (m_currentlySelectedIndex < 0 || !m_currentRecording)
        return;
    m_view->showShareChooser(m_currentRecording);
}

void RecordingsViewController::progressBarInfoButtonTapped()
{
    showSettingsViewController();
}

void RecordingsViewController::showSettingsViewController()
{
    m_view->presentSettingsScreen();
}

void RecordingsViewController::uploadQueueTitleViewWasTapped()
{
    // The queue screen opens only while something is uploading; at other times the tap does
    // nothing.
    if (m_uploadStatus->uploading())
        m_view->presentUploadQueueScreen();
}

void RecordingsViewController::didSelectSearchRecording(const RecordingRef& recording)
{
    // Search results can be older than the list, so the recording is looked up again. If it is
    // gone, the search just closes.
    const int position = int(m_store->recordings().indexOf(recording));
    if (position >= 0) {
        // In edit mode nothing may be selected, so the list only scrolls to the recording.
        if (!m_editing)
            selectRecordingAtIndex(position);
        // The last recording is the table's last row only when no Deleted Recordings row can
        // follow it.
        if (m_store->deletedRecordings().isEmpty() && position == recordingCount() - 1)
            m_view->scrollToBottom(false);
        else
            m_view->scrollRowToMiddle(position, false);
    }
    m_view->endSearch();
}

// Interruptions, sync, store changes ------------------------------------------------------

void RecordingsViewController::phoneBeginInterrupt(const Notification&)
{
    m_wasPlaying = m_playing;
    if (m_playing) {
        // `_playing` stays set and the row keeps showing it: the end of the call resumes.
        stopTimer();
        // m_canResume stays set as well, which phoneEndInterrupt requires before it resumes.
        m_player->stop();
    }
}

void RecordingsViewController::phoneEndInterrupt(const Notification&)
{
    // Still playing: the user may have paused, or picked another recording, during the
    // call, and then nothing resumes.
    if (m_wasPlaying && m_playing && m_canResume) {
        // The session is activated again before the player resumes, because the resume path of the
        // toggle does not do it.
        activatePlaybackSession();
        m_player->resume();
        startTimer();
    }
}

void RecordingsViewController::syncStarting(const Notification&)
{
    // A recording that is selected but not playing stays selected during the sync; if the sync
    // removes it, followSelectedRecording clears it later.
    if (m_playing)
        stopPlayingAndReset();
    // Does not open the sync screen on top of another modal screen.
    if (!m_view->hasModalScreenOver())
        m_view->presentSyncScreen();
}

const QString RecordingsViewController::kEmptyLibraryText
    = QStringLiteral("No recordings yet. Press Record at the top right to make your first one.");

// Sets the hint and the total together, so the hint disappears with the first recording. One
// recording reads "1 Recording", while 0 and 2 take the plural.
void RecordingsViewController::updateTotalRecordingsLabel()
{
    const int n = recordingCount();
    m_view->setEmptyLibraryText(n == 0 ? kEmptyLibraryText : QString());
    m_view->setTotalRecordingsText(
        QStringLiteral("%1 %2, %3")
            .arg(n)
            .arg(n == 1 ? QStringLiteral("Recording") : QStringLiteral("Recordings"))
            .arg(StringFormatter::formattedFileSizeString(quint64(m_store->totalFileSize()))));
}

// Treats the recording as the truth and works out the index from it. If index 4 is selected and
// two recordings above it vanish, the index becomes 2; if the recording itself is gone, everything
// is reset and the index is -1. Callers must read the index again afterwards and redraw the rows
// themselves.
void RecordingsViewController::followSelectedRecording()
{
    if (m_currentlySelectedIndex < 0 || !m_currentRecording)
        return;
    const int position = int(m_store->recordings().indexOf(m_currentRecording));
    if (position < 0)
        stopPlayingAndReset();
    else
        m_currentlySelectedIndex = position;
}

void RecordingsViewController::observeValueForKeyPath()
{
    // A reload of the lists (records whose files vanished are dropped) may move or take
    // away the selected recording; the selection stays with its record.
    followSelectedRecording();
    // Comes after the selection has been corrected, so the highlight is drawn on the right row.
    m_view->reloadData();
    m_view->setSearchBarEnabled(recordingCount() > 0);
    updateTotalRecordingsLabel();
}
