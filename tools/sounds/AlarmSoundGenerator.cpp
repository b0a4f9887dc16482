// SPDX-License-Identifier: GPL-3.0-or-later
// murmo-sounds: writes Murmo's alert sound, "alarmsound.caf", into the folder it is
// given. Two soft chimes, a fifth apart (880 Hz, then 1320 Hz), each struck with a short
// attack and left to die away exponentially: 0.8 s of 16-bit mono PCM at 44.1 kHz in a
// Core Audio Format file.
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int kSampleRate = 44100;
constexpr double kLengthSeconds = 0.8;

struct Chime {
    double startSeconds;
    double frequency;
};

constexpr Chime kChimes[] = { { 0.0, 880.0 }, { 0.28, 1320.0 } };
constexpr double kAttackSeconds = 0.006;
constexpr double kDecaySeconds = 0.14; // time constant of the exponential fade
constexpr double kPeak = 0.45; // well below full scale: a reminder, not an alarm bell
// The last few milliseconds fade to silence so the sound ends without a click.
constexpr double kTailSeconds = 0.02;

std::vector<short> render()
{
    const double pi = std::acos(-1.0);
    const int frames = static_cast<int>(std::lround(kLengthSeconds * kSampleRate));
    std::vector<short> samples(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / kSampleRate;
        double value = 0.0;
        for (const Chime& chime : kChimes) {
            const double local = t - chime.startSeconds;
            if (local < 0.0)
                continue;
            const double attack = std::min(1.0, local / kAttackSeconds);
            const double envelope = attack * std::exp(-local / kDecaySeconds);
            // A touch of the octave above makes it a chime rather than a beep.
            const double tone = std::sin(2.0 * pi * chime.frequency * local)
                + 0.25 * std::sin(2.0 * pi * 2.0 * chime.frequency * local);
            value += envelope * tone / 1.25;
        }
        const double toEnd = kLengthSeconds - t;
        if (toEnd < kTailSeconds)
            value *= toEnd / kTailSeconds;
        value = std::clamp(value * kPeak, -1.0, 1.0);
        samples[static_cast<size_t>(i)] = static_cast<short>(std::lround(value * 32767.0));
    }
    return samples;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: murmo-sounds OUTPUT-FOLDER\n");
        return 2;
    }
    const std::string path = std::string(argv[1]) + "/alarmsound.caf";
    SF_INFO info {};
    info.samplerate = kSampleRate;
    info.channels = 1;
    info.format = SF_FORMAT_CAF | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file) {
        std::fprintf(stderr, "murmo-sounds: cannot write %s: %s\n", path.c_str(), sf_strerror(nullptr));
        return 1;
    }
    const std::vector<short> samples = render();
    const sf_count_t written = sf_write_short(file, samples.data(), static_cast<sf_count_t>(samples.size()));
    const int closed = sf_close(file);
    if (written != static_cast<sf_count_t>(samples.size()) || closed != 0) {
        std::fprintf(stderr, "murmo-sounds: writing %s failed\n", path.c_str());
        std::remove(path.c_str());
        return 1;
    }
    return 0;
}
