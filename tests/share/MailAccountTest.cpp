// SPDX-License-Identifier: GPL-3.0-or-later
#include "share/MailAccount.h"

#include "platform/Folders.h"
#include "platform/SecretStore.h"
#include "platform/UserDefaults.h"

#include "TestSupport.h"

#include <QDir>
#include <QDirIterator>

#include <gtest/gtest.h>

namespace {

// SecretStore::shared() outlives a single test, so it is reset on both sides of each one: a
// password stored by one test must not be found by the next.
class MailAccountTest : public ::testing::Test {
protected:
    void SetUp() override { SecretStore::resetForTests(); }
    void TearDown() override { SecretStore::resetForTests(); }

    // Built before SetUp() runs and destroyed after TearDown(), so both resets happen while the
    // temporary home exists.
    TestSupport::TemporaryHome home;
};

TEST_F(MailAccountTest, SavedAccountLoadsBackWithThePasswordOutsideTheSettings)
{
    // GTEST_SKIP returns from the test body, so the saves and the removal below never touch an
    // entry in the user's own keyring.
    if (SecretStore::shared().backend() != SecretStore::Backend::File)
        GTEST_SKIP() << "a desktop keyring answers here; the test keeps away from it";
    MailAccount account;
    account.server = QStringLiteral("smtp.example.org");
    // Not 465, the port load() gives for Tls when none is stored, so a port lost on saving would
    // show up below.
    account.port = 2525;
    account.security = MailAccount::Security::Tls;
    account.user = QStringLiteral("ann");
    account.from = QStringLiteral("Ann Lee <ann@example.org>");
    account.caCertificates = home.path() + QStringLiteral("/private-ca.pem");
    account.password = QByteArrayLiteral("c0rrect-h0rse-battery");
    ASSERT_TRUE(account.save());

    const MailAccount loaded = MailAccount::load();
    EXPECT_EQ(loaded.server, account.server);
    EXPECT_EQ(loaded.port, 2525);
    EXPECT_EQ(loaded.security, MailAccount::Security::Tls);
    EXPECT_EQ(loaded.user, "ann");
    EXPECT_EQ(loaded.from, account.from);
    EXPECT_EQ(loaded.caCertificates, account.caCertificates);
    EXPECT_EQ(loaded.password, account.password);
    // The key is spelled out rather than taken from kPasswordSecret: changing it would cut users
    // off from passwords already stored, and this check would fail.
    EXPECT_EQ(SecretStore::shared().lookup(QStringLiteral("mail/password")), account.password);
    EXPECT_TRUE(MailAccount::isConfigured());

    // Read as raw bytes from disk. Finding the server name here shows that the settings were
    // really written, so the search for the password does not pass merely because nothing was
    // saved.
    const QByteArray settings = TestSupport::readFile(UserDefaults::standardUserDefaults().fileName());
    EXPECT_TRUE(settings.contains("smtp.example.org"));
    EXPECT_TRUE(settings.contains("tls"));
    // Not in the settings, nor in any file in plain text.
    QDirIterator files(home.path(), QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        EXPECT_FALSE(TestSupport::readFile(path).contains("c0rrect-h0rse-battery")) << path.toStdString();
    }

    // Asked to, it removes the password and leaves nothing behind.
    account.password.clear();
    // Clearing the field is not enough, because save() treats an empty password as "keep the
    // stored one".
    account.removePassword = true;
    ASSERT_TRUE(account.save());
    EXPECT_FALSE(SecretStore::shared().lookup(QStringLiteral("mail/password")).has_value());
    EXPECT_TRUE(MailAccount::load().password.isEmpty());
}

// An account whose password could not be read when it was loaded (the keyring locked or
// not answering) has an empty password: saving its other settings must not remove the
// stored one.
TEST_F(MailAccountTest, AnEmptyPasswordIsNotRemovedUnlessAskedTo)
{
    if (SecretStore::shared().backend() != SecretStore::Backend::File)
        GTEST_SKIP() << "a desktop keyring answers here; the test keeps away from it";
    const QString secret = QString::fromLatin1(MailAccount::kPasswordSecret);
    // Stored directly, not through save(), so the account below knows nothing of it and looks like
    // one whose password could not be read.
    ASSERT_TRUE(SecretStore::shared().store(secret, "stored-password"));
    MailAccount account;
    account.server = QStringLiteral("smtp.example.org");
    account.from = QStringLiteral("ann@example.org");
    ASSERT_TRUE(account.password.isEmpty());
    ASSERT_TRUE(account.save());
    EXPECT_EQ(SecretStore::shared().lookup(secret), QByteArray("stored-password"));
    EXPECT_EQ(MailAccount::load().password, "stored-password");
    // Shows that save() did write the other settings and did not keep the password simply by doing
    // nothing.
    EXPECT_EQ(UserDefaults::standardUserDefaults().stringForKey(QStringLiteral("Mail/Server")), "smtp.example.org");

    // A new password replaces it; removePassword wins over a password left in the field.
    account.password = QByteArrayLiteral("new-password");
    ASSERT_TRUE(account.save());
    EXPECT_EQ(SecretStore::shared().lookup(secret), QByteArray("new-password"));
    // The field still holds "new-password" from the previous save, so save() gets both a password
    // and the request to remove it.
    account.removePassword = true;
    ASSERT_TRUE(account.save());
    EXPECT_FALSE(SecretStore::shared().lookup(secret).has_value());
}

// One row of the table below: the settings to write first, then what isConfigured() and load()
// must make of them.
struct SettingsCase {
    // Becomes part of the test's name, so it must be unique and made of letters, digits and
    // underscores.
    const char* label;
    QVariantMap settings;
    bool configured;
    MailAccount::Security security;
    int port;
};

// Inherits the fixture, so each row runs with its own temporary home and a reset secret store.
class MailAccountSettingsTest : public MailAccountTest, public ::testing::WithParamInterface<SettingsCase> { };

TEST_P(MailAccountSettingsTest, ReadsTheSettingsWithSafeDefaults)
{
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    // Only the keys in the row are written; the rest stay unset, which is how the defaults get
    // exercised.
    for (auto it = GetParam().settings.begin(); it != GetParam().settings.end(); ++it)
        defaults.setObject(it.key(), it.value());
    EXPECT_EQ(MailAccount::isConfigured(), GetParam().configured);
    const MailAccount account = MailAccount::load();
    EXPECT_EQ(account.security, GetParam().security);
    EXPECT_EQ(account.port, GetParam().port);
}

const QString kServer = QStringLiteral("Mail/Server");
const QString kFrom = QStringLiteral("Mail/From");
const QString kSecurity = QStringLiteral("Mail/Security");
const QString kPort = QStringLiteral("Mail/Port");

// An account counts as configured only with both a server and a sender, and a server of two spaces
// counts as none. The security word is matched in any case, and an unknown one such as "ssl3"
// gives StartTls, not None. Without a usable port the security decides: 465 for Tls, 587 for
// StartTls. So "TLS" alone gives 465, "tls" with 2465 keeps 2465, and 70000, above the highest
// port 65535, falls back to 587.
INSTANTIATE_TEST_SUITE_P(Settings, MailAccountSettingsTest,
    ::testing::Values(SettingsCase { "nothing_set", {}, false, MailAccount::Security::StartTls, 587 },
        SettingsCase {
            "server_only", { { kServer, "smtp.example.org" } }, false, MailAccount::Security::StartTls, 587 },
        SettingsCase { "from_only", { { kFrom, "a@example.org" } }, false, MailAccount::Security::StartTls, 587 },
        SettingsCase { "blank_server", { { kServer, "  " }, { kFrom, "a@example.org" } }, false,
            MailAccount::Security::StartTls, 587 },
        SettingsCase { "server_and_from", { { kServer, "smtp.example.org" }, { kFrom, "a@example.org" } }, true,
            MailAccount::Security::StartTls, 587 },
        SettingsCase { "tls_uses_its_port", { { kSecurity, "TLS" } }, false, MailAccount::Security::Tls, 465 },
        SettingsCase {
            "tls_with_own_port", { { kSecurity, "tls" }, { kPort, 2465 } }, false, MailAccount::Security::Tls, 2465 },
        SettingsCase { "none", { { kSecurity, "none" }, { kPort, 2525 } }, false, MailAccount::Security::None, 2525 },
        SettingsCase {
            "unknown_security_insists_on_tls", { { kSecurity, "ssl3" } }, false, MailAccount::Security::StartTls, 587 },
        SettingsCase { "port_out_of_range", { { kPort, 70000 } }, false, MailAccount::Security::StartTls, 587 }),
    [](const ::testing::TestParamInfo<SettingsCase>& info) { return std::string(info.param.label); });

} // namespace
