// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <optional>

// A lock that one process at a time holds on a file: an advisory flock(2) on the file,
// which holds the holder's process id as text so that another process can say who has it.
// The kernel drops the lock when the holder ends, however it ends (kill -9 included), so
// a lock file left behind never locks anyone out.
class ProcessLock {
public:
    explicit ProcessLock(QString path);
    ~ProcessLock();
    ProcessLock(const ProcessLock&) = delete;
    ProcessLock& operator=(const ProcessLock&) = delete;

    // Takes the lock without waiting. True when this object holds it (also when it
    // already did); false when another process holds it or the file cannot be made
    // (holder() and error() then say which).
    bool tryLock();
    void unlock();
    bool isLocked() const { return m_fd >= 0; }

    // The process id written by the holder, read from the file: set when tryLock failed
    // because another process holds the lock and has written its id.
    std::optional<qint64> holder() const { return m_holder; }
    // Why the lock could not be taken, when it was not because of another holder.
    QString error() const { return m_error; }
    QString path() const { return m_path; }

private:
    QString m_path;
    int m_fd = -1;
    std::optional<qint64> m_holder;
    QString m_error;
};
