// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QValidator>

#include <functional>

// Hands each edit of a text field to its screen before the field applies it, as one
// replacement: the text between what the old and the new text have in common at the
// start and at the end. The field undoes an edit that is Invalid, so a refused character
// never shows, whether typed or pasted.
class TextEditValidator final : public QValidator {
public:
    // The field's text before the edit.
    using CurrentText = std::function<QString()>;
    // Whether replacing `length` characters at `location` by `replacement` is allowed.
    using ShouldChange = std::function<bool(int location, int length, const QString& replacement)>;

    TextEditValidator(CurrentText current, ShouldChange shouldChange, QObject* parent = nullptr);

    State validate(QString& input, int& position) const override;

private:
    // The edit that turns `current` into `proposed`, found as above.
    static bool allows(const QString& current, const QString& proposed, const ShouldChange& shouldChange);

    CurrentText m_current;
    ShouldChange m_shouldChange;
};
