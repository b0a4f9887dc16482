// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/AccountSettingsViewController.h"

#include "platform/AlertPresenter.h"
#include "platform/UserDefaults.h"
#include "share/CloudService.h"
#include "share/SmtpMailer.h"
#include "share/UploadQueue.h"
#include "sync/SyncPassword.h"

#include <algorithm>

namespace {

using Field = AccountSettingsView::Field;
using Action = AccountSettingsView::Action;

// This screen reads the secret but has no field for it and does not write it.
const QString kSecretSettingsKey = QStringLiteral("Deployment/CloudApplicationSecret");
constexpr auto kSecretEnvironmentVariable = "MURMO_CLOUD_APP_SECRET";

constexpr int kMaxServerLength = 253; // the longest DNS name
// Five digits still admit 99999; the range up to 65535 is checked by validationError() when
// saving, not while typing.
constexpr int kMaxPortDigits = 5;
constexpr int kMaxApplicationKeyLength = 64;
constexpr int kMaxPathLength = 4096;
// Shared by the user, the sender and both passwords. QString::size() counts UTF-16 units, so a
// character outside the basic plane uses up two.
constexpr int kMaxTextLength = 1024;

bool isMailField(Field field)
{
    // There is no default case, so a compiler that warns about unhandled enumerators points here
    // when a Field is added. The answer decides which changed flag an edit sets, and with it which
    // commit step runs.
    switch (field) {
    case Field::Server:
    case Field::Port:
    case Field::User:
    case Field::MailPassword:
    case Field::From:
    case Field::CACertificates:
        return true;
    case Field::SyncPassword:
    case Field::ApplicationKey:
        return false;
    }
    return false;
}

bool hasControlCharacters(const QString& text)
{
    // Tabs and line feeds are in Other_Control; the line and paragraph separators U+2028 and
    // U+2029 have categories of their own and need naming.
    return std::any_of(text.cbegin(), text.cend(), [](QChar c) {
        return c.category() == QChar::Other_Control || c.category() == QChar::Separator_Line
            || c.category() == QChar::Separator_Paragraph;
    });
}

int defaultPort(MailAccount::Security security)
{
    return security == MailAccount::Security::Tls ? MailAccount::kDefaultTlsPort : MailAccount::kDefaultPort;
}

QString readSetting(const QString& key, const char* environmentVariable)
{
    // A variable that is set but empty counts as not set, the same rule
    // applicationKeyFromEnvironment() follows, so the value and the note beside the field agree.
    const QString fromEnvironment = qEnvironmentVariable(environmentVariable);
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    return UserDefaults::standardUserDefaults().stringForKey(key);
}

// The process's cloud service is made anew with the new key, so that the next link is
// made with it. Clients made earlier keep the old session they hold.
void replaceSharedCloudService(const QString& applicationKey)
{
    if (!CloudService::sharedService())
        return; // not started: start-up reads the key
    CloudService::setSharedService(
        CloudService::create(applicationKey, readSetting(kSecretSettingsKey, kSecretEnvironmentVariable)));
}

} // namespace

const QString AccountSettingsViewController::kApplicationKeySettingsKey
    = QStringLiteral("Deployment/CloudApplicationKey");
const QString AccountSettingsViewController::kStoredPlaceholder = QStringLiteral("Stored in the keyring");
const QString AccountSettingsViewController::kSyncDefaultPlaceholder = QStringLiteral("The companion's default");

// Reads no settings; viewDidLoad() fills the form. The functions in `environment` may be empty, in
// which case the shared cloud service and upload queue are used.
AccountSettingsViewController::AccountSettingsViewController(AccountSettingsView* view, Environment environment)
    : m_view(view)
    , m_environment(std::move(environment))
{
}

AccountSettingsViewController::~AccountSettingsViewController()
{
    // The screen may be going too: the typed passwords are wiped here, not shown.
    for (Field field : { Field::MailPassword, Field::SyncPassword }) {
        m_texts[size_t(field)].fill(u'\0');
        m_texts[size_t(field)].clear();
    }
}

// Loads the stored values into m_texts, the form's working copy, and clears all pending changes.
// Nothing is written back until a save commits it.
void AccountSettingsViewController::viewDidLoad()
{
    MailAccount account = MailAccount::load();
    // Only whether a mail password exists is kept. The password itself is wiped and never put into
    // the form, so an empty password field means "unchanged", not "none".
    m_mailPasswordStored = !account.password.isEmpty();
    account.password.fill('\0');
    m_texts[size_t(Field::Server)] = account.server;
    m_texts[size_t(Field::Port)] = QString::number(account.port);
    m_texts[size_t(Field::User)] = account.user;
    m_texts[size_t(Field::From)] = account.from;
    m_texts[size_t(Field::CACertificates)] = account.caCertificates;
    m_security = account.security;
    m_syncPasswordCustom = SyncPassword::isCustom();
    // Kept as the baseline fieldEdited() compares the key with to decide whether it has changed.
    m_loadedApplicationKey = readSetting(kApplicationKeySettingsKey, kApplicationKeyEnvironmentVariable);
    m_texts[size_t(Field::ApplicationKey)] = m_loadedApplicationKey;
    m_removeMailPassword = m_resetSyncPassword = false;
    m_mailChanged = m_syncChanged = m_keyChanged = false;
    showTexts();
}

// Pushes the working copy to the view. The two password fields are left out of the texts;
// updatePasswordStates() describes them through placeholders instead.
void AccountSettingsViewController::showTexts()
{
    for (Field field :
        { Field::Server, Field::Port, Field::User, Field::From, Field::CACertificates, Field::ApplicationKey })
        m_view->setFieldText(field, text(field));
    m_view->setSecurity(m_security);
    m_view->setPlaceholder(Field::Server, QStringLiteral("smtp.example.org"));
    m_view->setPlaceholder(Field::User, QStringLiteral("None"));
    m_view->setPlaceholder(Field::From, QStringLiteral("Name <you@example.org>"));
    m_view->setPlaceholder(Field::CACertificates, QStringLiteral("Optional"));
    m_view->setPlaceholder(Field::ApplicationKey, QStringLiteral("Not set"));
    m_view->setPlaceholder(Field::Port, QString::number(defaultPort(m_security)));
    const bool fromEnvironment = applicationKeyFromEnvironment();
    m_view->setFieldEnabled(Field::ApplicationKey, !fromEnvironment);
    m_view->setFieldNote(Field::ApplicationKey,
        fromEnvironment
            ? QStringLiteral("Set by %1 for this run.").arg(QLatin1String(kApplicationKeyEnvironmentVariable))
            : QString());
    updatePasswordStates();
}

// Shows the passwords as they will be after a save: a removal or reset that is pending already
// reads as done, although the stored password is still there.
void AccountSettingsViewController::updatePasswordStates()
{
    const bool mailStored = m_mailPasswordStored && !m_removeMailPassword;
    m_view->setPlaceholder(Field::MailPassword, mailStored ? kStoredPlaceholder : QStringLiteral("None"));
    // The action also stays available for text that was only typed, because tapping it clears that
    // text too.
    m_view->setActionEnabled(Action::RemoveMailPassword, mailStored || !text(Field::MailPassword).isEmpty());
    const bool syncCustom = m_syncPasswordCustom && !m_resetSyncPassword;
    m_view->setPlaceholder(Field::SyncPassword, syncCustom ? kStoredPlaceholder : kSyncDefaultPlaceholder);
    m_view->setActionEnabled(Action::ResetSyncPassword, syncCustom || !text(Field::SyncPassword).isEmpty());
}

// Decides on the whole text the field would hold, not on the characters added.
bool AccountSettingsViewController::fieldShouldChangeText(Field field, const QString& proposed) const
{
    if (isAcceptable(field, proposed))
        return true;
    // A value from a hand-edited settings file may break the rules: shortening it must
    // stay possible, or the field could never be put right.
    const QString& current = m_texts[size_t(field)];
    // With a stored port of "1234567", deleting one digit leaves six, still over the limit of
    // five, yet it is allowed because the current text is invalid too and the new one is shorter.
    return proposed.size() < current.size() && !isAcceptable(field, current);
}

// Checks only what can be judged while typing. Incomplete values must pass, such as an empty port;
// whether the values work together is left to validationError().
bool AccountSettingsViewController::isAcceptable(Field field, const QString& proposed) const
{
    if (hasControlCharacters(proposed))
        return false;
    switch (field) {
    case Field::Port:
        // The explicit range admits ASCII digits only; QChar::isDigit() would also take the digits
        // of other scripts.
        return proposed.size() <= kMaxPortDigits
            && std::all_of(proposed.cbegin(), proposed.cend(), [](QChar c) { return c >= u'0' && c <= u'9'; });
    case Field::Server:
        return proposed.size() <= kMaxServerLength
            && std::none_of(proposed.cbegin(), proposed.cend(), [](QChar c) { return c.isSpace(); });
    case Field::ApplicationKey:
        // isLetterOrNumber() alone would accept letters such as "é", hence the ASCII bound beside
        // it.
        return !applicationKeyFromEnvironment() && proposed.size() <= kMaxApplicationKeyLength
            && std::all_of(proposed.cbegin(), proposed.cend(),
                [](QChar c) { return c.unicode() < 0x80 && (c.isLetterOrNumber()); });
    case Field::CACertificates:
        return proposed.size() <= kMaxPathLength;
    case Field::User:
    case Field::MailPassword:
    case Field::From:
    case Field::SyncPassword:
        return proposed.size() <= kMaxTextLength;
    }
    return false;
}

void AccountSettingsViewController::fieldEdited(Field field, const QString& edited)
{
    QString& slot = m_texts[size_t(field)];
    // An edit that changes nothing must not mark the form as changed, and a refused one leaves the
    // working copy as it was.
    if (slot == edited || !fieldShouldChangeText(field, edited))
        return;
    slot = edited;
    // Mail and sync edits stay marked even when the old text is typed back. The key is compared
    // with its baseline, so going from "abc" to "abcd" and back leaves no key change, and no
    // question about unlinking.
    if (isMailField(field))
        m_mailChanged = true;
    else if (field == Field::SyncPassword)
        m_syncChanged = true;
    else
        m_keyChanged = text(Field::ApplicationKey) != m_loadedApplicationKey;
    if (field == Field::MailPassword || field == Field::SyncPassword)
        updatePasswordStates();
}

void AccountSettingsViewController::securityChosen(MailAccount::Security security)
{
    if (security == m_security)
        return;
    // A port left at the old mode's well-known one follows the mode.
    const QString port = text(Field::Port).trimmed();
    // Compared with the old mode's default, so this has to come before m_security changes. A port
    // the user chose differs from that default and is kept.
    const bool followsDefault = port.isEmpty() || port == QString::number(defaultPort(m_security));
    m_security = security;
    m_mailChanged = true;
    m_view->setSecurity(security);
    m_view->setPlaceholder(Field::Port, QString::number(defaultPort(security)));
    // An empty field stays empty: its new placeholder already shows the port that portValue() will
    // use.
    if (followsDefault && !port.isEmpty()) {
        m_texts[size_t(Field::Port)] = QString::number(defaultPort(security));
        m_view->setFieldText(Field::Port, text(Field::Port));
    }
}

void AccountSettingsViewController::actionTap(Action action)
{
    switch (action) {
    case Action::RemoveMailPassword:
        // With nothing stored there is nothing to remove, and the tap only drops the typed text.
        // The stored password itself goes when commitMail() runs.
        m_removeMailPassword = m_mailPasswordStored;
        m_mailChanged = true;
        clearPassword(Field::MailPassword);
        break;
    case Action::ResetSyncPassword:
        // Only noted here; commitSync() performs the reset, unless a new password has been typed
        // by then.
        m_resetSyncPassword = true;
        m_syncChanged = true;
        clearPassword(Field::SyncPassword);
        break;
    }
    updatePasswordStates();
}

void AccountSettingsViewController::clearPassword(Field field)
{
    QString& slot = m_texts[size_t(field)];
    if (slot.isEmpty())
        return;
    // The characters are overwritten before the string is released, since clear() alone would not
    // overwrite them.
    slot.fill(u'\0');
    slot.clear();
    // The working copy is emptied first, so if the view reports this change back, fieldEdited()
    // finds equal texts and marks nothing.
    if (m_view)
        m_view->setFieldText(field, QString());
}

// The port the account would use: an empty field means the default of the chosen security mode.
// Text that is no number gives 0, which validationError() rejects as out of range.
int AccountSettingsViewController::portValue() const
{
    const QString port = text(Field::Port).trimmed();
    if (port.isEmpty())
        return defaultPort(m_security);
    bool ok = false;
    const int value = port.toInt(&ok);
    return ok ? value : 0;
}

bool AccountSettingsViewController::applicationKeyFromEnvironment() const
{
    return !qEnvironmentVariableIsEmpty(kApplicationKeyEnvironmentVariable);
}

// The account as the form describes it, without the password: validationError() has no need of it,
// and commitMail() adds it just before saving. The user name is taken exactly as typed, while the
// other texts are trimmed.
MailAccount AccountSettingsViewController::accountFromForm() const
{
    MailAccount account;
    account.server = text(Field::Server).trimmed();
    account.port = portValue();
    account.security = m_security;
    account.user = text(Field::User);
    account.from = text(Field::From).trimmed();
    account.caCertificates = text(Field::CACertificates).trimmed();
    return account;
}

CloudService* AccountSettingsViewController::cloudService() const
{
    return m_environment.cloudService ? m_environment.cloudService() : CloudService::sharedService();
}

bool AccountSettingsViewController::uploading() const
{
    return m_environment.uploading ? m_environment.uploading() : UploadQueue::sharedInstance()->uploading();
}

// Returns the first problem found, or an empty string when the form can be saved. Only changed
// parts are checked, so a faulty mail account already in the settings does not block a new sync
// password.
QString AccountSettingsViewController::validationError() const
{
    if (m_mailChanged) {
        // Checked even when the server is empty; "70000" passes the typing rules and is caught
        // here.
        const int port = portValue();
        if (port < 1 || port > 65535)
            return QStringLiteral("The port must be a number from 1 to 65535.");
        // An account with neither server nor sender is no account: mail goes to the
        // desktop's mail program. Anything else must be an account mail can go through,
        // by the mailer's own rules.
        const MailAccount account = accountFromForm();
        if (!account.server.isEmpty() || !account.from.isEmpty()) {
            const auto mailer = SmtpMailer::create(account);
            if (!mailer)
                return mailer.error();
        }
    }
    // An empty text passes: it means a reset, or a typed password that was erased again, and
    // neither stores anything new.
    if (m_syncChanged && !text(Field::SyncPassword).isEmpty()
        && text(Field::SyncPassword).size() < kMinimumSyncPasswordLength)
        return QStringLiteral("The sync password must have at least %1 characters.").arg(kMinimumSyncPasswordLength);
    return {};
}

void AccountSettingsViewController::saveTap()
{
    save(AfterSave::Stay);
}

void AccountSettingsViewController::backTap()
{
    save(AfterSave::Close);
}

// The one path for both buttons: check the form, settle the linked cloud account when the key
// changes, then commit. `after` is carried through the alerts, so the screen closes only once
// everything has been saved, or when the user discards the changes.
void AccountSettingsViewController::save(AfterSave after)
{
    // A question is still open, and its answer decides how that save ends; a second tap must not
    // start another.
    if (m_asking)
        return;
    if (!hasUnsavedChanges()) {
        if (after == AfterSave::Close)
            m_view->close();
        return;
    }
    const QString error = validationError();
    if (!error.isEmpty()) {
        // Staying needs no decision, so the alert only informs and m_asking is left alone.
        if (after == AfterSave::Stay) {
            m_view->showAlert({ QStringLiteral("Cannot Save"), error, { QStringLiteral("OK") } });
            return;
        }
        // Leaving: fix it, or leave everything as it was.
        m_asking = true;
        m_view->showAlert({ QStringLiteral("Cannot Save"), error,
            { QStringLiteral("Edit"), QStringLiteral("Discard Changes") }, [this](int button) {
                m_asking = false;
                if (button == 1)
                    m_view->close();
            } });
        return;
    }
    CloudService* service = cloudService();
    // A new key matters to the account only while one is linked; otherwise it is committed without
    // a question.
    if (m_keyChanged && service && service->hasLinkedAccount()) {
        // Unlinking would cut off running uploads, so the whole save waits, mail and sync changes
        // included; they stay in the form.
        if (uploading()) {
            showUploadInProgress();
            return;
        }
        askToUnlinkThenCommit(after);
        return;
    }
    commit(after);
}

void AccountSettingsViewController::showUploadInProgress()
{
    m_view->showAlert({ QStringLiteral("Upload in progress"),
        QStringLiteral("Please wait until all uploads have compeleted before unlinking Dropbox"),
        { QStringLiteral("Close") } });
}

void AccountSettingsViewController::askToUnlinkThenCommit(AfterSave after)
{
    // Set before the alert goes up, so an answer given during the call is not overwritten
    // afterwards.
    m_asking = true;
    m_view->showAlert({ QStringLiteral("Unlink Dropbox?"),
        QStringLiteral("The linked Dropbox account was linked with the application key in use now. To use another "
                       "key, Murmo unlinks the account; link it again in Settings afterwards."),
        { QStringLiteral("Cancel"), QStringLiteral("Unlink") }, [this, after](int button) {
            m_asking = false;
            // Cancel saves nothing at all, and the edits remain in the form.
            if (button != 1)
                return;
            // Fetched again because the service may have been replaced, or the account unlinked,
            // while the question was up. With no linked account left, the commit goes straight
            // ahead.
            CloudService* service = cloudService();
            if (service && service->hasLinkedAccount()) {
                // Uploads may have started while the question was up.
                if (uploading()) {
                    showUploadInProgress();
                    return;
                }
                service->unlinkAccount();
            }
            commit(after);
        } });
}

// Saves the changed parts independently: one that fails does not hold back the others. Each part
// clears its own changed flag only on success, so the next save repeats just what failed.
void AccountSettingsViewController::commit(AfterSave after)
{
    QStringList failures;
    QString failure;
    if (m_mailChanged && !commitMail(&failure))
        failures << failure;
    if (m_syncChanged && !commitSync(&failure))
        failures << failure;
    if (m_keyChanged && !commitApplicationKey(&failure))
        failures << failure;
    updatePasswordStates();
    // A failure keeps the screen open even when leaving, so the unsaved part can be tried again.
    if (!failures.isEmpty()) {
        m_view->showAlert({ QStringLiteral("Could Not Save"), failures.join(u'\n'), { QStringLiteral("OK") } });
        return;
    }
    if (after == AfterSave::Close)
        m_view->close();
}

// Saves the mail account with its password, then brings the form in line with it. On failure the
// flags and the typed password stay as they are for another try.
bool AccountSettingsViewController::commitMail(QString* failure)
{
    MailAccount account = accountFromForm();
    account.password = text(Field::MailPassword).toUtf8();
    // A password typed after "Remove stored password" replaces the stored one instead.
    account.removePassword = m_removeMailPassword && account.password.isEmpty();
    const bool saved = account.save();
    // Wiped before the result is looked at, so the copy goes on both paths.
    account.password.fill('\0');
    if (!saved) {
        *failure = QStringLiteral("The mail account could not be saved: the settings file or the keyring could not "
                                  "be written.");
        return false;
    }
    // Has to run before the typed text and the removal flag are cleared below, as both tell
    // whether a password is stored now. With neither, the earlier state holds.
    if (!text(Field::MailPassword).isEmpty())
        m_mailPasswordStored = true;
    else if (m_removeMailPassword)
        m_mailPasswordStored = false;
    m_removeMailPassword = false;
    clearPassword(Field::MailPassword);
    // Show what was kept (the port the account will use, a trimmed server).
    m_texts[size_t(Field::Server)] = account.server;
    // A port field left empty now shows the default that was saved.
    m_texts[size_t(Field::Port)] = QString::number(account.port);
    m_texts[size_t(Field::From)] = account.from;
    m_texts[size_t(Field::CACertificates)] = account.caCertificates;
    for (Field field : { Field::Server, Field::Port, Field::From, Field::CACertificates })
        m_view->setFieldText(field, text(field));
    m_mailChanged = false;
    return true;
}

// A typed password wins over a pending reset. With neither, as when a password was typed and
// erased, the store is left alone and only the flags are cleared.
bool AccountSettingsViewController::commitSync(QString* failure)
{
    const QString typed = text(Field::SyncPassword);
    if (!typed.isEmpty()) {
        if (!SyncPassword::set(typed)) {
            *failure = QStringLiteral("The sync password could not be stored in the keyring.");
            return false;
        }
        m_syncPasswordCustom = true;
    } else if (m_resetSyncPassword) {
        if (!SyncPassword::reset()) {
            *failure = QStringLiteral("The stored sync password could not be removed.");
            // A failed reset may still have removed the password from one of its two places, so
            // the state is asked for again instead of assumed.
            m_syncPasswordCustom = SyncPassword::isCustom();
            return false;
        }
        m_syncPasswordCustom = false;
    }
    m_resetSyncPassword = false;
    clearPassword(Field::SyncPassword);
    m_syncChanged = false;
    return true;
}

// Saves the trimmed key, where an empty one removes the setting, and then makes the running
// program use it.
bool AccountSettingsViewController::commitApplicationKey(QString* failure)
{
    const QString key = text(Field::ApplicationKey).trimmed();
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    if (key.isEmpty())
        defaults.removeObjectForKey(kApplicationKeySettingsKey);
    else
        defaults.setObject(kApplicationKeySettingsKey, key);
    // The new key is announced only once the settings are written; until then the baseline and the
    // changed flag stay, so a later save tries again.
    if (!defaults.synchronize()) {
        *failure = QStringLiteral("The Dropbox application key could not be saved: the settings file could not be "
                                  "written.");
        return false;
    }
    m_loadedApplicationKey = key;
    m_keyChanged = false;
    // A supplied function takes over the switch completely; the shared service is then not
    // replaced here.
    if (m_environment.applicationKeyChanged)
        m_environment.applicationKeyChanged(key);
    else
        replaceSharedCloudService(key);
    return true;
}
