// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/MurmoAppDelegate.h"

#include "app/DeploymentSettings.h"
#include "app/Logging.h"
#include "gui/RecordingListModel.h"
#include "library/RecordingController.h"
#include "platform/AnalyticsLog.h"
#include "platform/DeviceInfo.h"
#include "platform/EventNames.h"
#include "platform/ExceptionReport.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "share/CloudService.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QScreen>

namespace {
MurmoAppDelegate* g_delegate = nullptr;
}

MurmoAppDelegate::MurmoAppDelegate(QObject* parent)
    : QObject(parent)
{
    if (!g_delegate)
        g_delegate = this;
}

MurmoAppDelegate::~MurmoAppDelegate()
{
    if (g_delegate == this)
        g_delegate = nullptr;
    m_engine.reset();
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
    // 3. The cloud service of the process.
    CloudService::setSharedService(
        CloudService::create(DeploymentSettings::cloudApplicationKey(), DeploymentSettings::cloudApplicationSecret()));
    // 4. The library, migrated first when it is still in the older layout.
    RecordingController& store = RecordingController::sharedFileManager();
    store.loadRecordings();
    // 5. The default settings.
    UserDefaults::standardUserDefaults().registerDefaultsFromResource();

    // 6. and 7. The root screen in the main window.
    m_playViewController = std::make_unique<RecordingListModel>(&store);
    m_engine = std::make_unique<QQmlApplicationEngine>();
    m_engine->setInitialProperties({ { QStringLiteral("recordingsModel"), QVariant::fromValue(m_playViewController.get()) } });
    m_engine->load(QUrl(QStringLiteral("qrc:/murmo/Murmo/qml/Main.qml")));
    const auto roots = m_engine->rootObjects();
    m_window = roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow*>(roots.first());
    if (!m_window) {
        qCCritical(lcApp) << "the main window could not be made";
        return false;
    }
    m_window->setColor(Qt::black);
    m_window->show();
    m_window->requestActivate();

    // Reachability and the upload queue join start-up with the sync server and uploads.
    bgTask = kInvalidBackgroundTask;

    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::applicationStateChanged, this, &MurmoAppDelegate::applicationStateChanged);
        connect(app, &QCoreApplication::aboutToQuit, this, &MurmoAppDelegate::applicationWillTerminate);
    }
    return true;
}

void MurmoAppDelegate::applicationStateChanged(Qt::ApplicationState state)
{
    switch (state) {
    case Qt::ApplicationActive:
        if (m_inBackground)
            applicationWillEnterForeground();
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
}

void MurmoAppDelegate::applicationWillEnterForeground()
{
    m_inBackground = false;
    NotificationCenter::defaultCenter().postNotification(EventNames::ApplicationWillEnterForeground);
}
