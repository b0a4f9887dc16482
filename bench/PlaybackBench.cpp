// SPDX-License-Identifier: GPL-3.0-or-later
// Plays one file to its end through AudioPlayer and prints the process's CPU time, the
// counterpart of `paplay FILE` in bench/playback_vs_paplay.sh.
//
//   murmo_bench_playback FILE
//
// Output, one line: "<wall seconds> <user seconds> <system seconds>".
#include "audio/AudioPlayer.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>

#include <sys/resource.h>

namespace {

class QuitAtEnd : public AudioPlayer::Delegate {
public:
    void audioPlayerDidFinishPlaying(AudioPlayer*, bool successfully) override
    {
        QCoreApplication::exit(successfully ? 0 : 1);
    }
};

double seconds(const timeval& tv)
{
    return double(tv.tv_sec) + double(tv.tv_usec) / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    QElapsedTimer wall;
    wall.start();
    auto created = AudioPlayer::create(QString::fromLocal8Bit(argv[1]));
    if (!created) {
        std::fprintf(stderr, "cannot play %s: %s\n", argv[1], AudioPlayer::errorString(created.error()));
        return 1;
    }
    auto player = std::move(created).value();
    QuitAtEnd quit;
    player->setDelegate(&quit);
    player->play();
    const int status = app.exec();
    player.reset();

    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("%.3f %.3f %.3f\n", wall.elapsed() / 1000.0, seconds(usage.ru_utime), seconds(usage.ru_stime));
    return status;
}
