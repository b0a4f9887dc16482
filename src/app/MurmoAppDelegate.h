// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QString>

#include <memory>

class QQmlApplicationEngine;
class QQuickWindow;
class RecordingListModel;

// The application controller: runs start-up in its fixed order, owns the main window
// and its root screen, follows the application's life cycle and posts the process-wide
// events that belong to it.
class MurmoAppDelegate : public QObject {
    Q_OBJECT
public:
    static constexpr quint32 kInvalidBackgroundTask = 0;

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

    QQuickWindow* window() const { return m_window; }
    RecordingListModel* playViewController() const { return m_playViewController.get(); }

    qint32 currentAuthStatus = 0;
    QString computerName;
    bool applicationIsInactive = false;
    quint32 bgTask = 0;

private:
    void applicationStateChanged(Qt::ApplicationState state);

    std::unique_ptr<RecordingListModel> m_playViewController;
    std::unique_ptr<QQmlApplicationEngine> m_engine;
    QQuickWindow* m_window = nullptr;
    bool m_inBackground = false;
    bool m_terminated = false;
};
