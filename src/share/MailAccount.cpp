// SPDX-License-Identifier: GPL-3.0-or-later
#include "share/MailAccount.h"

#include "platform/SecretStore.h"
#include "platform/UserDefaults.h"
#include "share/Logging.h"

namespace {

// Keeps the mail account in two places: plain settings under the keys below, and the password in
// the secret store. loadSettings() reads and repairs the settings, load() adds the password to its
// result, and save() writes both back. The security mode travels as text through securityName()
// and securityFromName(), which must agree for a saved mode to be read back. Nothing is cached, so
// each call asks the stores again.
const QString kServerKey = QStringLiteral("Mail/Server");
const QString kPortKey = QStringLiteral("Mail/Port");
const QString kSecurityKey = QStringLiteral("Mail/Security");
const QString kUserKey = QStringLiteral("Mail/User");
const QString kFromKey = QStringLiteral("Mail/From");
const QString kCACertificatesKey = QStringLiteral("Mail/CACertificates");

} // namespace

bool MailAccount::isConfigured()
{
    // Blanks alone count as unset. Neither value is checked for validity, and the secret store is
    // not consulted.
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    return !defaults.stringForKey(kServerKey).trimmed().isEmpty()
        && !defaults.stringForKey(kFromKey).trimmed().isEmpty();
}

MailAccount MailAccount::loadSettings()
{
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    MailAccount account;
    account.server = defaults.stringForKey(kServerKey).trimmed();
    const QString securityText = defaults.stringForKey(kSecurityKey);
    // An absent or empty setting takes the default silently; only unrecognised text is worth a
    // warning.
    const std::optional<Security> security = securityFromName(securityText);
    if (!security && !securityText.isEmpty())
        qCWarning(lcShare) << "Unknown mail security" << securityText << "- using starttls";
    // Anything unknown falls back to the mode that insists on TLS.
    account.security = security.value_or(Security::StartTls);
    // Without a port of its own, SMTPS is on its own well-known port.
    const qint64 port = defaults.objectForKey(kPortKey).isValid() ? defaults.integerForKey(kPortKey) : 0;
    // Needs the security mode settled first. A stored 2525 is kept, while 0, 70000 or no port
    // gives 465 with "tls" and 587 otherwise.
    account.port
        = port > 0 && port <= 65535 ? int(port) : (account.security == Security::Tls ? kDefaultTlsPort : kDefaultPort);
    account.user = defaults.stringForKey(kUserKey);
    account.from = defaults.stringForKey(kFromKey).trimmed();
    account.caCertificates = defaults.stringForKey(kCACertificatesKey);
    return account;
}

MailAccount MailAccount::load()
{
    MailAccount account = loadSettings();
    // An absent password leaves the field empty; the lookup reports through passwordUnavailable
    // whether the store could be read.
    if (const auto password
        = SecretStore::shared().lookup(QString::fromLatin1(kPasswordSecret), &account.passwordUnavailable))
        account.password = *password;
    return account;
}

MailAccount::PasswordState MailAccount::passwordState()
{
    bool unavailable = false;
    std::optional<QByteArray> stored = SecretStore::shared().lookup(QString::fromLatin1(kPasswordSecret), &unavailable);
    // An empty stored password counts as none.
    const bool found = stored && !stored->isEmpty();
    if (stored)
        stored->fill('\0');
    if (found)
        return PasswordState::Stored;
    return unavailable ? PasswordState::Unavailable : PasswordState::None;
}

bool MailAccount::save() const
{
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    defaults.setObject(kServerKey, server.trimmed());
    // The port is written even when it is the default, so a later change of mode alone does not
    // move it.
    defaults.setInteger(kPortKey, port);
    defaults.setObject(kSecurityKey, securityName(security));
    defaults.setObject(kUserKey, user);
    defaults.setObject(kFromKey, from.trimmed());
    // The key is removed rather than stored empty when no extra authorities are set.
    if (caCertificates.isEmpty())
        defaults.removeObjectForKey(kCACertificatesKey);
    else
        defaults.setObject(kCACertificatesKey, caCertificates);
    // A failure here does not stop the password from being written; the two results are combined
    // at the end, so false can mean that one half was saved.
    const bool settingsWritten = defaults.synchronize();
    const QString secretName = QString::fromLatin1(kPasswordSecret);
    bool secretWritten = true;
    // Removal wins when a new password is set as well.
    if (removePassword)
        secretWritten = SecretStore::shared().remove(secretName);
    else if (!password.isEmpty())
        secretWritten = SecretStore::shared().store(secretName, password);
    if (!secretWritten)
        qCWarning(lcShare) << "The mail password could not be stored";
    return settingsWritten && secretWritten;
}

QString MailAccount::securityName(Security security)
{
    switch (security) {
    case Security::StartTls:
        return QStringLiteral("starttls");
    case Security::Tls:
        return QStringLiteral("tls");
    case Security::None:
        return QStringLiteral("none");
    }
    // Reached only by a value outside the enumeration, which is written as the default mode.
    return QStringLiteral("starttls");
}

std::optional<MailAccount::Security> MailAccount::securityFromName(const QString& name)
{
    // " TLS " is read as "tls". Empty text matches nothing, and the caller chooses the fallback.
    const QString lower = name.trimmed().toLower();
    if (lower == QLatin1String("starttls"))
        return Security::StartTls;
    if (lower == QLatin1String("tls"))
        return Security::Tls;
    if (lower == QLatin1String("none"))
        return Security::None;
    return std::nullopt;
}
