// SPDX-License-Identifier: GPL-3.0-or-later
#include "library/SearchText.h"

#include <gtest/gtest.h>

#include <utility>

TEST(SearchTextTest, FoldsToLettersWithoutMarksInFoldedCase)
{
    const std::pair<QString, QString> cases[] = {
        { "Café", "cafe" },
        { "Ca\u0301fe\u0301", "cafe" },
        { "STRASSE Straße \u1E9E", "strasse strasse ss" },
        { "\U00010400x", "\U00010428x" },
        { QString(QChar(0xD800)) + "A", QString(QChar(0xD800)) + "a" }, // a lone surrogate stays
        { "\u0130stanbul", "istanbul" },
        { "\u03A9\u2126", "\u03C9\u03C9" },
        // Accents go, marks that are letters stay, above and below U+0800 alike: Arabic
        // vowel points go, the superscript alef stays; Devanagari and Thai vowel signs stay.
        { "\u0643\u064E\u062A\u064E\u0628\u064E", "\u0643\u062A\u0628" },
        { "\u0647\u0670\u0630\u0627", "\u0647\u0670\u0630\u0627" },
        { "\u0915\u0941\u0932 \u0939\u093F\u0902\u0926\u0940", "\u0915\u0941\u0932 \u0939\u093F\u0902\u0926\u0940" },
        { "\u0E01\u0E34\u0E19\u0E48", "\u0E01\u0E34\u0E19" }, // the tone mark is an accent
        // Conjoining jamo become syllables, a trailing consonant joins the syllable before it.
        { "\u1100\u1161\u11A8", "\uAC01" },
        { "\uAC00\u11A8 \uAC00", "\uAC01 \uAC00" },
        { "\uFB13\uFB14\uFB15\uFB16\uFB17", "\u0574\u0576\u0574\u0565\u0574\u056B\u057E\u0576\u0574\u056D" },
    };
    for (const auto& [text, folded] : cases)
        EXPECT_EQ(SearchText::folded(text), folded) << text.toStdString();
}
