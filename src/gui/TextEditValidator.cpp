// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/TextEditValidator.h"

#include <algorithm>

// Works out the single replacement that turns the field's present text into the proposed one, and
// lets the screen's callback accept or refuse it.
TextEditValidator::TextEditValidator(CurrentText current, ShouldChange shouldChange, QObject* parent)
    : QValidator(parent)
    , m_current(std::move(current))
    , m_shouldChange(std::move(shouldChange))
{
}

QValidator::State TextEditValidator::validate(QString& input, int&) const
{
    return allows(m_current(), input, m_shouldChange) ? Acceptable : Invalid;
}

bool TextEditValidator::allows(const QString& current, const QString& proposed, const ShouldChange& shouldChange)
{
    if (proposed == current)
        return true;
    const qsizetype shorter = std::min(current.size(), proposed.size());
    qsizetype prefix = 0;
    while (prefix < shorter && current.at(prefix) == proposed.at(prefix))
        ++prefix;
    // Stopping at shorter - prefix keeps the two matches from overlapping: "aa" to "aaa" gives
    // prefix 2 and suffix 0, an insertion of "a" at 2, where an unlimited suffix would make the
    // replaced length negative.
    qsizetype suffix = 0;
    while (suffix < shorter - prefix
        && current.at(current.size() - 1 - suffix) == proposed.at(proposed.size() - 1 - suffix))
        ++suffix;
    const qsizetype replaced = current.size() - prefix - suffix;
    const QString replacement = proposed.mid(prefix, proposed.size() - prefix - suffix);
    return shouldChange(int(prefix), int(replaced), replacement);
}
