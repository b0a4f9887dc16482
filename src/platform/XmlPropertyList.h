// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/Result.h"

#include <QByteArray>
#include <QString>
#include <QVariant>

// Reads an XML property list (the text form: <plist><dict>...) into QVariants:
// dict -> QVariantMap, array -> QVariantList, string, integer (qlonglong), real,
// true/false, date (QDateTime, UTC) and data (QByteArray).
class XmlPropertyList {
public:
    static Result<QVariant, QString> parse(const QByteArray& xml);
};
