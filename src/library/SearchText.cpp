// SPDX-License-Identifier: GPL-3.0-or-later
#include "library/SearchText.h"

#include <QChar>

#include <unicode/uchar.h>

#include <array>

namespace {

// Hangul syllables decompose into their letters (jamo), not into a letter and marks:
// split up, a syllable would be found inside a longer one that starts with the same
// letters. They stay whole.
constexpr char32_t kHangulFirst = 0xAC00;
constexpr char32_t kHangulLast = 0xD7A3;
// Conjoining jamo: a syllable typed or stored letter by letter. A run of them (with a
// syllable just before it, which a trailing consonant may join) is composed into
// syllables first, so that it compares like the precomposed text.
constexpr char16_t kJamoFirst = 0x1100;
constexpr char16_t kJamoLast = 0x11FF;

bool isHangulSyllable(char16_t u)
{
    return u >= kHangulFirst && u <= kHangulLast;
}

bool isConjoiningJamo(char16_t u)
{
    return u >= kJamoFirst && u <= kJamoLast;
}

// Only the marks that are accents go. Many scripts write vowels and other letters as
// non-spacing marks (Devanagari "कुल" is not "कल", Thai "กิน" is not "กน"); those stay.
bool isDroppedMark(char32_t c)
{
    return QChar::category(c) == QChar::Mark_NonSpacing && u_hasBinaryProperty(UChar32(c), UCHAR_DIACRITIC);
}

// Letters whose case folding is more than one letter. Qt's per-character folding keeps
// them as they are, and then "STRASSE" would not find "Straße".
struct Expansion {
    char32_t from;
    const char16_t* to;
};
constexpr Expansion kExpansions[] = {
    { 0x00DF, u"ss" }, // sharp s
    { 0x0149, u"\u02BCn" },
    { 0x0587, u"\u0565\u0582" }, // Armenian ligature ech yiwn
    { 0x1E9A, u"a\u02BE" },
    { 0x1E9E, u"ss" }, // capital sharp s
    { 0xFB00, u"ff" },
    { 0xFB01, u"fi" },
    { 0xFB02, u"fl" },
    { 0xFB03, u"ffi" },
    { 0xFB04, u"ffl" },
    { 0xFB05, u"st" },
    { 0xFB06, u"st" },
    { 0xFB13, u"\u0574\u0576" }, // Armenian ligatures men now, men ech, men ini,
    { 0xFB14, u"\u0574\u0565" }, // vew now and men xeh
    { 0xFB15, u"\u0574\u056B" },
    { 0xFB16, u"\u057E\u0576" },
    { 0xFB17, u"\u0574\u056D" },
};

const char16_t* expansionOf(char32_t c)
{
    for (const Expansion& e : kExpansions)
        if (e.from == c)
            return e.to;
    return nullptr;
}

void appendCodePoint(QString& out, char32_t c)
{
    if (QChar::requiresSurrogates(c)) {
        out.append(QChar(QChar::highSurrogate(c)));
        out.append(QChar(QChar::lowSurrogate(c)));
    } else {
        out.append(QChar(char16_t(c)));
    }
}

void appendFoldedCodePoint(QString& out, char32_t c)
{
    if (c >= kHangulFirst && c <= kHangulLast) {
        out.append(QChar(char16_t(c)));
        return;
    }
    if (QChar::decompositionTag(c) == QChar::Canonical) {
        // One level at a time: a decomposition may hold characters that decompose further.
        const QString parts = QChar::decomposition(c);
        for (qsizetype i = 0; i < parts.size(); ++i) {
            char32_t part = parts.at(i).unicode();
            if (QChar::isHighSurrogate(part) && i + 1 < parts.size() && parts.at(i + 1).isLowSurrogate())
                part = QChar::surrogateToUcs4(char16_t(part), parts.at(++i).unicode());
            appendFoldedCodePoint(out, part);
        }
        return;
    }
    if (isDroppedMark(c))
        return;
    if (const char16_t* expansion = expansionOf(c)) {
        out.append(QString::fromUtf16(expansion));
        return;
    }
    appendCodePoint(out, QChar::toCaseFolded(c));
}

// The folded forms below U+0800 (Latin, Greek, Cyrillic, Hebrew, Arabic), worked out once:
// most texts are made of these, and a table look-up is far cheaper than decomposing.
struct SmallFold {
    char16_t units[4];
    quint8 length;
};

const std::array<SmallFold, 0x800>& smallFolds()
{
    static const std::array<SmallFold, 0x800> table = [] {
        std::array<SmallFold, 0x800> made {};
        QString folded;
        for (char32_t c = 0; c < 0x800; ++c) {
            folded.clear();
            appendFoldedCodePoint(folded, c);
            SmallFold& entry = made[c];
            entry.length = quint8(std::min<qsizetype>(folded.size(), 4));
            for (int i = 0; i < entry.length; ++i)
                entry.units[i] = folded.at(i).unicode();
        }
        return made;
    }();
    return table;
}

} // namespace

QString SearchText::folded(QStringView text)
{
    QString out;
    appendFolded(out, text);
    return out;
}

void SearchText::appendFolded(QString& out, QStringView text)
{
    const auto& small = smallFolds();
    const char16_t* in = text.utf16();
    const qsizetype n = text.size();
    out.reserve(out.size() + n + 8);
    qsizetype i = 0;
    while (i < n) {
        // A run of ASCII, written straight into the reserved space.
        qsizetype run = i;
        while (run < n && in[run] < 0x80)
            ++run;
        if (run > i) {
            const qsizetype at = out.size();
            out.resize(at + (run - i));
            char16_t* to = reinterpret_cast<char16_t*>(out.data()) + at;
            for (qsizetype k = i; k < run; ++k) {
                const char16_t u = in[k];
                *to++ = (u >= u'A' && u <= u'Z') ? char16_t(u + 32) : u;
            }
            i = run;
            if (i == n)
                break;
        }
        const char16_t u = in[i];
        if (u < 0x800) {
            const SmallFold& entry = small[u];
            for (int k = 0; k < entry.length; ++k)
                out.append(QChar(entry.units[k]));
            ++i;
            continue;
        }
        if (isHangulSyllable(u) || isConjoiningJamo(u)) {
            qsizetype end = i + 1;
            bool jamo = isConjoiningJamo(u);
            while (end < n && (isHangulSyllable(in[end]) || isConjoiningJamo(in[end]))) {
                jamo = jamo || isConjoiningJamo(in[end]);
                ++end;
            }
            const QStringView run = text.sliced(i, end - i);
            // Syllables and jamo have no case and no accents: composed, they are final.
            if (jamo)
                out.append(run.toString().normalized(QString::NormalizationForm_C));
            else
                out.append(run);
            i = end;
            continue;
        }
        char32_t c = u;
        if (QChar::isHighSurrogate(u) && i + 1 < n && QChar::isLowSurrogate(in[i + 1])) {
            c = QChar::surrogateToUcs4(u, in[i + 1]);
            ++i;
        }
        ++i;
        // A lone surrogate has no decomposition or case and is kept as it is.
        appendFoldedCodePoint(out, c);
    }
}
