// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <optional>

// The digest password the desktop companion authenticates with. It lives in the secret
// store under "sync/digest-password"; without one there, the companion's built-in value
// (CHTTPDigestAuthHandler::kDefaultSyncDigestPassword) is used, so a companion that was
// never told another password keeps working. A store that cannot be read is not the same
// as an empty one: the user's own password may be in it, so nothing is in force then, and
// the built-in value (which anyone knows) is never put in its place.
//
// Earlier versions kept the password in the settings file (the "SyncDigestPassword"
// key). Such a value is moved into the secret store the first time it is read, and
// taken out of the settings only once the store holds it: while the store cannot be
// reached the settings' copy is used as it is, and never dropped.
//
// The password is never written to the log.
class SyncPassword {
public:
    static constexpr auto kSecretName = "sync/digest-password";

    enum class State {
        Default, // none of the user's own: the companion's value is in force
        Custom, // the user's own, stored (or still in the settings)
        Unavailable, // the store cannot be read now and may hold one of the user's own
    };

    // The password the server checks now; nothing while the store cannot be read and the
    // settings hold no copy (no password is then in force: every request is refused).
    static std::optional<QString> current();
    // Which password is in force. Only asks whether one is stored: the stored bytes are
    // wiped at once.
    static State state();
    // Whether a password of the user's own is set (stored, or still in the settings),
    // rather than the companion's default.
    static bool isCustom() { return state() == State::Custom; }

    // Keeps `password` (not empty) in the secret store and drops any copy in the
    // settings. False, and nothing changes, when the store did not take it.
    static bool set(const QString& password);
    // Back to the companion's default: the stored password and any copy in the settings
    // are removed. False when one of them may still be there.
    static bool reset();

    // Counts the changes made through set() and reset(), so that a holder of the
    // password knows to read it again before its next check.
    static quint64 generation();
};
