// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

class QString;
class QUrl;

// What the account-link screen's controller needs of its screen.
class CloudLinkView {
public:
    virtual ~CloudLinkView() = default;
    // The line under the buttons that says what is going on or what went wrong.
    virtual void setStatusText(const QString& text) = 0;
    // While a code is being exchanged: "Link" and the code field wait.
    virtual void setBusy(bool busy) = 0;
    // False when nothing can be linked (no application key): the buttons are disabled.
    virtual void setLinkingAvailable(bool available) = 0;
    // Opens the page in the desktop's browser; false when no browser could be started.
    virtual bool openInBrowser(const QUrl& url) = 0;
    // Takes the screen away.
    virtual void dismiss() = 0;
};
