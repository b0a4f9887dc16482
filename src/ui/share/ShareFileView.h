// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "audio/AudioExporter.h"
#include "library/RecordingFileInfo.h"
#include "share/MailDraft.h"
#include "share/Upload.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>

struct ActionSheet;
struct Alert;
class CloudLinkScreenDelegate;

// What the share chooser needs of the screen it was started from: an action sheet,
// alerts, and the screens it presents over it (the account-link screen, the mail
// composer and the cloud folder browser).
class ShareFileView {
public:
    using MailComposeFinished = std::function<void(MailComposeResult result, QString errorText)>;

    virtual ~ShareFileView() = default;

    // Whether the screen is there to show anything in.
    virtual bool hasView() const = 0;
    virtual void showActionSheet(const ActionSheet& sheet) = 0;
    virtual void showAlert(const Alert& alert) = 0;
    // The account-link screen, modally, with a black bar; it reports to `delegate` once.
    virtual void presentCloudLinkScreen(CloudLinkScreenDelegate* delegate) = 0;
    // Whether a mail account is set up to send with.
    virtual bool canSendMail() const = 0;
    // The composer, modally and animated, filled with `draft`. It takes itself away
    // before it calls `finished`, once.
    virtual void presentMailComposer(const MailDraft& draft, MailComposeFinished finished) = 0;
    // A navigation stack of cloud folder browsers, one per path (root first; the last is
    // in front), modally and animated, each to upload `recording` in `form`.
    virtual void presentDropboxBrowserStack(
        const QStringList& folderPaths, const RecordingRef& recording, Upload::Form form)
        = 0;
    // A dialog to save a copy of the recording (the desktop's own where it has one),
    // suggesting `suggestedName` (without extension) and offering every format. `chosen`
    // runs once: with the file and the format picked, or with an empty path on cancel.
    using SaveCopyChosen = std::function<void(const QString& path, AudioExportFormat format)>;
    virtual void presentSaveCopyDialog(const QString& suggestedName, SaveCopyChosen chosen) = 0;
    // A panel with `title`, a progress bar and "Cancel" (which runs `cancel`) over the
    // screen while a copy is made; setProgress moves the bar, hideProgress takes it away.
    virtual void showProgress(const QString& title, std::function<void()> cancel) = 0;
    virtual void setProgress(double fraction) = 0;
    virtual void hideProgress() = 0;
    // Runs `action` once after `delay`, from the event loop; never if the chooser has
    // gone by then.
    virtual void performAfterDelay(std::chrono::milliseconds delay, std::function<void()> action) = 0;
};
