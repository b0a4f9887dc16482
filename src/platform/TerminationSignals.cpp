// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/TerminationSignals.h"

#include "platform/Logging.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Carries signal numbers from the handler, which can interrupt code at almost any point, to the
// event loop. onTerminationSignal() writes into g_pipe, and the notifier on the read end calls
// readSignal(). The pipe is a global because a signal handler is given no object to work on.
int g_pipe[2] = { -1, -1 };

extern "C" void onTerminationSignal(int signalNumber)
{
    // The interrupted code may be about to check errno, so a failing write must not change it.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    [[maybe_unused]] ssize_t written = ::write(g_pipe[1], &byte, 1);
    errno = saved;
}

} // namespace

TerminationSignals* TerminationSignals::install()
{
    static TerminationSignals* instance = new TerminationSignals;
    return instance;
}

TerminationSignals::TerminationSignals()
    : QObject(QCoreApplication::instance())
{
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        qCWarning(lcPlatform) << "no pipe for termination signals; they end the process at once";
        return;
    }
    m_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TerminationSignals::readSignal);

    // The handlers go in last, when the pipe they write to exists.
    struct sigaction action = {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int sig : { SIGTERM, SIGINT, SIGHUP })
        sigaction(sig, &action, nullptr);
}

void TerminationSignals::readSignal()
{
    unsigned char byte = 0;
    // The read end is non-blocking, so the loop drains what is pending and then ends instead of
    // hanging the main thread.
    while (::read(g_pipe[0], &byte, 1) == 1) {
        qCInfo(lcPlatform) << "quitting on signal" << int(byte);
        emit received(byte);
        QCoreApplication::quit();
    }
}
