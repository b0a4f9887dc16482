// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <avahi-common/watch.h>

// Avahi's main-loop abstraction served by Qt's event loop: file descriptor watches
// become QSocketNotifiers and timeouts single-shot QTimers, so every Avahi call-back
// runs on the thread that owns the poll (the main thread). The poll must outlive every
// Avahi client made with it.
class AvahiQtPoll {
public:
    AvahiQtPoll();
    ~AvahiQtPoll();
    AvahiQtPoll(const AvahiQtPoll&) = delete;
    AvahiQtPoll& operator=(const AvahiQtPoll&) = delete;

    const AvahiPoll* poll() const { return &m_api; }

private:
    AvahiPoll m_api;
};
