// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/ShareChooser.h"

#include "gui/CloudLinkScreenView.h"
#include "gui/DropboxBrowseScreenView.h"
#include "gui/MailComposeScreenView.h"
#include "gui/SaveCopyScreenView.h"
#include "gui/ScreenHost.h"
#include "gui/SettingsScreenView.h"
#include "platform/AlertPresenter.h"
#include "share/MailAccount.h"

#include <QPointer>
#include <QTimer>

// Runs one share flow on screen: each entry point makes a chooser as a child of the host, and the
// controller it owns then drives the flow by calling back through the ShareFileView methods.
// Screens are presented through the host, which is held in a guarded pointer because it may go
// first. The save dialog and the progress panel are one screen, tracked by m_saveCopyScreen. When
// the controller reports the end, the chooser emits finished() and schedules its own deletion.
ShareChooser* ShareChooser::start(ScreenHost* host, RecordingRef recording, const ScreenServices& services)
{
    auto* chooser = new ShareChooser(host, std::move(recording), services);
    chooser->controller()->showActionSheet();
    return chooser;
}

ShareChooser* ShareChooser::startSaveCopy(ScreenHost* host, RecordingRef recording, const ScreenServices& services)
{
    auto* chooser = new ShareChooser(host, std::move(recording), services);
    chooser->controller()->startSaveCopy();
    return chooser;
}

ShareChooser::ShareChooser(ScreenHost* host, RecordingRef recording, ScreenServices services)
    : QObject(host)
    , m_host(host)
    , m_services(std::move(services))
{
    // Reads m_services, since the initializer list has already moved from the parameter.
    ShareFileController::Dependencies dependencies { m_services.cloudService };
    // Over whatever is in front when the user answers: the settings, turned to Mail and
    // Sync Settings.
    dependencies.showMailSettings = [host = QPointer<ScreenHost>(host), services = m_services] {
        // The callback holds a guarded host and its own copy of the services, not the chooser, so
        // it still works after the chooser has gone.
        if (host)
            SettingsScreenView::present(host, services)->pushAccountSettingsScreen();
    };
    m_controller = std::make_unique<ShareFileController>(this, std::move(recording), std::move(dependencies), [this] {
        emit finished();
        // Deletion waits for the event loop, because the controller that is running this callback
        // is destroyed with the chooser.
        deleteLater();
    });
}

ShareChooser::~ShareChooser()
{
    // A link screen still up would otherwise report to the controller going with us.
    if (m_linkScreen)
        m_linkScreen->controller()->forgetDelegate();
}

bool ShareChooser::hasView() const
{
    return !m_host.isNull();
}

void ShareChooser::showActionSheet(const ActionSheet& sheet)
{
    if (m_host)
        m_host->showActionSheet(sheet);
}

void ShareChooser::showAlert(const Alert& alert)
{
    AlertPresenter::show(alert);
}

void ShareChooser::presentCloudLinkScreen(CloudLinkScreenDelegate* delegate)
{
    // The cloud service is fetched as the screen opens; with no provider function set, the screen
    // gets null.
    if (m_host)
        m_linkScreen = CloudLinkScreenView::present(
            m_host, delegate, { m_services.cloudService ? m_services.cloudService() : nullptr });
}

bool ShareChooser::canSendMail() const
{
    return MailAccount::isConfigured();
}

void ShareChooser::presentMailComposer(const MailDraft& draft, MailComposeFinished finished)
{
    if (m_host)
        MailComposeScreenView::present(m_host, draft, std::move(finished));
}

void ShareChooser::presentDropboxBrowserStack(
    const QStringList& folderPaths, const RecordingRef& recording, Upload::Form form)
{
    if (!m_host || folderPaths.isEmpty())
        return;
    const DropboxBrowseViewController::Dependencies browsing { m_services.cloudService, m_services.uploadQueue, form };
    // Two folder paths give a stack of two browsers in the same order, sharing the recording,
    // services and form.
    QList<QPair<QObject*, QString>> stack;
    for (const QString& path : folderPaths)
        stack.append({ new DropboxBrowseScreenView(m_host, recording, path, browsing),
            QStringLiteral("DropboxBrowseScreen.qml") });
    m_host->presentModalNavigationController(stack, true);
}

void ShareChooser::presentSaveCopyDialog(const QString& suggestedName, SaveCopyChosen chosen)
{
    // With no host the caller still gets its answer, an empty path, so it is not left waiting for
    // a dialog.
    if (!m_host) {
        chosen(QString(), AudioExportFormat::Opus);
        return;
    }
    // The screen keeps the chooser's answer to itself: the chooser may be gone first.
    QPointer<ShareChooser> self(this);
    m_saveCopyScreen = new SaveCopyScreenView(
        suggestedName, [self, chosen = std::move(chosen)](const QString& path, AudioExportFormat format) {
            if (!self)
                return;
            // An empty path means there is nothing to save, so the screen is taken down here. With
            // a path it stays up, and showProgress reuses it.
            if (path.isEmpty())
                self->hideProgress();
            chosen(path, format);
        });
    m_host->presentModalViewController(m_saveCopyScreen, QStringLiteral("SaveCopyScreen.qml"), true);
}

void ShareChooser::showProgress(const QString& title, std::function<void()> cancel)
{
    if (!m_host)
        return;
    // A screen is made here only when no save dialog is up to carry the progress.
    if (!m_saveCopyScreen) {
        m_saveCopyScreen = new SaveCopyScreenView;
        m_host->presentModalViewController(m_saveCopyScreen, QStringLiteral("SaveCopyScreen.qml"), true);
    }
    m_saveCopyScreen->showProgress(title, std::move(cancel));
}

void ShareChooser::setProgress(double fraction)
{
    if (m_saveCopyScreen)
        m_saveCopyScreen->setProgress(fraction);
}

void ShareChooser::hideProgress()
{
    if (m_host && m_saveCopyScreen)
        m_host->dismissModalViewController(m_saveCopyScreen, true);
    // Forgotten at once although the dismissal is animated, so a later showProgress makes a new
    // screen instead of drawing on the leaving one.
    m_saveCopyScreen = nullptr;
}

void ShareChooser::performAfterDelay(std::chrono::milliseconds delay, std::function<void()> action)
{
    // The chooser is the timer's context: a chooser that has gone runs nothing.
    QTimer::singleShot(delay, this, std::move(action));
}
