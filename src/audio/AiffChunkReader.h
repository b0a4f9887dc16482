// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/Result.h"

#include <QString>
#include <QtGlobal>

#include <functional>
#include <optional>
#include <variant>

// The chunk layout of an AIFF or AIFF-C file, read with our own bounds-checked parser
// before any file reaches libsndfile for writing.
//
// Murmo writes one plain layout: a FORM of type AIFF holding a COMM chunk (16-bit linear
// PCM, mono) and then an SSND chunk with offset 0 and block size 0 that runs exactly to
// the end of the file. Appending is allowed to that layout only: libsndfile trusts the header's sizes
// and offsets when it opens a file read-write, and a crafted one (a huge SSND offset)
// makes it write outside its buffers. Reading leaves the format checks to libsndfile,
// which copes with hostile headers read-only, but never lets it open anything other than
// a regular file (a FIFO would block it, a device would feed it forever).
struct AiffLayout {
    bool aifc = false; // FORM type AIFC
    quint32 compression = 0; // AIFC's compression type ('NONE', 'sowt', ...); 0 for AIFF
    qint16 channels = 0;
    quint32 frames = 0; // COMM's frame count
    qint16 bitsPerSample = 0;
    double sampleRate = 0; // COMM's 80-bit rate; 0 when it is not a finite positive number
    quint32 formSize = 0; // FORM's claimed size (the file less 8 bytes when consistent)
    qint64 commChunks = 0;
    qint64 ssndChunks = 0;
    qint64 otherChunks = 0; // chunks other than COMM and SSND (and FVER in AIFF-C)
    qint64 commStart = 0; // where the COMM chunk's header begins
    qint64 ssndStart = 0; // where the SSND chunk's header begins
    quint32 ssndSize = 0; // SSND's claimed size (offset, block size and samples)
    quint32 ssndOffset = 0;
    quint32 ssndBlockSize = 0;
    bool ssndIsLast = false; // no chunk header follows the SSND chunk
    qint64 fileSize = 0;
};

// The header of a recording cut short, made to cover every whole frame on disk: the file
// is cut to `fileSize` (dropping half a frame at its end) and the three sizes take these
// values.
struct AiffRepairPlan {
    qint64 fileSize = 0;
    quint32 frames = 0; // COMM's frame count
    quint32 ssndSize = 0;
    quint32 formSize = 0;
};

class AiffChunkReader {
public:
    // Reads up to `length` bytes at `offset` into `into`; gives the count read, or -1.
    using ReadAt = std::function<qint64(qint64 offset, void* into, qint64 length)>;
    using LayoutResult = Result<AiffLayout, QString>;
    using Check = Result<std::monostate, QString>;

    // At most this many chunks are walked; a file of more is not one of ours.
    static constexpr int kMaxChunks = 64;

    // Walks the chunks of a file `fileSize` bytes long. Fails, with the reason, when it
    // is no FORM of AIFF or AIFF-C, when a chunk runs past the end of the file, or when
    // COMM or SSND is missing, repeated or too short.
    static LayoutResult read(const ReadAt& readAt, qint64 fileSize);
    // The same over bytes in memory.
    static LayoutResult read(const void* bytes, qint64 size);
    // The same over an open file descriptor (read with pread; the offset is not moved).
    static LayoutResult readDescriptor(int fd);

    // Whether new audio may be appended to a file of this layout: only the plain layout
    // Murmo writes, with sizes that agree with one another and with the file. Bytes past
    // the claimed end are refused too: libsndfile then loses the frame count and appends
    // over the old audio.
    static Check checkAppendable(const AiffLayout& layout);

    // What would make a recording that was cut short appendable again. The header of a
    // file being recorded is rewritten from time to time, so after a kill the audio runs
    // past what it claims. Only the plain layout of checkAppendable qualifies, with every
    // claim (FORM size, frame count, SSND size) at most what the bytes on disk hold: a
    // header claiming more than the file is never stretched. Gives nullopt when the header
    // already covers the file exactly, and the reason when the file is not one to repair.
    using Plan = Result<std::optional<AiffRepairPlan>, QString>;
    static Plan planRepair(const AiffLayout& layout);

    // Repairs the file open read-write on `fd` in place: the partial frame is cut off,
    // then the frame count, the SSND size and last the FORM size are written, each write
    // checked and synced. Whatever step a crash stops it at, the file still plays the
    // audio it played before and planRepair accepts it again. Gives whether anything was
    // changed, or the reason the file was left alone or could not be written.
    static Result<bool, QString> repairDescriptor(int fd);

    // Opens `path` with `flags` (O_RDONLY or O_RDWR; close-on-exec, non-blocking and
    // without becoming a controlling terminal are added) and keeps the descriptor only
    // when it is a regular file. Never blocks on a FIFO. Gives the descriptor, or the
    // reason with errno in `error`.
    struct OpenError {
        int error = 0; // errno, or 0 when the path is not a regular file
        QString message;
    };
    static Result<int, OpenError> openRegularFile(const QString& path, int flags);
};
