// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/UserDefaults.h"

#include "platform/AtomicFile.h"
#include "platform/Folders.h"
#include "platform/Logging.h"
#include "platform/XmlPropertyList.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QMap>
#include <QSettings>
#include <QTemporaryFile>

// Settings live in memory in two maps: m_values, loaded once from the INI file, and m_registered,
// which answers when the first has no valid value. Setters change m_values and raise m_dirty;
// nothing reaches the disk until synchronize() turns the whole map into text with iniText() and
// hands it to AtomicFile. The destructor makes a last attempt if m_dirty is still up. The escaping
// helpers have to match what QSettings parses, since the next start reads the file through it.
UserDefaults& UserDefaults::standardUserDefaults()
{
    static UserDefaults defaults(Folders::settingsFilePath());
    return defaults;
}

namespace {

bool isHexDigit(char16_t c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// The INI text QSettings reads back as the same key: letters, digits, "-", "_" and "."
// as they are, a separator as "\", anything else as %XX or %UXXXX.
QByteArray iniEscapedKey(QStringView key)
{
    // Works on UTF-16 units, padded to a fixed width so that the reader knows where each escape
    // ends: a tab becomes %09, a space %20 and U+0142 becomes %U0142. A character outside the
    // basic plane becomes two %U escapes.
    QByteArray out;
    for (QChar qc : key) {
        const char16_t c = qc.unicode();
        if (c == u'/')
            out += '\\';
        else if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_'
            || c == u'-' || c == u'.')
            out += char(c);
        else if (c <= 0xFF)
            out += '%' + QByteArray::number(uint(c), 16).rightJustified(2, '0').toUpper();
        else
            out += "%U" + QByteArray::number(uint(c), 16).rightJustified(4, '0').toUpper();
    }
    return out;
}

// A value as QSettings writes it in an INI file, so that it reads it back the same.
void iniEscapedString(const QString& text, QByteArray& out)
{
    // Byte arrays and streamed variants arrive with one character per byte. Their units from 0x7F
    // up are written as \x escapes, so that they stay bytes; in ordinary text the same units are
    // written as UTF-8.
    const bool asText = !(text.startsWith(QLatin1String("@ByteArray(")) || text.startsWith(QLatin1String("@Variant(")));
    // The buffer already holds the key and perhaps earlier list items, so the quoting at the end
    // must look only at what this call added.
    const qsizetype start = out.size();
    bool needsQuotes = false;
    bool escapeNextIfDigit = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c == u';' || c == u',' || c == u'=')
            needsQuotes = true;
        // A \x escape has no fixed length, so a hex digit after it would be read as part of it.
        // U+0001 followed by "a" is written \x1\x61, since \x1a would read back as one character.
        // The flag stays up through a run of hex digits and drops at the first other character.
        if (escapeNextIfDigit && isHexDigit(c)) {
            out += "\\x" + QByteArray::number(uint(c), 16);
            continue;
        }
        escapeNextIfDigit = false;
        switch (c) {
        case 0:
            out += "\\0";
            escapeNextIfDigit = true;
            break;
        case u'\a':
            out += "\\a";
            break;
        case u'\b':
            out += "\\b";
            break;
        case u'\f':
            out += "\\f";
            break;
        case u'\n':
            out += "\\n";
            break;
        case u'\r':
            out += "\\r";
            break;
        case u'\t':
            out += "\\t";
            break;
        case u'\v':
            out += "\\v";
            break;
        case u'"':
        case u'\\':
            out += '\\';
            out += char(c);
            break;
        default:
            if (c <= 0x1F || (c >= 0x7F && !asText)) {
                out += "\\x" + QByteArray::number(uint(c), 16);
                escapeNextIfDigit = true;
            } else if (c < 0x80) {
                out += char(c);
            } else if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
                // Both halves of a surrogate pair are converted together, because neither half
                // alone has a UTF-8 form. The extra step of i then passes over the second half.
                out += text.mid(i, 2).toUtf8();
                ++i;
            } else {
                out += QString(QChar(c)).toUtf8();
            }
        }
    }
    // An unquoted comma would split the value into a list, a semicolon would start a comment, and
    // outer spaces would be dropped. Thus "a, b" is written in quotes. The size check keeps
    // out.at() from being called when nothing was added.
    if (needsQuotes || (start < out.size() && (out.at(start) == ' ' || out.at(out.size() - 1) == ' '))) {
        out.insert(start, '"');
        out += '"';
    }
}

// Gives the text that QSettings maps back to a value, before any INI escaping. Types without a
// plain text form are marked with a prefix that starts with "@".
QString variantToString(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::UnknownType:
        return QStringLiteral("@Invalid()");
    case QMetaType::QByteArray:
        // Latin-1 maps each byte to the character with the same number, so no byte value is lost
        // on the way through QString.
        return QLatin1String("@ByteArray(") + QLatin1StringView(value.toByteArray()) + u')';
    case QMetaType::QString: {
        const QString text = value.toString();
        if (text.contains(QChar::Null))
            return QLatin1String("@String(") + text + u')';
        // A leading "@" is doubled so that user text is not taken for one of the type markers:
        // "@me" is stored as "@@me".
        return text.startsWith(u'@') ? u'@' + text : text;
    }
    case QMetaType::Double:
    case QMetaType::Float:
        // Uses the fewest digits that still parse back to the same double, so 0.1 is stored as
        // "0.1".
        return QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return value.toString();
    default: {
        QByteArray bytes;
        QDataStream stream(&bytes, QIODevice::WriteOnly);
        // QSettings decodes @Variant(...) with this stream version; another one here could make
        // stored values unreadable.
        stream.setVersion(QDataStream::Qt_4_0);
        stream << value;
        return QLatin1String("@Variant(") + QLatin1StringView(bytes) + u')';
    }
    }
}

void iniEscapedValue(const QVariant& value, QByteArray& out)
{
    // A QVariantList of one item would read back as a bare value if written as a list, so it goes
    // through variantToString() and is streamed whole as @Variant(...). A QStringList of one may
    // be written as its single string, which QVariant converts back to a list of one.
    const bool isList = value.typeId() == QMetaType::QStringList
        || (value.typeId() == QMetaType::QVariantList && value.toList().size() != 1);
    if (!isList) {
        iniEscapedString(variantToString(value), out);
        return;
    }
    const QVariantList items = value.toList();
    if (items.isEmpty()) {
        out += "@Invalid()";
        return;
    }
    for (qsizetype i = 0; i < items.size(); ++i) {
        // The separating comma stays outside the quotes, while commas within an item are quoted by
        // iniEscapedString().
        if (i)
            out += ", ";
        iniEscapedString(variantToString(items.at(i)), out);
    }
}

} // namespace

QByteArray UserDefaults::iniText(const QVariantMap& values)
{
    // A key's first part names its section; keys without one go to [General].
    QMap<QString, QList<QPair<QString, QVariant>>> sections;
    // Only the first slash splits off a section: "a/b/c" goes to [a] as b\c, and "volume" goes to
    // [General]. Both maps are sorted, so equal settings give the same text whatever order they
    // were set in.
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        const qsizetype slash = it.key().indexOf(u'/');
        if (slash < 0)
            sections[QStringLiteral("General")].append({ it.key(), it.value() });
        else
            sections[it.key().left(slash)].append({ it.key().mid(slash + 1), it.value() });
    }
    QByteArray out;
    for (auto section = sections.cbegin(); section != sections.cend(); ++section) {
        if (!out.isEmpty())
            out += '\n';
        out += '[' + iniEscapedKey(section.key()) + "]\n";
        for (const auto& [key, value] : section.value()) {
            out += iniEscapedKey(key) + '=';
            iniEscapedValue(value, out);
            out += '\n';
        }
    }
    return out;
}

UserDefaults::UserDefaults(const QString& settingsFile)
    : m_fileName(settingsFile)
{
    // Read once with QSettings, which knows the INI form; written by ourselves, whole or
    // not at all (QSettings' own writer can leave an empty file on a full disk). QSettings
    // keeps what it read of a file by its name and trusts it while the size and the time
    // stamp stay the same, which a rewrite within one clock tick does not change; so it
    // reads a copy under a name of its own.
    AtomicFile::removeStaleTemporaries(QFileInfo(settingsFile).absolutePath());
    QFile file(settingsFile);
    QTemporaryFile copy;
    QString readFrom = settingsFile;
    if (file.open(QIODevice::ReadOnly) && copy.open()) {
        const QByteArray bytes = file.readAll();
        // QSettings opens the copy by name, so the bytes must have left this object's buffer
        // first. If the copy cannot be made in full, the settings file itself is read.
        if (copy.write(bytes) == bytes.size() && copy.flush())
            readFrom = copy.fileName();
    }
    const QSettings reader(readFrom, QSettings::IniFormat);
    const QStringList keys = reader.allKeys();
    // Fills m_values directly and not through setObject(), which would mark freshly loaded
    // settings as unsaved.
    for (const QString& key : keys)
        m_values.insert(key, reader.value(key));
}

UserDefaults::~UserDefaults()
{
    // What was set and never written goes out now, as QSettings did when it went.
    if (m_dirty && !synchronize())
        qCWarning(lcPlatform) << "settings set since the last write are lost";
}

bool UserDefaults::registerDefaultsFromResource(const QString& resourcePath)
{
    QFile file(resourcePath);
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(lcPlatform) << "no defaults resource at" << resourcePath;
        return false;
    }
    auto parsed = XmlPropertyList::parse(file.readAll());
    // value() is reached only when ok() holds; the order of the two tests matters.
    if (!parsed.ok() || parsed.value().typeId() != QMetaType::QVariantMap) {
        qCWarning(lcPlatform) << "defaults resource" << resourcePath << "is not a dictionary:"
                              << (parsed.ok() ? QStringLiteral("other type") : parsed.error());
        return false;
    }
    registerDefaults(parsed.value().toMap());
    return true;
}

void UserDefaults::registerDefaults(const QVariantMap& defaults)
{
    // Merges into what is registered already, a later value replacing an earlier one for the same
    // key. m_dirty stays as it is, because these values are not written out.
    for (auto it = defaults.begin(); it != defaults.end(); ++it)
        m_registered.insert(it.key(), it.value());
}

QVariant UserDefaults::objectForKey(const QString& key) const
{
    const auto found = m_values.constFind(key);
    // An invalid value counts as not set, so a key stored as @Invalid() falls back to its
    // registered default.
    if (found != m_values.cend() && found->isValid())
        return *found;
    return m_registered.value(key);
}

qint64 UserDefaults::integerForKey(const QString& key) const
{
    return objectForKey(key).toLongLong();
}

bool UserDefaults::boolForKey(const QString& key) const
{
    // QSettings' INI files give back "true"/"false" as strings; QVariant converts both.
    return objectForKey(key).toBool();
}

double UserDefaults::doubleForKey(const QString& key) const
{
    return objectForKey(key).toDouble();
}

QString UserDefaults::stringForKey(const QString& key) const
{
    return objectForKey(key).toString();
}

void UserDefaults::setObject(const QString& key, const QVariant& value)
{
    m_values.insert(key, value);
    m_dirty = true;
}

void UserDefaults::removeObjectForKey(const QString& key)
{
    // remove() has to stand first: with m_dirty on the left, the short circuit would skip the
    // removal whenever other changes were pending.
    m_dirty = m_values.remove(key) > 0 || m_dirty;
}

bool UserDefaults::synchronize()
{
    const QFileInfo info(m_fileName);
    if (!QDir().mkpath(info.absolutePath())) {
        qCWarning(lcPlatform) << "could not make the settings folder" << info.absolutePath();
        return false;
    }
    const auto written = AtomicFile::write(m_fileName, iniText(m_values));
    if (!written) {
        qCWarning(lcPlatform).noquote() << "could not write settings to" << m_fileName << ':' << written.error();
        return false;
    }
    // Cleared only after a successful write, so that after a failure the destructor still tries
    // again.
    m_dirty = false;
    return true;
}

QString UserDefaults::fileName() const
{
    return m_fileName;
}
