// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <memory>

// Keeps the machine from going to sleep, or the session from going idle, for as long as
// the object lives. Sleep is held through logind on the system bus (a "sleep" block
// inhibitor, a file descriptor that logind watches); idle through the session bus's
// screen-saver service. Where the service is missing nothing is held and nothing fails:
// isHeld() tells which.
class Inhibitor {
public:
    enum class Kind { Sleep, Idle };

    static std::unique_ptr<Inhibitor> hold(Kind kind, const QString& why);
    ~Inhibitor();

    Inhibitor(const Inhibitor&) = delete;
    Inhibitor& operator=(const Inhibitor&) = delete;

    Kind kind() const { return m_kind; }
    bool isHeld() const;
    void release();

private:
    explicit Inhibitor(Kind kind)
        : m_kind(kind)
    {
    }

    Kind m_kind;
    int m_fd = -1; // logind's inhibitor: closing it releases the block
    quint32 m_cookie = 0; // the screen-saver's inhibitor, released by UnInhibit
    bool m_haveCookie = false;
};
