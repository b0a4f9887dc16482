// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QUrl>

struct Alert;

// What the sync screen's controller asks of its screen. The front end implements it
// (the Qt Quick screen); tests record the calls. Every decision is the controller's:
// the screen only shows what it is told and reports the user's taps back to it.
class SyncView {
public:
    enum class Element {
        StatusLabel, // "Connecting to:" / "Connected to:"
        ComputerNameLabel, // the companion computer's name
        DownloadingLabel, // "Transferring Recording:" / "Transfer Complete:"
        RecordingNameLabel, // display name of the recording in transfer
        ProgressView, // the transfer's progress bar
        ProgressLabel, // its percentage
        FileSharingButton,
        DisconnectButton,
    };

    virtual ~SyncView() = default;

    // A label's text or a button's title.
    virtual void setText(Element element, const QString& text) = 0;
    virtual void setHidden(Element element, bool hidden) = 0;
    virtual void setEnabled(Element element, bool enabled) = 0;
    // The progress bar's fraction, 0 to 1.
    virtual void setProgress(float fraction) = 0;

    // An alert over the screen; its completion (when it has one) takes the answer.
    virtual void showAlert(const Alert& alert) = 0;
    // Takes an alert shown with this tag away unanswered.
    virtual void withdrawAlert(const QString& tag) = 0;
    // Opens the file-sharing help page. A page that fails to open is reported back
    // through SyncViewController::webViewDidFailLoadWithError.
    virtual void presentHelpPage(const QUrl& url) = 0;
    // Takes the screen away, animated. The screen calls viewWillDisappear on its
    // controller as it leaves.
    virtual void dismiss() = 0;
};
