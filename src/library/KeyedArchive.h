// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "library/RecordingFileInfo.h"
#include "platform/Result.h"

#include <QByteArray>
#include <QList>
#include <QString>

// The manifest files: a list of records in the keyed-archiver layout (a binary property
// list holding the archiver's object graph), under one top-level key ("recordings" or
// "deletedRecordings"). Libraries written by earlier installations load as they are.
class KeyedArchive {
public:
    using RecordingList = QList<RecordingRef>;

    static QByteArray archiveRecordings(const RecordingList& recordings, const QString& topKey);
    // Any failure to decode is an error with a readable reason; no input crashes it.
    static Result<RecordingList, QString> unarchiveRecordings(const QByteArray& bytes, const QString& topKey);
};
