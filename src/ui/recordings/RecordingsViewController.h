// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "audio/AudioPlayer.h"
#include "library/RecordingFileInfo.h"
#include "platform/NotificationCenter.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

class ProgressBar;
class ProgressBarView;
class QTimer;
class RecordingController;
class RecordingListTableViewCell;
class RecordingsView;
class UploadStatus;

// The recordings list, the application's first screen: the library's recordings in their
// stored order with a last row leading to the deleted ones, and a transport that plays
// the selected recording (play/pause, rewind and fast-forward while held, skip back, the
// progress bar's seek slider, the remote control). It starts recording sessions, new or
// appending, deletes recordings to the Deleted area and reorders them.
//
// Everything the screen shows goes through RecordingsView; the player and the upload
// queue sit behind small interfaces (Player below, UploadStatus), so the whole logic
// runs without a window and with stand-ins. Main thread only.
class RecordingsViewController : public QObject {
    Q_OBJECT
public:
    // What the list needs of the player. The default forwards to aq_Player.
    class Player {
    public:
        virtual ~Player() = default;
        virtual void startPlaying(const QUrl& url) = 0;
        virtual void pause() = 0;
        virtual void resume() = 0;
        virtual void stop() = 0;
        // 0 while nothing is loaded.
        virtual double currentPlayTime() const = 0;
        virtual void setPlayTime(double seconds) = 0;
        virtual void setSeeking(bool seeking) = 0;
        // Why the last startPlaying() or resume() did not play; nullopt when it did.
        virtual std::optional<AudioPlayer::Error> playbackError() const { return std::nullopt; }
    };

    // What the list works with besides its views; `store` and `uploadStatus` are
    // borrowed and must outlive the controller, and without a player the real one
    // (aq_Player) is used.
    struct Dependencies {
        RecordingController* store = nullptr;
        std::unique_ptr<Player> player;
        UploadStatus* uploadStatus = nullptr;
    };

    enum class EditingStyle { None, Delete, Insert };

    // Remote-control event subtypes the list answers; all others are ignored.
    // Shown in place of rows while the library has no recording.
    static const QString kEmptyLibraryText;
    static constexpr int kRemoteControlTogglePlayPause = 103;
    static constexpr int kRemoteControlNextTrack = 104;
    static constexpr int kRemoteControlPreviousTrack = 105;

    static constexpr std::chrono::milliseconds kProgressTimerInterval { 50 };
    static constexpr std::chrono::milliseconds kHoldTimerInterval { 100 };
    static constexpr double kInitialTimeChangeInterval = 0.25;
    static constexpr double kTimeChangeGrowth = 1.5;
    static constexpr unsigned kTimeChangeGrowthEvery = 10;
    static constexpr double kSkipBackSeconds = 30.0;
    // Seeking stops this far before the end, so a seek never lands past the last sample.
    static constexpr double kSeekEndMargin = 0.1;
    // Previous-track within this much of the start goes to the recording before.
    static constexpr double kRestartThreshold = 1.0;

    static const QString kPlayImage;
    static const QString kPauseImage;
    static const QString kRecordingCellIdentifier;

    // `view` and `progressBarView` are borrowed and must outlive the controller.
    RecordingsViewController(
        RecordingsView* view, ProgressBarView* progressBarView, Dependencies dependencies, QObject* parent = nullptr);
    ~RecordingsViewController() override;

    // Appearance.
    void viewDidLoad();
    void viewWillAppear();
    void viewDidAppear();
    void viewWillDisappear();
    static bool canBecomeFirstResponder() { return true; }

    // The table.
    static int numberOfSectionsInTableView() { return 1; }
    // Also enables the Edit item exactly when there is a recording.
    int tableViewNumberOfRowsInSection(int section);
    bool isDeletedRecordingsRow(int row) const;
    // Configures the recording row `row` (below the recordings count) on `cell`.
    void tableViewCellForRowAtIndexPath(int row, RecordingListTableViewCell& cell);
    QString deletedRecordingsRowText() const;
    void tableViewDidSelectRowAtIndexPath(int row);
    void tableViewCommitEditingStyleForRowAtIndexPath(EditingStyle style, int row);
    bool tableViewCanEditRowAtIndexPath(int row) const;
    void tableViewMoveRowAtIndexPathToIndexPath(int from, int to);
    bool tableViewCanMoveRowAtIndexPath(int row) const;
    void tableViewAccessoryButtonTappedForRowWithIndexPath(int row);
    void setEditing(bool editing, bool animated);
    bool isEditing() const { return m_editing; }

    // Actions.
    void recordButtonTap();
    void actionSheetClickedButtonAtIndex(int buttonIndex);
    void playPauseButtonClick();
    void backButtonTouchDown();
    void backButtonTouchUp();
    void forwardButtonTouchDown();
    void forwardButtonTouchUp();
    void skipBackButtonClick();
    void uploadButtonClick();
    void remoteControlReceivedWithEvent(int subtype);
    // The desktop's media controls read the position and seek in the selected recording
    // (seconds); with nothing selected the position is 0 and a seek does nothing.
    double remoteControlPosition() const;
    void remoteControlSeekTo(double seconds);

    // Delegate call-backs.
    void progressBarInfoButtonTapped();
    void uploadQueueTitleViewWasTapped();
    void didSelectSearchRecording(const RecordingRef& recording);

    // Internal operations, public so that tests drive the timers without waiting.
    void selectRecordingAtIndex(int index);
    void togglePlayPauseForRecordingAtIndex(int index);
    void pausePlaying();
    void playbackFailed(AudioPlayer::Error error);
    void stopPlayingAndReset();
    void startTimer();
    void stopTimer();
    void updateProgressBarTimerFire();
    void updatePlayerTime(double seconds);
    void rewindTimerFire();
    void fastForwardTimerFire();
    void updateTotalRecordingsLabel();
    RecordingListTableViewCell* cellAtSelectedIndex() const;
    void showUploadActionSheet();
    void showSettingsViewController();

    // Notification handlers.
    void playingStopped(const Notification& notification);
    void timeSliderValueChanged(const Notification& notification);
    void timeSliderActive(const Notification& notification);
    void timeSliderInActive(const Notification& notification);
    void syncStarting(const Notification& notification);
    void phoneBeginInterrupt(const Notification& notification);
    void phoneEndInterrupt(const Notification& notification);
    // The store's recordings or deleted recordings changed.
    void observeValueForKeyPath();

    // State.
    int currentlySelectedIndex() const { return m_currentlySelectedIndex; }
    const RecordingRef& currentRecording() const { return m_currentRecording; }
    bool playing() const { return m_playing; }
    bool canResume() const { return m_canResume; }
    bool wasPlaying() const { return m_wasPlaying; }
    double totalTime() const { return m_totalTime; }
    bool showDeletedRecordings() const { return m_showDeletedRecordings; }
    QTimer* playTimer() const { return m_playTimer; }
    QTimer* rewindTimer() const { return m_rewindTimer; }
    QTimer* fastForwardTimer() const { return m_fastForwardTimer; }
    double timeChangeInterval() const { return m_timeChangeInterval; }
    unsigned timeChangeCount() const { return m_timeChangeCount; }
    ProgressBar* progressBar() const { return m_progressBar.get(); }

private:
    int recordingCount() const;
    double selectedTrackLength() const;
    double playerTime() const;
    void setTransportEnabled(bool enabled);
    void selectNeighbour(int index);
    void nextTrack();
    void previousTrack();
    void beginHold(QTimer*& timer, void (RecordingsViewController::*fire)());
    void dropTimer(QTimer*& timer);
    void followSelectedRecording();

    RecordingsView* m_view = nullptr;
    RecordingController* m_store = nullptr;
    std::unique_ptr<Player> m_player;
    UploadStatus* m_uploadStatus = nullptr;
    std::unique_ptr<ProgressBar> m_progressBar;

    int m_currentlySelectedIndex = -1;
    RecordingRef m_currentRecording;
    bool m_playing = false;
    bool m_canResume = false;
    bool m_wasPlaying = false;
    double m_totalTime = 0.0;
    bool m_showDeletedRecordings = true;
    bool m_editing = false;
    QTimer* m_playTimer = nullptr;
    QTimer* m_rewindTimer = nullptr;
    QTimer* m_fastForwardTimer = nullptr;
    double m_timeChangeInterval = kInitialTimeChangeInterval;
    unsigned m_timeChangeCount = 1;

    std::vector<NotificationCenter::ObserverToken> m_observers;
};
