// SPDX-License-Identifier: GPL-3.0-or-later
#include "audio/AudioFile.h"

#include "audio/AiffChunkReader.h"
#include "audio/Logging.h"
#include "library/RecordingController.h"

#include <QFile>

#include <sndfile.h>

#include <cerrno>
#include <cmath>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using FileResult = Result<std::unique_ptr<AudioFile>, AudioFileError>;

AudioFileError fileError(AudioFileError::Code code, const QString& what, SNDFILE* file = nullptr)
{
    return { code, what + QLatin1String(": ") + QString::fromUtf8(sf_strerror(file)) };
}

// The recordings' own format: 16-bit signed big-endian packed PCM, one frame per packet.
bool isRecordingFormat(const AudioStreamBasicDescription& f)
{
    constexpr quint32 flags
        = kLinearPCMFormatFlagIsBigEndian | kLinearPCMFormatFlagIsSignedInteger | kLinearPCMFormatFlagIsPacked;
    return f.mFormatID == kAudioFormatLinearPCM && (f.mFormatFlags & flags) == flags && f.mBitsPerChannel == 16
        && f.mChannelsPerFrame >= 1 && f.mFramesPerPacket == 1 && f.mBytesPerFrame == 2 * f.mChannelsPerFrame
        && f.mBytesPerPacket == f.mBytesPerFrame && f.mSampleRate >= 1 && f.mSampleRate <= 1'000'000
        && f.mSampleRate == std::floor(f.mSampleRate);
}

AudioStreamBasicDescription describe(const SF_INFO& info)
{
    AudioStreamBasicDescription f;
    f.mSampleRate = info.samplerate;
    f.mFormatID = kAudioFormatLinearPCM;
    f.mFormatFlags
        = kLinearPCMFormatFlagIsBigEndian | kLinearPCMFormatFlagIsSignedInteger | kLinearPCMFormatFlagIsPacked;
    f.mChannelsPerFrame = quint32(info.channels);
    f.mBitsPerChannel = 16;
    f.mFramesPerPacket = 1;
    f.mBytesPerFrame = 2 * f.mChannelsPerFrame;
    f.mBytesPerPacket = f.mBytesPerFrame;
    return f;
}

} // namespace

AudioFile::AudioFile(SNDFILE* file, const AudioStreamBasicDescription& format, Permissions permissions, qint64 frames)
    : m_file(file)
    , m_format(format)
    , m_permissions(permissions)
    , m_frames(frames)
{
}

AudioFile::~AudioFile()
{
    close();
}

FileResult AudioFile::create(const QString& path, const AudioStreamBasicDescription& format)
{
    if (!isRecordingFormat(format))
        return FileResult::failure({ AudioFileError::Code::UnsupportedFormat,
            QStringLiteral("only 16-bit big-endian linear PCM is written") });

    SF_INFO info {};
    info.samplerate = int(format.mSampleRate);
    info.channels = int(format.mChannelsPerFrame);
    // The file's default endianness for AIFF is big-endian and gives a plain 'AIFF' form;
    // asking for big-endian explicitly makes libsndfile write AIFF-C instead.
    info.format = SF_FORMAT_AIFF | SF_FORMAT_PCM_16;
    // Whatever is at the path is replaced only when it is a regular file: a FIFO there
    // would block the open, and a device would take the recording.
    int fd = -1;
    do {
        fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return FileResult::failure({ AudioFileError::Code::CannotCreate,
            QStringLiteral("cannot create %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))) });
    struct stat existing { };
    if (::fstat(fd, &existing) != 0 || !S_ISREG(existing.st_mode) || ::ftruncate(fd, 0) != 0) {
        ::close(fd);
        return FileResult::failure(
            { AudioFileError::Code::CannotCreate, QStringLiteral("cannot create %1: not a regular file").arg(path) });
    }
    // libsndfile closes the descriptor from here on, also when the open fails.
    SNDFILE* file = sf_open_fd(fd, SFM_WRITE, &info, SF_TRUE);
    if (!file)
        return FileResult::failure(
            fileError(AudioFileError::Code::CannotCreate, QStringLiteral("cannot create ") + path));
    sf_command(file, SFC_SET_UPDATE_HEADER_AUTO, nullptr, SF_TRUE);
    // The header written at open holds placeholder sizes that some readers refuse;
    // rewrite it now so even a file that never receives audio is a valid, empty one.
    sf_command(file, SFC_UPDATE_HEADER_NOW, nullptr, 0);
    std::unique_ptr<AudioFile> audio(new AudioFile(file, describe(info), Permissions::ReadWrite, 0));
    audio->m_writePosition = 0;
    return audio;
}

FileResult AudioFile::open(const QString& path, Permissions permissions)
{
    // A FIFO, a device or a link to one never reaches libsndfile: it would block on the
    // FIFO or read a device forever.
    auto opened = AiffChunkReader::openRegularFile(path, permissions == Permissions::Read ? O_RDONLY : O_RDWR);
    if (!opened)
        return FileResult::failure({ AudioFileError::Code::CannotOpen,
            QStringLiteral("cannot open %1: %2").arg(path, opened.error().message) });
    const int fd = opened.value();
    if (permissions == Permissions::ReadWrite) {
        // libsndfile trusts the header when it opens a file for writing, and a crafted
        // one makes it write out of bounds: only the plain layout we write goes on.
        const auto layout = AiffChunkReader::readDescriptor(fd);
        const auto appendable = layout ? AiffChunkReader::checkAppendable(layout.value())
                                       : AiffChunkReader::Check::failure(layout.error());
        if (!appendable) {
            ::close(fd);
            return FileResult::failure({ AudioFileError::Code::NotAppendable,
                QStringLiteral("%1 cannot be added to: %2").arg(path, appendable.error()) });
        }
    }

    SF_INFO info {};
    const int mode = permissions == Permissions::Read ? SFM_READ : SFM_RDWR;
    // libsndfile closes the descriptor from here on, also when the open fails.
    SNDFILE* file = sf_open_fd(fd, mode, &info, SF_TRUE);
    if (!file)
        return FileResult::failure(fileError(AudioFileError::Code::CannotOpen, QStringLiteral("cannot open ") + path));

    const int major = info.format & SF_FORMAT_TYPEMASK;
    const int sub = info.format & SF_FORMAT_SUBMASK;
    const int endian = info.format & SF_FORMAT_ENDMASK;
    if (major != SF_FORMAT_AIFF || info.channels < 1 || info.samplerate < 1 || info.frames < 0) {
        sf_close(file);
        return FileResult::failure(
            { AudioFileError::Code::UnsupportedFormat, path + QLatin1String(" is not an AIFF file") });
    }
    // Raw writes put big-endian 16-bit samples straight into the file, so appending to
    // any other sample format would corrupt it; such a file may still be read.
    if (permissions == Permissions::ReadWrite && (sub != SF_FORMAT_PCM_16 || endian == SF_ENDIAN_LITTLE)) {
        sf_close(file);
        return FileResult::failure(
            { AudioFileError::Code::UnsupportedFormat, path + QLatin1String(" is not 16-bit big-endian linear PCM") });
    }
    if (permissions == Permissions::ReadWrite)
        sf_command(file, SFC_SET_UPDATE_HEADER_AUTO, nullptr, SF_TRUE);
    return std::unique_ptr<AudioFile>(new AudioFile(file, describe(info), permissions, qint64(info.frames)));
}

Result<quint32, AudioFileError> AudioFile::writePackets(
    qint64 startingPacket, quint32 numPackets, const void* bytes, quint32 numBytes)
{
    using R = Result<quint32, AudioFileError>;
    if (!m_file)
        return R::failure({ AudioFileError::Code::Closed, QStringLiteral("the file is closed") });
    if (m_permissions != Permissions::ReadWrite)
        return R::failure({ AudioFileError::Code::NotWritable, QStringLiteral("the file is open for reading only") });
    if (startingPacket < 0 || startingPacket > m_frames)
        return R::failure({ AudioFileError::Code::InvalidPacket,
            QStringLiteral("packet %1 lies outside the %2 packets of audio").arg(startingPacket).arg(m_frames) });

    const quint32 packetBytes = m_format.mBytesPerPacket;
    const quint32 packets = qMin(numPackets, numBytes / packetBytes);
    if (packets == 0)
        return quint32(0);
    if (startingPacket != m_writePosition) {
        if (sf_seek(m_file, startingPacket, SEEK_SET | SFM_WRITE) < 0) {
            m_writePosition = -1;
            return R::failure(fileError(AudioFileError::Code::InvalidPacket, QStringLiteral("cannot seek"), m_file));
        }
        m_writePosition = startingPacket;
    }
    const sf_count_t written = sf_write_raw(m_file, bytes, sf_count_t(packets) * packetBytes);
    const quint32 stored = written > 0 ? quint32(written / packetBytes) : 0;
    if (written % packetBytes != 0) {
        // Half a frame on disk: the next write must seek back to a frame boundary.
        m_writePosition = -1;
    } else {
        m_writePosition += stored;
    }
    m_frames = qMax(m_frames, startingPacket + stored);
    if (stored == 0)
        return R::failure(fileError(AudioFileError::Code::WriteFailed, QStringLiteral("write failed"), m_file));
    return stored;
}

AudioFile::Status AudioFile::setMagicCookieData(const void*, quint32)
{
    if (!m_file)
        return Status::failure({ AudioFileError::Code::Closed, QStringLiteral("the file is closed") });
    return std::monostate {};
}

void AudioFile::close()
{
    if (!m_file)
        return;
    if (sf_close(m_file) != 0)
        qCWarning(lcAudio) << "closing an audio file failed:" << sf_strerror(nullptr);
    m_file = nullptr;
}

qint64 AudioFile::packetCount() const
{
    return m_frames;
}

double AudioFile::estimatedDuration() const
{
    return m_format.mSampleRate > 0 ? double(m_frames) / m_format.mSampleRate : 0.0;
}

std::optional<double> AudioFile::estimatedDurationOfFile(const QString& path)
{
    auto file = open(path, Permissions::Read);
    if (!file) {
        qCDebug(lcAudio).noquote() << "no duration for" << path << "-" << file.error().message;
        return std::nullopt;
    }
    return file.value()->estimatedDuration();
}

void AudioFile::installAsDurationReader(RecordingController& store)
{
    store.setDurationReader([](const QString& path) { return estimatedDurationOfFile(path); });
}

void AudioFile::installAsDurationReader()
{
    installAsDurationReader(RecordingController::sharedFileManager());
    installAsInterruptedRecordingRepair(RecordingController::sharedFileManager());
}

Result<bool, QString> AudioFile::repairInterruptedRecording(const QString& path)
{
    auto opened = AiffChunkReader::openRegularFile(path, O_RDWR);
    if (!opened)
        return Result<bool, QString>::failure(QStringLiteral("cannot open %1: %2").arg(path, opened.error().message));
    const int fd = opened.value();
    auto repaired = AiffChunkReader::repairDescriptor(fd);
    if (::close(fd) != 0 && repaired)
        return Result<bool, QString>::failure(
            QStringLiteral("cannot close %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    if (repaired && repaired.value())
        qCInfo(lcAudio).noquote() << "repaired the header of" << path << "to cover its whole audio";
    return repaired;
}

void AudioFile::installAsInterruptedRecordingRepair(RecordingController& store)
{
    store.setInterruptedRecordingRepair([](const QString& path) {
        const auto repaired = repairInterruptedRecording(path);
        if (!repaired)
            qCInfo(lcAudio).noquote() << "left the interrupted recording as it is:" << repaired.error();
    });
}
