// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/Result.h"

#include <QString>
#include <QtGlobal>

#include <memory>
#include <optional>
#include <variant>

struct sf_private_tag;
class RecordingController;

// A four-character code as the audio formats spell them ('lpcm').
constexpr quint32 audioFourCharCode(const char (&code)[5])
{
    return (quint32(quint8(code[0])) << 24) | (quint32(quint8(code[1])) << 16) | (quint32(quint8(code[2])) << 8)
        | quint32(quint8(code[3]));
}

inline constexpr quint32 kAudioFormatLinearPCM = audioFourCharCode("lpcm");
inline constexpr quint32 kLinearPCMFormatFlagIsBigEndian = 2;
inline constexpr quint32 kLinearPCMFormatFlagIsSignedInteger = 4;
inline constexpr quint32 kLinearPCMFormatFlagIsPacked = 8;

// The shape of a stream of audio: what the capture queue delivers and what a file holds.
// Linear PCM only; one frame per packet.
struct AudioStreamBasicDescription {
    double mSampleRate = 0;
    quint32 mFormatID = 0;
    quint32 mFormatFlags = 0;
    quint32 mBytesPerPacket = 0;
    quint32 mFramesPerPacket = 0;
    quint32 mBytesPerFrame = 0;
    quint32 mChannelsPerFrame = 0;
    quint32 mBitsPerChannel = 0;
    quint32 mReserved = 0;

    // Murmo's recording format at `sampleRate`: 16-bit signed big-endian packed linear
    // PCM, one channel, one frame per packet.
    static AudioStreamBasicDescription recordingFormat(double sampleRate)
    {
        AudioStreamBasicDescription format;
        format.mSampleRate = sampleRate;
        format.mFormatID = kAudioFormatLinearPCM;
        format.mFormatFlags
            = kLinearPCMFormatFlagIsBigEndian | kLinearPCMFormatFlagIsSignedInteger | kLinearPCMFormatFlagIsPacked;
        format.mBytesPerPacket = 2;
        format.mFramesPerPacket = 1;
        format.mBytesPerFrame = 2;
        format.mChannelsPerFrame = 1;
        format.mBitsPerChannel = 16;
        return format;
    }

    bool operator==(const AudioStreamBasicDescription&) const = default;
};

// Where one packet of a variable-size format lies in a buffer. Linear PCM needs none;
// the type keeps the write and input call signatures whole.
struct AudioStreamPacketDescription {
    qint64 mStartOffset = 0;
    quint32 mVariableFramesInPacket = 0;
    quint32 mDataByteSize = 0;
};

struct AudioFileError {
    enum class Code {
        CannotCreate, // the file could not be made (folder missing, no permission...)
        CannotOpen, // missing, unreadable, or not an audio file libsndfile knows
        UnsupportedFormat, // not 16-bit linear PCM AIFF as recordings are
        NotAppendable, // for writing, a layout other than the plain one recordings have
        NotWritable, // opened for reading only
        InvalidPacket, // a packet index before the start or past the end of the audio
        WriteFailed, // the disk refused the bytes (full, I/O error)
        Closed,
    };
    Code code;
    QString message;
};

// An AIFF file of 16-bit big-endian linear PCM on libsndfile, written as plain AIFF
// (not AIFF-C) so every common reader takes it.
//
// The header on disk is rewritten after every write, so it always describes the audio
// written so far: a process that is killed in the middle of a recording leaves a file
// that plays and that read-write mode opens again for appending.
//
// Not thread-safe; the recorder writes from the capture thread only while the main
// thread leaves the file alone.
class AudioFile {
public:
    using Status = Result<std::monostate, AudioFileError>;
    enum class Permissions { Read, ReadWrite };

    // Creates the file at `path` with `format`, replacing any file already there.
    static Result<std::unique_ptr<AudioFile>, AudioFileError> create(
        const QString& path, const AudioStreamBasicDescription& format);
    // Opens an existing AIFF file; only a regular file, never a FIFO or a device. Only
    // 16-bit linear PCM is accepted, and for writing only the plain layout that create()
    // writes (see AiffChunkReader), vetted before libsndfile sees the file.
    static Result<std::unique_ptr<AudioFile>, AudioFileError> open(const QString& path, Permissions permissions);

    ~AudioFile();
    AudioFile(const AudioFile&) = delete;
    AudioFile& operator=(const AudioFile&) = delete;

    // Writes `numPackets` packets of `bytes` (big-endian samples, `numBytes` long) at
    // packet index `startingPacket`, which may lie anywhere from 0 to the end of the
    // audio. Gives the number of packets stored, which is fewer than offered only when
    // the disk refused the rest.
    Result<quint32, AudioFileError> writePackets(
        qint64 startingPacket, quint32 numPackets, const void* bytes, quint32 numBytes);

    // Linear PCM has no magic cookie: its size is 0 and setting one changes nothing.
    quint32 magicCookieDataSize() const { return 0; }
    Status setMagicCookieData(const void* data, quint32 size);

    // Closes the file; later calls do nothing. The destructor closes as well.
    void close();
    bool isOpen() const { return m_file != nullptr; }

    const AudioStreamBasicDescription& dataFormat() const { return m_format; }
    qint64 packetCount() const;
    // Frames over the sample rate, in seconds.
    double estimatedDuration() const;

    // The duration of the AIFF file at `path`, or nullopt when it cannot be read.
    static std::optional<double> estimatedDurationOfFile(const QString& path);
    // Makes the library store measure recordings with estimatedDurationOfFile.
    static void installAsDurationReader(RecordingController& store);
    // The same for the process's store, which also gets the repair below.
    static void installAsDurationReader();

    // Makes the header of a recording cut short (the process killed while recording)
    // cover every whole frame on disk, in place; see AiffChunkReader::planRepair. Gives
    // whether the file was changed; a file that is not one of ours, or claims more than
    // it holds, is left alone and gives the reason.
    static Result<bool, QString> repairInterruptedRecording(const QString& path);
    // Makes the library store repair an interrupted recording before it measures it.
    static void installAsInterruptedRecordingRepair(RecordingController& store);

private:
    AudioFile(sf_private_tag* file, const AudioStreamBasicDescription& format, Permissions permissions, qint64 frames);

    sf_private_tag* m_file = nullptr;
    AudioStreamBasicDescription m_format;
    Permissions m_permissions;
    qint64 m_frames = 0; // frames in the file, kept as writes extend it
    qint64 m_writePosition = -1; // where the next raw write lands; -1 until known
};
