// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

// What the sync protocol asks of the application controller: whether the application
// is in the background, the answer of the permission prompt (read once), the prompt
// itself and the protocol version. The application controller implements it and
// registers itself; tests install a stand-in.
class CSyncAppDelegate {
public:
    virtual ~CSyncAppDelegate() = default;

    // 0 nothing asked (or the answer was read), 1 allowed, 2 refused, 3 asking.
    // Reading 1 or 2 sets the state back to 0.
    virtual qint32 getAuthStatus() = 0;
    virtual void authorizeConnection(const QString& computerName) = 0;
    virtual qint32 getCurrentAPIVersion() const = 0;
    virtual bool isApplicationInactive() const = 0;

    // The delegate the sync handler reaches; none until the controller registers.
    static CSyncAppDelegate* shared() { return s_shared; }
    static void setShared(CSyncAppDelegate* delegate) { s_shared = delegate; }

private:
    static inline CSyncAppDelegate* s_shared = nullptr;
};
