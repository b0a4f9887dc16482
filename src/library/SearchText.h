// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringView>

// The form in which search texts are compared: every character stands for its canonical
// decomposition with the accents left out, case-folded. An accent is a non-spacing mark
// that is also a diacritic; the vowel signs and other marks that make a different word
// in Indic, Thai and similar scripts stay. Runs of conjoining Korean letters are composed
// into syllables first, and syllables stay whole. A query matches a text when the
// query's folded form occurs in the text's folded form, so "cafe" finds "Café"
// (precomposed or decomposed), "VIEW" finds "Interview" and an unpointed Hebrew word
// finds the pointed one.
//
// Folding works on code points, so characters outside the Basic Multilingual Plane
// fold like any other, and it may change the length of a text (an accent goes, "ß"
// becomes "ss"); callers compare folded texts only, never positions in the originals.
class SearchText {
public:
    static QString folded(QStringView text);
    // Appends the folded form of `text` to `out`.
    static void appendFolded(QString& out, QStringView text);
};
