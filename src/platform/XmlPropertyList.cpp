// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/XmlPropertyList.h"

#include <QDateTime>
#include <QVariantList>
#include <QVariantMap>
#include <QXmlStreamReader>

namespace {

// Nesting deeper than this is not a settings file; it is refused rather than recursed into.
constexpr int kMaxDepth = 64;

// A recursive reader over one XML stream. readValue() starts with the stream on a value's start
// tag and, on success, leaves it on the matching end tag, which is what lets the dict and array
// loops continue. Failure travels up as false, with the reason in error or, for malformed XML, in
// the stream itself.
struct Reader {
    QXmlStreamReader xml;
    QString error;

    // Keeps the first reason given; returning false lets callers fail and leave in one statement.
    bool fail(const QString& why)
    {
        if (error.isEmpty())
            error = why;
        return false;
    }

    // Reads the value whose start element is current.
    bool readValue(QVariant& out, int depth)
    {
        // The outermost value has depth 0, so a value at depth 64 is still read and one at 65 is
        // refused.
        if (depth > kMaxDepth)
            return fail(QStringLiteral("nesting too deep"));
        const QStringView tag = xml.name();
        if (tag == u"dict") {
            QVariantMap map;
            while (xml.readNextStartElement()) {
                if (xml.name() != u"key")
                    return fail(QStringLiteral("dict entry without a key"));
                const QString key = xml.readElementText();
                if (!xml.readNextStartElement())
                    return fail(QStringLiteral("key \"%1\" without a value").arg(key));
                QVariant value;
                if (!readValue(value, depth + 1))
                    return false;
                // When a key occurs twice in a dict, the later value wins.
                map.insert(key, value);
            }
            out = map;
        } else if (tag == u"array") {
            QVariantList list;
            while (xml.readNextStartElement()) {
                QVariant value;
                if (!readValue(value, depth + 1))
                    return false;
                list.append(value);
            }
            out = list;
        } else if (tag == u"string") {
            out = xml.readElementText();
        } else if (tag == u"integer") {
            bool ok = false;
            out = xml.readElementText().trimmed().toLongLong(&ok);
            if (!ok)
                return fail(QStringLiteral("bad integer"));
        } else if (tag == u"real") {
            bool ok = false;
            out = xml.readElementText().trimmed().toDouble(&ok);
            if (!ok)
                return fail(QStringLiteral("bad real"));
        } else if (tag == u"true" || tag == u"false") {
            out = tag == u"true";
            // Moves on to the end tag, as readElementText() does in the other branches. Without
            // it, the enclosing loop would take this end tag for its own and stop early.
            xml.skipCurrentElement();
        } else if (tag == u"date") {
            QDateTime date = QDateTime::fromString(xml.readElementText().trimmed(), Qt::ISODate);
            if (!date.isValid())
                return fail(QStringLiteral("bad date"));
            // A time with an offset is converted: 12:00+02:00 becomes 10:00 UTC.
            out = date.toUTC();
        } else if (tag == u"data") {
            out = QByteArray::fromBase64(xml.readElementText().toLatin1());
        } else {
            return fail(QStringLiteral("unknown element <%1>").arg(tag));
        }
        // readNextStartElement() returns false at an end tag and also on an XML error, so a dict
        // cut off halfway leaves its loop like a complete one. This check tells them apart.
        return !xml.hasError();
    }
};

} // namespace

Result<QVariant, QString> XmlPropertyList::parse(const QByteArray& bytes)
{
    Reader reader;
    reader.xml.addData(bytes);
    if (!reader.xml.readNextStartElement() || reader.xml.name() != u"plist")
        return Result<QVariant, QString>::failure(QStringLiteral("not a property list"));
    if (!reader.xml.readNextStartElement())
        return Result<QVariant, QString>::failure(QStringLiteral("empty property list"));
    QVariant value;
    if (!reader.readValue(value, 0) || reader.xml.hasError()) {
        // The reader's own reason comes first; without one, the failure came from the XML parser.
        QString why = reader.error.isEmpty() ? reader.xml.errorString() : reader.error;
        return Result<QVariant, QString>::failure(why);
    }
    return value;
}
