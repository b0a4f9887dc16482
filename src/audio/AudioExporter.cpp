// SPDX-License-Identifier: GPL-3.0-or-later
#include "audio/AudioExporter.h"

#include "audio/Logging.h"
#include "platform/UserDefaults.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QRandomGenerator>
#include <QThread>

#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <numeric>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Copies a recording into a chosen audio format, either directly or on a worker thread. An export
// writes to a temporary file beside the target, by plain byte copy for AIFF and through libsndfile
// otherwise, and renames it over the target once the data is written and synced. libsndfile's
// output passes through callbacks on that temporary file, which keeps the first write error for
// later checks. Opus audio is resampled first when the source rate is not one of the listed rates.
// The job class runs the same export on its own thread, posts progress and the result back as
// queued signals, and cancels through a shared atomic flag.
constexpr sf_count_t kBlockFrames = 8192;
constexpr int kOpusRates[] = { 8000, 12000, 16000, 24000, 48000 };

AudioExporter::Status failure(AudioExportError::Code code, QString message)
{
    return AudioExporter::Status::failure({ code, std::move(message) });
}

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// The temporary file the copy is written to, in the target's own folder so the final
// rename stays on one file system. Removed unless it was renamed into place.
class TemporaryOutput {
public:
    // The target is made absolute at once, so a later change of the working directory does not
    // separate the temporary file from its final place.
    explicit TemporaryOutput(const QString& targetPath)
        : m_target(QFileInfo(targetPath).absoluteFilePath())
    {
    }
    // Every early return of an export relies on this to close and delete the unfinished file. The
    // path stays empty until open() succeeds, so nothing is deleted after a failed open.
    ~TemporaryOutput()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        if (!m_path.isEmpty() && !m_renamed)
            ::unlink(QFile::encodeName(m_path).constData());
    }
    TemporaryOutput(const TemporaryOutput&) = delete;
    TemporaryOutput& operator=(const TemporaryOutput&) = delete;

    AudioExporter::Status open()
    {
        const QFileInfo target(m_target);
        // O_EXCL makes the open fail when the name is taken instead of reusing someone else's
        // file. A taken name leads to another random one, up to 16 tries; any other error ends the
        // attempt at once.
        for (int attempt = 0; attempt < 16; ++attempt) {
            const QString name = QStringLiteral(".%1.%2.part")
                                     .arg(target.fileName())
                                     .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
            const QString path = target.absoluteDir().filePath(name);
            const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (fd >= 0) {
                m_fd = fd;
                m_path = path;
                return std::monostate {};
            }
            if (errno != EEXIST)
                return failure(AudioExportError::Code::CannotCreate,
                    QStringLiteral("\"%1\" cannot be written: %2").arg(target.absolutePath(), systemError(errno)));
        }
        return failure(AudioExportError::Code::CannotCreate,
            QStringLiteral("No temporary file could be made in \"%1\".").arg(target.absolutePath()));
    }

    int fd() const { return m_fd; }
    QString path() const { return m_path; }

    // Write errors seen by the codec's I/O; the first one is kept.
    void noteWriteError(int error)
    {
        // Later errors are often consequences of the first, so they do not replace it. An error of
        // 0 is stored as EIO, because 0 in this field means that no write failed.
        if (!m_writeError)
            m_writeError = error ? error : EIO;
    }
    int writeError() const { return m_writeError; }

    // Syncs the file and its folder and puts it in place of the target.
    AudioExporter::Status commit()
    {
        // Errors noted by vioWrite are checked before anything is synced or renamed, so a copy
        // with a failed write does not replace an existing target.
        if (m_writeError)
            return writeFailure(m_writeError);
        // The contents reach the disk before the rename does; otherwise a crash could leave the
        // target's name on a file whose data was never stored.
        if (::fsync(m_fd) != 0)
            return writeFailure(errno);
        const int fd = m_fd;
        // The descriptor is given up before close is called, so the destructor does not close it a
        // second time even when close reports an error.
        m_fd = -1;
        if (::close(fd) != 0)
            return writeFailure(errno);
        if (::rename(QFile::encodeName(m_path).constData(), QFile::encodeName(m_target).constData()) != 0)
            return writeFailure(errno);
        // From here the destructor leaves the temporary name alone, since the file now lives under
        // the target's name.
        m_renamed = true;
        // The rename is an entry in the folder, so the folder is synced too. When it cannot be
        // opened, this step is passed over and the export still counts as done.
        const int dir = ::open(
            QFile::encodeName(QFileInfo(m_target).absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            const int synced = ::fsync(dir);
            // The error is saved first because close may overwrite errno.
            const int error = errno;
            ::close(dir);
            if (synced != 0)
                return writeFailure(error);
        }
        return std::monostate {};
    }

    AudioExporter::Status writeFailure(int error) const
    {
        return failure(AudioExportError::Code::WriteFailed,
            QStringLiteral("\"%1\" could not be written: %2").arg(QFileInfo(m_target).fileName(), systemError(error)));
    }

private:
    QString m_target;
    QString m_path;
    int m_fd = -1;
    int m_writeError = 0;
    bool m_renamed = false;
};

// libsndfile writes the copy through these, so every failed write is seen here (the
// library itself does not report all of them, at its last page or header above all).
sf_count_t vioLength(void* data)
{
    // The five functions from here on get the TemporaryOutput as their untyped data pointer, the
    // one that encode passes to sf_open_virtual.
    struct stat st { };
    return ::fstat(static_cast<TemporaryOutput*>(data)->fd(), &st) == 0 ? sf_count_t(st.st_size) : -1;
}
sf_count_t vioSeek(sf_count_t offset, int whence, void* data)
{
    return ::lseek(static_cast<TemporaryOutput*>(data)->fd(), off_t(offset), whence);
}
sf_count_t vioRead(void* buffer, sf_count_t count, void* data)
{
    const ssize_t n = ::read(static_cast<TemporaryOutput*>(data)->fd(), buffer, size_t(count));
    return n < 0 ? 0 : sf_count_t(n);
}
sf_count_t vioWrite(const void* buffer, sf_count_t count, void* data)
{
    auto* out = static_cast<TemporaryOutput*>(data);
    const char* bytes = static_cast<const char*>(buffer);
    sf_count_t done = 0;
    // A write may take part of the buffer, so the rest is offered again until all of it is written
    // or an error occurs. A signal's interruption is retried and not noted as an error.
    while (done < count) {
        const ssize_t n = ::write(out->fd(), bytes + done, size_t(count - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write that accepts nothing without an error is recorded as a full disk. The short
            // count returned tells libsndfile, while the noted error gives encode and copyAsIs a
            // reason to report.
            out->noteWriteError(n < 0 ? errno : ENOSPC);
            break;
        }
        done += n;
    }
    return done;
}
sf_count_t vioTell(void* data)
{
    return ::lseek(static_cast<TemporaryOutput*>(data)->fd(), 0, SEEK_CUR);
}

struct SndfileCloser {
    // The result of sf_close is dropped here, which suits the early returns; encode closes its
    // output by hand when the result matters.
    void operator()(SNDFILE* file) const { sf_close(file); }
};
using Sndfile = std::unique_ptr<SNDFILE, SndfileCloser>;

// A windowed-sinc resampler by a rational factor, fed one block at a time. Each output
// sample is a weighted sum of the 2·taps input samples around its position; the weights
// of every phase are computed once.
class Resampler {
public:
    Resampler(int fromRate, int toRate)
    {
        // The rates are reduced to the smallest whole-number ratio. From 44100 to 48000 the
        // divisor is 300, so m_up is 160 and m_down is 147: output sample n lies at input position
        // n * 147 / 160.
        const int g = std::gcd(fromRate, toRate);
        m_up = toRate / g;
        m_down = fromRate / g;
        const double ratio = double(m_up) / double(m_down);
        // Cut a little below the lower of the two Nyquist frequencies.
        const double cutoff = 0.95 * std::min(1.0, ratio);
        // When the rate goes down, the filter widens in step with its lower cutoff. 44100 to 48000
        // gives 16 samples on each side, 96000 to 48000 gives 32.
        m_half = int(std::ceil(16.0 / std::min(1.0, ratio)));
        // There is one row of weights for each of the m_up fractional positions: 160 rows of 32
        // weights for 44100 to 48000.
        m_taps.resize(size_t(m_up) * size_t(2 * m_half));
        for (int p = 0; p < m_up; ++p) {
            const double frac = double(p) / double(m_up);
            double sum = 0.0;
            float* row = &m_taps[size_t(p) * size_t(2 * m_half)];
            for (int k = 0; k < 2 * m_half; ++k) {
                const double t = double(k - m_half + 1) - frac; // input offset from the position
                const double x = cutoff * t;
                // sin(x)/x has no value at zero but tends to 1 there, so the centre is set
                // directly instead of dividing by zero.
                const double sinc = std::abs(x) < 1e-12 ? 1.0 : std::sin(M_PI * x) / (M_PI * x);
                // The same offset shifted to run from above 0 up to 2 * m_half, the span of the
                // Blackman window below, whose peak falls on the output position.
                const double w = double(k - m_half + 1) - frac + double(m_half);
                const double window = 0.42 - 0.5 * std::cos(M_PI * w / double(m_half))
                    + 0.08 * std::cos(2.0 * M_PI * w / double(m_half));
                // Rounding can take the window slightly below zero at its edges, where it should
                // vanish.
                const double h = sinc * std::max(0.0, window);
                row[k] = float(h);
                sum += h;
            }
            // Each row is scaled to add up to 1, so a constant signal keeps its level whatever the
            // phase.
            for (int k = 0; k < 2 * m_half; ++k)
                row[k] = float(row[k] / sum);
        }
        // History before the first sample is silence.
        m_history.assign(size_t(m_half), 0.0f);
        // Input positions count from 0 at the first real sample, so the silence put before it
        // starts at a negative one. Output 0 reads from -m_half + 1 onwards.
        m_historyStart = -m_half;
    }

    // Frames of output for `inputFrames` of input.
    qint64 outputLength(qint64 inputFrames) const { return (inputFrames * m_up + m_down - 1) / m_down; }

    // Adds input (empty at the end, which pads with silence) and appends every output
    // sample that is now complete, up to `limit` samples in all.
    void process(const float* input, size_t count, bool end, qint64 limit, std::vector<float>& output)
    {
        m_history.insert(m_history.end(), input, input + count);
        // The last outputs reach up to m_half samples past the input's end; the silence added here
        // completes them, and `limit` stops the output before it runs on into the padding.
        if (end)
            m_history.insert(m_history.end(), size_t(2 * m_half), 0.0f);
        const qint64 available = m_historyStart + qint64(m_history.size());
        while (m_produced < limit) {
            // The position is worked out from the running count in units of 1/m_up input samples,
            // so no rounding error builds up over a long recording. With 160 and 147, output 2 is
            // at 294 / 160: base 1, phase 134.
            const qint64 position = m_produced * m_down;
            const qint64 base = position / m_up;
            const int phase = int(position % m_up);
            const qint64 first = base - m_half + 1;
            // The filter reads up to input base + m_half. If that sample has not arrived, the
            // output waits for the next block, and m_produced keeps its place.
            if (base + m_half >= available)
                break;
            const float* in = &m_history[size_t(first - m_historyStart)];
            const float* row = &m_taps[size_t(phase) * size_t(2 * m_half)];
            float acc = 0.0f;
            for (int k = 0; k < 2 * m_half; ++k)
                acc += in[k] * row[k];
            output.push_back(acc);
            ++m_produced;
        }
        // Keep only what the next outputs still read.
        const qint64 nextFirst = (m_produced * m_down) / m_up - m_half + 1;
        // The samples before the next output's first input are dropped, which keeps the history
        // short however long the recording is. m_historyStart moves by the same amount, so
        // positions still match indexes.
        const qint64 drop = std::clamp<qint64>(nextFirst - m_historyStart, 0, qint64(m_history.size()));
        m_history.erase(m_history.begin(), m_history.begin() + drop);
        m_historyStart += drop;
    }

private:
    int m_up = 1;
    int m_down = 1;
    int m_half = 16;
    std::vector<float> m_taps;
    std::vector<float> m_history;
    qint64 m_historyStart = 0;
    qint64 m_produced = 0;
};

// Picks the lowest listed rate that loses no bandwidth: 22050 becomes 24000 and 44100 becomes
// 48000. Rates above 48000 come down to 48000. The list has to stay in ascending order for this.
int opusRateFor(int rate)
{
    for (int candidate : kOpusRates)
        if (candidate >= rate)
            return candidate;
    return 48000;
}

// Copies the bytes unchanged in blocks of 1 MiB, without looking at the audio inside. Title and
// comment are therefore not written on this path.
AudioExporter::Status copyAsIs(const QString& sourcePath, TemporaryOutput& out, const AudioExporter::Progress& progress)
{
    const int in = ::open(QFile::encodeName(sourcePath).constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return failure(AudioExportError::Code::CannotOpen,
            QStringLiteral("\"%1\" cannot be read: %2").arg(QFileInfo(sourcePath).fileName(), systemError(errno)));
    struct stat st { };
    // Folders, devices and pipes are refused, since a pipe or a device might never come to an end.
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(in);
        return failure(AudioExportError::Code::CannotOpen,
            QStringLiteral("\"%1\" is not a recording file.").arg(QFileInfo(sourcePath).fileName()));
    }
    std::vector<char> buffer(1 << 20);
    qint64 copied = 0;
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int error = errno;
            ::close(in);
            return failure(AudioExportError::Code::CannotOpen,
                QStringLiteral("\"%1\" cannot be read: %2").arg(QFileInfo(sourcePath).fileName(), systemError(error)));
        }
        if (n == 0)
            break;
        // vioWrite notes an error whenever it writes less than asked, so writeError() is set on
        // this path.
        if (vioWrite(buffer.data(), n, &out) != n) {
            ::close(in);
            return out.writeFailure(out.writeError());
        }
        copied += n;
        // An empty source reports no progress, which also avoids dividing by zero. A false result
        // from the callback cancels the copy between two blocks.
        if (progress && st.st_size > 0 && !progress(double(copied) / double(st.st_size))) {
            ::close(in);
            return failure(AudioExportError::Code::Cancelled, QStringLiteral("The copy was cancelled."));
        }
    }
    ::close(in);
    return std::monostate {};
}

int majorFormat(AudioExportFormat format)
{
    switch (format) {
    case AudioExportFormat::Opus:
        return SF_FORMAT_OGG | SF_FORMAT_OPUS;
    case AudioExportFormat::Flac:
        return SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    case AudioExportFormat::Mp3:
        return SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
    case AudioExportFormat::Wav:
        return SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    case AudioExportFormat::Aiff:
        return SF_FORMAT_AIFF | SF_FORMAT_PCM_16;
    }
    return 0;
}

// Decodes the source with libsndfile and encodes it block by block into the temporary file. It
// reports failures but leaves the syncing, renaming and deleting to the caller's TemporaryOutput.
AudioExporter::Status encode(const QString& sourcePath, TemporaryOutput& out, const AudioExportOptions& options,
    const AudioExporter::Progress& progress)
{
    SF_INFO inInfo {};
    Sndfile in(sf_open(QFile::encodeName(sourcePath).constData(), SFM_READ, &inInfo));
    if (!in)
        return failure(AudioExportError::Code::CannotOpen,
            QStringLiteral("\"%1\" cannot be read as audio: %2")
                .arg(QFileInfo(sourcePath).fileName(), QString::fromUtf8(sf_strerror(nullptr))));
    if (inInfo.channels < 1 || inInfo.samplerate < 1)
        return failure(AudioExportError::Code::CannotOpen,
            QStringLiteral("\"%1\" holds no audio.").arg(QFileInfo(sourcePath).fileName()));

    const bool opus = options.format == AudioExportFormat::Opus;
    const int outRate = opus ? opusRateFor(inInfo.samplerate) : inInfo.samplerate;
    SF_INFO outInfo {};
    outInfo.samplerate = outRate;
    outInfo.channels = inInfo.channels;
    outInfo.format = majorFormat(options.format);
    SF_VIRTUAL_IO io { vioLength, vioSeek, vioRead, vioWrite, vioTell };
    // `out` belongs to the caller and so outlives the sink, which still writes through the
    // callbacks when it is closed, even on an early return.
    Sndfile sink(sf_open_virtual(&io, SFM_WRITE, &outInfo, &out));
    if (!sink) {
        // An error noted by the callbacks names the real cause, such as a full disk, so it takes
        // precedence over libsndfile's general message.
        if (out.writeError())
            return out.writeFailure(out.writeError());
        return failure(AudioExportError::Code::WriteFailed,
            QStringLiteral("The %1 encoder refused the recording: %2")
                .arg(AudioExporter::displayName(options.format), QString::fromUtf8(sf_strerror(nullptr))));
    }

    // Ogg writes its tags with the first page, so they go in before any audio. A format
    // without a place for one tag simply goes without it.
    const auto setTag = [&](int kind, const QString& text) {
        if (!text.isEmpty() && sf_set_string(sink.get(), kind, text.toUtf8().constData()) != 0)
            qCDebug(lcAudio) << "no tag" << kind << "in" << AudioExporter::formatName(options.format);
    };
    setTag(SF_STR_TITLE, options.title);
    setTag(SF_STR_COMMENT, options.comment);
    setTag(SF_STR_SOFTWARE, QStringLiteral("Murmo"));

    if (opus) {
        // libsndfile maps compression 0..1 linearly onto 256 down to 6 kbit/s per channel.
        const double bitrate = std::clamp(double(options.opusBitrate) / inInfo.channels, 6000.0, 256000.0);
        double level = 1.0 - (bitrate - 6000.0) / 250000.0;
        sf_command(sink.get(), SFC_SET_COMPRESSION_LEVEL, &level, sizeof level);
    } else if (options.format == AudioExportFormat::Mp3) {
        int mode = SF_BITRATE_MODE_CONSTANT;
        sf_command(sink.get(), SFC_SET_BITRATE_MODE, &mode, sizeof mode);
        // libsndfile maps compression 0..1 linearly onto the bitrates of the MPEG version
        // the sample rate calls for, from the highest down to the lowest.
        const double highest = inInfo.samplerate >= 32000 ? 320000.0 : inInfo.samplerate >= 16000 ? 160000.0 : 64000.0;
        // For a 44100 Hz source at 128000 bit/s the range is 32000 to 320000, so the level is 1 -
        // 96000 / 288000, about 0.67. The clamp below catches bitrates outside the range.
        const double lowest = inInfo.samplerate >= 32000 ? 32000.0 : 8000.0;
        double level = std::clamp(1.0 - (double(options.mp3Bitrate) - lowest) / (highest - lowest), 0.0, 1.0);
        sf_command(sink.get(), SFC_SET_COMPRESSION_LEVEL, &level, sizeof level);
    }

    const qint64 total = inInfo.frames;
    const int channels = inInfo.channels;
    qint64 read = 0;
    auto writeFailed = [&]() {
        if (out.writeError())
            return out.writeFailure(out.writeError());
        return failure(AudioExportError::Code::WriteFailed,
            QStringLiteral("The %1 encoder failed: %2")
                .arg(AudioExporter::displayName(options.format), QString::fromUtf8(sf_strerror(sink.get()))));
    };
    // Without a callback the export carries on. A total of 0 frames counts as fully done, which
    // avoids a division by zero.
    auto report = [&]() { return !progress || progress(total > 0 ? double(read) / double(total) : 1.0); };

    // The formats other than Opus keep the source rate and take this path. Opus uses the float
    // path below even when its rate needs no change.
    if (outRate == inInfo.samplerate && !opus) {
        // Same rate, 16-bit on both sides: samples pass through untouched (lossless for
        // FLAC and WAV).
        std::vector<short> block(size_t(kBlockFrames) * size_t(channels));
        for (;;) {
            const sf_count_t n = sf_readf_short(in.get(), block.data(), kBlockFrames);
            if (n <= 0)
                break;
            // libsndfile may report a full count although a callback write failed, so both are
            // checked after each block.
            if (sf_writef_short(sink.get(), block.data(), n) != n || out.writeError())
                return writeFailed();
            read += n;
            if (!report())
                return failure(AudioExportError::Code::Cancelled, QStringLiteral("The copy was cancelled."));
        }
    } else {
        std::vector<float> block(size_t(kBlockFrames) * size_t(channels));
        // Each channel has its own resampler, because a resampler keeps history between blocks
        // that must not mix with another channel's.
        std::vector<Resampler> resamplers;
        const bool resample = outRate != inInfo.samplerate;
        if (resample)
            for (int c = 0; c < channels; ++c)
                resamplers.emplace_back(inInfo.samplerate, outRate);
        // The output length follows from the whole input length, not from a sum over blocks, so
        // rounding happens once.
        const qint64 outTotal = resample ? resamplers.front().outputLength(total) : total;
        std::vector<float> plane;
        auto planes = std::vector<std::vector<float>>(size_t(channels));
        std::vector<float> interleaved;
        bool end = false;
        while (!end) {
            const sf_count_t n = sf_readf_float(in.get(), block.data(), kBlockFrames);
            // The last block is recognised by the frame count in the header, so the resamplers get
            // their closing silence together with it. If the source ends sooner, an empty read
            // sets the flag instead.
            end = n <= 0 || read + n >= total;
            const size_t frames = size_t(std::max<sf_count_t>(n, 0));
            read += qint64(frames);
            const float* samples = block.data();
            size_t outFrames = frames;
            if (resample) {
                for (int c = 0; c < channels; ++c) {
                    // The resampler takes one channel at a time, so the interleaved samples are
                    // pulled apart here and woven together again after it.
                    plane.resize(frames);
                    for (size_t i = 0; i < frames; ++i)
                        plane[i] = block[i * size_t(channels) + size_t(c)];
                    planes[size_t(c)].clear();
                    resamplers[size_t(c)].process(plane.data(), frames, end, outTotal, planes[size_t(c)]);
                }
                // All channels were fed the same number of samples and share the same ratio, so
                // the first one's output length holds for each of them.
                outFrames = planes.front().size();
                interleaved.resize(outFrames * size_t(channels));
                for (size_t i = 0; i < outFrames; ++i)
                    for (int c = 0; c < channels; ++c)
                        interleaved[i * size_t(channels) + size_t(c)] = planes[size_t(c)][i];
                samples = interleaved.data();
            }
            // A short block may complete no output sample at all; its input then waits in the
            // resampler's history.
            if (outFrames > 0
                && (sf_writef_float(sink.get(), samples, sf_count_t(outFrames)) != sf_count_t(outFrames)
                    || out.writeError()))
                return writeFailed();
            if (!report())
                return failure(AudioExportError::Code::Cancelled, QStringLiteral("The copy was cancelled."));
        }
    }
    // A source shorter than its header claims is logged but does not fail the export: the audio
    // that could be read is kept.
    if (read < total)
        qCWarning(lcAudio) << "read" << read << "of" << total << "frames of" << sourcePath;

    // Closing writes the last pages and the header; a failure there is a failed copy.
    const int closeError = sf_close(sink.release());
    if (out.writeError())
        return out.writeFailure(out.writeError());
    if (closeError != 0)
        return failure(AudioExportError::Code::WriteFailed,
            QStringLiteral("The %1 encoder failed: %2")
                .arg(AudioExporter::displayName(options.format), QString::fromUtf8(sf_error_number(closeError))));
    return std::monostate {};
}

} // namespace

// Checks both paths, fills a temporary file and commits it. An existing target stays as it was if
// the copying or encoding fails or is cancelled, because it is replaced by the rename in commit().
AudioExporter::Status AudioExporter::exportFile(
    const QString& sourcePath, const QString& targetPath, const AudioExportOptions& options, const Progress& progress)
{
    const QFileInfo source(sourcePath);
    if (!source.isFile())
        return failure(AudioExportError::Code::CannotOpen,
            QStringLiteral("The recording file \"%1\" is missing.").arg(source.fileName()));
    if (QFileInfo(targetPath).isDir())
        return failure(AudioExportError::Code::CannotCreate,
            QStringLiteral("\"%1\" is a folder.").arg(QFileInfo(targetPath).filePath()));

    TemporaryOutput out(targetPath);
    if (Status opened = out.open(); !opened)
        return opened;
    // For AIFF the source's bytes are taken over as they are, so that choice presumes a source
    // that is already AIFF.
    Status written = options.format == AudioExportFormat::Aiff ? copyAsIs(sourcePath, out, progress)
                                                               : encode(sourcePath, out, options, progress);
    if (!written) {
        // Cancelling is the caller's wish and not a fault, so it is returned without a warning in
        // the log.
        if (written.error().code != AudioExportError::Code::Cancelled)
            qCWarning(lcAudio).noquote() << "export of" << sourcePath << "failed:" << written.error().message;
        return written;
    }
    Status committed = out.commit();
    if (!committed)
        qCWarning(lcAudio).noquote() << "export to" << targetPath << "failed:" << committed.error().message;
    else
        qCInfo(lcAudio).noquote() << "exported" << sourcePath << "as" << formatName(options.format) << "to"
                                  << targetPath;
    return committed;
}

// These names are also what formatNamed matches against; formatNames lists them separately, so a
// new format needs an entry in all three.
QString AudioExporter::formatName(AudioExportFormat format)
{
    switch (format) {
    case AudioExportFormat::Opus:
        return QStringLiteral("opus");
    case AudioExportFormat::Flac:
        return QStringLiteral("flac");
    case AudioExportFormat::Mp3:
        return QStringLiteral("mp3");
    case AudioExportFormat::Wav:
        return QStringLiteral("wav");
    case AudioExportFormat::Aiff:
        return QStringLiteral("aiff");
    }
    return QString();
}

std::optional<AudioExportFormat> AudioExporter::formatNamed(const QString& name)
{
    // Comparing against formatName keeps the two directions in agreement. Case does not matter, so
    // "FLAC" and "flac" give the same format, and an unknown name gives nullopt.
    for (AudioExportFormat format : { AudioExportFormat::Opus, AudioExportFormat::Flac, AudioExportFormat::Mp3,
             AudioExportFormat::Wav, AudioExportFormat::Aiff })
        if (name.compare(formatName(format), Qt::CaseInsensitive) == 0)
            return format;
    return std::nullopt;
}

QStringList AudioExporter::formatNames()
{
    return { QStringLiteral("opus"), QStringLiteral("flac"), QStringLiteral("mp3"), QStringLiteral("wav"),
        QStringLiteral("aiff") };
}

QString AudioExporter::mimeType(AudioExportFormat format)
{
    switch (format) {
    case AudioExportFormat::Opus:
        // The type names the container: the Opus stream is stored in Ogg.
        return QStringLiteral("audio/ogg");
    case AudioExportFormat::Flac:
        return QStringLiteral("audio/flac");
    case AudioExportFormat::Mp3:
        return QStringLiteral("audio/mpeg");
    case AudioExportFormat::Wav:
        return QStringLiteral("audio/wav");
    case AudioExportFormat::Aiff:
        return QStringLiteral("audio/x-aiff");
    }
    return QString();
}

QString AudioExporter::displayName(AudioExportFormat format)
{
    switch (format) {
    case AudioExportFormat::Opus:
        return QStringLiteral("Opus");
    case AudioExportFormat::Flac:
        return QStringLiteral("FLAC");
    case AudioExportFormat::Mp3:
        return QStringLiteral("MP3");
    case AudioExportFormat::Wav:
        return QStringLiteral("WAV");
    case AudioExportFormat::Aiff:
        return QStringLiteral("AIFF");
    }
    return QString();
}

int AudioExporter::opusBitrateSetting()
{
    const qint64 value = UserDefaults::standardUserDefaults().integerForKey(QStringLiteral("ExportOpusBitrate"));
    // Zero or a negative number selects the default. Other values are brought into range, so a
    // setting of 500 becomes 6000 and one of 500000 becomes 256000.
    if (value <= 0)
        return AudioExportOptions::kDefaultOpusBitrate;
    return int(std::clamp<qint64>(value, 6000, 256000));
}

// --- AudioExportJob --------------------------------------------------------------------

AudioExportJob::AudioExportJob(QString sourcePath, QString targetPath, AudioExportOptions options, QObject* parent)
    : QObject(parent)
    , m_sourcePath(std::move(sourcePath))
    , m_targetPath(std::move(targetPath))
    , m_options(std::move(options))
    , m_cancel(std::make_shared<std::atomic_bool>(false))
{
}

// Blocks until the worker has ended, which happens soon after its next progress report sees the
// flag. The wait also keeps this object alive for as long as the worker may post calls to it.
AudioExportJob::~AudioExportJob()
{
    cancel();
    if (m_thread) {
        m_thread->wait();
        delete m_thread;
    }
}

void AudioExportJob::start()
{
    // The thread pointer is never cleared, so a job runs once: a second start does nothing, even
    // after the first has finished.
    if (m_thread)
        return;
    QPointer<AudioExportJob> self(this);
    // The worker gets its own copies of the paths and options and a share in the flag, so it reads
    // no members of the job while it runs.
    const auto cancelFlag = m_cancel;
    m_thread = QThread::create([self, cancelFlag, source = m_sourcePath, target = m_targetPath, options = m_options] {
        int lastPercent = -1;
        const AudioExporter::Status status = AudioExporter::exportFile(source, target, options, [&](double fraction) {
            const int percent = int(fraction * 100.0);
            // Signals are sent when the whole percentage changes, not for each block, so that a
            // long export does not flood the event loop. Starting at -1 lets a first report of 0
            // percent through.
            if (percent != lastPercent) {
                lastPercent = percent;
                if (self)
                    QMetaObject::invokeMethod(
                        self.data(),
                        [self, fraction] {
                            if (self)
                                emit self->progressChanged(fraction);
                        },
                        Qt::QueuedConnection);
            }
            // The flag is looked at on each report, whether or not a signal went out. Setting it
            // after the last report has no effect, and the export is then completed.
            return !cancelFlag->load();
        });
        const bool ok = status.ok();
        const bool cancelled = !ok && status.error().code == AudioExportError::Code::Cancelled;
        // The message is filled in for real failures; listeners tell a cancelled job by its own
        // flag.
        const QString message = ok || cancelled ? QString() : status.error().message;
        if (self)
            QMetaObject::invokeMethod(
                self.data(),
                [self, ok, message, cancelled] {
                    // The call runs later in the job's thread, so the guarded pointer is checked
                    // once more before the signal is sent.
                    if (self)
                        emit self->finished(ok, message, cancelled);
                },
                Qt::QueuedConnection);
    });
    m_thread->start();
}

void AudioExportJob::cancel()
{
    // Just sets the flag and returns at once. The worker stops at its next progress report and
    // then sends `finished` with `cancelled` set.
    m_cancel->store(true);
}

bool AudioExportJob::isRunning() const
{
    return m_thread && m_thread->isRunning();
}

// Starts an Opus export and returns a handle that keeps it going: letting go of the last copy
// cancels the job. `done` gets an empty text on success and the reason on failure, and is not
// called for a cancelled export.
std::shared_ptr<void> AudioExportJob::startOpusCopy(const QString& sourcePath, const QString& targetPath,
    const QString& title, const QString& comment, std::function<void(double)> progress,
    std::function<void(const QString&)> done)
{
    AudioExportOptions options;
    options.format = AudioExportFormat::Opus;
    options.opusBitrate = AudioExporter::opusBitrateSetting();
    options.title = title;
    options.comment = comment;
    // The holder may let go inside `done`, that is inside the job's own signal: the job
    // is deleted from the event loop, never in the middle of its emission.
    std::shared_ptr<AudioExportJob> job(new AudioExportJob(sourcePath, targetPath, options), [](AudioExportJob* j) {
        // Setting the flag first lets the worker wind down before the event loop deletes the job,
        // which shortens the wait in its destructor.
        j->cancel();
        j->deleteLater();
    });
    // The connections use the plain pointer as their context. A shared pointer captured in the
    // job's own connections would keep the job alive for good.
    AudioExportJob* raw = job.get();
    QObject::connect(raw, &AudioExportJob::progressChanged, raw, [progress = std::move(progress)](double fraction) {
        if (progress)
            progress(fraction);
    });
    QObject::connect(
        raw, &AudioExportJob::finished, raw, [done = std::move(done)](bool ok, const QString& message, bool cancelled) {
            if (!cancelled && done)
                done(ok ? QString() : message);
        });
    raw->start();
    // The pointer loses its type here but keeps its deleter, so callers can hold or drop the job
    // without knowing its class.
    return job;
}
