// SPDX-License-Identifier: GPL-3.0-or-later
#include "library/KorvathExtensions.h"

#include <algorithm>

namespace KorvathExtensions {

// Makes text fit for XML and for file names, each function working on its argument alone with no
// shared state. The escaper scans the whole string first; only if something may need replacing
// does it build a copy, appending untouched runs in bulk with replacements between them. The file
// name function substitutes one for one, then trims.
QString stringByEscapingForXMLWithEntities(const QString& text, const void*)
{
    // Most names and notes need nothing done: they are handed back shared, uncopied.
    const bool plain = std::all_of(text.cbegin(), text.cend(), [](QChar qc) {
        const char16_t c = qc.unicode();
        // Even a valid surrogate pair fails this test, so such text takes the slower loop, which
        // checks the pairing and keeps it.
        return c >= 0x20 ? (c < 0xD800 || (c >= 0xE000 && c < 0xFFFE)) && c != u'&' && c != u'<' && c != u'>'
                && c != u'"' && c != u'\''
                         : c == u'\t' || c == u'\n' || c == u'\r';
    });
    if (plain)
        return text;
    QString out;
    out.reserve(text.size() + text.size() / 8);
    qsizetype runStart = 0;
    auto flush = [&](qsizetype end) {
        if (end > runStart)
            out.append(QStringView(text).mid(runStart, end - runStart));
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        const char* entity = nullptr;
        if ((c < 0x20 && c != u'\t' && c != u'\n' && c != u'\r') || c == 0xFFFE || c == 0xFFFF) {
            flush(i);
            out.append(QChar(QChar::ReplacementCharacter));
            runStart = i + 1;
            continue;
        }
        if (QChar::isSurrogate(c)) {
            const bool paired = QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate();
            if (paired) {
                // Steps over the low half, which would otherwise count as lone on the next pass;
                // the pair stays in the current run.
                ++i;
                continue;
            }
            flush(i);
            out.append(QChar(QChar::ReplacementCharacter));
            runStart = i + 1;
            continue;
        }
        switch (c) {
        case u'&':
            entity = "&amp;";
            break;
        case u'<':
            entity = "&lt;";
            break;
        case u'>':
            entity = "&gt;";
            break;
        case u'"':
            entity = "&quot;";
            break;
        case u'\'':
            entity = "&apos;";
            break;
        default:
            continue;
        }
        flush(i);
        out.append(QLatin1StringView(entity));
        runStart = i + 1;
    }
    // Appends what follows the last replacement: for "a&b" the loop leaves "a&amp;" and runStart
    // 2, and this adds "b".
    flush(text.size());
    return out;
}

QString stringByConvertingIllegalFilenameCharacters(const QString& text)
{
    QString out = text;
    for (QChar c : { QChar(u'/'), QChar(u'\\'), QChar(u'?'), QChar(u'<'), QChar(u'>'), QChar(u':'), QChar(u'*'),
             QChar(u'|'), QChar(u'^'), QChar(0x201D) })
        out.replace(c, QChar(u'_'));
    qsizetype start = 0;
    qsizetype end = out.size();
    // The start < end bound matters for a name of dots alone: "..." ends with start at 3 and gives
    // an empty string.
    while (start < end && out[start] == u'.')
        ++start;
    while (end > start && out[end - 1] == u'.')
        --end;
    return out.mid(start, end - start);
}

} // namespace KorvathExtensions
