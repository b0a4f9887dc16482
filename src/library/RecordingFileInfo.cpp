// SPDX-License-Identifier: GPL-3.0-or-later
#include "library/RecordingFileInfo.h"

#include "library/KorvathExtensions.h"
#include "library/StringFormatter.h"
#include "platform/UserDefaults.h"

#include <QMutex>
#include <QSet>

#include <cmath>
#include <limits>

namespace {

// References are handed out from a counter and checked against the live set, so a
// reference stays unique even after the counter wraps around.
struct ReferenceRegistry {
    QMutex mutex;
    QSet<quint32> live;
    quint32 next = 1;

    quint32 acquire()
    {
        QMutexLocker lock(&mutex);
        while (next == 0 || live.contains(next))
            ++next;
        const quint32 ref = next++;
        live.insert(ref);
        return ref;
    }
    void release(quint32 ref)
    {
        QMutexLocker lock(&mutex);
        live.remove(ref);
    }
};

ReferenceRegistry& registry()
{
    static ReferenceRegistry r;
    return r;
}

qint32 toInt32(double v)
{
    if (!std::isfinite(v))
        return 0;
    v = std::trunc(v);
    if (v >= double(std::numeric_limits<qint32>::max()))
        return std::numeric_limits<qint32>::max();
    if (v <= double(std::numeric_limits<qint32>::min()))
        return std::numeric_limits<qint32>::min();
    return qint32(v);
}

} // namespace

std::shared_ptr<RecordingFileInfo> RecordingFileInfo::create()
{
    auto info = std::make_shared<RecordingFileInfo>();
    info->recordingName = QStringLiteral("Untitled");
    info->quality = qint32(UserDefaults::standardUserDefaults().integerForKey(QStringLiteral("RecordingQuality")));
    return info;
}

std::shared_ptr<RecordingFileInfo> RecordingFileInfo::createEmpty()
{
    return std::make_shared<RecordingFileInfo>();
}

RecordingFileInfo::RecordingFileInfo()
    : m_reference(registry().acquire())
{
}

RecordingFileInfo::~RecordingFileInfo()
{
    registry().release(m_reference);
}

void RecordingFileInfo::writeXMLElement(QString& out) const
{
    using KorvathExtensions::stringByEscapingForXMLWithEntities;
    // The size is a signed 32-bit number on the wire; larger values wrap as a 32-bit
    // integer conversion would.
    const qint32 size = fileSize ? qint32(quint32(quint64(*fileSize))) : 0;
    const qint32 length = trackLength ? toInt32(*trackLength) : 0;
    const QString date = recordingDate ? StringFormatter::mediumDateTimeString(*recordingDate) : QString();

    // Appended piece by piece: a listing of a hundred thousand records makes no
    // temporary string per field.
    char reference[9];
    for (int i = 7, value = 0; i >= 0; --i) {
        value = int((m_reference >> (4 * (7 - i))) & 0xF);
        reference[i] = char(value < 10 ? '0' + value : 'a' + value - 10);
    }
    reference[8] = 0;
    out += QLatin1String("<Recording>\n<RecordingName>");
    out += stringByEscapingForXMLWithEntities(recordingName.value_or(QString()));
    out += QLatin1String("</RecordingName>\r\n<RecordingDate>");
    out += date;
    out += QLatin1String("</RecordingDate>\r\n<FileSize>");
    out += QString::number(size);
    out += QLatin1String("</FileSize>\r\n<TrackLength>");
    out += QString::number(length);
    out += QLatin1String("</TrackLength>\r\n<Quality>");
    out += QString::number(quality);
    out += QLatin1String("</Quality>\r\n");
    if (notes) {
        out += QLatin1String("<Notes>");
        out += stringByEscapingForXMLWithEntities(*notes);
        out += QLatin1String("</Notes>\r\n");
    }
    out += QLatin1String("<Reference>");
    out += QLatin1String(reference, 8);
    out += QLatin1String("</Reference>\r\n</Recording>\n");
}
