// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ui/settings/AccountSettingsView.h"
#include "ui/settings/AccountSettingsViewController.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QValidator>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <array>
#include <memory>

class ScreenHost;

// The "Mail and Sync" screen in the window: a grouped form whose fields show what the
// controller sets and hand every edit back to it. It is pushed on the settings screen's
// stack, and Back saves. It owns its controller.
//
// The passwords' fields are never filled from here: the adapter keeps no password, and
// only tells a field to clear itself (passwordFieldCleared) once its password is kept.
// Each field asks its validator before an edit is applied; the validator asks the
// controller, so a refused edit never reaches the field.
class AccountSettingsScreenView : public QObject, public AccountSettingsView {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("pushed by the settings screen")
    // Indexed by FieldId. A password field's text is always empty here.
    Q_PROPERTY(QStringList texts READ texts NOTIFY textsChanged)
    Q_PROPERTY(QStringList placeholders READ placeholders NOTIFY placeholdersChanged)
    Q_PROPERTY(QStringList notes READ notes NOTIFY notesChanged)
    Q_PROPERTY(QVariantList fieldsEnabled READ fieldsEnabled NOTIFY fieldsEnabledChanged)
    // Indexed by ActionId.
    Q_PROPERTY(QVariantList actionsEnabled READ actionsEnabled NOTIFY actionsEnabledChanged)
    // 0 "starttls", 1 "tls", 2 "none".
    Q_PROPERTY(int securityIndex READ securityIndex NOTIFY securityIndexChanged)
public:
    enum FieldId {
        ServerField = int(Field::Server),
        PortField = int(Field::Port),
        UserField = int(Field::User),
        MailPasswordField = int(Field::MailPassword),
        FromField = int(Field::From),
        CACertificatesField = int(Field::CACertificates),
        SyncPasswordField = int(Field::SyncPassword),
        ApplicationKeyField = int(Field::ApplicationKey),
    };
    Q_ENUM(FieldId)
    enum ActionId {
        RemoveMailPasswordAction = int(Action::RemoveMailPassword),
        ResetSyncPasswordAction = int(Action::ResetSyncPassword),
    };
    Q_ENUM(ActionId)

    // Makes the screen and pushes it, animated, on the navigation stack that holds
    // `onStackOf`. Null, and nothing shown, when no stack holds it.
    static AccountSettingsScreenView* push(
        ScreenHost* host, QObject* onStackOf, AccountSettingsViewController::Dependencies dependencies);

    // `host` is borrowed.
    AccountSettingsScreenView(
        ScreenHost* host, AccountSettingsViewController::Dependencies dependencies, QObject* parent = nullptr);
    ~AccountSettingsScreenView() override;

    AccountSettingsViewController* controller() const { return m_controller.get(); }

    QStringList texts() const { return m_texts; }
    QStringList placeholders() const { return m_placeholders; }
    QStringList notes() const { return m_notes; }
    QVariantList fieldsEnabled() const;
    QVariantList actionsEnabled() const;
    int securityIndex() const { return m_securityIndex; }

    // From the screen host.
    Q_INVOKABLE void viewWillAppear();

    // The user's input.
    Q_INVOKABLE QValidator* validator(int field) const;
    Q_INVOKABLE void fieldEdited(int field, const QString& text);
    Q_INVOKABLE void chooseSecurity(int index);
    Q_INVOKABLE void actionTapped(int action);
    Q_INVOKABLE void saveClicked();
    Q_INVOKABLE void backClicked();

    // AccountSettingsView
    void setFieldText(Field field, const QString& text) override;
    void setPlaceholder(Field field, const QString& text) override;
    void setFieldEnabled(Field field, bool enabled) override;
    void setFieldNote(Field field, const QString& text) override;
    void setSecurity(MailAccount::Security security) override;
    void setActionEnabled(Action action, bool enabled) override;
    void showAlert(const Alert& alert) override;
    void close() override;

signals:
    void textsChanged();
    void placeholdersChanged();
    void notesChanged();
    void fieldsEnabledChanged();
    void actionsEnabledChanged();
    void securityIndexChanged();
    // A password field is to drop what was typed into it.
    void passwordFieldCleared(int field);

private:
    static bool isSecret(Field field);
    static bool validField(int field) { return field >= 0 && field < kFieldCount; }

    QPointer<ScreenHost> m_host;
    QStringList m_texts;
    QStringList m_placeholders;
    QStringList m_notes;
    std::array<bool, kFieldCount> m_fieldsEnabled {};
    std::array<bool, kActionCount> m_actionsEnabled {};
    int m_securityIndex = 0;
    bool m_loaded = false;
    bool m_closing = false;
    // Children of the adapter: a parentless object handed to QML would become the engine's to delete.
    std::array<QValidator*, kFieldCount> m_validators {};
    std::unique_ptr<AccountSettingsViewController> m_controller;
};
