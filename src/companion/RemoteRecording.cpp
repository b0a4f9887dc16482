// SPDX-License-Identifier: GPL-3.0-or-later
#include "companion/RemoteRecording.h"

#include <QXmlStreamReader>

// Reads a server's XML list into records and looks a record up in it. Parsing is all or nothing: a
// wrong root element or any XML error, even after good records, gives nullopt, while a valid root
// without recordings gives an empty list. Missing fields keep their defaults, and numbers that do
// not parse become 0.
std::optional<QList<RemoteRecording>> RemoteRecording::parseList(const QByteArray& document)
{
    QXmlStreamReader xml(document);
    if (!xml.readNextStartElement())
        return std::nullopt;
    if (xml.name() != QLatin1String("Recordings") && xml.name() != QLatin1String("DeletedRecordings"))
        return std::nullopt;
    QList<RemoteRecording> list;
    while (xml.readNextStartElement()) {
        if (xml.name() != QLatin1String("Recording")) {
            xml.skipCurrentElement();
            continue;
        }
        RemoteRecording record;
        while (xml.readNextStartElement()) {
            const QString field = xml.name().toString();
            // Read for unknown fields too, since this moves the reader past the field's end tag.
            const QString text = xml.readElementText();
            if (field == QLatin1String("RecordingName"))
                record.name = text;
            else if (field == QLatin1String("RecordingDate"))
                record.date = text;
            else if (field == QLatin1String("FileSize"))
                record.fileSize = text.toLongLong();
            else if (field == QLatin1String("TrackLength"))
                record.trackLength = text.toLongLong();
            else if (field == QLatin1String("Quality"))
                record.quality = text.toInt();
            else if (field == QLatin1String("Notes"))
                record.notes = text;
            else if (field == QLatin1String("Reference"))
                record.reference = text;
        }
        list << record;
    }
    // The loops end alike at a closing tag and on an error, so a truncated document shows only
    // here.
    if (xml.hasError())
        return std::nullopt;
    return list;
}

const RemoteRecording* RemoteRecording::find(const QList<RemoteRecording>& list, const QString& nameOrReference)
{
    for (const RemoteRecording& record : list) {
        if (record.name == nameOrReference)
            return &record;
    }
    // A separate pass, so that a name late in the list beats a matching reference near its start.
    for (const RemoteRecording& record : list) {
        if (record.reference.compare(nameOrReference, Qt::CaseInsensitive) == 0)
            return &record;
    }
    return nullptr;
}
