// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/SecretStore.h"

#include "platform/Folders.h"
#include "platform/Logging.h"
#include "platform/PosixIO.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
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
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// How long one call may wait for the keyring before it counts as absent.
constexpr auto kKeyringTimeout = 5s;
const char kSecretsService[] = "org.freedesktop.secrets";
const char kNameAttribute[] = "name";
const char kProbeName[] = "murmo/keyring-probe";

const SecretSchema* schema()
{
    static const SecretSchema murmoSchema = {
        "org.murmo.Secret",
        SECRET_SCHEMA_NONE,
        {
            { kNameAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING },
            { nullptr, SecretSchemaAttributeType(0) },
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &murmoSchema;
}

// Cancels a GCancellable when a call runs past the timeout. libsecret's synchronous calls
// spin a private main loop until the Secret Service answers; a hung keyring would hold
// the caller for D-Bus's own 25 seconds or, on activation, much longer.
class Watchdog {
public:
    Watchdog()
        : m_cancellable(g_cancellable_new())
        , m_thread([this] {
            std::unique_lock lock(m_mutex);
            if (!m_done.wait_for(lock, kKeyringTimeout, [this] { return m_finished; }))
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

// --- the keyring --------------------------------------------------------------------

bool keyringStore(const QString& name, const QByteArray& secret)
{
    Watchdog watchdog;
    GError* error = nullptr;
    // Text goes in as text, so a keyring viewer shows it as such; anything else as bytes.
    const bool isText = !secret.contains('\0') && QString::fromUtf8(secret).toUtf8() == secret;
    SecretValue* value = secret_value_new(secret.constData(), secret.size(),
                                          isText ? "text/plain" : "application/octet-stream");
    const QByteArray label = QStringLiteral("Murmo: %1").arg(name).toUtf8();
    const QByteArray attribute = name.toUtf8();
    const gboolean stored
        = secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label.constData(), value,
                                            watchdog.cancellable(), &error, kNameAttribute, attribute.constData(), nullptr);
    secret_value_unref(value);
    if (!stored)
        qCWarning(lcPlatform) << "The keyring did not take the secret" << name << ":" << describe(error);
    g_clear_error(&error);
    return stored;
}

// Found (with the bytes), absent, or the keyring failed to answer.
enum class KeyringLookup { Found, Absent, Failed };

KeyringLookup keyringLookup(const QString& name, QByteArray* secret)
{
    Watchdog watchdog;
    GError* error = nullptr;
    const QByteArray attribute = name.toUtf8();
    SecretValue* value = secret_password_lookup_binary_sync(schema(), watchdog.cancellable(), &error, kNameAttribute,
                                                            attribute.constData(), nullptr);
    if (error) {
        qCWarning(lcPlatform) << "The keyring did not answer for" << name << ":" << describe(error);
        g_clear_error(&error);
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

bool keyringRemove(const QString& name)
{
    Watchdog watchdog;
    GError* error = nullptr;
    const QByteArray attribute = name.toUtf8();
    secret_password_clear_sync(schema(), watchdog.cancellable(), &error, kNameAttribute, attribute.constData(), nullptr);
    if (error) {
        qCWarning(lcPlatform) << "The keyring did not remove" << name << ":" << describe(error);
        g_clear_error(&error);
        return false;
    }
    return true;
}

// A Secret Service counts when one owns its name on the session bus or can be started
// there, and when it takes a probe item into the default collection (a locked
// collection with no one to unlock it does not).
bool keyringUsable()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface())
        return false;
    const QString service = QString::fromLatin1(kSecretsService);
    const QDBusReply<bool> registered = bus.interface()->isServiceRegistered(service);
    if (!(registered.isValid() && registered.value())) {
        const QDBusReply<QStringList> activatable = bus.interface()->activatableServiceNames();
        if (!activatable.isValid() || !activatable.value().contains(service))
            return false;
    }
    const QString probe = QString::fromLatin1(kProbeName);
    if (!keyringStore(probe, QByteArrayLiteral("probe")))
        return false;
    keyringRemove(probe);
    return true;
}

// --- the file -----------------------------------------------------------------------

QString secretsFilePath()
{
    return Folders::libraryPath() + QStringLiteral("/Secrets");
}

enum class FileRead { Missing, Read, Corrupt, Unreadable };

// The secrets file as a map of name → secret bytes.
FileRead readSecretsFile(QMap<QString, QByteArray>* secrets)
{
    const QString path = secretsFilePath();
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return errno == ENOENT ? FileRead::Missing : FileRead::Unreadable;
    struct stat info {};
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
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!it.value().isString())
            return FileRead::Corrupt;
        const auto decoded = QByteArray::fromBase64Encoding(it.value().toString().toLatin1(),
                                                            QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            return FileRead::Corrupt;
        secrets->insert(it.key(), *decoded);
    }
    return FileRead::Read;
}

// Writes the whole map in place of the file: a new file created private from its first
// byte (created 0600 with O_EXCL, so no other user can open it even while empty), synced,
// then renamed over the old one.
bool writeSecretsFile(const QMap<QString, QByteArray>& secrets)
{
    const QString folder = Folders::libraryPath();
    if (!QDir(folder).exists()) {
        // The Library folder is made private when it is made for the secrets.
        if (!QDir().mkpath(QFileInfo(folder).absolutePath())
            || (::mkdir(QFile::encodeName(folder).constData(), S_IRWXU) != 0 && errno != EEXIST)) {
            qCWarning(lcPlatform) << "Cannot make the folder for the secrets file:" << folder;
            return false;
        }
    }
    QJsonObject object;
    for (auto it = secrets.begin(); it != secrets.end(); ++it)
        object.insert(it.key(), QString::fromLatin1(it.value().toBase64()));
    const QByteArray bytes = QJsonDocument(object).toJson(QJsonDocument::Compact);

    const QByteArray target = QFile::encodeName(secretsFilePath());
    QByteArray temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temporary = target + ".new-" + QByteArray::number(QRandomGenerator::global()->generate(), 16);
        fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        qCWarning(lcPlatform) << "Cannot create the secrets file:" << strerror(errno);
        return false;
    }
    const bool written = PosixIO::writeAll(fd, bytes.constData(), std::size_t(bytes.size())) && ::fsync(fd) == 0;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || ::rename(temporary.constData(), target.constData()) != 0) {
        qCWarning(lcPlatform) << "Cannot write the secrets file:" << strerror(errno);
        ::unlink(temporary.constData());
        return false;
    }
    const int dir = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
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

bool fileStore(const QString& name, const QByteArray& secret)
{
    QMap<QString, QByteArray> secrets;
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
    secrets.insert(name, secret);
    return writeSecretsFile(secrets);
}

std::optional<QByteArray> fileLookup(const QString& name)
{
    QMap<QString, QByteArray> secrets;
    switch (readSecretsFile(&secrets)) {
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

bool fileRemove(const QString& name)
{
    QMap<QString, QByteArray> secrets;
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
    if (!secrets.contains(name))
        return true;
    secrets.remove(name);
    return writeSecretsFile(secrets);
}

} // namespace

struct SecretStore::Impl {
    QMutex mutex;
    std::optional<Backend> backend;

    Backend chosen()
    {
        if (!backend) {
            backend = keyringUsable() ? Backend::Keyring : Backend::File;
            qCInfo(lcPlatform) << "Secrets are kept in"
                               << (*backend == Backend::Keyring ? "the keyring" : "the secrets file");
        }
        return *backend;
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
    store.d->backend.reset();
}

SecretStore::Backend SecretStore::backend() const
{
    QMutexLocker lock(&d->mutex);
    return d->chosen();
}

bool SecretStore::store(const QString& name, const QByteArray& secret)
{
    QMutexLocker lock(&d->mutex);
    if (d->chosen() == Backend::Keyring) {
        if (keyringStore(name, secret)) {
            // A copy left in the file from a time without a keyring would outlive a later
            // change or removal; the keyring holds it now.
            fileRemove(name);
            return true;
        }
        qCWarning(lcPlatform) << "Keeping" << name << "in the secrets file instead";
    }
    return fileStore(name, secret);
}

std::optional<QByteArray> SecretStore::lookup(const QString& name)
{
    QMutexLocker lock(&d->mutex);
    if (d->chosen() == Backend::Keyring) {
        QByteArray secret;
        switch (keyringLookup(name, &secret)) {
        case KeyringLookup::Found:
            return secret;
        case KeyringLookup::Absent:
        case KeyringLookup::Failed:
            break; // it may be in the file, from a time without a keyring or a failed store
        }
    }
    return fileLookup(name);
}

bool SecretStore::remove(const QString& name)
{
    QMutexLocker lock(&d->mutex);
    bool gone = true;
    if (d->chosen() == Backend::Keyring)
        gone = keyringRemove(name);
    return fileRemove(name) && gone;
}
