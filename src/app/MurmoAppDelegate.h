// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/BackgroundTask.h"
#include "platform/NotificationCenter.h"
#include "sync/CSyncAppDelegate.h"
#include "sync/ConnectionPermission.h"

#include <QDateTime>
#include <QLatin1StringView>
#include <QObject>
#include <QString>
#include <QStringView>
#include <QVariantMap>
#include <QWindow>

#include <memory>

class AlertSoundPlayer;
class CHTTPServer;
class CloudService;
class ProcessLock;
class QQmlApplicationEngine;
class QQuickWindow;
class AlertQueue;
class MainWindowKeeper;
class RecordScreenView;
class RecordingsScreenView;
class ScreenHost;
class UploadQueueStatus;
struct ScreenServices;

// The application controller: runs start-up in its fixed order, owns the main window
// and its root screen, follows the application's life cycle and posts the process-wide
// events that belong to it. It puts the cloud service in place (anew when the user sets
// another application key) and hands the services to the window's screens as
// ScreenServices; no screen reaches for them itself. It runs the sync server while a local network is there and
// the application is in the foreground, and asks the user to allow each companion
// computer that wants to connect (the sync protocol reaches it as its CSyncAppDelegate).
// Uploads that are still running when the application goes to the background are kept
// alive with a background task, with a reminder shortly before the time runs out.
class MurmoAppDelegate : public QObject, public CSyncAppDelegate {
    Q_OBJECT
public:
    static constexpr quint32 kInvalidBackgroundTask = BackgroundTask::kInvalidIdentifier;
    // The context under which this controller observes the upload queue's `uploading`.
    static constexpr QLatin1StringView kMurmoAppDelegateContext { "MurmoAppDelegateContext" };
    // The reminder of pending uploads: its sound resource and its text.
    static constexpr QLatin1StringView kAlarmSoundName { "alarmsound.caf" };
    static constexpr QLatin1StringView kPendingUploadsAlertBody {
        "There are pending uploads that will be be stopped unless you bring Murmo to the foreground."
    };
    static constexpr qint32 kCurrentAPIVersion = 3;

    explicit MurmoAppDelegate(QObject* parent = nullptr);
    ~MurmoAppDelegate() override;

    // The one controller of the process, once main has made it.
    static MurmoAppDelegate* sharedDelegate();

    // Start-up. Returns false when the window could not be made.
    bool applicationDidFinishLaunching();
    void applicationWillTerminate();
    void applicationWillResignActive();
    void applicationDidBecomeActive();
    void applicationDidEnterBackground();
    void applicationWillEnterForeground();

    // Sync availability.
    void reachabilityChanged(const Notification& notification = {});
    void startHTTPServer();
    void stopHTTPServer();
    // Present exactly while the sync server exists.
    CHTTPServer* theHTTPServer() const { return m_theHTTPServer.get(); }
    // The port the next sync server listens on: 50000, the companion's port; 0 lets the
    // system choose (tests, which run side by side).
    void setSyncServerPort(quint16 port) { m_syncServerPort = port; }

    // Background uploads.
    // Replaces any scheduled reminder with one for `date`.
    void scheduleAlarmForDate(const QDateTime& date);
    // A change of an observed property. Only observations made under
    // kMurmoAppDelegateContext are this controller's; of those it handles the upload
    // queue's "uploading", reading the queue's current value.
    void observeValueForKeyPath(
        const QString& keyPath, QObject* object, const QVariantMap& change, QStringView context);

    // The connection permission prompt and what the sync protocol asks of it.
    void authorizeConnection(const QString& computerName) override;
    // The prompt's answer: 0 is "Cancel", any other index "Allow".
    void alertViewClickedButtonAtIndex(int buttonIndex);
    qint32 getAuthStatus() override;
    qint32 getCurrentAPIVersion() const override { return kCurrentAPIVersion; }
    bool isApplicationInactive() const override { return applicationIsInactive; }
    // Asks the sync server to drop its connected companion ("Murmo_DisconnectNotification").
    void disconnect();

    QQuickWindow* window() const { return m_window; }
    MainWindowKeeper* windowKeeper() const { return m_windowKeeper.get(); }
    // The record screen whose session is under way, or null.
    RecordScreenView* recordingInProgress() const;
    // The recordings list, the root screen (owned by the screen host).
    RecordingsScreenView* playViewController() const { return m_playViewController; }
    // The window's screens: the navigation stack and the modal screens over it.
    ScreenHost* screens() const { return m_screens.get(); }
    // The alerts shown in the window (when no other presenter was installed first).
    AlertQueue* alerts() const { return m_alerts.get(); }

    // The prompt's state (`currentAuthStatus`, `computerName`) and its time limit.
    ConnectionPermission& connectionPermission() { return m_connectionPermission; }
    const ConnectionPermission& connectionPermission() const { return m_connectionPermission; }
    bool applicationIsInactive = false;
    quint32 bgTask = kInvalidBackgroundTask;

    // The platform's application state: focus, and on phones the background.
    void applicationStateChanged(Qt::ApplicationState state);

    // Puts `service` in place as the process's cloud service (start-up, and a new
    // application key) and tells the upload queue; the previous service goes once the
    // queue has heard of this one.
    void setCloudService(std::unique_ptr<CloudService> service);
    // What the window's screens get of the services: the root screen, and through it
    // every screen it opens.
    ScreenServices screenServices();

signals:
    void cloudServiceChanged(CloudService* service);

private:
    void showLibraryAlert(const QString& message);
    QString m_pendingLibraryAlert;
    ConnectionPermission m_connectionPermission;
    // Whether a sync screen of this run closed with the file-sharing alert unanswered.
    std::shared_ptr<bool> m_fileSharingAlertLeftUnanswered = std::make_shared<bool>(false);
    // The reminder that the background time runs out, and the task that holds it off.
    void cancelUploadReminder();
    void endUploadTask();
    // Desktop platforms report only focus as the application's state; a minimised or
    // hidden window is how the background shows there.
    void windowVisibilityChanged(QWindow::Visibility visibility);

    RecordingsScreenView* m_playViewController = nullptr;
    // Before the screens and the window, which follow it, so that it outlives them.
    std::unique_ptr<UploadQueueStatus> m_uploadStatus;
    std::unique_ptr<AlertQueue> m_alerts;
    std::unique_ptr<MainWindowKeeper> m_windowKeeper;
    // The user was told once that the sync server's port is taken.
    bool m_toldPortTaken = false;
    std::unique_ptr<ScreenHost> m_screens;
    bool m_presentsAlerts = false;
    std::unique_ptr<QQmlApplicationEngine> m_engine;
    QQuickWindow* m_window = nullptr;
    std::unique_ptr<CHTTPServer> m_theHTTPServer;
    quint16 m_syncServerPort = 50000;
    // Held while this window serves the library (SyncServer::lockFilePath).
    std::unique_ptr<ProcessLock> m_syncLock;
    bool m_toldSyncServerElsewhere = false;
    NotificationCenter::ObserverToken m_reachabilityObserver = 0;
    QMetaObject::Connection m_uploadingObservation;
    std::unique_ptr<AlertSoundPlayer> m_alertSounds;
    bool m_inBackground = false;
    bool m_terminated = false;
};
