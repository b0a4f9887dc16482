// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/sync/SyncViewController.h"

#include "library/RecordingController.h"
#include "platform/AlertPresenter.h"
#include "platform/AnalyticsLog.h"
#include "platform/EventNames.h"
#include "platform/Inhibitor.h"
#include "platform/UserDefaults.h"
#include "ui/sync/SyncView.h"

#include <QPointer>
#include <QStandardPaths>
#include <QTimer>

#include <algorithm>

namespace {

// The sync protocol's action codes that the screen follows.
constexpr int kSyncActionConnected = 1;
constexpr int kSyncActionDisconnected = 2;
constexpr int kSyncActionDownload = 4;

// True once the user answers Close or Learn More, and false after Remind Me. While it is true,
// viewDidLoad shows no alert.
const QString kHaveShownFileSharingAlert = QStringLiteral("HAVE_SHOWN_FILE_SHARING_ALERT");
const QString kFileSharingHelpURLKey = QStringLiteral("FileSharingHelpURL");

using Element = SyncView::Element;

} // namespace

// Shared by showAlert in viewDidLoad and withdrawAlert in viewWillDisappear; the two must use the
// same tag or the alert can't be taken back.
const QString SyncViewController::kFileSharingAlertTag = QStringLiteral("murmo.file-sharing");

SyncViewController::SyncViewController(SyncView* view, Dependencies dependencies, QObject* parent)
    : QObject(parent)
    , m_view(view)
    , m_dependencies(std::move(dependencies))
{
    // Calls into the view straight away, so `view` must be non-null and ready to take calls during
    // construction.
    loadView();
}

SyncViewController::~SyncViewController()
{
    // The observer callbacks capture a bare `this`, so every token has to be removed before the
    // object goes; a later notification would otherwise run on a destroyed controller.
    for (const auto token : m_observers)
        NotificationCenter::defaultCenter().removeObserver(token);
    cancelTimer();
}

void SyncViewController::loadView()
{
    m_view->setText(Element::StatusLabel, QStringLiteral("Connecting to:"));
    m_view->setText(
        Element::ComputerNameLabel, m_dependencies.computerName ? m_dependencies.computerName() : QString());
    m_view->setText(Element::DownloadingLabel, QStringLiteral("Transferring Recording:"));
    m_view->setHidden(Element::DownloadingLabel, true);
    m_view->setText(Element::RecordingNameLabel, QString());
    m_view->setHidden(Element::RecordingNameLabel, true);
    m_view->setProgress(0.0f);
    m_view->setHidden(Element::ProgressView, true);
    m_view->setText(Element::ProgressLabel, QStringLiteral("0%"));
    m_view->setHidden(Element::ProgressLabel, true);
    m_view->setText(Element::FileSharingButton, QStringLiteral("About the Companion"));
    m_view->setText(Element::DisconnectButton, QStringLiteral("Disconnect"));
    // Stays disabled until syncAction sees the connected action, and is disabled again for the
    // length of each transfer.
    m_view->setEnabled(Element::DisconnectButton, false);

    NotificationCenter& center = NotificationCenter::defaultCenter();
    m_observers = {
        center.addObserver(EventNames::HTTPRequest, nullptr, [this](const Notification& n) { syncAction(n); }),
        center.addObserver(
            EventNames::DownloadProgress, nullptr, [this](const Notification& n) { downloadProgress(n); }),
        center.addObserver(
            EventNames::DownloadFinished, nullptr, [this](const Notification& n) { downloadFinished(n); }),
        center.addObserver(EventNames::LostConnection, nullptr, [this](const Notification& n) { lostConnection(n); }),
    };
    m_downloading = false;
    // The hold lasts as long as this pointer: viewWillDisappear resets it, and destruction
    // releases it if that was never called.
    m_idleInhibitor = Inhibitor::hold(Inhibitor::Kind::Idle, QStringLiteral("Syncing recordings"));
}

void SyncViewController::viewDidLoad()
{
    if (UserDefaults::standardUserDefaults().boolForKey(kHaveShownFileSharingAlert))
        return;
    // Put up once this run and never answered: the user has not decided, but asking
    // at every connect would stand in the way of every sync.
    if (m_dependencies.fileSharingAlertLeftUnanswered && *m_dependencies.fileSharingAlertLeftUnanswered)
        return;
    // The alert's callback may run after the controller is gone, so it holds a QPointer, which
    // turns null then and makes a late answer do nothing.
    QPointer<SyncViewController> self(this);
    // Set before showAlert: if the view answered within that call, setting it afterwards would
    // mark an answered alert as still showing.
    m_fileSharingAlertShowing = true;
    m_view->showAlert({ QStringLiteral("Desktop Companion"),
        QStringLiteral("You can now transfer recordings directly to your computer with the Murmo desktop companion. "
                       "Its password is set in Settings, under \"Mail and Sync Settings\"."),
        { QStringLiteral("Close"), QStringLiteral("Learn More"), QStringLiteral("Remind Me") },
        [self](int buttonIndex) {
            if (self)
                self->alertViewClickedButtonAtIndex(buttonIndex);
        },
        kFileSharingAlertTag });
}

void SyncViewController::alertViewClickedButtonAtIndex(int buttonIndex)
{
    // Cleared for any answer, so that viewWillDisappear neither records the alert as unanswered
    // nor withdraws it.
    m_fileSharingAlertShowing = false;
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    switch (buttonIndex) {
    case 0: // Close
        defaults.setBool(kHaveShownFileSharingAlert, true);
        break;
    case 1: // Learn More
        showFileSharingController();
        defaults.setBool(kHaveShownFileSharingAlert, true);
        break;
    case 2: // Remind Me: ask again the next time the screen comes up
        defaults.setBool(kHaveShownFileSharingAlert, false);
        break;
    // An unknown index leaves the stored choice as it was and skips the synchronize below.
    default:
        return;
    }
    defaults.synchronize();
}

void SyncViewController::viewWillDisappear()
{
    // The alert is about this screen; it goes with it.
    if (m_fileSharingAlertShowing) {
        m_fileSharingAlertShowing = false;
        if (m_dependencies.fileSharingAlertLeftUnanswered)
            *m_dependencies.fileSharingAlertLeftUnanswered = true;
        m_view->withdrawAlert(kFileSharingAlertTag);
    }
    // Posted whichever way the screen leaves, since the view calls this method for every
    // departure, with this controller as the sender.
    NotificationCenter::defaultCenter().postNotification(EventNames::SyncEnding, this);
    m_idleInhibitor.reset();
}

bool SyncViewController::shouldAutorotateToInterfaceOrientation(Qt::ScreenOrientation orientation)
{
    return orientation == Qt::PortraitOrientation || orientation == Qt::InvertedPortraitOrientation;
}

void SyncViewController::syncAction(const Notification& notification)
{
    // A missing or non-numeric action converts to 0, which matches no case and is ignored like any
    // other unknown code.
    switch (notification.userInfo.value(QStringLiteral("action")).toInt()) {
    case kSyncActionConnected:
        m_view->setText(Element::StatusLabel, QStringLiteral("Connected to:"));
        m_view->setEnabled(Element::DisconnectButton, true);
        break;
    case kSyncActionDownload:
        // A new recording can start within the hide delay of the previous one; the pending tick
        // would otherwise hide the labels of the transfer now running.
        cancelTimer();
        m_view->setText(Element::DownloadingLabel, QStringLiteral("Transferring Recording:"));
        // Kept beyond this call because downloadProgress takes the total size from it.
        m_recordingFileInfo = notification.userInfo.value(QStringLiteral("recording")).value<RecordingRef>();
        m_view->setText(Element::RecordingNameLabel,
            m_recordingFileInfo ? m_recordingFileInfo->recordingName.value_or(QString()) : QString());
        m_view->setHidden(Element::RecordingNameLabel, false);
        m_view->setHidden(Element::ProgressView, false);
        m_view->setHidden(Element::ProgressLabel, false);
        m_view->setHidden(Element::DownloadingLabel, false);
        m_view->setProgress(0.0f);
        // Opens the gate in downloadProgress; downloadFinished closes it again.
        m_downloading = true;
        m_view->setEnabled(Element::DisconnectButton, false);
        break;
    case kSyncActionDisconnected:
        cancelTimer();
        dismissScreen();
        break;
    default:
        break;
    }
}

void SyncViewController::downloadProgress(const Notification& notification)
{
    // Progress arriving outside a transfer is dropped, so a late notification can't pull the bar
    // back after downloadFinished has filled it.
    if (!m_downloading)
        return;
    const qint64 written = notification.userInfo.value(QStringLiteral("byteswritten")).toLongLong();
    const qint64 size = m_recordingFileInfo ? m_recordingFileInfo->fileSize.value_or(0) : 0;
    // A record without a size, or a file larger than its stored size, would give an
    // infinite or an over-full bar: the bar stays within 0 to 1.
    float fraction = size > 0 ? float(written) / float(size) : 0.0f;
    fraction = std::clamp(fraction, 0.0f, 1.0f);
    m_view->setProgress(fraction);
    // The cast truncates, so 100% appears only at a full fraction: 1999 of 2000 bytes is 0.9995
    // and shows as 99%, while 500 of 2000 shows as 25%.
    m_view->setText(Element::ProgressLabel, QString::asprintf("%d%%", int(fraction * 100.0f)));
}

void SyncViewController::downloadFinished(const Notification&)
{
    m_downloading = false;
    m_view->setEnabled(Element::DisconnectButton, true);
    // Set outright rather than computed: a recording without a stored size has stood at 0%
    // throughout, and the last progress seen may fall short of the end.
    m_view->setProgress(1.0f);
    m_view->setText(Element::ProgressLabel, QString::asprintf("%d%%", 100));
    m_view->setText(Element::DownloadingLabel, QStringLiteral("Transfer Complete:"));
    // Two finishes in quick succession would otherwise leave the first timer running with no
    // pointer to stop it by.
    cancelTimer();
    m_timer = new QTimer(this);
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &SyncViewController::downloadFinishedTimerTick);
    m_timer->start(kDownloadFinishedHideDelayMs);
    AnalyticsLog::sharedReporter().logEvent(QStringLiteral("MURMO_SYNC_UPLOAD"));
}

void SyncViewController::downloadFinishedTimerTick()
{
    m_view->setText(Element::RecordingNameLabel, QString());
    m_view->setHidden(Element::RecordingNameLabel, true);
    m_view->setHidden(Element::ProgressView, true);
    m_view->setHidden(Element::ProgressLabel, true);
    m_view->setHidden(Element::DownloadingLabel, true);
    // This runs inside the timer's own timeout signal, so the timer is deleted later from the
    // event loop, not here. Nulling the pointer makes hasPendingHideTimer false again.
    if (m_timer) {
        m_timer->deleteLater();
        m_timer = nullptr;
    }
}

void SyncViewController::lostConnection(const Notification&)
{
    const QString name = m_dependencies.computerName ? m_dependencies.computerName() : QString();
    // Carries no tag, so the withdrawal in viewWillDisappear, which names only the file-sharing
    // alert, doesn't take it away with the screen.
    m_view->showAlert({ QStringLiteral("Sync"), QStringLiteral("The connection with '%1' was lost.").arg(name),
        { QStringLiteral("OK") } });
    cancelTimer();
    dismissScreen();
}

void SyncViewController::disconnectButtonClick()
{
    // If this call itself leads to a disconnected or lost-connection notification, that handler
    // dismisses the screen first and the dismissScreen below does nothing.
    if (m_dependencies.disconnect)
        m_dependencies.disconnect();
    cancelTimer();
    dismissScreen();
}

void SyncViewController::iTunesFileSharingButtonClick()
{
    showFileSharingController();
}

void SyncViewController::showFileSharingController()
{
    m_view->presentHelpPage(fileSharingHelpURL());
    AnalyticsLog::sharedReporter().logEvent(QStringLiteral("SHOW_ITUNES_FILE_SHARING_INFO"));
}

void SyncViewController::webViewDidFailLoadWithError(const QString& errorDescription)
{
    m_view->showAlert({ QStringLiteral("Error"), errorDescription, { QStringLiteral("Dismiss") } });
}

QUrl SyncViewController::fileSharingHelpURL()
{
    const QString configured = UserDefaults::standardUserDefaults().stringForKey(kFileSharingHelpURLKey);
    // fromUserInput also accepts an address typed without a scheme, or an absolute file path.
    if (!configured.isEmpty())
        return QUrl::fromUserInput(configured);
    const QString readme
        = QStandardPaths::locate(QStandardPaths::GenericDataLocation, QStringLiteral("doc/murmo/README.md"));
    if (!readme.isEmpty()) {
        QUrl url = QUrl::fromLocalFile(readme);
        // Set separately because fromLocalFile treats a "#" in its argument as part of the file
        // name, not as the start of a fragment.
        url.setFragment(QStringLiteral("where-files-live"));
        return url;
    }
    // The recordings are plain files: the folder that holds them is the best help.
    return QUrl::fromLocalFile(RecordingController::documentsPath());
}

// Safe to call with no timer pending, so handlers call it without checking first.
void SyncViewController::cancelTimer()
{
    if (!m_timer)
        return;
    // deleteLater acts only once control is back in the event loop; stopping first keeps the timer
    // from firing in the meantime.
    m_timer->stop();
    m_timer->deleteLater();
    m_timer = nullptr;
}

// The screen goes once: a lost connection after the user's disconnect, or a
// disconnect action arriving as the screen leaves, must not dismiss whatever is under it.
void SyncViewController::dismissScreen()
{
    if (m_dismissed)
        return;
    // Set before dismiss(), so that a handler reached again while the view is leaving finds the
    // screen already dismissed.
    m_dismissed = true;
    m_view->dismiss();
}
