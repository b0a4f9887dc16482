// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "share/MailAccount.h"

#include <QString>

struct Alert;

// What the account settings screen's controller asks of its screen: a grouped form with
// the mail account, the sync password and the Dropbox application key. The front end
// implements it; tests record the calls. The screen shows what it is told and hands
// every edit and tap back to the controller.
class AccountSettingsView {
public:
    enum class Field {
        // "Mail Account"
        Server,
        Port,
        User,
        MailPassword, // masked
        From,
        CACertificates,
        // "Sync"
        SyncPassword, // masked
        // "Dropbox"
        ApplicationKey,
    };
    static constexpr int kFieldCount = int(Field::ApplicationKey) + 1;

    enum class Action {
        RemoveMailPassword, // "Remove stored password"
        ResetSyncPassword, // "Reset to the companion's default"
    };
    static constexpr int kActionCount = int(Action::ResetSyncPassword) + 1;

    virtual ~AccountSettingsView() = default;

    // What a field shows. A password field is only ever cleared this way: no secret is
    // handed back to the screen.
    virtual void setFieldText(Field field, const QString& text) = 0;
    // The grey text an empty field shows.
    virtual void setPlaceholder(Field field, const QString& text) = 0;
    virtual void setFieldEnabled(Field field, bool enabled) = 0;
    // A line of explanation under a field (empty: none).
    virtual void setFieldNote(Field field, const QString& text) = 0;
    // The choice of the mail connection's security.
    virtual void setSecurity(MailAccount::Security security) = 0;
    virtual void setActionEnabled(Action action, bool enabled) = 0;
    // An alert over the screen; its completion (when it has one) takes the answer.
    virtual void showAlert(const Alert& alert) = 0;
    // Goes back to the screen under this one, animated.
    virtual void close() = 0;
};
