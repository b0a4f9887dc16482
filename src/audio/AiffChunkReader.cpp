// SPDX-License-Identifier: GPL-3.0-or-later
#include "audio/AiffChunkReader.h"

#include <QFile>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using LayoutResult = AiffChunkReader::LayoutResult;

// Parses the chunk structure of an AIFF or AIFF-C file into one layout record, judges whether that
// layout can be appended to, and mends the header of a recording that was cut short. The memory
// and descriptor readers both wrap their source in a bounded read callback and hand it to the same
// chunk walk. The append check and the repair plan work on the record alone, without touching a
// file. The repair reads the layout, plans from it, then cuts the file and rewrites up to three
// header fields in a fixed order, syncing after each change.
constexpr quint32 fourCC(const char (&code)[5])
{
    // The quint8 step keeps a plain char from being sign-extended. "FORM" becomes 0x464F524D, the
    // value be32 gives for the same four bytes in a file.
    return (quint32(quint8(code[0])) << 24) | (quint32(quint8(code[1])) << 16) | (quint32(quint8(code[2])) << 8)
        | quint32(quint8(code[3]));
}

quint32 be32(const quint8* p)
{
    return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
}

// The result is signed, as COMM's channel count and sample size are: the bytes FF FF give -1,
// which the layout checks then refuse.
qint16 be16(const quint8* p)
{
    return qint16(quint16((p[0] << 8) | p[1]));
}

// The 80-bit IEEE 754 extended number of COMM's sample rate; 0 for anything that is not
// a finite positive number.
double extended80(const quint8* p)
{
    // The sign bit is masked off here and tested separately below; the other 15 bits are the
    // biased exponent.
    const int exponent = ((p[0] & 0x7f) << 8) | p[1];
    quint64 mantissa = 0;
    for (int i = 2; i < 10; ++i)
        mantissa = (mantissa << 8) | p[i];
    if ((p[0] & 0x80) || exponent == 0x7fff || mantissa == 0)
        return 0;
    // The mantissa has an explicit integer bit and 63 fraction bits, and the exponent bias is
    // 16383. For 44100 Hz the exponent is 0x400E (16398) and the mantissa is 44100 * 2^48, so the
    // shift is 15 - 63 = -48 and the result is 44100.
    const double value = std::ldexp(double(mantissa), exponent - 16383 - 63);
    // A large exponent can overflow to infinity in ldexp and a tiny one can underflow to zero;
    // both end up as 0.
    return std::isfinite(value) && value > 0 ? value : 0;
}

// Bytes outside printable ASCII turn into '?', so a garbled FORM type cannot put control
// characters into an error message.
QString codeText(quint32 code)
{
    QString text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = char((code >> shift) & 0xff);
        text += (c >= 0x20 && c < 0x7f) ? QChar::fromLatin1(c) : QChar(u'?');
    }
    return text;
}

} // namespace

LayoutResult AiffChunkReader::read(const ReadAt& readAt, qint64 fileSize)
{
    auto fail = [](const QString& why) { return LayoutResult::failure(why); };
    AiffLayout layout;
    layout.fileSize = fileSize;
    quint8 header[12];
    if (fileSize < 12 || readAt(0, header, 12) != 12)
        return fail(QStringLiteral("the file is too short to be AIFF"));
    if (be32(header) != fourCC("FORM"))
        return fail(QStringLiteral("the file is not AIFF (no FORM chunk)"));
    layout.formSize = be32(header + 4);
    const quint32 formType = be32(header + 8);
    if (formType != fourCC("AIFF") && formType != fourCC("AIFC"))
        return fail(QStringLiteral("the file is a FORM of type '%1', not AIFF").arg(codeText(formType)));
    layout.aifc = formType == fourCC("AIFC");
    // The FORM size counts the four bytes of the type just read, so a smaller value contradicts
    // the header itself.
    if (layout.formSize < 4)
        return fail(QStringLiteral("the FORM chunk is too short"));
    // The chunks end where FORM says or where the file does, whichever comes first.
    const qint64 end = std::min<qint64>(qint64(layout.formSize) + 8, fileSize);

    // The first chunk follows the 12-byte FORM header. Fewer than 8 bytes left before the end
    // cannot hold a chunk header and end the walk.
    qint64 at = 12;
    int chunks = 0;
    while (at + 8 <= end) {
        if (++chunks > kMaxChunks)
            return fail(QStringLiteral("the file has more than %1 chunks").arg(kMaxChunks));
        quint8 chunkHeader[8];
        if (readAt(at, chunkHeader, 8) != 8)
            return fail(QStringLiteral("a chunk header at byte %1 cannot be read").arg(at));
        const quint32 id = be32(chunkHeader);
        const quint32 size = be32(chunkHeader + 4);
        const qint64 body = at + 8;
        // Computed in 64 bits, so a claimed size near 4 GiB cannot wrap around and send the walk
        // backwards.
        const qint64 chunkEnd = body + qint64(size);
        if (id == fourCC("COMM")) {
            ++layout.commChunks;
            layout.commStart = at;
            // AIFF-C adds a four-byte compression type after the 18 bytes that both forms share.
            const qint64 needed = layout.aifc ? 22 : 18;
            if (size < needed)
                return fail(QStringLiteral("the COMM chunk is %1 bytes, too short").arg(size));
            if (chunkEnd > fileSize)
                return fail(QStringLiteral("the COMM chunk runs past the end of the file"));
            quint8 comm[22] = {};
            if (readAt(body, comm, needed) != needed)
                return fail(QStringLiteral("the COMM chunk cannot be read"));
            layout.channels = be16(comm);
            layout.frames = be32(comm + 2);
            layout.bitsPerSample = be16(comm + 6);
            layout.sampleRate = extended80(comm + 8);
            layout.compression = layout.aifc ? be32(comm + 18) : 0;
        } else if (id == fourCC("SSND")) {
            ++layout.ssndChunks;
            if (size < 8)
                return fail(QStringLiteral("the SSND chunk is %1 bytes, too short").arg(size));
            // Just the offset and block size are read, not the samples. Sound data that runs past
            // the end of the file is accepted here; checkAppendable and planRepair compare its
            // size with the file.
            quint8 ssnd[8];
            if (body + 8 > fileSize || readAt(body, ssnd, 8) != 8)
                return fail(QStringLiteral("the SSND chunk cannot be read"));
            layout.ssndStart = at;
            layout.ssndSize = size;
            layout.ssndOffset = be32(ssnd);
            layout.ssndBlockSize = be32(ssnd + 4);
        } else if (!(layout.aifc && id == fourCC("FVER"))) {
            ++layout.otherChunks;
        }
        // Chunks are padded to an even length.
        at = chunkEnd + (size & 1);
        // This needs the position already moved past the chunk and its padding. It is true when no
        // further chunk header fits before the end that FORM or the file sets.
        if (id == fourCC("SSND"))
            layout.ssndIsLast = at + 8 > end;
    }
    // The counts are checked after the walk because the two chunks may come in either order. With
    // exactly one of each, the fields above come from a single chunk.
    if (layout.commChunks != 1)
        return fail(layout.commChunks == 0 ? QStringLiteral("the file has no COMM chunk")
                                           : QStringLiteral("the file has more than one COMM chunk"));
    if (layout.ssndChunks != 1)
        return fail(layout.ssndChunks == 0 ? QStringLiteral("the file has no SSND chunk")
                                           : QStringLiteral("the file has more than one SSND chunk"));
    return layout;
}

LayoutResult AiffChunkReader::read(const void* bytes, qint64 size)
{
    const auto* data = static_cast<const quint8*>(bytes);
    return read(
        [data, size](qint64 offset, void* into, qint64 length) -> qint64 {
            if (offset < 0 || length < 0 || offset > size)
                return -1;
            // A range that crosses the end gives a short count, which the chunk walk treats as a
            // failed read.
            const qint64 n = std::min(length, size - offset);
            if (n > 0)
                std::memcpy(into, data + offset, size_t(n));
            return n;
        },
        size);
}

LayoutResult AiffChunkReader::readDescriptor(int fd)
{
    struct stat info { };
    if (::fstat(fd, &info) != 0)
        return LayoutResult::failure(QString::fromLocal8Bit(std::strerror(errno)));
    // For a regular file st_size is the length of its contents, which the walk relies on as its
    // bound.
    if (!S_ISREG(info.st_mode))
        return LayoutResult::failure(QStringLiteral("not a regular file"));
    return read(
        [fd](qint64 offset, void* into, qint64 length) -> qint64 {
            qint64 done = 0;
            while (done < length) {
                const ssize_t n = ::pread(fd, static_cast<char*>(into) + done, size_t(length - done), offset + done);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0)
                    return -1;
                // The file may have shrunk since fstat; the short count then makes the walk fail
                // rather than loop.
                if (n == 0)
                    break;
                done += n;
            }
            return done;
        },
        qint64(info.st_size));
}

AiffChunkReader::Check AiffChunkReader::checkAppendable(const AiffLayout& layout)
{
    auto refuse = [](const QString& why) { return Check::failure(why); };
    if (layout.aifc)
        return refuse(QStringLiteral("it is AIFF-C, not plain AIFF"));
    if (layout.otherChunks > 0)
        return refuse(QStringLiteral("it holds chunks other than COMM and SSND"));
    if (layout.bitsPerSample != 16)
        return refuse(QStringLiteral("it holds %1-bit samples, not 16-bit").arg(layout.bitsPerSample));
    if (layout.channels != 1)
        return refuse(QStringLiteral("it has %1 channels, not one").arg(layout.channels));
    // The 0 that extended80 gives for an unusable rate is refused here as well.
    if (!(layout.sampleRate >= 1 && layout.sampleRate <= 1'000'000
            && layout.sampleRate == std::floor(layout.sampleRate)))
        return refuse(QStringLiteral("its sample rate is not a whole number of hertz"));
    if (layout.ssndOffset != 0 || layout.ssndBlockSize != 0)
        return refuse(QStringLiteral("its sound data has offset %1 and block size %2, not 0 and 0")
                          .arg(layout.ssndOffset)
                          .arg(layout.ssndBlockSize));
    if (!layout.ssndIsLast)
        return refuse(QStringLiteral("its sound data is not the last chunk"));
    const qint64 frameBytes = 2 * qint64(layout.channels);
    // The SSND size includes 8 bytes of offset and block size. For 1000 mono frames it must be
    // 2008, leaving 2000 bytes of sound.
    const qint64 soundBytes = qint64(layout.ssndSize) - 8;
    if (soundBytes != qint64(layout.frames) * frameBytes)
        return refuse(QStringLiteral("its header claims %1 frames but the sound data holds %2 bytes")
                          .arg(layout.frames)
                          .arg(soundBytes));
    // With SSND starting at byte 38 and a size of 2008, the chunk ends at 38 + 8 + 2008 = 2054, so
    // FORM must claim 2046 and the file must be 2054 bytes long.
    const qint64 ssndEnd = layout.ssndStart + 8 + qint64(layout.ssndSize);
    if (qint64(layout.formSize) + 8 != ssndEnd)
        return refuse(QStringLiteral("its FORM size does not match its chunks"));
    if (ssndEnd > layout.fileSize)
        return refuse(QStringLiteral("it is shorter than its header claims (truncated)"));
    if (layout.fileSize != ssndEnd)
        return refuse(QStringLiteral("it is %1 bytes longer than its header claims").arg(layout.fileSize - ssndEnd));
    return std::monostate {};
}

namespace {

// Murmo's own layout, whatever the sizes say: checkAppendable less its size checks.
AiffChunkReader::Check checkPlainLayout(const AiffLayout& layout)
{
    using Check = AiffChunkReader::Check;
    if (layout.aifc)
        return Check::failure(QStringLiteral("it is AIFF-C, not plain AIFF"));
    if (layout.otherChunks > 0)
        return Check::failure(QStringLiteral("it holds chunks other than COMM and SSND"));
    if (layout.bitsPerSample != 16 || layout.channels != 1)
        return Check::failure(QStringLiteral("it is not mono 16-bit"));
    if (!(layout.sampleRate >= 1 && layout.sampleRate <= 1'000'000
            && layout.sampleRate == std::floor(layout.sampleRate)))
        return Check::failure(QStringLiteral("its sample rate is not a whole number of hertz"));
    if (layout.ssndOffset != 0 || layout.ssndBlockSize != 0)
        return Check::failure(QStringLiteral("its sound data has an offset or a block size"));
    // Audio written beyond the claimed FORM size is outside the chunk walk, so a stale header does
    // not make this fail.
    if (!layout.ssndIsLast)
        return Check::failure(QStringLiteral("its sound data is not the last chunk"));
    return std::monostate {};
}

QString sysError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

bool writeWholeAt(int fd, const void* bytes, qint64 length, qint64 offset)
{
    qint64 done = 0;
    while (done < length) {
        const ssize_t n
            = ::pwrite(fd, static_cast<const char*>(bytes) + done, size_t(length - done), off_t(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        // A zero-byte write sets no errno, so one is supplied for the message that sysError
        // builds.
        if (n == 0)
            errno = EIO;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

bool syncFile(int fd)
{
    int rc = 0;
    do {
        rc = ::fsync(fd);
    } while (rc != 0 && errno == EINTR);
    return rc == 0;
}

} // namespace

AiffChunkReader::Plan AiffChunkReader::planRepair(const AiffLayout& layout)
{
    if (const Check plain = checkPlainLayout(layout); !plain)
        return Plan::failure(plain.error());
    // The samples begin after the 8-byte chunk header and the 8 bytes of offset and block size.
    const qint64 dataStart = layout.ssndStart + 16;
    if (layout.fileSize < dataStart)
        return Plan::failure(QStringLiteral("its sound data header is cut off"));
    // The division drops an odd last byte. With SSND at byte 38 and a 4055-byte file, the data
    // starts at 54 and its 4001 bytes hold 2000 frames, giving an SSND size of 4008, a FORM size
    // of 4046 and a file cut to 4054 bytes.
    const qint64 wholeFrames = (layout.fileSize - dataStart) / 2;
    const qint64 ssndSize = 8 + 2 * wholeFrames;
    const qint64 formSize = layout.ssndStart + ssndSize;
    // The FORM size is the largest of the three new values, so this one test covers all the
    // narrowing casts below.
    if (formSize > qint64(std::numeric_limits<quint32>::max()))
        return Plan::failure(QStringLiteral("it is too large for an AIFF header"));
    if (layout.ssndSize < 8 || (layout.ssndSize & 1))
        return Plan::failure(QStringLiteral("its SSND size %1 is no whole number of frames").arg(layout.ssndSize));
    // Each claim is compared with the disk by itself, not with the other claims, so a header left
    // half updated by an interrupted repair still qualifies.
    if (qint64(layout.frames) > wholeFrames || qint64(layout.ssndSize) > ssndSize || qint64(layout.formSize) > formSize)
        return Plan::failure(QStringLiteral("its header claims more than the file holds"));
    AiffRepairPlan plan;
    plan.fileSize = dataStart + 2 * wholeFrames;
    plan.frames = quint32(wholeFrames);
    plan.ssndSize = quint32(ssndSize);
    plan.formSize = quint32(formSize);
    if (plan.fileSize == layout.fileSize && plan.frames == layout.frames && plan.ssndSize == layout.ssndSize
        && plan.formSize == layout.formSize)
        return std::optional<AiffRepairPlan> {};
    return std::optional<AiffRepairPlan> { plan };
}

Result<bool, QString> AiffChunkReader::repairDescriptor(int fd)
{
    using R = Result<bool, QString>;
    const LayoutResult layout = readDescriptor(fd);
    if (!layout)
        return R::failure(layout.error());
    const Plan planned = planRepair(layout.value());
    if (!planned)
        return R::failure(planned.error());
    if (!planned.value())
        return false;
    const AiffRepairPlan& plan = *planned.value();
    const AiffLayout& old = layout.value();
    // Each step leaves a file whose claims are at most what it holds, so a crash
    // between two of them leaves one this repair takes up again. The FORM size goes
    // last: until then the chunks are walked exactly as before.
    if (plan.fileSize != old.fileSize) {
        int rc = 0;
        do {
            rc = ::ftruncate(fd, off_t(plan.fileSize));
        } while (rc != 0 && errno == EINTR);
        if (rc != 0 || !syncFile(fd))
            return R::failure(QStringLiteral("cannot cut off the partial frame: %1").arg(sysError()));
    }
    struct Field {
        quint32 oldValue;
        quint32 newValue;
        qint64 offset;
        const char* name;
    };
    // The frame count lies after COMM's 8-byte header and 2-byte channel count; a size field lies
    // after the four bytes of its chunk's name. The array order is the order of writing.
    const Field fields[] = {
        { old.frames, plan.frames, old.commStart + 8 + 2, "frame count" },
        { old.ssndSize, plan.ssndSize, old.ssndStart + 4, "SSND size" },
        { old.formSize, plan.formSize, 4, "FORM size" },
    };
    for (const Field& field : fields) {
        // A repair taken up again finds some fields already right and writes the remaining ones.
        if (field.oldValue == field.newValue)
            continue;
        const quint8 bytes[4] = { quint8(field.newValue >> 24), quint8(field.newValue >> 16),
            quint8(field.newValue >> 8), quint8(field.newValue) };
        // Syncing before the next field is written keeps the order on disk the same as the order
        // here.
        if (!writeWholeAt(fd, bytes, 4, field.offset) || !syncFile(fd))
            return R::failure(QStringLiteral("cannot write the %1: %2").arg(QLatin1String(field.name), sysError()));
    }
    return true;
}

Result<int, AiffChunkReader::OpenError> AiffChunkReader::openRegularFile(const QString& path, int flags)
{
    using R = Result<int, OpenError>;
    const QByteArray name = QFile::encodeName(path);
    int fd = -1;
    do {
        // O_NONBLOCK lets the open of a FIFO return at once, so that the type check below can
        // refuse it.
        fd = ::open(name.constData(), flags | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int error = errno;
        return R::failure({ error, QString::fromLocal8Bit(std::strerror(error)) });
    }
    struct stat info { };
    // The check is made on the open descriptor rather than the path, so it concerns the very file
    // that was opened.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return R::failure({ 0, QStringLiteral("not a regular file") });
    }
    // Regular files ignore O_NONBLOCK, but the descriptor goes on to libsndfile: clear it
    // so that nothing downstream sees EAGAIN-style short reads.
    const int status = ::fcntl(fd, F_GETFL);
    if (status >= 0)
        ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
    // The caller owns the descriptor from here and has to close it.
    return fd;
}
