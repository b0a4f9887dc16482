// SPDX-License-Identifier: GPL-3.0-or-later
// Any bytes into the AIFF chunk reader. What it reads must pass or fail the appending check
// without fault; what the check lets through must agree with itself, and libsndfile must
// open it read-write and append to it without fault (under the sanitizers, an overflow of
// the kind the check exists to keep out would stop the run here).
#include "audio/AiffChunkReader.h"
#include "audio/AudioFile.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <sys/mman.h>
#include <unistd.h>

namespace {

void appendThroughLibsndfile(const uint8_t* data, size_t size)
{
    const int fd = memfd_create("murmo-aiff-fuzz", MFD_CLOEXEC);
    if (fd < 0)
        return;
    if (::write(fd, data, size) == ssize_t(size)) {
        auto file = AudioFile::open(QStringLiteral("/proc/self/fd/%1").arg(fd), AudioFile::Permissions::ReadWrite);
        if (file.ok()) {
            const char samples[64] = {};
            discard(file.value()->writePackets(
                file.value()->packetCount(), 32, samples, sizeof samples)); // any outcome will do
        }
    }
    ::close(fd);
}

void put32(QByteArray& bytes, qint64 at, quint32 value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = char(value >> (24 - 8 * i));
}

// A repair only ever grows the claims up to what the file holds, and what it makes is
// appendable. Applied here to a copy, field by field as the repair writes them.
void checkRepair(const uint8_t* data, const AiffLayout& l)
{
    const auto plan = AiffChunkReader::planRepair(l);
    if (!plan.ok() || !plan.value())
        return;
    const AiffRepairPlan& p = *plan.value();
    if (p.fileSize > l.fileSize || l.fileSize - p.fileSize > 1 || p.frames < l.frames || p.ssndSize < l.ssndSize
        || p.formSize < l.formSize)
        std::abort();
    QByteArray bytes(reinterpret_cast<const char*>(data), int(p.fileSize));
    put32(bytes, l.commStart + 10, p.frames);
    put32(bytes, l.ssndStart + 4, p.ssndSize);
    put32(bytes, 4, p.formSize);
    const auto repaired = AiffChunkReader::read(bytes.constData(), bytes.size());
    if (!repaired.ok() || !AiffChunkReader::checkAppendable(repaired.value()).ok())
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto layout = AiffChunkReader::read(data, qint64(size));
    if (!layout.ok())
        return 0;
    const AiffLayout& l = layout.value();
    if (l.commChunks != 1 || l.ssndChunks != 1 || l.fileSize != qint64(size))
        std::abort();
    checkRepair(data, l);
    if (!AiffChunkReader::checkAppendable(l).ok())
        return 0;
    // Appendable means exactly the plain layout: mono 16-bit AIFF whose sound data runs,
    // with no offset, to the end of the file.
    if (l.aifc || l.channels != 1 || l.bitsPerSample != 16 || l.ssndOffset != 0 || l.ssndBlockSize != 0
        || l.ssndStart + 8 + qint64(l.ssndSize) != qint64(size) || qint64(l.ssndSize) - 8 != 2 * qint64(l.frames))
        std::abort();
    appendThroughLibsndfile(data, size);
    return 0;
}
