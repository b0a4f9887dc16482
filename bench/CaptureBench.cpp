// SPDX-License-Identifier: GPL-3.0-or-later
// Capture CPU: records the default source at 44,100 Hz (quality 2) through aq_Recorder
// into an AIFF file for a given time, as the record screen would, then reports the CPU
// time the whole process used.
//
//   murmo_bench_capture SECONDS FILE
//
// Prints "frames=N cpu_seconds=S wall_seconds=W". bench/capture_vs_parecord.sh runs it
// beside parecord recording the same source.
#include "audio/aq_Recorder.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QUrl>

#include <sys/resource.h>

#include <cstdio>

namespace {

double cpuSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: murmo_bench_capture SECONDS FILE\n");
        return 2;
    }
    const int seconds = std::atoi(argv[1]);
    aq_Recorder recorder;
    recorder.setQuality(2);
    QElapsedTimer wall;
    wall.start();
    recorder.startRecording(QUrl::fromLocalFile(QString::fromLocal8Bit(argv[2])));
    if (recorder.captureError().kind != aq_Recorder::CaptureError::Kind::None) {
        std::fprintf(stderr, "cannot record: %s\n", qPrintable(recorder.captureError().message));
        return 1;
    }
    QTimer::singleShot(seconds * 1000, &app, [&] {
        recorder.stopRecording();
        app.quit();
    });
    app.exec();
    std::printf("frames=%lld cpu_seconds=%.3f wall_seconds=%.3f\n",
        static_cast<long long>(recorder.recorderData().mCurrentPacket), cpuSeconds(), wall.elapsed() / 1000.0);
    return 0;
}
