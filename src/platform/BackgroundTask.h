// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <functional>

// Work that should go on while the application is out of sight. Each task keeps the
// machine from going to sleep (a logind "sleep" inhibitor of its own) until it is ended.
//
// How long such work may run is the allowance. A desktop grants it without end, so the
// remaining time is infinite. A phone shell that reclaims background applications sets a
// finite allowance (setBackgroundTimeAllowance, or MURMO_BACKGROUND_TIME in seconds): it
// starts to run down when the first task begins while none is held, and when it runs out
// every task still held gets its expiration handler called, on the main thread, and is
// then ended.
//
// Main thread only.
class BackgroundTask {
public:
    using Identifier = quint32;
    // Never handed out; stands for "no task".
    static constexpr Identifier kInvalidIdentifier = 0;

    // Always grants a task, even where logind is missing (then nothing is kept awake).
    // Identifiers are never reused within the process.
    static Identifier beginBackgroundTask(std::function<void()> expirationHandler,
        const QString& why = QStringLiteral("Finishing work in the background"));
    // Releases the task's inhibitor. Unknown or already ended identifiers are ignored.
    static void endBackgroundTask(Identifier identifier);

    // Seconds the held tasks may still run: infinity while the allowance is unlimited;
    // the full allowance while no task is held.
    static double backgroundTimeRemaining();
    // Seconds; infinity (or any value that is not a positive finite number of seconds)
    // means unlimited. Tasks already held are measured against it from when they began.
    static void setBackgroundTimeAllowance(double seconds);

    // Tasks that have begun and not ended.
    static int heldTaskCount();
    // Whether the task holds a sleep inhibitor (false without logind, or once ended).
    static bool isKeepingAwake(Identifier identifier);
};
