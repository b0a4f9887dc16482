// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/SecretStore.h"

#include "platform/Folders.h"

#include "TestSupport.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// What the store waits for a lock that is never let go of, or a keyring that never
// answers: the tests that meet one would otherwise sit out the application's seconds.
constexpr std::chrono::milliseconds kWaitForWhatNeverComes = 300ms;

const QString kToken = QStringLiteral("cloud/refresh-token");
const QString kMail = QStringLiteral("mail/password");

QString secretsFile(const TestSupport::TemporaryHome& home)
{
    return home.library() + QStringLiteral("/Secrets");
}

QJsonObject secretsFileObject(const TestSupport::TemporaryHome& home)
{
    return QJsonDocument::fromJson(TestSupport::readFile(secretsFile(home))).object();
}

// The names the secrets file marks removed, read without the store: a JSON array of names,
// in base64, under "murmo/removed".
QStringList removedMarks(const TestSupport::TemporaryHome& home)
{
    const QByteArray list
        = QByteArray::fromBase64(secretsFileObject(home).value(QStringLiteral("murmo/removed")).toString().toLatin1());
    QStringList names;
    for (const QJsonValue& name : QJsonDocument::fromJson(list).array())
        names << name.toString();
    return names;
}

// Holds the secrets file's lock as another process would, from a descriptor of its own
// (flock locks belong to the open file, so this one conflicts with the store's).
class HeldSecretsLock {
public:
    explicit HeldSecretsLock(const TestSupport::TemporaryHome& home)
    {
        QDir().mkpath(home.library());
        m_fd = ::open(QFile::encodeName(home.library() + QStringLiteral("/Secrets.lock")).constData(),
            O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        m_held = m_fd >= 0 && ::flock(m_fd, LOCK_EX | LOCK_NB) == 0;
    }
    ~HeldSecretsLock()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool held() const { return m_held; }

private:
    int m_fd = -1;
    bool m_held = false;
};

int modeOf(const QString& path)
{
    struct stat info { };
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return int(info.st_mode & 07777);
}

// Every message logged while it lives, debug lines included, to show that no secret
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

// Secrets with no Secret Service: the session bus address leads nowhere, so the store
// cannot find (or start) a keyring.
class SecretStoreFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_noBus.isValid());
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + QFile::encodeName(m_noBus.path()) + "/no-bus");
        SecretStore::resetForTests();
    }
    void TearDown() override
    {
        SecretStore::resetForTests();
        SecretStore::shared().setTimeouts({});
    }

    QTemporaryDir m_noBus;
    TestSupport::TemporaryHome m_home;
};

TEST_F(SecretStoreFileTest, StoresReplacesAndRemovesByName)
{
    SecretStore& store = SecretStore::shared();
    EXPECT_EQ(store.backend(), SecretStore::Backend::File);
    const QByteArray binary("\x00\xff\x80tok\x00", 6);

    bool unavailable = true;
    EXPECT_FALSE(store.lookup(kToken, &unavailable));
    EXPECT_FALSE(unavailable); // simply not there
    ASSERT_TRUE(store.store(kToken, "first"));
    ASSERT_TRUE(store.store(kMail, binary));
    EXPECT_EQ(store.lookup(kToken), QByteArray("first"));
    ASSERT_TRUE(store.store(kToken, "second"));
    EXPECT_EQ(store.lookup(kToken), QByteArray("second"));
    EXPECT_EQ(store.lookup(kMail), binary);
    ASSERT_TRUE(store.store(QStringLiteral("sync/digest-password"), QByteArray()));
    EXPECT_EQ(store.lookup(QStringLiteral("sync/digest-password")), QByteArray());

    EXPECT_TRUE(store.remove(kToken));
    EXPECT_FALSE(store.lookup(kToken));
    EXPECT_EQ(store.lookup(kMail), binary);
    EXPECT_TRUE(store.remove(kToken)); // nothing there: still true

    // A new process reads what the last one wrote.
    SecretStore::resetForTests();
    EXPECT_EQ(SecretStore::shared().lookup(kMail), binary);
    EXPECT_FALSE(SecretStore::shared().lookup(kToken));
}

TEST_F(SecretStoreFileTest, FileIsPrivateAndReadableByAnotherProgram)
{
    const QByteArray secret = "s3cr3t-\xc3\xa9-value";
    LogCapture log;
    ASSERT_TRUE(SecretStore::shared().store(kToken, secret));
    EXPECT_EQ(modeOf(secretsFile(m_home)), 0600);
    EXPECT_EQ(modeOf(m_home.library()), 0700); // made for the secrets, so made private
    ASSERT_TRUE(SecretStore::shared().lookup(kToken));
    EXPECT_FALSE(log.all().contains(QStringLiteral("s3cr3t"))) << log.all().toStdString();
    // No temporaries; the lock beside the file is private too.
    EXPECT_EQ(QDir(m_home.library()).entryList(QDir::Files),
        (QStringList { QStringLiteral("Secrets"), QStringLiteral("Secrets.lock") }));
    EXPECT_EQ(modeOf(secretsFile(m_home) + QStringLiteral(".lock")), 0600);

    // The format, read by Python: {name: base64 of the bytes}.
    const TestSupport::ProcessResult peer = TestSupport::run(TestSupport::python(),
        { QStringLiteral("-c"),
            QStringLiteral("import base64, json, sys; d = json.load(open(sys.argv[1])); "
                           "sys.stdout.buffer.write(base64.b64decode(d['cloud/refresh-token']))"),
            secretsFile(m_home) });
    ASSERT_EQ(peer.exitCode, 0) << peer.err.toStdString();
    EXPECT_EQ(peer.out, secret);

    // Loosened by someone else: the next read makes it private again.
    ASSERT_EQ(::chmod(QFile::encodeName(secretsFile(m_home)).constData(), 0644), 0);
    EXPECT_EQ(SecretStore::shared().lookup(kToken), secret);
    EXPECT_EQ(modeOf(secretsFile(m_home)), 0600);
}

TEST_F(SecretStoreFileTest, DamagedFileIsKeptAsideNotWrittenOver)
{
    struct Case {
        const char* name;
        QByteArray content;
    };
    const QList<Case> cases = {
        { "not JSON", "{\"cloud/refresh-token\": \"dG9r" },
        { "an array", "[\"dG9r\"]" },
        { "a number for a secret", "{\"mail/password\": 5}" },
        { "bad base64", "{\"mail/password\": \"@@not base64@@\"}" },
        { "empty", "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir library(m_home.library());
        library.removeRecursively();
        ASSERT_TRUE(TestSupport::writeFile(secretsFile(m_home), c.content));
        SecretStore::resetForTests();
        SecretStore& store = SecretStore::shared();

        EXPECT_FALSE(store.lookup(kMail));
        EXPECT_TRUE(store.remove(kMail));
        EXPECT_EQ(TestSupport::readFile(secretsFile(m_home)), c.content); // reading and removing leave it alone

        ASSERT_TRUE(store.store(kToken, "fresh"));
        EXPECT_EQ(store.lookup(kToken), QByteArray("fresh"));
        const QStringList aside = library.entryList({ QStringLiteral("Secrets.corrupt-*") }, QDir::Files);
        ASSERT_EQ(aside.size(), 1);
        EXPECT_EQ(TestSupport::readFile(library.filePath(aside.first())), c.content);
    }
}

TEST_F(SecretStoreFileTest, AFileThatCannotBeReadIsNeitherWrittenNorReportedClear)
{
    // A folder where the file should be: nothing can be read from it or written over it.
    ASSERT_TRUE(QDir().mkpath(secretsFile(m_home)));
    SecretStore& store = SecretStore::shared();
    EXPECT_FALSE(store.store(kToken, "lost"));
    bool unavailable = false;
    EXPECT_FALSE(store.lookup(kToken, &unavailable));
    EXPECT_TRUE(unavailable); // it may well be in there
    EXPECT_FALSE(store.remove(kToken)); // whatever it holds may still be there
    EXPECT_TRUE(QFileInfo(secretsFile(m_home)).isDir());
}

// With no keyring to clear, a removed name stays marked removed in the file, so that a
// keyring copy from another run cannot come back; storing the name again drops the mark.
TEST_F(SecretStoreFileTest, ARemovedNameIsMarkedInTheFileUntilStoredAgain)
{
    SecretStore& store = SecretStore::shared();
    ASSERT_TRUE(store.store(kMail, "password"));
    ASSERT_TRUE(store.store(kToken, "token"));
    ASSERT_TRUE(store.remove(kMail));
    EXPECT_FALSE(secretsFileObject(m_home).contains(kMail));
    EXPECT_EQ(removedMarks(m_home), QStringList { kMail });
    EXPECT_FALSE(store.lookup(kMail));
    EXPECT_EQ(store.lookup(kToken), QByteArray("token"));
    EXPECT_TRUE(store.remove(kMail));
    SecretStore::resetForTests();
    EXPECT_FALSE(store.lookup(kMail));

    ASSERT_TRUE(store.store(kMail, "again"));
    EXPECT_EQ(store.lookup(kMail), QByteArray("again"));
    EXPECT_EQ(QByteArray::fromBase64(secretsFileObject(m_home).value(kMail).toString().toLatin1()), "again");
    EXPECT_TRUE(removedMarks(m_home).isEmpty());
    EXPECT_FALSE(secretsFileObject(m_home).contains(QStringLiteral("murmo/removed")));
}

// Another process holds the file's lock and does not let go: store() gives up after a
// bounded wait without writing, reads still see what the file holds.
TEST_F(SecretStoreFileTest, AHeldLockMakesStoreFailAndLeavesTheFileAlone)
{
    SecretStore& store = SecretStore::shared();
    store.setTimeouts({ .lock = kWaitForWhatNeverComes });
    ASSERT_TRUE(store.store(kToken, "before"));
    const QByteArray before = TestSupport::readFile(secretsFile(m_home));
    HeldSecretsLock other(m_home);
    ASSERT_TRUE(other.held());
    EXPECT_FALSE(store.store(kToken, "after"));
    EXPECT_EQ(TestSupport::readFile(secretsFile(m_home)), before);
    EXPECT_EQ(store.lookup(kToken), QByteArray("before"));
}

const char kSecondWriterHome[] = "MURMO_TEST_SECOND_WRITER_HOME";
constexpr int kWritesPerProcess = 150;

QString writtenName(const char* writer, int i)
{
    return QStringLiteral("%1/%2").arg(QLatin1String(writer)).arg(i);
}

// Two processes store names of their own into one secrets file at the same time, each
// change a read and a write of the whole file: none of them may be lost. The second
// process is this test program again, running SecondWriter below.
TEST_F(SecretStoreFileTest, TwoProcessesStoringAtOnceKeepEachOthersSecrets)
{
    SecretStore& store = SecretStore::shared();
    ASSERT_EQ(store.backend(), SecretStore::Backend::File);
    QProcess second;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kSecondWriterHome), m_home.path());
    second.setProcessEnvironment(environment);
    second.setProcessChannelMode(QProcess::SeparateChannels);
    second.start(
        QCoreApplication::applicationFilePath(), { QStringLiteral("--gtest_filter=SecretStoreSecondWriter.*") });
    ASSERT_TRUE(second.waitForStarted(10000));
    bool ready = false;
    QByteArray output;
    while (!ready && second.waitForReadyRead(30000)) {
        while (second.canReadLine()) {
            const QByteArray line = second.readLine();
            output += line;
            ready = ready || line.trimmed() == "ready";
        }
    }
    ASSERT_TRUE(ready) << output.toStdString() << second.readAllStandardError().toStdString();
    // Both start storing now.
    second.write("go\n");
    second.waitForBytesWritten(5000);
    for (int i = 0; i < kWritesPerProcess; ++i)
        ASSERT_TRUE(store.store(writtenName("first", i), QByteArray::number(i)));
    ASSERT_TRUE(second.waitForFinished(60000));
    output += second.readAllStandardOutput();
    ASSERT_EQ(second.exitStatus(), QProcess::NormalExit);
    ASSERT_EQ(second.exitCode(), 0) << output.toStdString() << second.readAllStandardError().toStdString();

    QStringList missing;
    for (const char* writer : { "first", "second" }) {
        for (int i = 0; i < kWritesPerProcess; ++i) {
            if (store.lookup(writtenName(writer, i)) != QByteArray::number(i))
                missing << writtenName(writer, i);
        }
    }
    EXPECT_TRUE(missing.isEmpty()) << missing.join(u' ').toStdString();
}

// Runs only as the second process of TwoProcessesStoringAtOnceKeepEachOthersSecrets.
TEST(SecretStoreSecondWriter, StoresItsNamesWhenStartedByTheTwoProcessTest)
{
    const QString home = qEnvironmentVariable(kSecondWriterHome);
    if (home.isEmpty())
        GTEST_SKIP() << "started by SecretStoreFileTest.TwoProcessesStoringAtOnceKeepEachOthersSecrets";
    Folders::setHome(home);
    SecretStore::resetForTests();
    ASSERT_EQ(SecretStore::shared().backend(), SecretStore::Backend::File);
    std::puts("ready");
    std::fflush(stdout);
    QFile input;
    ASSERT_TRUE(input.open(stdin, QIODevice::ReadOnly));
    ASSERT_EQ(input.readLine().trimmed(), "go");
    for (int i = 0; i < kWritesPerProcess; ++i)
        ASSERT_TRUE(SecretStore::shared().store(writtenName("second", i), QByteArray::number(i)));
}

// A session bus that starts no services on demand: on a bus with the desktop's service
// files a call to a Secret Service not yet running would start the user's real keyring,
// with the user's real home.
class BusWithoutActivation {
public:
    BusWithoutActivation()
    {
        if (!m_dir.isValid())
            return;
        const QString config = m_dir.path() + QStringLiteral("/bus.conf");
        TestSupport::writeFile(config,
            QStringLiteral(R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=%1</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)")
                .arg(m_dir.path())
                .toUtf8());
        m_daemon.start(QStringLiteral("dbus-daemon"),
            { QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                QStringLiteral("--print-address=1") });
        if (!m_daemon.waitForStarted(5000))
            return;
        while (!m_daemon.canReadLine() && m_daemon.waitForReadyRead(5000)) { }
        m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
        if (!m_address.isEmpty())
            qputenv("DBUS_SESSION_BUS_ADDRESS", m_address.toUtf8());
    }
    ~BusWithoutActivation()
    {
        if (m_daemon.state() != QProcess::NotRunning) {
            m_daemon.terminate();
            m_daemon.waitForFinished(5000);
        }
    }
    QString address() const { return m_address; }

private:
    QTemporaryDir m_dir;
    QProcess m_daemon;
    QString m_address;
};

// A Secret Service of our own: gnome-keyring-daemon on a private session bus, with its
// keyrings in a private home, unlocked with a password given on stdin.
class SecretStoreKeyringTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon"));
        if (daemon.isEmpty())
            GTEST_SKIP() << "gnome-keyring-daemon is not installed";
        ASSERT_FALSE(m_bus.address().isEmpty()) << "no dbus-daemon";
        ASSERT_TRUE(m_keyringHome.isValid());
        QDir(m_keyringHome.path()).mkpath(QStringLiteral("home"));
        QDir(m_keyringHome.path()).mkpath(QStringLiteral("run"));
        QFile::setPermissions(m_keyringHome.path() + QStringLiteral("/run"),
            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        m_environment = QProcessEnvironment::systemEnvironment();
        m_environment.insert(QStringLiteral("HOME"), m_keyringHome.path() + QStringLiteral("/home"));
        m_environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_keyringHome.path() + QStringLiteral("/run"));
        m_environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_bus.address());
        SecretStore::resetForTests();
    }

    void TearDown() override
    {
        SecretStore::resetForTests();
        SecretStore::shared().setTimeouts({});
        stopService();
    }

    void setKeyringWait(std::chrono::milliseconds wait)
    {
        SecretStore::Timeouts timeouts = SecretStore::shared().timeouts();
        timeouts.keyring = wait;
        SecretStore::shared().setTimeouts(timeouts);
    }

    // Stops the service and waits for its name to be free again.
    void stopService()
    {
        if (m_service.state() != QProcess::NotRunning) {
            m_service.terminate();
            if (!m_service.waitForFinished(5000)) {
                m_service.kill();
                m_service.waitForFinished(5000);
            }
        }
        QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
        QDeadlineTimer deadline(10000);
        while (bus && bus->isServiceRegistered(QStringLiteral("org.freedesktop.secrets")).value()
            && !deadline.hasExpired())
            QThread::msleep(50);
    }

    // Starts `program` as the owner of org.freedesktop.secrets and waits for it to own it.
    void startService(const QString& program, const QStringList& arguments, const QByteArray& input)
    {
        m_service.setProcessEnvironment(m_environment);
        m_service.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_service.start(program, arguments);
        ASSERT_TRUE(m_service.waitForStarted(10000));
        m_service.write(input);
        // Written now: nothing turns the event loop while this waits for the name.
        m_service.waitForBytesWritten(5000);
        m_service.closeWriteChannel();
        QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
        ASSERT_NE(bus, nullptr);
        QDeadlineTimer deadline(15000);
        while (!bus->isServiceRegistered(QStringLiteral("org.freedesktop.secrets")).value()) {
            ASSERT_FALSE(deadline.hasExpired()) << "the service never took its name";
            ASSERT_EQ(m_service.state(), QProcess::Running);
            QThread::msleep(50);
        }
    }

    // Owns the service's name and then reads nothing, so every call to it hangs.
    void startServiceThatNeverAnswers()
    {
        setKeyringWait(kWaitForWhatNeverComes);
        const char* script = R"(
import signal
from jeepney.io.blocking import open_dbus_connection
from jeepney.bus_messages import message_bus
connection = open_dbus_connection(bus="SESSION")
connection.send_and_get_reply(message_bus.RequestName("org.freedesktop.secrets"))
signal.pause()
)";
        QProcessEnvironment keyringEnvironment = m_environment;
        m_environment.remove(QStringLiteral("HOME"));
        startService(TestSupport::python(), { QStringLiteral("-c"), QString::fromLatin1(script) }, {});
        m_environment = keyringEnvironment;
    }

    void startKeyring()
    {
        // A keyring that runs answers; the application's wait keeps a busy machine from
        // making it look absent.
        setKeyringWait(SecretStore::Timeouts().keyring);
        startService(QStringLiteral("gnome-keyring-daemon"),
            { QStringLiteral("--unlock"), QStringLiteral("--components=secrets"), QStringLiteral("--foreground") },
            "keyring-test-password");
    }

    // What the keyring holds under our schema and `name`, read by Python's secretstorage:
    // one line per item, the secret in hex.
    QStringList keyringItems(const QString& name)
    {
        const char* script = R"(
import sys, secretstorage
connection = secretstorage.dbus_init()
collection = secretstorage.get_default_collection(connection)
for item in collection.search_items({"xdg:schema": "org.murmo.Secret", "name": sys.argv[1]}):
    print(item.get_secret().hex())
)";
        QProcess peer;
        peer.setProcessEnvironment(m_environment);
        peer.start(TestSupport::python(), { QStringLiteral("-c"), QString::fromLatin1(script), name });
        EXPECT_TRUE(peer.waitForFinished(30000));
        EXPECT_EQ(peer.exitCode(), 0) << peer.readAllStandardError().toStdString();
        return QString::fromLatin1(peer.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    }

    BusWithoutActivation m_bus;
    QTemporaryDir m_keyringHome;
    QProcessEnvironment m_environment;
    QProcess m_service;
    TestSupport::TemporaryHome m_home;
};

TEST_F(SecretStoreKeyringTest, SecretsGoToTheKeyringAndNotTheFile)
{
    startKeyring();
    if (HasFatalFailure())
        return;
    SecretStore& store = SecretStore::shared();
    ASSERT_EQ(store.backend(), SecretStore::Backend::Keyring);

    ASSERT_TRUE(store.store(kToken, "refresh-1"));
    EXPECT_EQ(keyringItems(kToken), QStringList { QString::fromLatin1(QByteArray("refresh-1").toHex()) });
    ASSERT_TRUE(store.store(kToken, "refresh-2")); // replaces, never a second item
    EXPECT_EQ(keyringItems(kToken), QStringList { QString::fromLatin1(QByteArray("refresh-2").toHex()) });
    const QByteArray binary("\x00\x01\xfe", 3);
    ASSERT_TRUE(store.store(kMail, binary));
    EXPECT_EQ(keyringItems(kMail), QStringList { QStringLiteral("0001fe") });

    SecretStore::resetForTests();
    EXPECT_EQ(SecretStore::shared().lookup(kToken), QByteArray("refresh-2"));
    EXPECT_EQ(SecretStore::shared().lookup(kMail), binary);
    EXPECT_TRUE(SecretStore::shared().remove(kToken));
    EXPECT_TRUE(keyringItems(kToken).isEmpty());
    EXPECT_FALSE(SecretStore::shared().lookup(kToken));
    EXPECT_TRUE(keyringItems(QStringLiteral("murmo/keyring-probe")).isEmpty()); // the probe cleans up

    EXPECT_FALSE(QFileInfo::exists(secretsFile(m_home)));
}

TEST_F(SecretStoreKeyringTest, SecretsLeftInTheFileAreFoundAndMoveOnTheNextStore)
{
    // Written while no keyring ran.
    const QJsonObject earlier { { kToken, QString::fromLatin1(QByteArray("old-refresh").toBase64()) },
        { kMail, QString::fromLatin1(QByteArray("old-mail").toBase64()) } };
    ASSERT_TRUE(TestSupport::writeFile(secretsFile(m_home), QJsonDocument(earlier).toJson()));
    startKeyring();
    if (HasFatalFailure())
        return;
    SecretStore& store = SecretStore::shared();
    ASSERT_EQ(store.backend(), SecretStore::Backend::Keyring);

    EXPECT_EQ(store.lookup(kToken), QByteArray("old-refresh"));
    ASSERT_TRUE(store.store(kToken, "new-refresh"));
    EXPECT_EQ(keyringItems(kToken).size(), 1);
    EXPECT_EQ(store.lookup(kToken), QByteArray("new-refresh"));
    const QJsonObject left = QJsonDocument::fromJson(TestSupport::readFile(secretsFile(m_home))).object();
    EXPECT_EQ(left.keys(), QStringList { kMail }); // the stale copy is gone, the other one stays
    EXPECT_EQ(store.lookup(kMail), QByteArray("old-mail"));
    EXPECT_TRUE(store.remove(kMail));
    EXPECT_FALSE(store.lookup(kMail));
}

TEST_F(SecretStoreKeyringTest, AKeyringThatNeverAnswersCountsAsAbsent)
{
    startServiceThatNeverAnswers();
    if (HasFatalFailure())
        return;

    QElapsedTimer elapsed;
    elapsed.start();
    SecretStore& store = SecretStore::shared();
    EXPECT_EQ(store.backend(), SecretStore::Backend::File);
    // Well short of D-Bus's own 25-second call timeout.
    EXPECT_LT(elapsed.elapsed(), 20000);
    ASSERT_TRUE(store.store(kToken, "kept"));
    EXPECT_EQ(store.lookup(kToken), QByteArray("kept"));
    EXPECT_TRUE(QFileInfo::exists(secretsFile(m_home)));
    // Not in the file, and the keyring did not say: that is not the same as absent.
    bool unavailable = false;
    EXPECT_FALSE(store.lookup(kMail, &unavailable));
    EXPECT_TRUE(unavailable);
}

// The keyring holds a value, then misses the next one (it stops answering, as while its
// unlock prompt waits for the user): when it is back, the newer value in the file wins,
// and moves into the keyring.
TEST_F(SecretStoreKeyringTest, AValueTheKeyringMissedWinsOverItsOlderOne)
{
    startKeyring();
    if (HasFatalFailure())
        return;
    SecretStore& store = SecretStore::shared();
    ASSERT_TRUE(store.store(kToken, "old"));
    ASSERT_EQ(store.backend(), SecretStore::Backend::Keyring);

    stopService();
    startServiceThatNeverAnswers();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(store.store(kToken, "new"));
    EXPECT_EQ(store.backend(), SecretStore::Backend::File); // where it went
    EXPECT_EQ(store.lookup(kToken), QByteArray("new"));

    stopService();
    startKeyring(); // the same keyrings, still holding the old value
    if (HasFatalFailure())
        return;
    ASSERT_EQ(keyringItems(kToken), QStringList { QString::fromLatin1(QByteArray("old").toHex()) });
    // Back in this run already.
    ASSERT_TRUE(store.store(kMail, "mail"));
    EXPECT_EQ(store.backend(), SecretStore::Backend::Keyring);
    EXPECT_EQ(keyringItems(kMail), QStringList { QString::fromLatin1(QByteArray("mail").toHex()) });
    SecretStore::resetForTests(); // as in the next run
    EXPECT_EQ(store.lookup(kToken), QByteArray("new"));
    // Found in the file while the keyring works: it moves there.
    EXPECT_EQ(keyringItems(kToken), QStringList { QString::fromLatin1(QByteArray("new").toHex()) });
    EXPECT_FALSE(QJsonDocument::fromJson(TestSupport::readFile(secretsFile(m_home))).object().contains(kToken));
    EXPECT_EQ(store.lookup(kToken), QByteArray("new"));
}

// No Secret Service at start-up, so secrets go to the file; one that starts later still
// holds a secret from an earlier run. It is found, and removing the secret removes it
// there too, or it would come back in the next run.
TEST_F(SecretStoreKeyringTest, AKeyringThatStartsLateIsReadAndClearedToo)
{
    startKeyring();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(SecretStore::shared().store(kMail, "from-an-earlier-run"));
    ASSERT_EQ(SecretStore::shared().backend(), SecretStore::Backend::Keyring);
    stopService();
    SecretStore::resetForTests();

    SecretStore& store = SecretStore::shared();
    ASSERT_EQ(store.backend(), SecretStore::Backend::File);
    ASSERT_TRUE(store.store(kToken, "in-the-file"));
    startKeyring();
    if (HasFatalFailure())
        return;
    EXPECT_EQ(store.lookup(kMail), QByteArray("from-an-earlier-run"));
    EXPECT_EQ(store.lookup(kToken), QByteArray("in-the-file"));

    EXPECT_TRUE(store.remove(kMail));
    EXPECT_TRUE(keyringItems(kMail).isEmpty());
    EXPECT_FALSE(store.lookup(kMail));
    EXPECT_TRUE(store.remove(kToken));
    EXPECT_FALSE(store.lookup(kToken));
    SecretStore::resetForTests();
    EXPECT_FALSE(store.lookup(kMail));
    EXPECT_FALSE(store.lookup(kToken));
}

// A keyring that does not answer is not given up on for the run, and what remove() could
// not clear from it is marked removed in the file until it can.
TEST_F(SecretStoreKeyringTest, AKeyringThatTimesOutIsAskedAgainAndWhatItCouldNotClearStaysHidden)
{
    startServiceThatNeverAnswers();
    if (HasFatalFailure())
        return;
    SecretStore& store = SecretStore::shared();
    ASSERT_EQ(store.backend(), SecretStore::Backend::File);
    ASSERT_TRUE(store.store(kMail, "in-the-file"));
    EXPECT_TRUE(store.remove(kMail));
    EXPECT_FALSE(secretsFileObject(m_home).contains(kMail)); // the secret is gone, the mark stays
    EXPECT_EQ(removedMarks(m_home), QStringList { kMail });
    EXPECT_FALSE(store.lookup(kMail));

    stopService();
    startKeyring();
    if (HasFatalFailure())
        return;
    EXPECT_TRUE(store.remove(kMail));
    EXPECT_TRUE(removedMarks(m_home).isEmpty());
    ASSERT_TRUE(store.store(kToken, "to-the-keyring"));
    EXPECT_EQ(store.backend(), SecretStore::Backend::Keyring);
    EXPECT_EQ(keyringItems(kToken), QStringList { QString::fromLatin1(QByteArray("to-the-keyring").toHex()) });
    EXPECT_FALSE(QJsonDocument::fromJson(TestSupport::readFile(secretsFile(m_home))).object().contains(kToken));
}

// The keyring holds secrets, then is not running when they are removed (a keyring that is
// not started on demand): they stay removed when it runs again, and the first call that
// finds it there (a lookup, a remove) clears its copies and the file's markers.
TEST_F(SecretStoreKeyringTest, ASecretRemovedWhileTheKeyringWasStoppedDoesNotComeBack)
{
    startKeyring();
    if (HasFatalFailure())
        return;
    SecretStore& store = SecretStore::shared();
    ASSERT_TRUE(store.store(kMail, "old-password"));
    ASSERT_TRUE(store.store(kToken, "old-token"));
    ASSERT_EQ(store.backend(), SecretStore::Backend::Keyring);

    stopService();
    EXPECT_TRUE(store.remove(kMail));
    EXPECT_TRUE(store.remove(kToken));
    EXPECT_FALSE(store.lookup(kMail));
    QStringList marks = removedMarks(m_home);
    marks.sort();
    EXPECT_EQ(marks, (QStringList { kToken, kMail }));

    startKeyring(); // the same keyrings, still holding both
    if (HasFatalFailure())
        return;
    ASSERT_EQ(keyringItems(kMail).size(), 1);
    ASSERT_EQ(keyringItems(kToken).size(), 1);
    bool unavailable = true;
    EXPECT_FALSE(store.lookup(kMail, &unavailable));
    EXPECT_FALSE(unavailable);
    EXPECT_TRUE(store.remove(kToken));
    for (const QString& name : { kMail, kToken }) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_TRUE(keyringItems(name).isEmpty());
        EXPECT_FALSE(secretsFileObject(m_home).contains(name));
        EXPECT_FALSE(removedMarks(m_home).contains(name));
    }
    SecretStore::resetForTests(); // as in the next run
    EXPECT_FALSE(store.lookup(kMail));
    EXPECT_FALSE(store.lookup(kToken));
}

// Another process holds the file's lock: store() fails without giving the secret to the
// keyring either, where it would later lose to an older copy in the file.
TEST_F(SecretStoreKeyringTest, StoreWithoutTheLockLeavesTheKeyringAlone)
{
    startKeyring();
    if (HasFatalFailure())
        return;
    SecretStore& store = SecretStore::shared();
    ASSERT_EQ(store.backend(), SecretStore::Backend::Keyring);
    store.setTimeouts({ .lock = kWaitForWhatNeverComes });
    {
        HeldSecretsLock other(m_home);
        ASSERT_TRUE(other.held());
        EXPECT_FALSE(store.store(kToken, "not-now"));
    }
    EXPECT_TRUE(keyringItems(kToken).isEmpty());
    EXPECT_FALSE(store.lookup(kToken));
    ASSERT_TRUE(store.store(kToken, "now"));
    EXPECT_EQ(keyringItems(kToken), QStringList { QString::fromLatin1(QByteArray("now").toHex()) });
}

} // namespace
