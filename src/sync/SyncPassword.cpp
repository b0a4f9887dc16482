// SPDX-License-Identifier: GPL-3.0-or-later
#include "sync/SyncPassword.h"

#include "platform/SecretStore.h"
#include "platform/UserDefaults.h"
#include "sync/CHTTPDigestAuthHandler.h"
#include "sync/Logging.h"

#include <atomic>
#include <optional>

namespace {

std::atomic<quint64> g_generation { 0 };

QString secretName()
{
    return QString::fromLatin1(SyncPassword::kSecretName);
}

// The password an earlier version left in the settings file. The application registers
// the companion's default under the same key, so that value counts as none.
std::optional<QString> legacyPassword()
{
    const QString value
        = UserDefaults::standardUserDefaults().stringForKey(CHTTPDigestAuthHandler::kPasswordSettingsKey);
    if (value.isEmpty() || value == CHTTPDigestAuthHandler::kDefaultSyncDigestPassword)
        return std::nullopt;
    return value;
}

bool removeLegacyPassword()
{
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    defaults.removeObjectForKey(CHTTPDigestAuthHandler::kPasswordSettingsKey);
    return defaults.synchronize();
}

// The stored password; `unavailable` tells whether the store may hold one it could not
// read just now.
std::optional<QString> storedPassword(bool* unavailable)
{
    std::optional<QByteArray> stored = SecretStore::shared().lookup(secretName(), unavailable);
    if (!stored || stored->isEmpty())
        return std::nullopt;
    const QString password = QString::fromUtf8(*stored);
    stored->fill('\0');
    return password;
}

} // namespace

std::optional<QString> SyncPassword::current()
{
    bool unavailable = false;
    const std::optional<QString> stored = storedPassword(&unavailable);
    const std::optional<QString> legacy = legacyPassword();
    if (stored) {
        // A copy a move did not get to remove: the store's is the one in force.
        if (legacy && !removeLegacyPassword())
            qCWarning(lcSync) << "the old copy of the sync password could not be removed from the settings";
        return *stored;
    }
    if (!legacy) {
        if (unavailable) {
            // The built-in value would let in anyone who knows it while the user's own
            // waits unread in the store.
            qCWarning(lcSync) << "the secret store cannot be read now; no sync password is in force";
            return std::nullopt;
        }
        return CHTTPDigestAuthHandler::kDefaultSyncDigestPassword;
    }
    if (unavailable) {
        qCInfo(lcSync) << "the secret store cannot be read now; the sync password stays in the settings for now";
        return *legacy;
    }
    if (!SecretStore::shared().store(secretName(), legacy->toUtf8())) {
        qCWarning(lcSync) << "the sync password could not be moved to the secret store; it stays in the settings";
        return *legacy;
    }
    if (removeLegacyPassword())
        qCInfo(lcSync) << "the sync password was moved from the settings to the secret store";
    else
        qCWarning(lcSync) << "the sync password is in the secret store but could not be removed from the settings";
    return *legacy;
}

SyncPassword::State SyncPassword::state()
{
    bool unavailable = false;
    std::optional<QByteArray> stored = SecretStore::shared().lookup(secretName(), &unavailable);
    const bool found = stored && !stored->isEmpty();
    if (stored)
        stored->fill('\0');
    if (found || legacyPassword())
        return State::Custom;
    return unavailable ? State::Unavailable : State::Default;
}

bool SyncPassword::set(const QString& password)
{
    if (password.isEmpty())
        return false;
    QByteArray bytes = password.toUtf8();
    const bool stored = SecretStore::shared().store(secretName(), bytes);
    bytes.fill('\0');
    if (!stored) {
        qCWarning(lcSync) << "the new sync password could not be stored";
        return false;
    }
    ++g_generation;
    // The store's copy wins from now on; one left in the settings would only be a copy
    // in the clear.
    if (legacyPassword() && !removeLegacyPassword())
        qCWarning(lcSync) << "the old copy of the sync password could not be removed from the settings";
    return true;
}

bool SyncPassword::reset()
{
    const bool removed = SecretStore::shared().remove(secretName());
    // A copy left in the settings would be moved back on the next read.
    const bool legacyRemoved = !legacyPassword() || removeLegacyPassword();
    ++g_generation;
    if (!removed || !legacyRemoved)
        qCWarning(lcSync) << "the sync password could not be reset to the companion's default";
    return removed && legacyRemoved;
}

quint64 SyncPassword::generation()
{
    return g_generation.load();
}
