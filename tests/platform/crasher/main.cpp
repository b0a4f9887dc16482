// SPDX-License-Identifier: GPL-3.0-or-later
// Installs the crash report under MURMO_HOME with a made-up device, opens a session and
// then crashes as argv[1] asks: "throw" (an uncaught std::runtime_error), "segv" (a
// write through a null pointer), "overflow" (endless recursion) or "abort". The
// functions on the way down are exported, so the report can name them.
#include "platform/AnalyticsLog.h"
#include "platform/DeviceInfo.h"
#include "platform/ExceptionReport.h"
#include "platform/Folders.h"

#include <QString>
#include <QStringList>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace {

class CrasherDeviceInfo final : public DeviceInfo {
public:
    QString model() const override { return QStringLiteral("TestModel"); }
    QString machine() const override { return QStringLiteral("testarch"); }
    QString systemVersion() const override { return QStringLiteral("TestOS 1"); }
};

// Keeps the compiler from proving the recursion endless.
volatile bool g_keepGoing = true;

} // namespace

// Each crash is its own out-of-line, exported function, ending in the call that never
// returns, as so much real code does; the report must still name the function.
Q_NEVER_INLINE void crasherThrowsHere()
{
    throw std::runtime_error("boom");
}

Q_NEVER_INLINE void crasherFaultsHere()
{
    // Volatile both ways, so the store is neither proven null nor left out.
    volatile int* volatile target = nullptr;
    *target = 1;
}

Q_NEVER_INLINE void crasherRecursesHere(unsigned depth)
{
    volatile char frame[256];
    frame[0] = char(depth);
    if (g_keepGoing)
        crasherRecursesHere(depth + 1);
    frame[1] = frame[0];
}

Q_NEVER_INLINE void crasherAbortsHere()
{
    std::abort();
}

int main(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    Folders::configure(arguments);

    const CrasherDeviceInfo device;
    ExceptionReport::install(&AnalyticsLog::sharedReporter(), device);
    AnalyticsLog::sharedReporter().startSession(QStringLiteral("CRASHERKEY0123456789"));

    const char* mode = argc > 1 ? argv[1] : "";
    if (std::strcmp(mode, "throw") == 0)
        crasherThrowsHere();
    else if (std::strcmp(mode, "segv") == 0)
        crasherFaultsHere();
    else if (std::strcmp(mode, "overflow") == 0)
        crasherRecursesHere(0);
    else if (std::strcmp(mode, "abort") == 0)
        crasherAbortsHere();
    std::fprintf(stderr, "usage: murmo_crasher throw|segv|overflow|abort\n");
    return 2;
}
