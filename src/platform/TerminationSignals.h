// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGTERM, SIGINT and SIGHUP (a session logging out, Ctrl+C in a terminal) into an
// orderly quit of the event loop, so the application's termination runs as it does when
// the window is closed. The handler only writes a byte to a pipe; the quit happens on the
// main thread.
class TerminationSignals : public QObject {
    Q_OBJECT
public:
    // Installs the handlers once per process; later calls return the same object.
    static TerminationSignals* install();

signals:
    void received(int signalNumber);

private:
    TerminationSignals();
    void readSignal();

    QSocketNotifier* m_notifier = nullptr;
};
