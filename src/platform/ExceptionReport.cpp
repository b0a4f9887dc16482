// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/ExceptionReport.h"

#include "platform/AnalyticsLog.h"
#include "platform/DeviceInfo.h"
#include "platform/Logging.h"
#include "platform/PosixIO.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cxxabi.h>
#include <execinfo.h>
#include <fcntl.h>
#include <string>
#include <typeinfo>
#include <unistd.h>

namespace {

constexpr int kMaximumFrames = 64;
constexpr std::size_t kAlternateStackSize = 256 * 1024;
constexpr int kFatalSignals[] = { SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT };

// Everything the handlers need, prepared by install(). The signal handler only reads it.
std::atomic<AnalyticsLog*> g_reporter { nullptr };
std::string g_deviceText;
std::string g_systemText;
std::string g_deviceJson;
std::string g_systemJson;
// backtrace_symbols_fd writes the frames into this pipe, and the handler reads them back
// to escape them into the JSON line: the only way to get the text without allocating.
int g_symbolPipe[2] = { -1, -1 };
bool g_signalsInstalled = false;

// Buffers of the signal path. Static, because the alternate stack is small and the
// handler runs at most once.
char g_symbols[64 * 1024];
char g_line[160 * 1024];

QString deviceText(const DeviceInfo& device)
{
    const QString machine = device.machine();
    return machine.isEmpty() ? device.model() : device.model() + QLatin1String(" (") + machine + u')';
}

QString formatMessage(const QString& device, const QString& system, const QStringList& callStack)
{
    return QStringLiteral("Device: %1. OS: %2. Backtrace:\n%3").arg(device, system, callStack.join(u'\n'));
}

// The text as it appears inside a JSON string, without the quotes.
std::string jsonEscaped(const QString& text)
{
    const QByteArray array = QJsonDocument(QJsonArray { text }).toJson(QJsonDocument::Compact);
    return array.mid(2, array.size() - 4).toStdString();
}

QString demangled(const char* name)
{
    int status = 0;
    char* readable = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    if (status != 0 || !readable)
        return QString::fromUtf8(name);
    QString result = QString::fromUtf8(readable);
    std::free(readable);
    return result;
}

// "module(_Z3foov+0x1a) [0x...]" becomes "module(foo()+0x1a) [0x...]".
QString demangledFrame(const char* symbol)
{
    const QString frame = QString::fromUtf8(symbol);
    const qsizetype open = frame.indexOf(u'(');
    if (open < 0)
        return frame;
    qsizetype end = open + 1;
    while (end < frame.size() && frame[end] != u'+' && frame[end] != u')')
        ++end;
    const QString name = frame.mid(open + 1, end - open - 1);
    if (!name.startsWith(QLatin1String("_Z")))
        return frame;
    return frame.left(open + 1) + demangled(name.toUtf8().constData()) + frame.mid(end);
}

// ---- The signal path: only async-signal-safe calls from here to onFatalSignal. ----

using PosixIO::writeAll;

// Appends to a fixed buffer, dropping what does not fit. `reserve` bytes at the end stay
// free for the closing of the line, so a cut line is still valid JSON.
struct LineBuffer {
    char* data;
    std::size_t capacity;
    std::size_t length = 0;
    std::size_t reserve = 0;

    void raw(const char* text, std::size_t size) noexcept
    {
        for (std::size_t i = 0; i < size && length + reserve < capacity; ++i)
            data[length++] = text[i];
    }
    void raw(const char* text) noexcept { raw(text, std::strlen(text)); }
    // JSON string content. Bytes beyond ASCII become '?': frames may name files whose
    // names are not valid UTF-8, and the line must stay parseable.
    void escaped(const char* text, std::size_t size) noexcept
    {
        static const char hex[] = "0123456789abcdef";
        for (std::size_t i = 0; i < size; ++i) {
            const unsigned char c = static_cast<unsigned char>(text[i]);
            char sequence[6];
            std::size_t count = 0;
            if (c == '"' || c == '\\') {
                sequence[count++] = '\\';
                sequence[count++] = char(c);
            } else if (c == '\n') {
                sequence[count++] = '\\';
                sequence[count++] = 'n';
            } else if (c < 0x20) {
                const char escape[6] = { '\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xf] };
                for (char e : escape)
                    sequence[count++] = e;
            } else {
                sequence[count++] = c < 0x80 ? char(c) : '?';
            }
            if (length + reserve + count > capacity)
                return;
            raw(sequence, count);
        }
    }
    void number(unsigned long value, int width = 1) noexcept
    {
        char digits[24];
        int count = 0;
        do {
            digits[count++] = char('0' + value % 10);
            value /= 10;
        } while (value > 0 && count < int(sizeof digits));
        while (count < width && count < int(sizeof digits))
            digits[count++] = '0';
        while (count > 0)
            raw(&digits[--count], 1);
    }
    void hexNumber(std::uintptr_t value) noexcept
    {
        static const char hex[] = "0123456789abcdef";
        char digits[2 * sizeof value];
        int count = 0;
        do {
            digits[count++] = hex[value & 0xf];
            value >>= 4;
        } while (value > 0);
        raw("0x");
        while (count > 0)
            raw(&digits[--count], 1);
    }
    // ISO 8601 in UTC with milliseconds, like the log's other lines. gmtime_r may take a
    // lock, so the calendar date is computed here (days-to-civil).
    void timestamp() noexcept
    {
        timespec now {};
        ::clock_gettime(CLOCK_REALTIME, &now);
        const long long seconds = now.tv_sec;
        long long days = seconds / 86400;
        long long secondsOfDay = seconds % 86400;
        if (secondsOfDay < 0) {
            secondsOfDay += 86400;
            --days;
        }
        days += 719468;
        const long long era = (days >= 0 ? days : days - 146096) / 146097;
        const long long dayOfEra = days - era * 146097;
        const long long yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
        const long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
        const long long shiftedMonth = (5 * dayOfYear + 2) / 153;
        const long long day = dayOfYear - (153 * shiftedMonth + 2) / 5 + 1;
        const long long month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
        const long long year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
        number(static_cast<unsigned long>(year), 4);
        raw("-");
        number(static_cast<unsigned long>(month), 2);
        raw("-");
        number(static_cast<unsigned long>(day), 2);
        raw("T");
        number(static_cast<unsigned long>(secondsOfDay / 3600), 2);
        raw(":");
        number(static_cast<unsigned long>(secondsOfDay / 60 % 60), 2);
        raw(":");
        number(static_cast<unsigned long>(secondsOfDay % 60), 2);
        raw(".");
        number(static_cast<unsigned long>(now.tv_nsec / 1000000), 3);
        raw("Z");
    }
};

const char* signalName(int signalNumber) noexcept
{
    switch (signalNumber) {
    case SIGSEGV:
        return "SIGSEGV";
    case SIGBUS:
        return "SIGBUS";
    case SIGILL:
        return "SIGILL";
    case SIGFPE:
        return "SIGFPE";
    case SIGABRT:
        return "SIGABRT";
    }
    return "signal";
}

// Reads back what backtrace_symbols_fd wrote into the pipe.
std::size_t collectSymbols(void* const* frames, int count) noexcept
{
    if (g_symbolPipe[1] < 0 || count <= 0)
        return 0;
    backtrace_symbols_fd(frames, count, g_symbolPipe[1]);
    std::size_t length = 0;
    while (length < sizeof g_symbols) {
        const ssize_t got = ::read(g_symbolPipe[0], g_symbols + length, sizeof g_symbols - length);
        if (got > 0)
            length += std::size_t(got);
        else if (got < 0 && errno == EINTR)
            continue;
        else
            break;
    }
    // The frames are joined by newlines, as in the exception path's message.
    while (length > 0 && g_symbols[length - 1] == '\n')
        --length;
    return length;
}

// Kept out of line so that the frames to leave out are known: this one and the handler.
Q_NEVER_INLINE void reportSignal(int signalNumber, const siginfo_t* info) noexcept
{
    constexpr int kOwnFrames = 2;
    void* frames[kMaximumFrames];
    const int count = backtrace(frames, kMaximumFrames);
    // Below the handler come the signal trampoline and the interrupted instruction; the
    // frames after those are return addresses, looked up one byte back as in
    // callStackSymbols (their printed addresses are one byte into the call).
    for (int i = kOwnFrames + 2; i < count; ++i)
        frames[i] = static_cast<char*>(frames[i]) - 1;
    const std::size_t symbolsLength = collectSymbols(frames + kOwnFrames, count - kOwnFrames);
    const char* name = signalName(signalNumber);
    const bool hasAddress = signalNumber != SIGABRT && info;

    if (AnalyticsLog* reporter = g_reporter.load()) {
        LineBuffer line { g_line, sizeof g_line };
        line.raw("{\"time\":\"");
        line.timestamp();
        line.raw("\",\"kind\":\"error\",\"name\":\"Signal\",\"parameters\":{\"signal\":\"");
        line.raw(name);
        line.raw("\",\"exception\":\"");
        line.raw(name);
        line.raw(" (signal ");
        line.number(static_cast<unsigned long>(signalNumber));
        line.raw(")");
        if (hasAddress) {
            line.raw(" at ");
            line.hexNumber(reinterpret_cast<std::uintptr_t>(info->si_addr));
        }
        line.raw("\",\"message\":\"Device: ");
        line.raw(g_deviceJson.data(), g_deviceJson.size());
        line.raw(". OS: ");
        line.raw(g_systemJson.data(), g_systemJson.size());
        line.raw(". Backtrace:\\n");
        static const char closing[] = "\"}}\n";
        line.reserve = sizeof closing - 1;
        line.escaped(g_symbols, symbolsLength);
        line.reserve = 0;
        line.raw(closing);
        reporter->writeCrashRecord(line.data, line.length);
    }

    LineBuffer text { g_line, sizeof g_line };
    text.raw("Murmo: fatal signal ");
    text.raw(name);
    if (hasAddress) {
        text.raw(" at ");
        text.hexNumber(reinterpret_cast<std::uintptr_t>(info->si_addr));
    }
    text.raw("\nDevice: ");
    text.raw(g_deviceText.data(), g_deviceText.size());
    text.raw(". OS: ");
    text.raw(g_systemText.data(), g_systemText.size());
    text.raw(". Backtrace:\n");
    writeAll(STDERR_FILENO, text.data, text.length);
    if (symbolsLength > 0) {
        writeAll(STDERR_FILENO, g_symbols, symbolsLength);
        writeAll(STDERR_FILENO, "\n", 1);
    } else if (count > kOwnFrames) {
        backtrace_symbols_fd(frames + kOwnFrames, count - kOwnFrames, STDERR_FILENO);
    }
}

void restoreDefaultAction(int signalNumber) noexcept
{
    struct sigaction action { };
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signalNumber, &action, nullptr);
}

void onFatalSignal(int signalNumber, siginfo_t* info, void*)
{
    const int savedErrno = errno;
    // A second fault, in the handler or on another thread at the same moment, just
    // ends the process.
    static std::atomic_flag reporting = ATOMIC_FLAG_INIT;
    if (!reporting.test_and_set())
        reportSignal(signalNumber, info);
    restoreDefaultAction(signalNumber);
    errno = savedErrno;
    // Blocked until the handler returns; then the default action ends the process. A
    // fault from an instruction would come back by itself, a sent signal would not.
    ::raise(signalNumber);
}

// ---- The exception path: the process is ending, but the heap still works. ----

[[noreturn]] void onTerminate()
{
    static std::atomic_flag entered = ATOMIC_FLAG_INIT;
    if (!entered.test_and_set()) {
        try {
            const std::exception_ptr exception = std::current_exception();
            const QString description = exception ? ExceptionReport::describe(exception)
                                                  : QStringLiteral("std::terminate called without an active exception");
            const QString message = formatMessage(QString::fromStdString(g_deviceText),
                QString::fromStdString(g_systemText), ExceptionReport::callStackSymbols(1));
            if (AnalyticsLog* reporter = g_reporter.load())
                reporter->logError(QStringLiteral("Uncaught"), message, description);
            // Straight to stderr: the report is the process's last words, whatever a
            // message handler would do with them.
            std::fprintf(stderr, "Murmo: uncaught exception: %s\n%s\n", description.toLocal8Bit().constData(),
                message.toLocal8Bit().constData());
            std::fflush(stderr);
        } catch (...) {
            std::fputs("Murmo: uncaught exception (the report failed)\n", stderr);
        }
    }
    // The abort below is this report's own; the signal handler must not report it again.
    restoreDefaultAction(SIGABRT);
    std::abort();
}

void installSignalHandlers()
{
    if (::pipe2(g_symbolPipe, O_NONBLOCK | O_CLOEXEC) != 0) {
        qCWarning(lcPlatform) << "crash report: no pipe for the frames; a signal's report goes to stderr only";
        g_symbolPipe[0] = g_symbolPipe[1] = -1;
    }

    // The first backtrace() loads the unwinder, which allocates; do it now rather than
    // in the signal handler.
    void* frames[1];
    backtrace(frames, 1);

    stack_t current {};
    if (::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE)) {
        stack_t alternate {};
        alternate.ss_sp = new char[kAlternateStackSize];
        alternate.ss_size = kAlternateStackSize;
        if (::sigaltstack(&alternate, nullptr) != 0)
            qCWarning(lcPlatform) << "crash report: no alternate signal stack; a stack overflow goes unreported";
    }

    struct sigaction action { };
    action.sa_sigaction = onFatalSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int signalNumber : kFatalSignals)
        sigaddset(&action.sa_mask, signalNumber);
    for (int signalNumber : kFatalSignals)
        ::sigaction(signalNumber, &action, nullptr);
}

} // namespace

void ExceptionReport::install(AnalyticsLog* reporter, const DeviceInfo& device)
{
    const QString deviceDescription = deviceText(device);
    const QString system = device.systemVersion();
    g_deviceText = deviceDescription.toStdString();
    g_systemText = system.toStdString();
    g_deviceJson = jsonEscaped(deviceDescription);
    g_systemJson = jsonEscaped(system);
    if (reporter)
        reporter->prepareForCrashRecords();
    g_reporter.store(reporter);

    std::set_terminate(onTerminate);
    if (!g_signalsInstalled) {
        g_signalsInstalled = true;
        installSignalHandlers();
    }
}

QString ExceptionReport::message(const DeviceInfo& device, const QStringList& callStack)
{
    return formatMessage(deviceText(device), device.systemVersion(), callStack);
}

Q_NEVER_INLINE QStringList ExceptionReport::callStackSymbols(int skipFrames)
{
    void* frames[kMaximumFrames];
    const int count = backtrace(frames, kMaximumFrames);
    const int first = 1 + std::max(skipFrames, 0);
    QStringList stack;
    if (count <= first)
        return stack;
    // Each frame is a return address. Looking up the byte before it names the function
    // that made the call even when the call was its last instruction (a throw, a call
    // to a function that never returns).
    for (int i = first; i < count; ++i)
        frames[i] = static_cast<char*>(frames[i]) - 1;
    char** symbols = backtrace_symbols(frames + first, count - first);
    if (!symbols)
        return stack;
    for (int i = 0; i < count - first; ++i)
        stack.append(demangledFrame(symbols[i]));
    std::free(symbols);
    return stack;
}

QString ExceptionReport::describe(std::exception_ptr exception)
{
    if (!exception)
        return QStringLiteral("no exception");
    try {
        std::rethrow_exception(exception);
    } catch (const std::exception& error) {
        return demangled(typeid(error).name()) + QLatin1String(": ") + QString::fromUtf8(error.what());
    } catch (...) {
        const std::type_info* type = abi::__cxa_current_exception_type();
        return type ? demangled(type->name()) : QStringLiteral("unknown exception");
    }
}
