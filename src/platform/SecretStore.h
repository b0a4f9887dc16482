// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <optional>

// Where Murmo keeps secrets: the account's refresh token, the mail account's password,
// the sync password. They go to the desktop's keyring through the Secret Service where
// one runs (the login keyring of GNOME, KDE's wallet, KeePassXC...), otherwise to a file
// in the Library folder that only the user can read and write. Never to the settings
// file, never to the log.
//
// Each secret has a name ("cloud/refresh-token", "mail/password"...). Calls are
// synchronous and made on the main thread; a keyring that does not answer within a few
// seconds counts as absent for that call, and is asked again on the next one. A secret the
// keyring did not take goes to the file, and the file's copy wins over the keyring's until
// the keyring takes it. The file is locked (<Library>/Secrets.lock) while it is changed, so
// several Murmo processes may share it; a call waits a few seconds at most for another
// process to be done with it.
class SecretStore {
public:
    enum class Backend { Keyring, File };

    // How long a call waits for the others it depends on.
    struct Timeouts {
        // For the keyring to answer one call; after that it counts as absent for the call.
        std::chrono::milliseconds keyring = std::chrono::seconds(5);
        // For another process to be done with the secrets file: a little longer than one
        // keyring call, the longest a holder of the lock waits for, and short enough for a
        // call made on the main thread.
        std::chrono::milliseconds lock = std::chrono::seconds(6);
        // For the bus daemon to say whether a Secret Service is there.
        std::chrono::milliseconds bus = std::chrono::seconds(2);
    };

    // The process's store.
    static SecretStore& shared();

    // Stores `secret` under `name`, replacing what was there. False when neither the
    // keyring nor the file could take it (the reason is logged, without the secret).
    bool store(const QString& name, const QByteArray& secret);
    // The secret under `name`, or nothing.
    std::optional<QByteArray> lookup(const QString& name);
    // The same; when it finds nothing, `*unavailable` (where given) tells whether that may
    // be because the secrets file could not be read or a keyring on the bus did not answer,
    // rather than because nothing is stored under `name`.
    std::optional<QByteArray> lookup(const QString& name, bool* unavailable);
    // Forgets `name`, in the file and in any keyring on the bus; true when the name reads as
    // absent afterwards. When the keyring cannot be cleared now (none on the bus, or it does
    // not answer), the file marks the name removed, which hides any copy the keyring keeps;
    // a later call that finds the keyring answering clears it there and drops the mark.
    bool remove(const QString& name);

    // Where secrets go now: the keyring when it took the last one (or, before any, takes a
    // probe), otherwise the file.
    Backend backend() const;

    // Tests: forget what is known of the keyring, as a new process would (a keyring
    // started or stopped, a new MURMO_HOME). The timeouts stay as they are.
    static void resetForTests();
    // For tests: shorter waits, so that a keyring or a lock that never answers costs the
    // test little. They hold until set again; Timeouts() is what the application uses.
    void setTimeouts(const Timeouts& timeouts);
    Timeouts timeouts() const;

private:
    SecretStore();
    struct Impl;
    Impl* d;
};
