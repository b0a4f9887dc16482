// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "library/RecordingFileInfo.h"
#include "platform/NotificationCenter.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

class Inhibitor;
class QTimer;
class SyncView;

// The sync screen's logic: shows which computer is connecting or connected, the
// recording in transfer with its progress, and offers the disconnect and the
// file-sharing help. It follows the sync server through the process-wide notifications
// and leaves when the companion disconnects, the connection is lost or the user
// disconnects. While it is up the session does not go idle.
//
// The front end makes one when "SyncStarting" is posted, calls viewDidLoad once the
// screen shows and viewWillDisappear as it leaves, and forwards the taps.
class SyncViewController : public QObject {
    Q_OBJECT
public:
    // What the screen needs of the application controller; an empty call-back answers
    // nothing or does nothing.
    struct Dependencies {
        std::function<QString()> computerName;
        std::function<void()> disconnect;
        // Shared by the sync screens of one run: whether the file-sharing alert has
        // been put up and left unanswered (its screen closed under it), so it does not
        // come back at every connect. Absent: every screen asks afresh.
        std::shared_ptr<bool> fileSharingAlertLeftUnanswered = {};
    };

    // The tag of the file-sharing alert, taken back when the screen leaves.
    static const QString kFileSharingAlertTag;

    static constexpr int kDownloadFinishedHideDelayMs = 500;

    // Builds the screen's initial state on `view` (borrowed; it must outlive the
    // controller), starts observing and holds the idle inhibitor (loadView).
    SyncViewController(SyncView* view, Dependencies dependencies, QObject* parent = nullptr);
    ~SyncViewController() override;

    void viewDidLoad();
    void viewWillDisappear();
    static bool shouldAutorotateToInterfaceOrientation(Qt::ScreenOrientation orientation);

    // Notification handlers.
    void syncAction(const Notification& notification);
    void downloadProgress(const Notification& notification);
    void downloadFinished(const Notification& notification);
    void lostConnection(const Notification& notification);

    // The user's taps.
    void iTunesFileSharingButtonClick();
    void disconnectButtonClick();
    // The answer to the file-sharing alert: 0 "Close", 1 "Learn More", 2 "Remind Me".
    void alertViewClickedButtonAtIndex(int buttonIndex);
    // The help page could not be shown.
    void webViewDidFailLoadWithError(const QString& errorDescription);

    void downloadFinishedTimerTick();
    void showFileSharingController();

    // The help page's address: the "FileSharingHelpURL" setting, else the installed
    // README's section on where the recordings live, else the recordings folder itself.
    static QUrl fileSharingHelpURL();

    bool isDownloading() const { return m_downloading; }
    bool hasPendingHideTimer() const { return m_timer != nullptr; }
    bool isHoldingIdleInhibitor() const { return m_idleInhibitor != nullptr; }

private:
    void loadView();
    void cancelTimer();
    void dismissScreen();

    SyncView* m_view = nullptr;
    Dependencies m_dependencies;
    RecordingRef m_recordingFileInfo;
    bool m_downloading = false;
    bool m_dismissed = false;
    bool m_fileSharingAlertShowing = false;
    QTimer* m_timer = nullptr;
    std::unique_ptr<Inhibitor> m_idleInhibitor;
    std::vector<NotificationCenter::ObserverToken> m_observers;
};
