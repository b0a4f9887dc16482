// SPDX-License-Identifier: GPL-3.0-or-later
// Any bytes into the manifest reader. Whatever it reads must archive and read back to the
// same records.
#include "library/KeyedArchive.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

bool sameRecord(const RecordingFileInfo& a, const RecordingFileInfo& b)
{
    // Both lengths must be present or both absent before either is read, so the dereference of b's
    // length is sound. NaN does not equal itself, so two NaN lengths are matched by isnan; without
    // that, a faithful copy of such a record would stop the run.
    const bool sameLength = a.trackLength.has_value() == b.trackLength.has_value()
        && (!a.trackLength || *a.trackLength == *b.trackLength
            || (std::isnan(*a.trackLength) && std::isnan(*b.trackLength)));
    return a.fileName == b.fileName && a.recordingName == b.recordingName && a.recordingDate == b.recordingDate
        && a.fileSize == b.fileSize && sameLength && a.quality == b.quality && a.notes == b.notes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The array borrows the caller's bytes without copying them; they stay valid until this
    // function returns.
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    for (const QString& key : { QStringLiteral("recordings"), QStringLiteral("deletedRecordings") }) {
        const auto records = KeyedArchive::unarchiveRecordings(bytes, key);
        if (!records.ok())
            continue;
        const auto again
            = KeyedArchive::unarchiveRecordings(KeyedArchive::archiveRecordings(records.value(), key), key);
        // Comparing the sizes first keeps the index into the second list in range below.
        if (!again.ok() || again.value().size() != records.value().size())
            std::abort();
        for (qsizetype i = 0; i < records.value().size(); ++i) {
            if (!sameRecord(*records.value()[i], *again.value()[i]))
                std::abort();
        }
    }
    return 0;
}
