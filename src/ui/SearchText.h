// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringView>

// The form in which search texts are compared: every character stands for its canonical
// decomposition with the non-spacing marks (accents) left out, case-folded. A query
// matches a text when the query's folded form occurs in the text's folded form, so
// "cafe" finds "Café" (precomposed or decomposed) and "VIEW" finds "Interview".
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
