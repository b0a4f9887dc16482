// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// A recording as a sync server lists it: the fields of one <Recording> element of
// "/recordinglist" or "/deletedlist", as text where the server writes text.
struct RemoteRecording {
    QString name;
    QString date; // as the server formats it
    qint64 fileSize = 0;
    qint64 trackLength = 0; // whole seconds
    qint32 quality = 0;
    QString notes;
    QString reference; // eight hexadecimal digits

    // The elements of a list document in order; nothing when it is not one.
    static std::optional<QList<RemoteRecording>> parseList(const QByteArray& document);
    // The recording `nameOrReference` names: by name first, then by reference.
    static const RemoteRecording* find(const QList<RemoteRecording>& list, const QString& nameOrReference);
};
