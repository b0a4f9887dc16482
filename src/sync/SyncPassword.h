// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

// The digest password the desktop companion authenticates with. It lives in the secret
// store under "sync/digest-password"; without one there, the companion's built-in value
// (CHTTPDigestAuthHandler::kDefaultSyncDigestPassword) is used, so a companion that was
// never told another password keeps working.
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

    // The password the server checks now.
    static QString current();
    // Whether a password of the user's own is set (stored, or still in the settings),
    // rather than the companion's default.
    static bool isCustom();

    // Keeps `password` (not empty) in the secret store and drops any copy in the
    // settings. False, and nothing changes, when the store did not take it.
    static bool set(const QString& password);
    // Back to the companion's default: the stored password and any copy in the settings
    // are removed. False when one of them may still be there.
    static bool reset();

    // Counts the changes made through set() and reset() (and invalidate()), so that a
    // holder of the password knows to read it again before its next check.
    static quint64 generation();
    // Makes every holder read the password again (a change made behind our back).
    static void invalidate();
};
