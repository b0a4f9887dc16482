// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "share/MailDraft.h"

#include <QString>

struct ActionSheet;
struct Alert;

// What the mail compose screen's controller asks of its screen. The front end implements
// it (the Qt Quick screen); tests record the calls. The screen shows the fields with the
// values the controller holds and hands every edit and tap back to it.
class MailComposeView {
public:
    enum class Element {
        CancelButton,
        SendButton,
        ToField,
        SubjectField,
        BodyField,
    };

    virtual ~MailComposeView() = default;

    // The navigation bar's title.
    virtual void setTitle(const QString& title) = 0;
    virtual void setEnabled(Element element, bool enabled) = 0;
    // The line under the fields while the message goes out; empty hides it.
    virtual void setStatusText(const QString& text) = 0;
    virtual void showActionSheet(const ActionSheet& sheet) = 0;
    virtual void showAlert(const Alert& alert) = 0;
    // The composer has ended: the screen goes away, then reports `result` (with the
    // reason when it failed) to whoever opened it. Called once.
    virtual void composeDidFinish(MailComposeResult result, const QString& errorText) = 0;
};
