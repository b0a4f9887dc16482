// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "library/RecordingFileInfo.h"
#include "ui/common/ScreenServices.h"
#include "ui/share/ShareFileController.h"
#include "ui/share/ShareFileView.h"

#include <QObject>
#include <QPointer>

#include <memory>

class CloudLinkScreenView;
class SaveCopyScreenView;
class ScreenHost;

// The share chooser in the window: the chooser's action sheet and alerts, and the
// screens it presents (the account-link screen, the mail composer, the cloud folder
// browsers), all through the screen host. It owns its ShareFileController and lets
// itself go when the controller's flow has ended.
class ShareChooser : public QObject, public ShareFileView {
    Q_OBJECT
public:
    // Starts sharing `recording` from the screens of `host` (borrowed): shows the chooser's
    // action sheet. The chooser is a child of the host until its flow ends; the screens it
    // opens get `services`.
    static ShareChooser* start(ScreenHost* host, RecordingRef recording, const ScreenServices& services);
    // The same chooser straight at "Save a Copy…" (the file dialog), for a menu item of
    // its own.
    static ShareChooser* startSaveCopy(ScreenHost* host, RecordingRef recording, const ScreenServices& services);

    ShareChooser(ScreenHost* host, RecordingRef recording, ScreenServices services);
    ~ShareChooser() override;

    ShareFileController* controller() const { return m_controller.get(); }

    // ShareFileView
    bool hasView() const override;
    void showActionSheet(const ActionSheet& sheet) override;
    void showAlert(const Alert& alert) override;
    void presentCloudLinkScreen(CloudLinkScreenDelegate* delegate) override;
    bool canSendMail() const override;
    void presentMailComposer(const MailDraft& draft, MailComposeFinished finished) override;
    void presentDropboxBrowserStack(
        const QStringList& folderPaths, const RecordingRef& recording, Upload::Form form) override;
    void presentSaveCopyDialog(const QString& suggestedName, SaveCopyChosen chosen) override;
    void showProgress(const QString& title, std::function<void()> cancel) override;
    void setProgress(double fraction) override;
    void hideProgress() override;
    void performAfterDelay(std::chrono::milliseconds delay, std::function<void()> action) override;

signals:
    // The flow has ended; the chooser is about to go.
    void finished();

private:
    QPointer<ScreenHost> m_host;
    ScreenServices m_services;
    QPointer<CloudLinkScreenView> m_linkScreen; // the link screen this chooser's controller listens to
    QPointer<SaveCopyScreenView> m_saveCopyScreen; // the dialog and progress panel, while up
    std::unique_ptr<ShareFileController> m_controller;
};
