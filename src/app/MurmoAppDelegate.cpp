// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/MurmoAppDelegate.h"

#include "app/AlertSoundPlayer.h"
#include "app/DeploymentSettings.h"
#include "app/Logging.h"
#include "audio/AudioExporter.h"
#include "gui/AlertQueue.h"
#include "gui/MainWindowKeeper.h"
#include "gui/QmlWarnings.h"
#include "gui/RecordScreenView.h"
#include "gui/RecordingsScreenView.h"
#include "gui/ScreenHost.h"
#include "gui/SyncScreenView.h"
#include "library/RecordingController.h"
#include "platform/AlertPresenter.h"
#include "platform/AnalyticsLog.h"
#include "platform/DeviceInfo.h"
#include "platform/EventNames.h"
#include "platform/ExceptionReport.h"
#include "platform/LocalNotifications.h"
#include "platform/NetworkActivityIndicator.h"
#include "platform/NotificationCenter.h"
#include "platform/ProcessLock.h"
#include "platform/Reachability.h"
#include "platform/RemoteControlEvents.h"
#include "platform/UserDefaults.h"
#include "share/CloudService.h"
#include "share/UploadQueue.h"
#include "sync/CHTTPServer.h"
#include "sync/CTCPConnection.h"
#include "sync/CTCPSocketListener.h"
#include "sync/SyncServer.h"
#include "ui/common/ScreenServices.h"
#include "ui/common/UploadQueueStatus.h"

#include <QGuiApplication>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QScreen>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {
MurmoAppDelegate* g_delegate = nullptr;
constexpr const char* kConnectionPromptTag = "murmo.connection-prompt";
} // namespace

MurmoAppDelegate::MurmoAppDelegate(QObject* parent)
    : QObject(parent)
{
    if (!g_delegate)
        g_delegate = this;
    // The prompt goes up as an alert of the window (or whatever presenter is in place),
    // and one that timed out is taken back from there.
    m_connectionPermission.setPresenter(
        [](const ConnectionPermission::Prompt& prompt, std::function<void(int)> answer) {
            AlertPresenter::show({ prompt.title, prompt.message, prompt.buttons, std::move(answer),
                QString::fromLatin1(kConnectionPromptTag) });
        },
        [] { AlertPresenter::withdraw(QString::fromLatin1(kConnectionPromptTag)); });
    connect(&m_connectionPermission, &ConnectionPermission::syncStarting, this,
        [this] { NotificationCenter::defaultCenter().postNotification(EventNames::SyncStarting, this); });
}

MurmoAppDelegate::~MurmoAppDelegate()
{
    if (m_reachabilityObserver)
        NotificationCenter::defaultCenter().removeObserver(m_reachabilityObserver);
    QObject::disconnect(m_uploadingObservation);
    // The task's expiration handler names this controller: it must not outlive it.
    endUploadTask();
    if (m_alertSounds)
        LocalNotifications::shared().setSoundPlayer({});
    if (CSyncAppDelegate::shared() == this)
        CSyncAppDelegate::setShared(nullptr);
    stopHTTPServer();
    if (m_presentsAlerts)
        AlertPresenter::setPresenter({});
    if (g_delegate == this)
        g_delegate = nullptr;
    // The window goes first, so no screen's QML outlives the screen it shows.
    m_engine.reset();
    m_screens.reset();
}

MurmoAppDelegate* MurmoAppDelegate::sharedDelegate()
{
    return g_delegate;
}

bool MurmoAppDelegate::applicationDidFinishLaunching()
{
    // 1. The crash report first, so everything after it is covered.
    ExceptionReport::install(&AnalyticsLog::sharedReporter(), DeviceInfo::current());
    // 2. Usage analytics, kept in a local log.
    AnalyticsLog::sharedReporter().startSession(DeploymentSettings::analyticsApplicationKey());
    // 3. The cloud service of the process; the upload queue sends through each one put
    // in place.
    connect(this, &MurmoAppDelegate::cloudServiceChanged, UploadQueue::sharedInstance(), &UploadQueue::setCloudService);
    // Small uploads are Opus copies made by the audio layer, which sharing cannot reach.
    UploadQueue::sharedInstance()->setConverter(
        [](const QString& source, const QString& target, const RecordingRef& recording,
            std::function<void(double)> progress, std::function<void(const QString&)> done) {
            return AudioExportJob::startOpusCopy(source, target,
                recording ? recording->recordingName.value_or(QString()) : QString(),
                recording ? recording->notes.value_or(QString()) : QString(), std::move(progress), std::move(done));
        });
    setCloudService(
        CloudService::create(DeploymentSettings::cloudApplicationKey(), DeploymentSettings::cloudApplicationSecret()));
    // 4. The library, migrated first when it is still in the older layout. A library
    // that cannot be saved or read is told in an alert; one met before the window can
    // show alerts waits for it.
    connect(&RecordingController::sharedFileManager(), &RecordingController::saveFailed, this,
        [this](const QString& message) {
            if (AlertPresenter::hasPresenter())
                showLibraryAlert(message);
            else
                m_pendingLibraryAlert = message;
        });
    RecordingController::sharedFileManager().loadRecordings();
    // 5. The default settings.
    UserDefaults::standardUserDefaults().registerDefaultsFromResource();

    // 6. and 7. The root screen in the main window.
    m_uploadStatus = std::make_unique<UploadQueueStatus>(UploadQueue::sharedInstance());
    m_screens = std::make_unique<ScreenHost>();
    m_screens->setSyncScreenFactory([this]() -> QObject* {
        QPointer<MurmoAppDelegate> self(this);
        return new SyncScreenView(m_screens.get(),
            { [self] {
                 return self ? ConnectionPermission::displayName(self->m_connectionPermission.computerName) : QString();
             },
                [self] {
                    if (self)
                        self->disconnect();
                },
                m_fileSharingAlertLeftUnanswered });
    });
    m_engine = std::make_unique<QQmlApplicationEngine>();
    routeQmlWarnings(*m_engine);
    m_alerts = std::make_unique<AlertQueue>();
    m_engine->setInitialProperties({
        { QStringLiteral("host"), QVariant::fromValue(m_screens.get()) },
        { QStringLiteral("alerts"), QVariant::fromValue(m_alerts.get()) },
    });
    m_engine->load(QUrl(QStringLiteral("qrc:/murmo/Murmo/qml/Main.qml")));
    const auto roots = m_engine->rootObjects();
    m_window = roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow*>(roots.first());
    if (!m_window) {
        qCCritical(lcApp) << "the main window could not be made";
        return false;
    }
    // The recordings list is the root of the navigation stack; the window shows it.
    m_playViewController = new RecordingsScreenView(m_screens.get(), screenServices());
    m_screens->setRootViewController(m_playViewController, QStringLiteral("RecordingsScreen.qml"));
    m_window->setColor(Qt::black);
    // Twice the layout where the screen has room for it, else as large as fits.
    if (const QScreen* screen = m_window->screen()) {
        const QRect available = screen->availableGeometry();
        const int width = std::min({ m_window->width(), available.width(), available.height() * 2 / 3 });
        if (width > 0 && width < m_window->width())
            m_window->resize(width, width * 3 / 2);
    }
    // Back at the size and place it had last; closing it mid-recording asks first.
    m_windowKeeper = std::make_unique<MainWindowKeeper>(m_window,
        MainWindowKeeper::Dependencies { &UserDefaults::standardUserDefaults(),
            [this] { return recordingInProgress() != nullptr; },
            [this] {
                // As Done, also while recording, when the screen hides Done.
                if (RecordScreenView* record = recordingInProgress())
                    record->controller()->doneClick();
            } });
    m_windowKeeper->restoreGeometry();
    m_window->show();
    m_window->requestActivate();
    // The desktop's media controls can bring the window back from behind others or
    // from the taskbar.
    const QPointer<QQuickWindow> window(m_window);
    RemoteControlEvents::shared().setRaiseHandler([window] {
        if (!window)
            return;
        if (window->visibility() == QWindow::Minimized || window->visibility() == QWindow::Hidden)
            window->showNormal();
        window->raise();
        window->requestActivate();
    });

    // Alerts from here on are shown in the window, unless something (a test) installed
    // its own presenter first.
    if (!AlertPresenter::hasPresenter()) {
        AlertQueue* alerts = m_alerts.get();
        AlertPresenter::setPresenter([alerts](const Alert& alert) { alerts->show(alert); },
            [alerts](const QString& tag) { alerts->withdraw(tag); });
        m_presentsAlerts = true;
    }
    if (!m_pendingLibraryAlert.isEmpty())
        showLibraryAlert(std::exchange(m_pendingLibraryAlert, QString()));

    // The sync protocol asks this controller about the permission prompt.
    CSyncAppDelegate::setShared(this);

    // 8. The reachability monitor, with its change notifications.
    Reachability& reachability = Reachability::sharedReachability();
    reachability.setNetworkStatusNotificationsEnabled(true);
    // 9. Follow it, and start the sync server now when a local network is already there.
    m_reachabilityObserver = NotificationCenter::defaultCenter().addObserver(
        EventNames::NetworkReachabilityChanged, nullptr, [this](const Notification& n) { reachabilityChanged(n); });
    reachabilityChanged();

    // Reminders sound through the audio layer, not the notification server.
    m_alertSounds = std::make_unique<AlertSoundPlayer>();
    LocalNotifications::shared().setSoundPlayer(
        [sounds = m_alertSounds.get()](const QString& soundName) { sounds->play(soundName); });

    // 10. Follow the upload queue's `uploading`, for the background uploads.
    UploadQueue* queue = UploadQueue::sharedInstance();
    m_uploadingObservation = connect(queue, &UploadQueue::uploadingChanged, this, [this, queue](bool uploading) {
        observeValueForKeyPath(QStringLiteral("uploading"), queue, { { QStringLiteral("new"), uploading } },
            QString(kMurmoAppDelegateContext));
    });
    // 11.
    bgTask = kInvalidBackgroundTask;

    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::applicationStateChanged, this, &MurmoAppDelegate::applicationStateChanged);
        connect(app, &QCoreApplication::aboutToQuit, this, &MurmoAppDelegate::applicationWillTerminate);
    }
    if (m_window)
        connect(m_window, &QWindow::visibilityChanged, this, &MurmoAppDelegate::windowVisibilityChanged);
    return true;
}

void MurmoAppDelegate::setCloudService(std::unique_ptr<CloudService> service)
{
    CloudService* next = service.get();
    // Kept to the end, so that the queue never holds a service that has gone.
    const std::unique_ptr<CloudService> previous = CloudService::setSharedService(std::move(service));
    emit cloudServiceChanged(next);
}

ScreenServices MurmoAppDelegate::screenServices()
{
    QPointer<MurmoAppDelegate> self(this);
    ScreenServices services;
    services.store = &RecordingController::sharedFileManager();
    services.uploadQueue = UploadQueue::sharedInstance();
    services.uploadStatus = m_uploadStatus.get();
    services.cloudService = [] { return CloudService::sharedService(); };
    services.applicationKeyChanged = [self](const QString& applicationKey) {
        if (self)
            self->setCloudService(CloudService::create(applicationKey, DeploymentSettings::cloudApplicationSecret()));
    };
    services.syncServerRunning = [self] { return self && self->m_theHTTPServer; };
    return services;
}

void MurmoAppDelegate::windowVisibilityChanged(QWindow::Visibility visibility)
{
    if (visibility == QWindow::Minimized || visibility == QWindow::Hidden) {
        applicationWillResignActive();
        if (!m_inBackground)
            applicationDidEnterBackground();
        return;
    }
    if (m_inBackground) {
        applicationWillEnterForeground();
        if (QGuiApplication::applicationState() == Qt::ApplicationActive
            || QGuiApplication::applicationState() == Qt::ApplicationInactive)
            applicationDidBecomeActive();
    }
}

void MurmoAppDelegate::applicationStateChanged(Qt::ApplicationState state)
{
    switch (state) {
    case Qt::ApplicationActive:
        if (m_inBackground)
            applicationWillEnterForeground();
        else
            // The user is back from another window, where the recordings' folders may
            // have been changed: a file manager can delete a recording behind our back.
            RecordingController::sharedFileManager().checkForDeletedRecordings();
        applicationDidBecomeActive();
        break;
    case Qt::ApplicationInactive:
        // A window that is on screen but has lost the keyboard focus is still in use.
        if (m_inBackground)
            applicationWillEnterForeground();
        if (m_window && m_window->isVisible() && m_window->visibility() != QWindow::Minimized)
            applicationDidBecomeActive();
        else
            applicationWillResignActive();
        break;
    case Qt::ApplicationHidden:
    case Qt::ApplicationSuspended:
        applicationWillResignActive();
        if (!m_inBackground)
            applicationDidEnterBackground();
        break;
    }
}

RecordScreenView* MurmoAppDelegate::recordingInProgress() const
{
    if (!m_screens)
        return nullptr;
    for (QObject* screen : m_screens->modalViewControllers()) {
        auto* record = qobject_cast<RecordScreenView*>(screen);
        if (!record || !record->controller())
            continue;
        const RecordViewController& session = *record->controller();
        if (!session.sessionEnded() && (session.recording() || session.hasRecorded()))
            return record;
    }
    return nullptr;
}

void MurmoAppDelegate::applicationWillTerminate()
{
    if (m_terminated)
        return;
    m_terminated = true;
    NotificationCenter::defaultCenter().postNotification(EventNames::ApplicationTerminating, this);
}

void MurmoAppDelegate::applicationWillResignActive()
{
    applicationIsInactive = true;
}

void MurmoAppDelegate::applicationDidBecomeActive()
{
    applicationIsInactive = false;
}

void MurmoAppDelegate::applicationDidEnterBackground()
{
    m_inBackground = true;
    // The companion is dropped before the server goes, so it hears of it.
    if (m_theHTTPServer) {
        disconnect();
        stopHTTPServer();
    }

    // Uploads still running get the time the platform allows to finish.
    if (UploadQueue::sharedInstance()->uploading()) {
        // A task left over from an earlier trip would keep its inhibitor for good once
        // bgTask names the new one.
        endUploadTask();
        bgTask = BackgroundTask::beginBackgroundTask(
            [this] {
                BackgroundTask::endBackgroundTask(bgTask);
                bgTask = kInvalidBackgroundTask;
            },
            QStringLiteral("Uploading recordings"));
        // A minute's warning before the time runs out. A desktop sets no limit (the
        // remaining time is infinite): the uploads run to their end, and as there is no
        // deadline there is nothing to remind of.
        const double remaining = BackgroundTask::backgroundTimeRemaining();
        if (std::isfinite(remaining))
            scheduleAlarmForDate(
                QDateTime::currentDateTime().addMSecs(static_cast<qint64>(std::llround((remaining - 60.0) * 1000.0))));
    }
    NotificationCenter::defaultCenter().postNotification(EventNames::ApplicationDidEnterBackground);
}

void MurmoAppDelegate::scheduleAlarmForDate(const QDateTime& date)
{
    cancelUploadReminder();
    LocalNotifications::shared().schedule(date, kAlarmSoundName, kPendingUploadsAlertBody);
}

void MurmoAppDelegate::observeValueForKeyPath(const QString& keyPath, QObject*, const QVariantMap&, QStringView context)
{
    // Observations made by anyone else are not ours to handle, and QObject has no
    // observer of its own to pass them to.
    if (context != kMurmoAppDelegateContext)
        return;
    if (keyPath != QLatin1StringView("uploading"))
        return;
    if (UploadQueue::sharedInstance()->uploading()) {
        NetworkActivityIndicator::setVisible(true);
        return;
    }
    NetworkActivityIndicator::setVisible(false);
    // The uploads are over: the reminder and the background task have served.
    if (bgTask != kInvalidBackgroundTask) {
        cancelUploadReminder();
        endUploadTask();
    }
}

void MurmoAppDelegate::cancelUploadReminder()
{
    LocalNotifications& notifications = LocalNotifications::shared();
    if (!notifications.scheduledNotifications().isEmpty())
        notifications.cancelAllLocalNotifications();
}

void MurmoAppDelegate::endUploadTask()
{
    if (bgTask != kInvalidBackgroundTask)
        BackgroundTask::endBackgroundTask(bgTask);
    bgTask = kInvalidBackgroundTask;
}

void MurmoAppDelegate::applicationWillEnterForeground()
{
    m_inBackground = false;
    NotificationCenter::defaultCenter().postNotification(EventNames::ApplicationWillEnterForeground);
    // Back in the foreground, uploads need neither the reminder nor the task.
    cancelUploadReminder();
    endUploadTask();
    if (Reachability::sharedReachability().localWiFiConnectionStatus() == Reachability::kReachableViaWiFiNetwork
        && !m_theHTTPServer)
        startHTTPServer();
}

void MurmoAppDelegate::reachabilityChanged(const Notification&)
{
    const int status = Reachability::sharedReachability().localWiFiConnectionStatus();
    if (status == Reachability::kReachableViaWiFiNetwork) {
        // The server runs only in the foreground: a network that comes while the
        // application is in the background waits for its return.
        if (!m_theHTTPServer && !m_inBackground)
            startHTTPServer();
        return;
    }
    if (m_theHTTPServer) {
        disconnect();
        stopHTTPServer();
    }
}

void MurmoAppDelegate::startHTTPServer()
{
    // `murmo serve`, or another window, may be serving this library already: then it
    // keeps the port and the companion, and this window runs without a server of its own.
    if (!m_syncLock)
        m_syncLock = std::make_unique<ProcessLock>(SyncServer::lockFilePath());
    if (!m_syncLock->tryLock()) {
        const QString holder
            = m_syncLock->holder() ? QString::number(*m_syncLock->holder()) : QStringLiteral("unknown");
        qCWarning(lcApp).noquote() << "the sync server is not started: process" << holder << "serves this library"
                                   << m_syncLock->error();
        if (!m_toldSyncServerElsewhere) {
            m_toldSyncServerElsewhere = true;
            AlertPresenter::show({ QStringLiteral("Murmo Sync"),
                QStringLiteral("Another Murmo (process %1) is serving this library, so this window runs without its "
                               "own sync server.")
                    .arg(holder),
                { QStringLiteral("OK") } });
        }
        return;
    }
    m_theHTTPServer = SyncServer::create(RecordingController::sharedFileManager(), m_syncServerPort);
    CTCPSocketListener* listener = m_theHTTPServer->socketListener();
    // A port that is taken leaves the server in place, not listening, until the next
    // loss of the network or trip to the background (the listener logs why).
    if (!listener->start()) {
        qCWarning(lcApp) << "The sync server could not listen on port" << m_syncServerPort;
        // Shown once: the next start tries again by itself, and a port that stays taken
        // must not bring the alert back on every change of the network.
        if (!m_toldPortTaken) {
            m_toldPortTaken = true;
            AlertPresenter::show({ QStringLiteral("Sync Unavailable"),
                QStringLiteral("Port %1 is in use by another program, so the companion cannot reach Murmo. "
                               "Murmo tries again when the network comes back.")
                    .arg(m_syncServerPort),
                { QStringLiteral("OK") } });
        }
    }
}

void MurmoAppDelegate::stopHTTPServer()
{
    if (!m_theHTTPServer)
        return;
    if (CTCPSocketListener* listener = m_theHTTPServer->socketListener())
        listener->stop();
    m_theHTTPServer.reset();
    if (m_syncLock)
        m_syncLock->unlock();
}

void MurmoAppDelegate::showLibraryAlert(const QString& message)
{
    AlertPresenter::show({ QStringLiteral("Cannot Save"), message, { QStringLiteral("OK") } });
}

void MurmoAppDelegate::authorizeConnection(const QString& name)
{
    m_connectionPermission.authorizeConnection(name);
}

void MurmoAppDelegate::alertViewClickedButtonAtIndex(int buttonIndex)
{
    m_connectionPermission.alertViewClickedButtonAtIndex(buttonIndex);
}

qint32 MurmoAppDelegate::getAuthStatus()
{
    return m_connectionPermission.getAuthStatus();
}

void MurmoAppDelegate::disconnect()
{
    NotificationCenter::defaultCenter().postNotification(EventNames::Disconnect, this);
}
