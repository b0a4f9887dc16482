// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/SecretStore.h"

#include "platform/AtomicFile.h"
#include "platform/Folders.h"
#include "platform/Logging.h"
#include "platform/PosixIO.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QMutex>
#include <QMutexLocker>
#include <QRandomGenerator>

// GIO's headers name struct members "signals", which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

const char kSecretsService[] = "org.freedesktop.secrets";
const char kNameAttribute[] = "name";
const char kProbeName[] = "murmo/keyring-probe";
// The file's entry that lists the names marked removed (see FileEntry), as a JSON array
// of names in base64 like any other entry: every entry of the file stays a name with its
// bytes, and a name marked removed has no entry of its own.
const char kRemovedName[] = "murmo/removed";

const SecretSchema* schema()
{
    static const SecretSchema murmoSchema = {
        "org.murmo.Secret",
        SECRET_SCHEMA_NONE,
        {
            { kNameAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING },
            { nullptr, SecretSchemaAttributeType(0) },
        },
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
    };
    return &murmoSchema;
}

// Cancels a GCancellable when a call runs past `timeout`. libsecret's synchronous calls
// spin a private main loop until the Secret Service answers; a hung keyring would hold
// the caller for D-Bus's own 25 seconds or, on activation, much longer.
class Watchdog {
public:
    explicit Watchdog(std::chrono::milliseconds timeout)
        : m_cancellable(g_cancellable_new())
        , m_thread([this, timeout] {
            std::unique_lock lock(m_mutex);
            if (!m_done.wait_for(lock, timeout, [this] { return m_finished; }))
                g_cancellable_cancel(m_cancellable);
        })
    {
    }
    ~Watchdog()
    {
        {
            std::lock_guard lock(m_mutex);
            m_finished = true;
        }
        m_done.notify_one();
        m_thread.join();
        g_object_unref(m_cancellable);
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    GCancellable* cancellable() const { return m_cancellable; }

private:
    GCancellable* m_cancellable;
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_finished = false;
    std::thread m_thread;
};

QString describe(GError* error)
{
    return error ? QString::fromUtf8(error->message) : QStringLiteral("unknown error");
}

// libsecret keeps its connection to the Secret Service for the process, bound to the
// service that answered first; once that one has gone (a keyring restarted, a hung one
// replaced) every later call would fail. After a failure the next call connects afresh.
void forgetKeyringConnection()
{
    secret_service_disconnect();
}

// --- the keyring --------------------------------------------------------------------

bool keyringStore(const QString& name, const QByteArray& secret, std::chrono::milliseconds timeout)
{
    Watchdog watchdog(timeout);
    GError* error = nullptr;
    // Text goes in as text, so a keyring viewer shows it as such; anything else as bytes.
    const bool isText = !secret.contains('\0') && QString::fromUtf8(secret).toUtf8() == secret;
    SecretValue* value
        = secret_value_new(secret.constData(), secret.size(), isText ? "text/plain" : "application/octet-stream");
    const QByteArray label = QStringLiteral("Murmo: %1").arg(name).toUtf8();
    const QByteArray attribute = name.toUtf8();
    const gboolean stored = secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label.constData(),
        value, watchdog.cancellable(), &error, kNameAttribute, attribute.constData(), nullptr);
    secret_value_unref(value);
    if (!stored) {
        qCWarning(lcPlatform) << "The keyring did not take the secret" << name << ":" << describe(error);
        forgetKeyringConnection();
    }
    g_clear_error(&error);
    return stored;
}

// Found (with the bytes), absent, or the keyring failed to answer.
enum class KeyringLookup { Found, Absent, Failed };

KeyringLookup keyringLookup(const QString& name, QByteArray* secret, std::chrono::milliseconds timeout)
{
    Watchdog watchdog(timeout);
    GError* error = nullptr;
    const QByteArray attribute = name.toUtf8();
    SecretValue* value = secret_password_lookup_binary_sync(
        schema(), watchdog.cancellable(), &error, kNameAttribute, attribute.constData(), nullptr);
    if (error) {
        qCWarning(lcPlatform) << "The keyring did not answer for" << name << ":" << describe(error);
        g_clear_error(&error);
        forgetKeyringConnection();
        return KeyringLookup::Failed;
    }
    if (!value)
        return KeyringLookup::Absent;
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    *secret = QByteArray(bytes, qsizetype(length));
    secret_value_unref(value);
    return KeyringLookup::Found;
}

bool keyringRemove(const QString& name, std::chrono::milliseconds timeout)
{
    Watchdog watchdog(timeout);
    GError* error = nullptr;
    const QByteArray attribute = name.toUtf8();
    secret_password_clear_sync(
        schema(), watchdog.cancellable(), &error, kNameAttribute, attribute.constData(), nullptr);
    if (error) {
        qCWarning(lcPlatform) << "The keyring did not remove" << name << ":" << describe(error);
        g_clear_error(&error);
        forgetKeyringConnection();
        return false;
    }
    return true;
}

// A call to the bus daemon itself, bounded by `timeout`; nothing when it fails.
std::optional<QVariant> askBus(
    QDBusConnection& bus, std::chrono::milliseconds timeout, const QString& method, const QVariantList& arguments = {})
{
    QDBusMessage message = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
        QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("org.freedesktop.DBus"), method);
    message.setArguments(arguments);
    const QDBusMessage reply = bus.call(message, QDBus::Block, int(timeout.count()));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return std::nullopt;
    return reply.arguments().first();
}

// Whether a Secret Service owns its name on the session bus or can be started there. A
// bus daemon that does not answer counts as having none.
bool secretServiceOnBus(std::chrono::milliseconds timeout)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    const QString service = QString::fromLatin1(kSecretsService);
    const std::optional<QVariant> registered = askBus(bus, timeout, QStringLiteral("NameHasOwner"), { service });
    if (!registered)
        return false;
    if (registered->toBool())
        return true;
    const std::optional<QVariant> activatable = askBus(bus, timeout, QStringLiteral("ListActivatableNames"));
    return activatable && activatable->toStringList().contains(service);
}

// Whether the keyring takes a probe item into the default collection now (a locked
// collection with no one to unlock it does not, nor does a service that does not answer).
bool keyringTakesProbe(std::chrono::milliseconds timeout)
{
    const QString probe = QString::fromLatin1(kProbeName);
    if (!keyringStore(probe, QByteArrayLiteral("probe"), timeout))
        return false;
    keyringRemove(probe, timeout);
    return true;
}

// --- the file -----------------------------------------------------------------------

QString secretsFilePath()
{
    return Folders::libraryPath() + QStringLiteral("/Secrets");
}

// Makes the Library folder where it is missing; made for the secrets, it is made private.
bool makeLibraryFolder()
{
    const QString folder = Folders::libraryPath();
    if (QDir(folder).exists())
        return true;
    if (!QDir().mkpath(QFileInfo(folder).absolutePath())
        || (::mkdir(QFile::encodeName(folder).constData(), S_IRWXU) != 0 && errno != EEXIST)) {
        qCWarning(lcPlatform) << "Cannot make the folder for the secrets file:" << folder;
        return false;
    }
    return true;
}

// An flock on <Library>/Secrets.lock while it is held. Another Murmo process (the
// application and `murmo set-mail-password`, say) may change the secrets file at the same
// time; each change reads the whole file and writes it back, so without the lock one of
// two changes would be lost. Changes hold it exclusively, reads shared. The lock has a file
// of its own because the secrets file is replaced, not rewritten, on every change.
class SecretsFileLock {
public:
    enum class Mode { Shared, Exclusive };
    enum class Folder { Existing, MakeIfMissing };
    // A wait of none: the lock is taken only when it is free now.
    static constexpr std::chrono::milliseconds kNoWait { 0 };

    SecretsFileLock() = default;
    // `wait` bounds how long another process may keep it before this one gives up.
    SecretsFileLock(Mode mode, Folder folder, std::chrono::milliseconds wait) { take(mode, folder, wait); }
    ~SecretsFileLock() { release(); }
    SecretsFileLock(const SecretsFileLock&) = delete;
    SecretsFileLock& operator=(const SecretsFileLock&) = delete;

    void take(Mode mode, Folder folder, std::chrono::milliseconds wait)
    {
        release();
        if (folder == Folder::MakeIfMissing && !makeLibraryFolder())
            return;
        const QByteArray path = QFile::encodeName(Folders::libraryPath() + QStringLiteral("/Secrets.lock"));
        m_fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR);
        if (m_fd < 0 && errno == ENOENT) {
            m_noFolder = true;
            return;
        }
        if (m_fd < 0 && mode == Mode::Shared)
            m_fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW); // a read-only Library
        if (m_fd < 0) {
            qCWarning(lcPlatform) << "Cannot open the lock of the secrets file:" << strerror(errno);
            return;
        }
        struct stat info { };
        if (::fstat(m_fd, &info) == 0 && (info.st_mode & (S_IRWXG | S_IRWXO)))
            ::fchmod(m_fd, S_IRUSR | S_IWUSR);
        const int operation = (mode == Mode::Exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
        // Waits a bounded time: a process stopped while holding it must not hang this one.
        const auto deadline = std::chrono::steady_clock::now() + wait;
        while (::flock(m_fd, operation) != 0) {
            if (errno == EINTR)
                continue;
            if (errno == EWOULDBLOCK && wait == kNoWait) {
                release();
                return;
            }
            if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) {
                qCWarning(lcPlatform) << "Cannot lock the secrets file:" << strerror(errno);
                release();
                return;
            }
            std::this_thread::sleep_for(5ms);
        }
        m_held = true;
    }

    // The secrets file may be changed.
    bool held() const { return m_held; }
    // There is no Library folder, so no secrets file either.
    bool noFolder() const { return m_noFolder; }

private:
    void release()
    {
        if (m_fd >= 0)
            ::close(m_fd); // closing the only descriptor lets go of the lock
        m_fd = -1;
        m_held = false;
        m_noFolder = false;
    }

    int m_fd = -1;
    bool m_held = false;
    bool m_noFolder = false;
};

enum class FileRead { Missing, Read, Corrupt, Unreadable };

// What the file holds under a name: the secret's bytes, or nothing for a name removed while
// the keyring could not be cleared. That marker stands until the keyring is cleared too;
// without it the keyring's copy would be found again as if never removed.
using FileEntry = std::optional<QByteArray>;
using SecretsMap = QMap<QString, FileEntry>;

// The secrets file as a map of name → secret bytes or removed. On disk a JSON object of
// name → base64 of the bytes, the removed names listed under kRemovedName.
FileRead readSecretsFile(SecretsMap* secrets)
{
    const QString path = secretsFilePath();
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return errno == ENOENT ? FileRead::Missing : FileRead::Unreadable;
    struct stat info { };
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return FileRead::Unreadable;
    }
    if (info.st_mode & (S_IRWXG | S_IRWXO)) {
        // Someone loosened it; the secrets are only the user's.
        qCWarning(lcPlatform) << "The secrets file was readable by others; making it private again";
        ::fchmod(fd, S_IRUSR | S_IWUSR);
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return FileRead::Unreadable;
    }
    const QByteArray bytes = file.readAll();
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return FileRead::Corrupt;
    const QJsonObject object = document.object();
    QByteArray removed;
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!it.value().isString())
            return FileRead::Corrupt;
        const auto decoded
            = QByteArray::fromBase64Encoding(it.value().toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            return FileRead::Corrupt;
        if (it.key() == QLatin1String(kRemovedName))
            removed = *decoded;
        else
            secrets->insert(it.key(), *decoded);
    }
    if (!removed.isEmpty()) {
        const QJsonDocument names = QJsonDocument::fromJson(removed, &error);
        if (error.error != QJsonParseError::NoError || !names.isArray())
            return FileRead::Corrupt;
        for (const QJsonValue& name : names.array()) {
            if (!name.isString())
                return FileRead::Corrupt;
            // A name stored again has its secret; the mark would have gone with it.
            if (!secrets->contains(name.toString()))
                secrets->insert(name.toString(), std::nullopt);
        }
    }
    return FileRead::Read;
}

// Writes the whole map in place of the file, replaced whole or not at all.
bool writeSecretsFile(const SecretsMap& secrets)
{
    if (!makeLibraryFolder())
        return false;
    QJsonObject object;
    QJsonArray removed;
    for (auto it = secrets.begin(); it != secrets.end(); ++it) {
        if (*it)
            object.insert(it.key(), QString::fromLatin1(it.value()->toBase64()));
        else
            removed.append(it.key());
    }
    if (!removed.isEmpty())
        object.insert(QLatin1String(kRemovedName),
            QString::fromLatin1(QJsonDocument(removed).toJson(QJsonDocument::Compact).toBase64()));
    const QByteArray bytes = QJsonDocument(object).toJson(QJsonDocument::Compact);

    // Private from its first byte: the temporary is created 0600.
    const auto written = AtomicFile::write(secretsFilePath(), bytes, S_IRUSR | S_IWUSR);
    if (!written) {
        qCWarning(lcPlatform).noquote() << "Cannot write the secrets file:" << written.error();
        return false;
    }
    return true;
}

// A secrets file that no longer parses is kept aside rather than written over: it may
// hold the only copy of secrets the user still needs, and a person can repair it.
bool setCorruptFileAside()
{
    const QString path = secretsFilePath();
    const QString aside = path + QStringLiteral(".corrupt-")
        + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddTHHmmsszzz"));
    if (::rename(QFile::encodeName(path).constData(), QFile::encodeName(aside).constData()) != 0) {
        qCWarning(lcPlatform) << "The secrets file is damaged and cannot be set aside:" << strerror(errno);
        return false;
    }
    qCWarning(lcPlatform) << "The secrets file was damaged; kept it as" << aside << "and started a new one";
    return true;
}

// The file functions below expect the caller to hold `lock` (exclusive for changes).

// Puts `entry` under `name`: a secret, or the marker of a removed one. A damaged file is
// set aside first.
bool fileStore(const SecretsFileLock& lock, const QString& name, const FileEntry& entry)
{
    if (!lock.held()) {
        qCWarning(lcPlatform) << "Not writing the secrets file without its lock";
        return false;
    }
    SecretsMap secrets;
    switch (readSecretsFile(&secrets)) {
    case FileRead::Missing:
    case FileRead::Read:
        break;
    case FileRead::Corrupt:
        if (!setCorruptFileAside())
            return false;
        secrets.clear();
        break;
    case FileRead::Unreadable:
        qCWarning(lcPlatform) << "Cannot read the secrets file, so not writing it:" << secretsFilePath();
        return false;
    }
    secrets.insert(name, entry);
    return writeSecretsFile(secrets);
}

// What the file holds under `name`; nothing when it holds nothing there or cannot be read
// (`read` says which).
std::optional<FileEntry> fileLookup(const QString& name, FileRead* read = nullptr)
{
    SecretsMap secrets;
    const FileRead result = readSecretsFile(&secrets);
    if (read)
        *read = result;
    switch (result) {
    case FileRead::Read:
        break;
    case FileRead::Missing:
        return std::nullopt;
    case FileRead::Corrupt:
        qCWarning(lcPlatform) << "The secrets file is damaged; reading no secrets from it";
        return std::nullopt;
    case FileRead::Unreadable:
        qCWarning(lcPlatform) << "Cannot read the secrets file" << secretsFilePath();
        return std::nullopt;
    }
    const auto it = secrets.constFind(name);
    if (it == secrets.constEnd())
        return std::nullopt;
    return *it;
}

// Removes `name` from the file, secret or marker (only while it still holds `onlyIf`, when
// given); true when the file holds nothing under the name afterwards.
bool fileRemove(const SecretsFileLock& lock, const QString& name, const std::optional<FileEntry>& onlyIf = std::nullopt)
{
    if (!lock.held()) {
        if (lock.noFolder())
            return true;
        struct stat info { };
        return ::lstat(QFile::encodeName(secretsFilePath()).constData(), &info) != 0 && errno == ENOENT;
    }
    SecretsMap secrets;
    switch (readSecretsFile(&secrets)) {
    case FileRead::Missing:
        return true;
    case FileRead::Read:
        break;
    case FileRead::Corrupt:
        // Nothing can be read from it, so nothing is stored under the name in effect; the
        // file stays for the other secrets it may hold.
        return true;
    case FileRead::Unreadable:
        return false;
    }
    const auto it = secrets.constFind(name);
    if (it == secrets.constEnd())
        return true;
    if (onlyIf && *it != *onlyIf)
        return false;
    secrets.remove(name);
    return writeSecretsFile(secrets);
}

// Marks `name` removed in the file, in place of any secret there; true when the name reads
// as absent afterwards whatever the keyring still holds.
bool fileMarkRemoved(const SecretsFileLock& lock, const QString& name)
{
    if (!lock.held()) {
        qCWarning(lcPlatform) << "Not writing the secrets file without its lock";
        return false;
    }
    SecretsMap secrets;
    switch (readSecretsFile(&secrets)) {
    case FileRead::Missing:
    case FileRead::Read:
        break;
    case FileRead::Corrupt:
        // Left as it is for a person to repair (see fileRemove); the next store sets it
        // aside, and the marker cannot be kept until then.
        qCWarning(lcPlatform) << "The secrets file is damaged; cannot mark" << name << "removed in it";
        return true;
    case FileRead::Unreadable:
        return false;
    }
    const auto it = secrets.constFind(name);
    if (it != secrets.constEnd() && !*it)
        return true;
    secrets.insert(name, std::nullopt);
    return writeSecretsFile(secrets);
}

// Which way the keyring went the last time it was asked to take a secret.
enum class KeyringState {
    Unknown, // not asked yet
    Works, // it took the last one
    Failing, // a Secret Service is on the bus but refused or did not answer; asked again next time
    Absent, // no Secret Service on the bus at the last look
};

} // namespace

struct SecretStore::Impl {
    QMutex mutex;
    KeyringState keyring = KeyringState::Unknown;
    Timeouts timeouts;

    void setKeyring(KeyringState state)
    {
        if (state == keyring)
            return;
        keyring = state;
        switch (state) {
        case KeyringState::Unknown:
            break;
        case KeyringState::Works:
            qCInfo(lcPlatform) << "Secrets are kept in the keyring";
            break;
        case KeyringState::Failing:
            qCInfo(lcPlatform) << "The keyring does not take secrets now; they go to the secrets file until it does";
            break;
        case KeyringState::Absent:
            qCInfo(lcPlatform) << "No keyring on the session bus; secrets are kept in the secrets file";
            break;
        }
    }

    // Looked at once on every call, before the file is locked: a keyring may start after
    // Murmo does, and a secret it holds must still be found and removed when the file has
    // taken the newer ones.
    bool serviceOnBus()
    {
        if (!secretServiceOnBus(timeouts.bus)) {
            setKeyring(KeyringState::Absent);
            return false;
        }
        if (keyring == KeyringState::Absent) {
            // A connection libsecret kept from before went to a service that has gone.
            forgetKeyringConnection();
            setKeyring(KeyringState::Unknown);
        }
        return true;
    }

    // A secret found in the file goes to the keyring once the keyring takes secrets again:
    // the file only keeps what the keyring could not take. Done only when the lock is free
    // at once; a lookup does not wait a second time, and the next one moves it.
    void moveToKeyring(const QString& name, const QByteArray& secret)
    {
        if (keyring == KeyringState::Failing)
            return;
        SecretsFileLock lock(
            SecretsFileLock::Mode::Exclusive, SecretsFileLock::Folder::Existing, SecretsFileLock::kNoWait);
        // Another process may have changed or removed it since it was read.
        if (!lock.held() || fileLookup(name) != FileEntry(secret))
            return;
        if (!keyringStore(name, secret, timeouts.keyring)) {
            setKeyring(KeyringState::Failing);
            return;
        }
        setKeyring(KeyringState::Works);
        if (fileRemove(lock, name, FileEntry(secret)))
            qCInfo(lcPlatform) << "Moved" << name << "from the secrets file to the keyring";
    }

    // A name marked removed in the file is cleared from the keyring now that one answers,
    // and the marker goes. Like moveToKeyring, only when the lock is free at once.
    void clearRemovedFromKeyring(const QString& name)
    {
        if (keyring == KeyringState::Failing)
            return;
        SecretsFileLock lock(
            SecretsFileLock::Mode::Exclusive, SecretsFileLock::Folder::Existing, SecretsFileLock::kNoWait);
        if (!lock.held() || fileLookup(name) != std::optional<FileEntry>(FileEntry()))
            return;
        if (!keyringRemove(name, timeouts.keyring)) {
            setKeyring(KeyringState::Failing);
            return;
        }
        if (fileRemove(lock, name, FileEntry()))
            qCInfo(lcPlatform) << "Cleared the removed" << name << "from the keyring too";
    }
};

SecretStore::SecretStore()
    : d(new Impl)
{
}

SecretStore& SecretStore::shared()
{
    static SecretStore store;
    return store;
}

void SecretStore::resetForTests()
{
    SecretStore& store = shared();
    QMutexLocker lock(&store.d->mutex);
    store.d->keyring = KeyringState::Unknown;
    forgetKeyringConnection();
}

void SecretStore::setTimeouts(const Timeouts& timeouts)
{
    QMutexLocker lock(&d->mutex);
    d->timeouts = timeouts;
}

SecretStore::Timeouts SecretStore::timeouts() const
{
    QMutexLocker lock(&d->mutex);
    return d->timeouts;
}

SecretStore::Backend SecretStore::backend() const
{
    QMutexLocker lock(&d->mutex);
    switch (d->keyring) {
    case KeyringState::Works:
        return Backend::Keyring;
    case KeyringState::Failing:
        return Backend::File;
    case KeyringState::Unknown:
    case KeyringState::Absent:
        break;
    }
    if (!d->serviceOnBus())
        return Backend::File;
    d->setKeyring(keyringTakesProbe(d->timeouts.keyring) ? KeyringState::Works : KeyringState::Failing);
    return d->keyring == KeyringState::Works ? Backend::Keyring : Backend::File;
}

bool SecretStore::store(const QString& name, const QByteArray& secret)
{
    QMutexLocker lock(&d->mutex);
    const bool onBus = d->serviceOnBus();
    // Taken before the keyring is asked and held across its part, so that a change by
    // another process cannot fall between the keyring taking the secret and the file's
    // older copy going. Without it nothing is written anywhere: a copy left in the file
    // would win over the newer one in the keyring.
    SecretsFileLock file(SecretsFileLock::Mode::Exclusive, SecretsFileLock::Folder::MakeIfMissing, d->timeouts.lock);
    if (!file.held()) {
        qCWarning(lcPlatform) << "Not storing" << name << "without the lock of the secrets file";
        return false;
    }
    if (onBus) {
        if (keyringStore(name, secret, d->timeouts.keyring)) {
            d->setKeyring(KeyringState::Works);
            // lookup() reads the file first, so a copy (or a removed marker) left there
            // would hide this one.
            if (fileRemove(file, name))
                return true;
            qCWarning(lcPlatform) << "The keyring took" << name
                                  << "but an older copy in the secrets file could not be removed";
            return false;
        }
        d->setKeyring(KeyringState::Failing);
        qCWarning(lcPlatform) << "Keeping" << name << "in the secrets file instead";
    }
    return fileStore(file, name, secret);
}

std::optional<QByteArray> SecretStore::lookup(const QString& name)
{
    return lookup(name, nullptr);
}

std::optional<QByteArray> SecretStore::lookup(const QString& name, bool* unavailable)
{
    QMutexLocker lock(&d->mutex);
    if (unavailable)
        *unavailable = false;
    const bool onBus = d->serviceOnBus();
    std::optional<FileEntry> found;
    {
        SecretsFileLock file(SecretsFileLock::Mode::Shared, SecretsFileLock::Folder::Existing, d->timeouts.lock);
        // The file first: it holds a secret only when the keyring did not take its newest
        // value, and the keyring may still hold an older one (or one since removed).
        FileRead read = FileRead::Missing;
        found = fileLookup(name, &read);
        if (!found) {
            QByteArray secret;
            const KeyringLookup inKeyring
                = onBus ? keyringLookup(name, &secret, d->timeouts.keyring) : KeyringLookup::Absent;
            if (inKeyring == KeyringLookup::Found)
                return secret;
            if (unavailable)
                *unavailable = read == FileRead::Unreadable || inKeyring == KeyringLookup::Failed;
            return std::nullopt;
        }
    }
    if (!*found) {
        if (onBus)
            d->clearRemovedFromKeyring(name);
        return std::nullopt;
    }
    if (onBus)
        d->moveToKeyring(name, **found);
    return *found;
}

bool SecretStore::remove(const QString& name)
{
    QMutexLocker lock(&d->mutex);
    const bool onBus = d->serviceOnBus();
    SecretsFileLock file(SecretsFileLock::Mode::Exclusive, SecretsFileLock::Folder::MakeIfMissing, d->timeouts.lock);
    // Whichever way secrets went lately, the keyring may hold a copy from another time
    // or another process; left there it would come back.
    bool goneFromKeyring = false;
    if (onBus) {
        goneFromKeyring = keyringRemove(name, d->timeouts.keyring);
        if (!goneFromKeyring)
            d->setKeyring(KeyringState::Failing);
    }
    if (goneFromKeyring)
        return fileRemove(file, name);
    // No keyring to ask now (or it did not answer), and one that is not running may still
    // hold a copy: the file keeps the name marked removed, which hides that copy until
    // a later call clears it.
    return fileMarkRemoved(file, name);
}
