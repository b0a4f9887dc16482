// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QThread>

#include <memory>

namespace TestSupport {

// A session bus of the test's own: a dbus-daemon started for it, made the process's
// session bus (Qt reads the address the first time the session bus is used, so make
// this before anything touches it). address() is empty when no daemon could start.
class PrivateSessionBus {
public:
    PrivateSessionBus();
    ~PrivateSessionBus();
    QString address() const { return m_address; }

private:
    QProcess m_daemon;
    QString m_address;
};

class ScreenSaverService;

// The desktop's screen-saver service, played on a private session bus. It answers on a
// thread of its own, so the test's thread may wait in a blocking call to it. Records
// each call as "Inhibit REASON" or "UnInhibit COOKIE"; Inhibit answers `cookie`.
class FakeScreenSaver {
public:
    FakeScreenSaver(const QString& busAddress, uint cookie);
    ~FakeScreenSaver();
    bool isRegistered() const { return m_registered; }
    QStringList calls() const;

private:
    QThread m_thread;
    std::unique_ptr<ScreenSaverService> m_service;
    QString m_connectionName;
    bool m_registered = false;
};

} // namespace TestSupport
