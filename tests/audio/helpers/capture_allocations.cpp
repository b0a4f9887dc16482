// SPDX-License-Identifier: GPL-3.0-or-later
// Counts the heap allocations made on the capture thread while a recording runs.
//
//   capture_allocations SECONDS
//
// Records at 44,100 Hz into a temporary file. After two seconds of warm-up, it counts
// for SECONDS every malloc, calloc, realloc and aligned allocation made on the queue's
// thread ("murmo-capture"), and prints
//   buffers=N capture_thread_allocations=A libpulse_allocations=P other_thread_allocations=B
// A counts the allocations made by the capture path: our call-backs, queue, file writes
// and libsndfile under them. P counts those that libpulse's client library makes for
// itself on that thread (it sometimes allocates a message when it hands a shared-memory
// block back to the server); they are told apart by the first caller outside the C and
// C++ runtime. The allocator entry points of this program stand in front of the C
// library's, which they call.
#include "audio/aq_Recorder.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <dlfcn.h>
#include <execinfo.h>
#include <sys/prctl.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* pointer, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
}

namespace {

std::atomic<bool> g_counting { false };
std::atomic<long> g_captureAllocations { 0 };
std::atomic<long> g_pulseAllocations { 0 };
std::atomic<long> g_otherAllocations { 0 };
thread_local bool t_inside = false;

bool inRuntime(const char* library)
{
    return std::strstr(library, "/libc.so") || std::strstr(library, "/libstdc++.so");
}

// Whether the allocation under way was asked for by libpulse itself.
bool allocatedByPulse()
{
    void* frames[24];
    const int depth = backtrace(frames, 24);
    // frames[0] is here, [1] count(), [2] the allocator entry point.
    for (int i = 3; i < depth; ++i) {
        Dl_info info {};
        if (!dladdr(frames[i], &info) || !info.dli_fname)
            return false;
        if (inRuntime(info.dli_fname))
            continue;
        return std::strstr(info.dli_fname, "/libpulse") != nullptr;
    }
    return false;
}

void count()
{
    if (!g_counting.load(std::memory_order_relaxed) || t_inside)
        return;
    t_inside = true;
    char name[16] = {};
    prctl(PR_GET_NAME, name, 0, 0, 0);
    if (std::strcmp(name, "murmo-capture") != 0)
        g_otherAllocations.fetch_add(1);
    else if (allocatedByPulse())
        g_pulseAllocations.fetch_add(1);
    else
        g_captureAllocations.fetch_add(1);
    t_inside = false;
}

} // namespace

extern "C" {
void* malloc(size_t size)
{
    count();
    return __libc_malloc(size);
}
void* calloc(size_t n, size_t size)
{
    count();
    return __libc_calloc(n, size);
}
void* realloc(void* pointer, size_t size)
{
    count();
    return __libc_realloc(pointer, size);
}
void* memalign(size_t alignment, size_t size)
{
    count();
    return __libc_memalign(alignment, size);
}
void* aligned_alloc(size_t alignment, size_t size)
{
    count();
    return __libc_memalign(alignment, size);
}
int posix_memalign(void** out, size_t alignment, size_t size)
{
    count();
    *out = __libc_memalign(alignment, size);
    return *out ? 0 : 12; // ENOMEM
}
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    void* warmUp[4];
    backtrace(warmUp, 4); // loads the unwinder now, not while counting
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
    QTemporaryDir dir;
    aq_Recorder recorder;
    recorder.setQuality(2);
    recorder.startRecording(QUrl::fromLocalFile(dir.path() + QStringLiteral("/count.aiff")));
    if (recorder.captureError().kind != aq_Recorder::CaptureError::Kind::None) {
        std::fprintf(stderr, "cannot record: %s\n", qPrintable(recorder.captureError().message));
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const qint64 before = recorder.recorderData().mCurrentPacket;
    g_counting.store(true);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    g_counting.store(false);
    const qint64 after = recorder.recorderData().mCurrentPacket;
    recorder.stopRecording();
    const qint64 bufferPackets = recorder.recorderData().bufferByteSize / 2;
    std::printf("buffers=%lld capture_thread_allocations=%ld libpulse_allocations=%ld other_thread_allocations=%ld\n",
        static_cast<long long>((after - before) / bufferPackets), g_captureAllocations.load(),
        g_pulseAllocations.load(), g_otherAllocations.load());
    return 0;
}
