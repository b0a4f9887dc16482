// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>

#include <exception>

class AnalyticsLog;
class DeviceInfo;

// The crash report of the process, installed first at start-up.
//
// An uncaught C++ exception is recorded through the analytics reporter as the error
// "Uncaught", with the message "Device: <model> (<machine>). OS: <version>. Backtrace:\n"
// followed by the call stack (one frame a line, C++ names demangled) and the exception's
// type and text as its description. The report also goes to stderr, then the process
// aborts as it would have without us.
//
// A fatal signal (SIGSEGV, SIGBUS, SIGILL, SIGFPE, or SIGABRT other than the abort that
// ends the exception path) is reported from the signal handler, where nothing may
// allocate: the device and system texts are prepared at install time, the frames come
// from backtrace_symbols_fd and keep their mangled names, and the line is written
// straight to the log's descriptor. It is still one JSON object of the log's form: the
// error "Signal" with the parameters "signal" (e.g. "SIGSEGV"), "message" (as above) and
// "exception" (the signal and the faulting address). Then the default action is restored
// and the signal raised again, so the process dies of it. The handler runs on an
// alternate stack, so a stack overflow of the installing thread is reported too.
class ExceptionReport {
public:
    // Takes the device's texts now; `device` need not outlive the call. `reporter` must
    // live until the process ends; without one, the report goes to stderr only.
    static void install(AnalyticsLog* reporter, const DeviceInfo& device);

    // The report's message for `callStack`.
    static QString message(const DeviceInfo& device, const QStringList& callStack);
    // The calling thread's stack, innermost frame first, without this function's own
    // frame and the `skipFrames` below it. Only exported functions have names.
    static QStringList callStackSymbols(int skipFrames = 0);
    // "std::runtime_error: boom" for a standard exception, the type's name for anything
    // else that was thrown.
    static QString describe(std::exception_ptr exception);
};
