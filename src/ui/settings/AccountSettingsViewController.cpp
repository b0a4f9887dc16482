// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/settings/AccountSettingsViewController.h"

#include "platform/AlertPresenter.h"
#include "platform/UserDefaults.h"
#include "share/CloudService.h"
#include "share/SmtpMailer.h"
#include "sync/SyncPassword.h"
#include "ui/common/UploadStatus.h"

#include <QDir>

#include <algorithm>

namespace {

using Field = AccountSettingsView::Field;
using Action = AccountSettingsView::Action;

// Keeps an edited copy of the mail account, the sync password and the Dropbox application key, and
// writes it back when the user saves or goes back. viewDidLoad() fills the copy and must come
// first; fieldEdited(), securityChosen() and actionTap() then change it and mark which of the
// three groups differs. save() validates the changed groups, asks before unlinking a Dropbox
// account and hands over to commit(), which writes each group on its own, so a failure in one does
// not hold up the others. Of a stored password the form shows only its state.
constexpr int kMaxServerLength = 253; // the longest DNS name
constexpr int kMaxPortDigits = 5;
constexpr int kMaxApplicationKeyLength = 64;
constexpr int kMaxPathLength = 4096;
constexpr int kMaxTextLength = 1024;

// Tells which edits mark the mail group as changed. The switch has no default, so a compiler that
// checks enum switches can point out a new field that is not sorted here.
bool isMailField(Field field)
{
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

// Finds tabs, line ends and other control characters, and also U+2028 and U+2029, which break
// lines but belong to separator categories of their own.
bool hasControlCharacters(const QString& text)
{
    return std::any_of(text.cbegin(), text.cend(), [](QChar c) {
        return c.category() == QChar::Other_Control || c.category() == QChar::Separator_Line
            || c.category() == QChar::Separator_Paragraph;
    });
}

bool isPasswordField(Field field)
{
    return field == Field::MailPassword || field == Field::SyncPassword;
}

// Zeroes the characters where they are, then lets them go. Only a buffer no other string
// shares can be zeroed in place: writing to a shared one would first copy it.
void wipe(QString& text)
{
    if (text.isDetached())
        text.fill(u'\0');
    text.clear();
}

// "~/..." as a shell would read it.
QString expandHome(const QString& path)
{
    // "~/certs/ca.pem" becomes the home path plus "/certs/ca.pem", and "~" alone the home path.
    // "~name/ca.pem" is left as typed, since another user's home is not looked up.
    if (path == QLatin1String("~") || path.startsWith(QLatin1String("~/")))
        return QDir::homePath() + path.mid(1);
    return path;
}

int defaultPort(MailAccount::Security security)
{
    return security == MailAccount::Security::Tls ? MailAccount::kDefaultTlsPort : MailAccount::kDefaultPort;
}

// The environment wins over the stored setting. A variable that is set but empty counts as not
// set, the same test applicationKeyFromEnvironment() makes.
QString readSetting(const QString& key, const char* environmentVariable)
{
    const QString fromEnvironment = qEnvironmentVariable(environmentVariable);
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    return UserDefaults::standardUserDefaults().stringForKey(key);
}

} // namespace

const QString AccountSettingsViewController::kApplicationKeySettingsKey
    = QStringLiteral("Deployment/CloudApplicationKey");
const QString AccountSettingsViewController::kStoredPlaceholder = QStringLiteral("Stored in the keyring");
const QString AccountSettingsViewController::kSyncDefaultPlaceholder = QStringLiteral("The companion's default");
const QString AccountSettingsViewController::kKeyringUnavailablePlaceholder = QStringLiteral("Keyring not available");

// Does not touch the view or load anything; the form stays blank until viewDidLoad().
AccountSettingsViewController::AccountSettingsViewController(AccountSettingsView* view, Dependencies dependencies)
    : m_view(view)
    , m_dependencies(std::move(dependencies))
{
}

AccountSettingsViewController::~AccountSettingsViewController()
{
    // The screen may be going too: the typed passwords are wiped here, not shown.
    for (Field field : { Field::MailPassword, Field::SyncPassword })
        wipe(m_texts[size_t(field)]);
}

// Loads the stored values and makes them the baseline for later edits. The flags are cleared last,
// so a fresh form has no pending removal, reset or change.
void AccountSettingsViewController::viewDidLoad()
{
    const MailAccount account = MailAccount::loadSettings();
    // Only the state of the password is kept here. The password slots hold nothing but what the
    // user types, so an empty slot means "not retyped", not "no password".
    m_mailPassword = MailAccount::passwordState();
    m_texts[size_t(Field::Server)] = account.server;
    m_texts[size_t(Field::Port)] = QString::number(account.port);
    m_texts[size_t(Field::User)] = account.user;
    m_texts[size_t(Field::From)] = account.from;
    m_texts[size_t(Field::CACertificates)] = account.caCertificates;
    m_security = account.security;
    m_syncPassword = SyncPassword::state();
    // Kept beside the editable text: fieldEdited() compares with it to see a real change, and
    // commitApplicationKey() puts it back when saving the new key fails.
    m_loadedApplicationKey = readSetting(kApplicationKeySettingsKey, kApplicationKeyEnvironmentVariable);
    m_texts[size_t(Field::ApplicationKey)] = m_loadedApplicationKey;
    m_removeMailPassword = m_resetSyncPassword = false;
    m_mailChanged = m_syncChanged = m_keyChanged = false;
    showTexts();
}

// Pushes the whole form to the screen. The two password fields are left out of the text loop and
// shown through their placeholders by updatePasswordStates().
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

// Shows the passwords as they would stand after a save: with a removal or reset pending, the
// placeholder already reads "None" or the companion's default, although the keyring is unchanged
// until commit().
void AccountSettingsViewController::updatePasswordStates()
{
    using MailState = MailAccount::PasswordState;
    const MailState mail = m_removeMailPassword ? MailState::None : m_mailPassword;
    m_view->setPlaceholder(Field::MailPassword,
        mail == MailState::Stored            ? kStoredPlaceholder
            : mail == MailState::Unavailable ? kKeyringUnavailablePlaceholder
                                             : QStringLiteral("None"));
    // Typed text alone also enables the action, because the action clears the field as well as any
    // stored password. The sync reset below follows the same rule.
    m_view->setActionEnabled(
        Action::RemoveMailPassword, mail != MailState::None || !text(Field::MailPassword).isEmpty());
    using SyncState = SyncPassword::State;
    const SyncState sync = m_resetSyncPassword ? SyncState::Default : m_syncPassword;
    m_view->setPlaceholder(Field::SyncPassword,
        sync == SyncState::Custom            ? kStoredPlaceholder
            : sync == SyncState::Unavailable ? kKeyringUnavailablePlaceholder
                                             : kSyncDefaultPlaceholder);
    m_view->setActionEnabled(
        Action::ResetSyncPassword, sync != SyncState::Default || !text(Field::SyncPassword).isEmpty());
}

QString AccountSettingsViewController::normalizedText(Field field, const QString& proposed) const
{
    // A key is letters and digits only; one copied from a web page often brings a space
    // or a line end along.
    return field == Field::ApplicationKey ? proposed.trimmed() : proposed;
}

// Answers whether the screen may put this text into the field. fieldEdited() asks again, so text
// that fails here does not reach the form even if the screen did not ask first.
bool AccountSettingsViewController::fieldShouldChangeText(Field field, const QString& input) const
{
    const QString proposed = normalizedText(field, input);
    if (isAcceptable(field, proposed))
        return true;
    // A value from a hand-edited settings file may break the rules: shortening it must
    // stay possible, or the field could never be put right.
    const QString& current = m_texts[size_t(field)];
    // With "mail host" loaded as the server, "mail hos" is accepted although the space is still
    // there, because it is shorter. "mail hosts" is refused.
    return proposed.size() < current.size() && !isAcceptable(field, current);
}

// Checks what can be judged while typing: characters and greatest length. Range, minimum length
// and rules between fields wait for validationError(), as a half-typed value would break them.
bool AccountSettingsViewController::isAcceptable(Field field, const QString& proposed) const
{
    if (hasControlCharacters(proposed))
        return false;
    switch (field) {
    case Field::Port:
        // Five digits still allow 70000, which validationError() refuses on saving. The comparison
        // with '0' to '9' keeps out the digits of other scripts, which QChar::isDigit() would
        // accept.
        return proposed.size() <= kMaxPortDigits
            && std::all_of(proposed.cbegin(), proposed.cend(), [](QChar c) { return c >= u'0' && c <= u'9'; });
    case Field::Server:
        return proposed.size() <= kMaxServerLength
            && std::none_of(proposed.cbegin(), proposed.cend(), [](QChar c) { return c.isSpace(); });
    case Field::ApplicationKey:
        // isLetterOrNumber() alone would accept letters such as é; the limit of 0x80 narrows it to
        // ASCII.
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

// Takes an edit into the form's copy and marks its group as changed. The text is normalised first,
// so a key pasted with a trailing space is stored and compared without it.
void AccountSettingsViewController::fieldEdited(Field field, const QString& input)
{
    const QString edited = normalizedText(field, input);
    QString& slot = m_texts[size_t(field)];
    // Equal text returns before any flag is set, so a screen that reports back a text it was just
    // given does not make the form look edited.
    if (slot == edited || !fieldShouldChangeText(field, edited))
        return;
    if (isPasswordField(field)) {
        // A buffer of our own, which no string of the screen shares, so that wiping it
        // really wipes the password.
        wipe(slot);
        slot = QString(edited.constData(), edited.size());
    } else {
        slot = edited;
    }
    // Mail and sync edits stay marked even if the old text is typed again. The key is compared
    // with the loaded one, so typing the old key back withdraws the change and no unlinking is
    // asked for.
    if (isMailField(field))
        m_mailChanged = true;
    else if (field == Field::SyncPassword)
        m_syncChanged = true;
    else
        m_keyChanged = text(Field::ApplicationKey) != m_loadedApplicationKey;
    // The remove and reset actions depend on whether a password is typed, so they are refreshed
    // with each accepted password edit.
    if (field == Field::MailPassword || field == Field::SyncPassword)
        updatePasswordStates();
}

void AccountSettingsViewController::securityChosen(MailAccount::Security security)
{
    if (security == m_security)
        return;
    // A port left at the old mode's well-known one follows the mode.
    const QString port = text(Field::Port).trimmed();
    // Must be worked out before m_security changes, as it compares with the old mode's default. A
    // port of 2525 that is not that default stays when the mode changes. An empty port stays empty
    // too: the placeholder shows the new default and portValue() returns it.
    const bool followsDefault = port.isEmpty() || port == QString::number(defaultPort(m_security));
    m_security = security;
    m_mailChanged = true;
    m_view->setSecurity(security);
    m_view->setPlaceholder(Field::Port, QString::number(defaultPort(security)));
    if (followsDefault && !port.isEmpty()) {
        m_texts[size_t(Field::Port)] = QString::number(defaultPort(security));
        m_view->setFieldText(Field::Port, text(Field::Port));
    }
}

// Only notes the wish and clears the typed text; the keyring is not touched until the form is
// saved, so leaving with "Discard Changes" keeps the stored password.
void AccountSettingsViewController::actionTap(Action action)
{
    switch (action) {
    case Action::RemoveMailPassword:
        // With no password stored there is nothing to remove, and the action merely clears the
        // field. An unavailable keyring is not the same as None, so the removal is then still
        // noted and tried on saving.
        m_removeMailPassword = m_mailPassword != MailAccount::PasswordState::None;
        m_mailChanged = true;
        clearPassword(Field::MailPassword);
        break;
    case Action::ResetSyncPassword:
        m_resetSyncPassword = true;
        m_syncChanged = true;
        clearPassword(Field::SyncPassword);
        break;
    }
    updatePasswordStates();
}

// Empties the slot before telling the screen. If the screen answers with an edit to empty text,
// fieldEdited() finds it equal and does not mark the group as changed.
void AccountSettingsViewController::clearPassword(Field field)
{
    QString& slot = m_texts[size_t(field)];
    if (slot.isEmpty())
        return;
    wipe(slot);
    if (m_view)
        m_view->setFieldText(field, QString());
}

// An empty field means the default port of the chosen security. Text that is no number gives 0,
// which lies outside the valid range, so validationError() catches it without a separate error
// path.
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

// Builds the account from the trimmed fields, without the password. validationError() needs only
// the rest, and commitMail() adds the password just for the save.
MailAccount AccountSettingsViewController::accountFromForm() const
{
    MailAccount account;
    account.server = text(Field::Server).trimmed();
    account.port = portValue();
    account.security = m_security;
    account.user = text(Field::User).trimmed();
    account.from = text(Field::From).trimmed();
    account.caCertificates = expandHome(text(Field::CACertificates).trimmed());
    return account;
}

// Asked for anew at each use instead of being kept, and null when no provider is set. Callers test
// for null and then treat Dropbox as not linked.
CloudService* AccountSettingsViewController::cloudService() const
{
    return m_dependencies.cloudService ? m_dependencies.cloudService() : nullptr;
}

bool AccountSettingsViewController::uploading() const
{
    return m_dependencies.uploadStatus && m_dependencies.uploadStatus->uploading();
}

bool AccountSettingsViewController::syncServerRunning() const
{
    return m_dependencies.syncServerRunning && m_dependencies.syncServerRunning();
}

// Returns the first problem found, or an empty string when the form can be saved. Groups without
// changes are skipped, so a bad stored mail setting does not keep the user from changing the sync
// password.
QString AccountSettingsViewController::validationError() const
{
    if (m_mailChanged) {
        const int port = portValue();
        // Catches both a number out of range, such as 70000, and the 0 portValue() returns for
        // text it cannot read.
        if (port < 1 || port > 65535)
            return QStringLiteral("The port must be a number from 1 to 65535.");
        // An account with neither server nor sender is no account: mail goes to the
        // desktop's mail program. Anything else must be an account mail can go through,
        // by the mailer's own rules.
        const MailAccount account = accountFromForm();
        if (!account.server.isEmpty() || !account.from.isEmpty()) {
            // Created only to have the mailer's rules applied to the account; nothing is sent and
            // the mailer is dropped at once.
            const auto mailer = SmtpMailer::create(account);
            if (!mailer)
                return mailer.error();
            // The server would refuse the login, and only once a message is on its way.
            const bool passwordKept = m_mailPassword != MailAccount::PasswordState::None && !m_removeMailPassword;
            // A password in an unavailable keyring counts as kept, so a closed keyring does not
            // force the user to type it again. After "Remove stored password" it no longer counts,
            // and a user name then needs a new one.
            if (!account.user.isEmpty() && text(Field::MailPassword).isEmpty() && !passwordKept)
                return QStringLiteral("A user name is set but no password. Type the password, or clear the user "
                                      "name to send without logging in.");
        }
    }
    // An empty field passes: it means either a reset or that the password was typed and erased
    // again, and commitSync() tells these apart.
    if (m_syncChanged && !text(Field::SyncPassword).isEmpty()
        && text(Field::SyncPassword).size() < kMinimumSyncPasswordLength)
        return QStringLiteral("The sync password must have at least %1 characters.").arg(kMinimumSyncPasswordLength);
    return {};
}

void AccountSettingsViewController::saveTap()
{
    save(AfterSave::Stay);
}

// Going back saves too. The screen closes only once everything is stored or the user chooses to
// discard what is not.
void AccountSettingsViewController::backTap()
{
    save(AfterSave::Close);
}

// Decides between doing nothing, reporting an error, asking about Dropbox and writing. Nothing is
// written before validation has passed.
void AccountSettingsViewController::save(AfterSave after)
{
    // While a question is up, another tap on Save or Back is ignored; it would put a second
    // question over the first and could save behind it.
    if (m_asking)
        return;
    if (!hasUnsavedChanges()) {
        if (after == AfterSave::Close)
            m_view->close();
        return;
    }
    const QString error = validationError();
    if (!error.isEmpty()) {
        if (after == AfterSave::Stay) {
            m_view->showAlert({ QStringLiteral("Cannot Save"), error, { QStringLiteral("OK") } });
            return;
        }
        // Leaving: fix it, or leave everything as it was.
        m_asking = true;
        // Button 0, "Edit", only clears m_asking and leaves the typed values in the form; button 1
        // closes without writing anything.
        m_view->showAlert({ QStringLiteral("Cannot Save"), error,
            { QStringLiteral("Edit"), QStringLiteral("Discard Changes") }, [this](int button) {
                m_asking = false;
                if (button == 1)
                    m_view->close();
            } });
        return;
    }
    CloudService* service = cloudService();
    // The link belongs to the key it was made with, so only a changed key together with a linked
    // account needs the question. While uploads run the key is held back and the other groups are
    // saved without asking.
    if (m_keyChanged && service && service->hasLinkedAccount()) {
        if (uploading()) {
            commit(after, KeyChange::HoldBack);
            return;
        }
        askToUnlinkThenCommit(after);
        return;
    }
    commit(after);
}

void AccountSettingsViewController::askToUnlinkThenCommit(AfterSave after)
{
    m_asking = true;
    m_view->showAlert({ QStringLiteral("Unlink Dropbox?"),
        QStringLiteral("The linked Dropbox account was linked with the application key in use now. To use another "
                       "key, Murmo unlinks the account; link it again in Settings afterwards."),
        { QStringLiteral("Cancel"), QStringLiteral("Unlink") }, [this, after](int button) {
            m_asking = false;
            // Cancel stops the whole save, not just the key: mail and sync changes stay in the
            // form, unsaved and still marked.
            if (button != 1)
                return;
            // Looked up again instead of captured, since the service and its link may have changed
            // while the question was open.
            CloudService* service = cloudService();
            // Uploads may have started while the question was up.
            const bool wait = service && service->hasLinkedAccount() && uploading();
            commit(after, wait ? KeyChange::HoldBack : KeyChange::Include);
        } });
}

// Writes the changed groups one after another and collects the failures. A group that succeeds
// clears its own flag, so if mail is saved and sync fails, the next save runs only commitSync().
void AccountSettingsViewController::commit(AfterSave after, KeyChange keyChange)
{
    QStringList failures;
    QString failure;
    bool newSyncPassword = false;
    if (m_mailChanged && !commitMail(&failure))
        failures << failure;
    if (m_syncChanged && !commitSync(&failure, &newSyncPassword))
        failures << failure;
    const bool keyHeldBack = m_keyChanged && keyChange == KeyChange::HoldBack;
    if (m_keyChanged && !keyHeldBack && !commitApplicationKey(&failure))
        failures << failure;
    // Runs after all groups, whatever the outcome, since each may have changed a stored password's
    // state or emptied a password field.
    updatePasswordStates();

    // A companion that is connected now goes on with the old password until it is told.
    const QString companionNote = newSyncPassword && syncServerRunning()
        ? QStringLiteral("The companion must be given the new password now.")
        : QString();
    // A key held back is no failure but still leaves the save incomplete, so it takes this way
    // too. The title stays "Could Not Save" if a group also failed, and the lines tell the two
    // apart.
    if (!failures.isEmpty() || keyHeldBack) {
        QStringList lines = failures;
        QString title = QStringLiteral("Could Not Save");
        if (keyHeldBack) {
            if (failures.isEmpty())
                title = QStringLiteral("Upload in progress");
            lines << QStringLiteral("Please wait until all uploads have compeleted before unlinking Dropbox")
                  << (failures.isEmpty()
                             ? QStringLiteral("The other changes are saved; the application key is not changed yet.")
                             : QStringLiteral("The application key is not changed yet."));
        }
        if (!companionNote.isEmpty())
            lines << companionNote;
        showIncompleteSave(
            after, title, lines.join(u'\n'), failures.isEmpty() ? QStringLiteral("Close") : QStringLiteral("OK"));
        return;
    }
    if (!companionNote.isEmpty())
        m_view->showAlert({ QStringLiteral("Sync Password Changed"), companionNote, { QStringLiteral("OK") } });
    if (after == AfterSave::Close)
        m_view->close();
}

// With Save the message has one button and the screen stays. With Back it becomes a question, and
// "Discard Changes" drops only the parts that were not stored; groups already saved stay saved.
void AccountSettingsViewController::showIncompleteSave(
    AfterSave after, const QString& title, const QString& message, const QString& stayButton)
{
    if (after == AfterSave::Stay) {
        m_view->showAlert({ title, message, { stayButton } });
        return;
    }
    // Leaving: another Back would only meet the same failure, so the way out is offered.
    m_asking = true;
    m_view->showAlert(
        { title, message, { QStringLiteral("Edit"), QStringLiteral("Discard Changes") }, [this](int button) {
             m_asking = false;
             if (button == 1)
                 m_view->close();
         } });
}

// On failure the typed password, the pending removal and the changed flag all stay, so the user
// can save again without typing anything twice.
bool AccountSettingsViewController::commitMail(QString* failure)
{
    MailAccount account = accountFromForm();
    account.password = text(Field::MailPassword).toUtf8();
    // A password typed after "Remove stored password" replaces the stored one instead.
    account.removePassword = m_removeMailPassword && account.password.isEmpty();
    const bool saved = account.save();
    // Zeroed before the result is looked at, so the failure path does not skip it.
    account.password.fill('\0');
    if (!saved) {
        *failure = QStringLiteral("The mail account could not be saved: the settings file or the keyring could not "
                                  "be written.");
        return false;
    }
    // Must read the field before clearPassword() empties it, or a newly stored password would not
    // be shown as stored.
    if (!text(Field::MailPassword).isEmpty())
        m_mailPassword = MailAccount::PasswordState::Stored;
    else if (m_removeMailPassword)
        m_mailPassword = MailAccount::PasswordState::None;
    m_removeMailPassword = false;
    clearPassword(Field::MailPassword);
    // Show what was kept (the port the account will use, a trimmed server, a CA path
    // with the home folder spelled out).
    m_texts[size_t(Field::Server)] = account.server;
    // The field may change here: "0123" comes back as 123, and an empty one shows the default port
    // that was saved.
    m_texts[size_t(Field::Port)] = QString::number(account.port);
    m_texts[size_t(Field::User)] = account.user;
    m_texts[size_t(Field::From)] = account.from;
    m_texts[size_t(Field::CACertificates)] = account.caCertificates;
    for (Field field : { Field::Server, Field::Port, Field::User, Field::From, Field::CACertificates })
        m_view->setFieldText(field, text(field));
    m_mailChanged = false;
    return true;
}

// A typed password wins over a pending reset. `newPassword` is set only when the stored password
// was replaced or reset, and commit() then reminds the user to tell a running companion.
bool AccountSettingsViewController::commitSync(QString* failure, bool* newPassword)
{
    // The field's own buffer, not a copy sharing it: wiping a copy would leave this one.
    const QString& typed = m_texts[size_t(Field::SyncPassword)];
    if (!typed.isEmpty()) {
        if (!SyncPassword::set(typed)) {
            *failure = QStringLiteral("The sync password could not be stored in the keyring.");
            return false;
        }
        m_syncPassword = SyncPassword::State::Custom;
        *newPassword = true;
    } else if (m_resetSyncPassword) {
        if (!SyncPassword::reset()) {
            *failure = QStringLiteral("The stored sync password could not be removed.");
            // Read again, because after a failed reset the earlier state may no longer be true.
            // The pending reset stays set, so the next save tries again.
            m_syncPassword = SyncPassword::state();
            return false;
        }
        m_syncPassword = SyncPassword::State::Default;
        *newPassword = true;
    }
    // Also reached when a password was typed and erased with no reset pending: nothing is written
    // and the group simply counts as unchanged again.
    m_resetSyncPassword = false;
    clearPassword(Field::SyncPassword);
    m_syncChanged = false;
    return true;
}

// An empty key removes the entry instead of storing an empty text. The result is that of
// synchronize(), so the caller learns whether the change was written out.
bool AccountSettingsViewController::writeApplicationKey(const QString& key)
{
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    if (key.isEmpty())
        defaults.removeObjectForKey(kApplicationKeySettingsKey);
    else
        defaults.setObject(kApplicationKeySettingsKey, key);
    return defaults.synchronize();
}

// Saves the key first, then unlinks the account, and undoes the key if either step fails. A
// failure leaves m_loadedApplicationKey and m_keyChanged alone, so the form still holds the new
// key for another try.
bool AccountSettingsViewController::commitApplicationKey(QString* failure)
{
    const QString key = text(Field::ApplicationKey).trimmed();
    const QString previous = m_loadedApplicationKey;
    // Kept before the link goes: unlinked with the old key still in the settings, a
    // failed write would leave the user with neither the link nor the new key.
    if (!writeApplicationKey(key)) {
        // The new key has already been set in the defaults, so the old one is set again; otherwise
        // the rejected key would remain there. The result is not needed, as the failure is
        // reported anyway.
        writeApplicationKey(previous);
        *failure = QStringLiteral("The Dropbox application key could not be saved: the settings file could not be "
                                  "written.");
        return false;
    }
    CloudService* service = cloudService();
    if (service && service->hasLinkedAccount()) {
        service->unlinkAccount();
        // Whether a stored link remains decides if unlinking worked, since the sign-in may fail to
        // leave the keyring.
        if (service->hasStoredLink()) {
            // The old link would stay stored beside the new key.
            const bool restored = writeApplicationKey(previous);
            *failure = restored
                ? QStringLiteral("The Dropbox account could not be unlinked: its sign-in could not be removed from "
                                 "the keyring. The application key stays as it was.")
                : QStringLiteral("The Dropbox account could not be unlinked: its sign-in could not be removed from "
                                 "the keyring, and the previous application key could not be put back.");
            return false;
        }
    }
    // The new key becomes the baseline only now that the settings and the link agree. Typing the
    // previous key from here on counts as a change.
    m_loadedApplicationKey = key;
    m_keyChanged = false;
    // Called last, so the receiver finds the new key stored and the old account unlinked. The key
    // is empty when the user cleared the field.
    if (m_dependencies.applicationKeyChanged)
        m_dependencies.applicationKeyChanged(key);
    return true;
}
