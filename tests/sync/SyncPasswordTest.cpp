// SPDX-License-Identifier: GPL-3.0-or-later
// The sync password in the secret store: where it is read from, how a copy left in the
// settings by earlier versions moves over without ever being lost, and that the running
// server takes a new password at its next challenge (curl --digest as the client).
#include "sync/SyncPassword.h"

#include "platform/SecretStore.h"
#include "platform/UserDefaults.h"
#include "sync/CHTTPDigestAuthHandler.h"

#include "SyncTestSupport.h"
#include "TestSupport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <optional>

namespace {

const QString kSecret = QString::fromLatin1(SyncPassword::kSecretName);
// The companion's built-in password.
const QString kDefault = QStringLiteral("A7CB9D9DFDDD9DA2E71186082BDB1027");

// Every message logged while it lives, debug lines included, to show that no password
// reaches the log.
class LogCapture {
public:
    LogCapture()
    {
        s_messages.clear();
        m_previous = qInstallMessageHandler(&LogCapture::handle);
        QLoggingCategory::setFilterRules(QStringLiteral("murmo.*.debug=true"));
    }
    ~LogCapture()
    {
        QLoggingCategory::setFilterRules(QString());
        qInstallMessageHandler(m_previous);
    }
    QString all() const { return s_messages.join(u'\n'); }

private:
    static void handle(QtMsgType, const QMessageLogContext&, const QString& message) { s_messages << message; }
    static inline QStringList s_messages;
    QtMessageHandler m_previous = nullptr;
};

// No Secret Service on the bus: the store is the private file in the home's Library.
class FileSecrets {
public:
    FileSecrets()
    {
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + QFile::encodeName(m_noBus.path()) + "/no-bus");
        SecretStore::resetForTests();
    }
    ~FileSecrets() { SecretStore::resetForTests(); }

private:
    QTemporaryDir m_noBus;
};

class SyncPasswordTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(SecretStore::shared().backend(), SecretStore::Backend::File); }

    // What an earlier version left in the settings file.
    void writeLegacy(const QString& password)
    {
        UserDefaults& defaults = UserDefaults::standardUserDefaults();
        defaults.setObject(CHTTPDigestAuthHandler::kPasswordSettingsKey, password);
        ASSERT_TRUE(defaults.synchronize());
    }
    QByteArray settingsFile() const
    {
        UserDefaults::standardUserDefaults().synchronize();
        return TestSupport::readFile(UserDefaults::standardUserDefaults().fileName());
    }
    std::optional<QByteArray> stored() { return SecretStore::shared().lookup(kSecret); }
    // Makes the secrets file unreadable and unwritable (a folder stands in its place).
    void breakSecretStore()
    {
        QFile::remove(home.library() + "/Secrets");
        ASSERT_TRUE(QDir().mkpath(home.library() + "/Secrets"));
    }
    void repairSecretStore() { ASSERT_TRUE(QDir(home.library() + "/Secrets").removeRecursively()); }

    FileSecrets secrets;
    TestSupport::TemporaryHome home;
};

struct ReadCase {
    const char* name;
    std::optional<QString> stored;
    std::optional<QString> legacy;
    QString expected;
    std::optional<QString> storedAfter;
    bool custom;
};

class SyncPasswordReadTest : public SyncPasswordTest, public ::testing::WithParamInterface<ReadCase> { };

TEST_P(SyncPasswordReadTest, ReadsTheStoreThenMovesTheOldSettingThenFallsBackToTheDefault)
{
    const ReadCase& c = GetParam();
    if (c.stored) {
        ASSERT_TRUE(SecretStore::shared().store(kSecret, c.stored->toUtf8()));
    }
    if (c.legacy)
        writeLegacy(*c.legacy);

    LogCapture log;
    EXPECT_EQ(SyncPassword::isCustom(), c.custom);
    EXPECT_EQ(SyncPassword::state(), c.custom ? SyncPassword::State::Custom : SyncPassword::State::Default);
    EXPECT_EQ(SyncPassword::current(), c.expected);
    EXPECT_EQ(SyncPassword::current(), c.expected) << "the same on the next read";
    EXPECT_EQ(stored(), c.storedAfter ? std::optional<QByteArray>(c.storedAfter->toUtf8()) : std::nullopt);
    if (c.custom) {
        EXPECT_FALSE(settingsFile().contains(c.expected.toUtf8())) << "no password of the user's in the clear";
    }
    for (const auto& secret : { c.stored, c.legacy }) {
        if (secret && *secret != kDefault) {
            EXPECT_FALSE(log.all().contains(*secret)) << log.all().toStdString();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, SyncPasswordReadTest,
    ::testing::Values(ReadCase { "NothingSet", std::nullopt, std::nullopt, kDefault, std::nullopt, false },
        ReadCase { "Stored", "Stored-Pa55word", std::nullopt, "Stored-Pa55word", "Stored-Pa55word", true },
        ReadCase { "LeftInTheSettings", std::nullopt, "0123456789ABCDEF0123456789ABCDEF",
            "0123456789ABCDEF0123456789ABCDEF", "0123456789ABCDEF0123456789ABCDEF", true },
        // The application registers the default under the old key; written out it is no
        // password of the user's and nothing moves.
        ReadCase { "DefaultInTheSettings", std::nullopt, kDefault, kDefault, std::nullopt, false },
        // A move that stored but could not remove the old copy: the store's value holds,
        // and the copy in the clear goes.
        ReadCase { "BothStoreWins", "Stored-Pa55word", "0123456789ABCDEF0123456789ABCDEF", "Stored-Pa55word",
            "Stored-Pa55word", true }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SyncPasswordTest, AnOldSettingStaysWhileTheStoreCannotTakeItAndMovesOnceItCan)
{
    const QString legacy = QStringLiteral("FEDCBA9876543210FEDCBA9876543210");
    writeLegacy(legacy);
    breakSecretStore();
    EXPECT_EQ(SyncPassword::current(), legacy);
    EXPECT_TRUE(settingsFile().contains(legacy.toUtf8())) << "never lost while the store is out of reach";
    EXPECT_TRUE(SyncPassword::isCustom());

    repairSecretStore();
    SecretStore::resetForTests();
    EXPECT_EQ(SyncPassword::current(), legacy);
    EXPECT_EQ(stored(), legacy.toUtf8());
    EXPECT_FALSE(settingsFile().contains(legacy.toUtf8()));
    EXPECT_EQ(SyncPassword::current(), legacy) << "read back from the store";
}

TEST_F(SyncPasswordTest, AnUnreadableStoreIsNoPasswordNotTheDefault)
{
    ASSERT_TRUE(SyncPassword::set(QStringLiteral("our own password")));
    breakSecretStore();
    EXPECT_EQ(SyncPassword::current(), std::nullopt) << "the user's own may be in the store";
    EXPECT_EQ(SyncPassword::state(), SyncPassword::State::Unavailable);
    EXPECT_FALSE(SyncPassword::isCustom());
    EXPECT_EQ(CHTTPDigestAuthHandler::syncDigestPassword(), QString());
    repairSecretStore();
    EXPECT_EQ(SyncPassword::current(), kDefault) << "an empty store: the default again";
    EXPECT_EQ(SyncPassword::state(), SyncPassword::State::Default);
}

TEST_F(SyncPasswordTest, SetAndResetChangeWhatIsReadAndTellHolders)
{
    writeLegacy(QStringLiteral("0123456789ABCDEF0123456789ABCDEF"));
    const quint64 before = SyncPassword::generation();
    LogCapture log;
    ASSERT_TRUE(SyncPassword::set(QStringLiteral("correct horse battery")));
    EXPECT_GT(SyncPassword::generation(), before);
    EXPECT_EQ(SyncPassword::current(), QStringLiteral("correct horse battery"));
    EXPECT_FALSE(settingsFile().contains("0123456789ABCDEF")) << "the old copy went with the change";
    EXPECT_FALSE(settingsFile().contains("correct horse"));

    const quint64 afterSet = SyncPassword::generation();
    writeLegacy(QStringLiteral("0123456789ABCDEF0123456789ABCDEF")); // edited back in by hand
    ASSERT_TRUE(SyncPassword::reset());
    EXPECT_GT(SyncPassword::generation(), afterSet);
    EXPECT_EQ(SyncPassword::current(), kDefault) << "the settings' copy is not moved back after a reset";
    EXPECT_FALSE(SyncPassword::isCustom());
    EXPECT_FALSE(stored().has_value());
    EXPECT_FALSE(log.all().contains("correct horse")) << log.all().toStdString();

    EXPECT_FALSE(SyncPassword::set(QString())) << "an empty password is no password";
}

TEST_F(SyncPasswordTest, ASetTheStoreRefusesChangesNothing)
{
    ASSERT_TRUE(SyncPassword::set(QStringLiteral("first-password")));
    const quint64 before = SyncPassword::generation();
    breakSecretStore();
    EXPECT_FALSE(SyncPassword::set(QStringLiteral("second-password")));
    EXPECT_EQ(SyncPassword::generation(), before);
    EXPECT_FALSE(settingsFile().contains("second-password")) << "no fallback to the settings in the clear";
}

// The server of a running sync session, asked with curl --digest: a password changed
// while it runs is what it checks at the very next challenge; the old one is refused.
class SyncPasswordServerTest : public ::testing::Test {
protected:
    FileSecrets secrets;
    SyncTestSupport::SyncServerHarness h;

    QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(h.port()); }
    // The status of an authenticated GET of `path`.
    std::string status(const QString& password, const QString& path)
    {
        const auto run = SyncTestSupport::runCurl({ "--digest", "-u", SyncTestSupport::kUser + ":" + password, "-o",
            "/dev/null", "-w", "%{http_code}", base() + path });
        EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
        return run.out.toStdString();
    }
    // Connects as the companion does, asking until the stand-in user has allowed it.
    std::string connect(const QString& password)
    {
        std::string answer;
        for (int i = 0; i < 100 && answer != "200" && answer != "401"; ++i)
            answer = status(password, "/connect");
        return answer;
    }
};

TEST_F(SyncPasswordServerTest, AChangedPasswordIsTheOneTheServerAccepts)
{
    h.start();
    ASSERT_EQ(connect(kDefault), "200") << "the companion's default at first";

    const QString changed = QStringLiteral("A new sync pa55word");
    ASSERT_TRUE(SyncPassword::set(changed));
    EXPECT_EQ(status(kDefault, "/recordinglist"), "401") << "the old password is refused at once";
    EXPECT_EQ(status(changed, "/recordinglist"), "200");

    ASSERT_TRUE(SyncPassword::reset());
    EXPECT_EQ(status(changed, "/recordinglist"), "401");
    EXPECT_EQ(status(kDefault, "/recordinglist"), "200");
}

TEST_F(SyncPasswordServerTest, AnUnreadableStoreLetsNobodyInUntilItCanBeReadAgain)
{
    const QString own = QStringLiteral("Our own sync pa55word");
    ASSERT_TRUE(SyncPassword::set(own));
    // A folder in the secrets file's place (the keyring timing out acts the same); the
    // file itself is put aside, to come back as it was.
    const QString secrets = h.home.library() + QStringLiteral("/Secrets");
    ASSERT_TRUE(QFile::rename(secrets, secrets + QStringLiteral(".aside")));
    ASSERT_TRUE(QDir().mkpath(secrets));
    h.start();
    h.digest->setUnavailableRetry(std::chrono::milliseconds(200));

    EXPECT_EQ(connect(kDefault), "401") << "the well-known default must not stand in for the user's own";
    EXPECT_EQ(status(own, "/recordinglist"), "401");
    QTest::qWait(300);
    EXPECT_EQ(status(kDefault, "/recordinglist"), "401") << "asked again, still unreadable";

    ASSERT_TRUE(QDir(secrets).removeRecursively());
    ASSERT_TRUE(QFile::rename(secrets + QStringLiteral(".aside"), secrets));
    // Nothing else changes: a later challenge reads the store again.
    std::string answer;
    for (QDeadlineTimer deadline(20000); answer != "200" && !deadline.hasExpired(); QTest::qWait(100))
        answer = connect(own);
    EXPECT_EQ(answer, "200");
    EXPECT_EQ(status(kDefault, "/recordinglist"), "401");
}

TEST_F(SyncPasswordServerTest, APasswordLeftInTheSettingsStillLetsTheCompanionIn)
{
    const QString legacy = QStringLiteral("0123456789ABCDEF0123456789ABCDEF");
    UserDefaults::standardUserDefaults().setObject(CHTTPDigestAuthHandler::kPasswordSettingsKey, legacy);
    ASSERT_TRUE(UserDefaults::standardUserDefaults().synchronize());
    h.start();
    EXPECT_EQ(connect(legacy), "200");
    EXPECT_EQ(status(kDefault, "/recordinglist"), "401");
    EXPECT_EQ(SecretStore::shared().lookup(kSecret), legacy.toUtf8()) << "moved into the store on the way";
}

} // namespace
