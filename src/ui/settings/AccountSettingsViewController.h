// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "share/MailAccount.h"
#include "sync/SyncPassword.h"
#include "ui/settings/AccountSettingsView.h"

#include <QString>

#include <array>
#include <functional>

class CloudService;
class UploadStatus;

// The logic of the "Mail and Sync" screen: the SMTP account mail is sent through, the
// password the desktop companion authenticates with, and the Dropbox application key.
//
// Passwords go to the secret store and never come back to the screen: a stored one shows
// as a placeholder, an empty field keeps it, and only the explicit "Remove stored
// password" (or "Reset to the companion's default") takes it away. Everything is checked
// before anything is written; saving happens on Back and on Save. A failure says what
// could not be kept; after Back it offers to go on editing or to leave without it. A
// secret store that cannot be read shows as such, never as "nothing stored".
//
// A Dropbox link belongs to the application key it was made with, so a new key while an
// account is linked first asks to unlink it. The key is written first, then the account
// unlinked, then the application told to replace the cloud service; an unlink that cannot
// remove the sign-in puts the old key back. While uploads run the key change waits (the
// rest is saved).
//
// Typed passwords are kept in buffers of the controller's own, wiped once they are
// stored or dropped.
class AccountSettingsViewController {
public:
    using Field = AccountSettingsView::Field;
    using Action = AccountSettingsView::Action;

    // What the screen needs of the rest of the application. `uploadStatus` is borrowed
    // and must outlive the controller; the cloud service, asked for at each use, may be
    // missing. An empty call-back answers false or does nothing.
    struct Dependencies {
        UploadStatus* uploadStatus = nullptr;
        std::function<CloudService*()> cloudService;
        // The key changed and was saved: the application is to put a cloud service with
        // it in place.
        std::function<void(const QString& applicationKey)> applicationKeyChanged;
        // Whether the sync server runs now (a new sync password must reach the companion).
        std::function<bool()> syncServerRunning;
    };

    enum class AfterSave { Stay, Close };

    // Where the application key is kept, and the environment variable that overrides
    // it for a run (as DeploymentSettings reads them).
    static const QString kApplicationKeySettingsKey;
    static constexpr auto kApplicationKeyEnvironmentVariable = "MURMO_CLOUD_APP_KEY";
    static constexpr int kMinimumSyncPasswordLength = 8;

    static const QString kStoredPlaceholder; // "Stored in the keyring"
    static const QString kSyncDefaultPlaceholder;
    static const QString kKeyringUnavailablePlaceholder; // "Keyring not available"

    // `view` is borrowed and must outlive the controller.
    AccountSettingsViewController(AccountSettingsView* view, Dependencies dependencies);
    ~AccountSettingsViewController();

    // Reads the settings and the secrets' presence and shows them.
    void viewDidLoad();

    // The user's input. An edit is proposed first (the whole text the field would hold)
    // and applied only when accepted, as normalizedText() makes it (a pasted application
    // key loses the white space around it).
    bool fieldShouldChangeText(Field field, const QString& proposed) const;
    QString normalizedText(Field field, const QString& proposed) const;
    void fieldEdited(Field field, const QString& text);
    void securityChosen(MailAccount::Security security);
    void actionTap(Action action);
    void saveTap();
    void backTap();

    // Checks the form and writes what changed; `after` says whether the screen closes
    // once everything is kept.
    void save(AfterSave after);

    // The form as it stands.
    QString text(Field field) const { return m_texts[size_t(field)]; }
    MailAccount::Security security() const { return m_security; }
    bool hasUnsavedChanges() const { return m_mailChanged || m_syncChanged || m_keyChanged; }
    // Why the form cannot be saved as it stands, or empty.
    QString validationError() const;

private:
    enum class KeyChange { Include, HoldBack };

    bool isAcceptable(Field field, const QString& proposed) const;
    void showTexts();
    void updatePasswordStates();
    void askToUnlinkThenCommit(AfterSave after);
    void commit(AfterSave after, KeyChange keyChange = KeyChange::Include);
    // An alert for a save that did not keep everything: after Back it offers to go on
    // editing or to leave without the rest.
    void showIncompleteSave(AfterSave after, const QString& title, const QString& message, const QString& stayButton);
    bool commitMail(QString* failure);
    bool commitSync(QString* failure, bool* newPassword);
    bool commitApplicationKey(QString* failure);
    bool writeApplicationKey(const QString& key);
    void clearPassword(Field field);
    int portValue() const;
    bool applicationKeyFromEnvironment() const;
    MailAccount accountFromForm() const;
    CloudService* cloudService() const;
    bool uploading() const;
    bool syncServerRunning() const;

    AccountSettingsView* m_view = nullptr;
    Dependencies m_dependencies;
    std::array<QString, AccountSettingsView::kFieldCount> m_texts;
    MailAccount::Security m_security = MailAccount::Security::StartTls;
    QString m_loadedApplicationKey;
    MailAccount::PasswordState m_mailPassword = MailAccount::PasswordState::None;
    bool m_removeMailPassword = false;
    SyncPassword::State m_syncPassword = SyncPassword::State::Default;
    bool m_resetSyncPassword = false;
    bool m_mailChanged = false;
    bool m_syncChanged = false;
    bool m_keyChanged = false;
    bool m_asking = false; // an alert that decides the save is up
};
