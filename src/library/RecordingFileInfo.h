// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDateTime>
#include <QString>

#include <memory>
#include <optional>

// One recording: which audio file holds it, what the user calls it, when it was made,
// how large and long it is, its quality code and the user's notes. Records are shared
// as std::shared_ptr; the pointer is the record's identity.
//
// Each field that may be absent is an optional: an absent name is not an empty name.
class RecordingFileInfo {
public:
    // A new record as the store makes one: named "Untitled", with the quality stored in
    // the "RecordingQuality" setting (0 when it holds nothing).
    static std::shared_ptr<RecordingFileInfo> create();
    // A record with every field absent and quality 0, the start of reading one back.
    static std::shared_ptr<RecordingFileInfo> createEmpty();

    RecordingFileInfo();
    ~RecordingFileInfo();
    // A copy would share the original's reference; records are shared, not copied.
    RecordingFileInfo(const RecordingFileInfo&) = delete;
    RecordingFileInfo& operator=(const RecordingFileInfo&) = delete;

    std::optional<QString> fileName;
    std::optional<QString> recordingName;
    std::optional<QDateTime> recordingDate;
    std::optional<qint64> fileSize;
    std::optional<double> trackLength;
    qint32 quality = 0;
    std::optional<QString> notes;

    // A value that tells this record apart from every other live record, stable for its
    // life. The sync protocol hands it out as eight hexadecimal digits.
    quint32 reference() const { return m_reference; }

    // Appends the record's <Recording> element: nine lines, the first and last ending
    // in LF, the others in CR LF; the Notes line only when notes are present.
    void writeXMLElement(QString& out) const;

private:
    quint32 m_reference;
};

using RecordingRef = std::shared_ptr<RecordingFileInfo>;
