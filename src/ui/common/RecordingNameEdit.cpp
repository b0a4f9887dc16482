// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/common/RecordingNameEdit.h"

namespace {

bool isRefusedNameCharacter(QChar c)
{
    switch (c.unicode()) {
    case u'/':
    case u'?':
    case u'<':
    case u'>':
    case u'\\':
    case u':':
    case u'*':
    case u'|':
    case 0x201D: // right double quotation mark; the plain ASCII one is allowed
        return true;
    // A one-line name takes no line breaks, tabs or other control characters: pasted
    // ones would end up in the display name and in the file name.
    case 0x007F: // delete
    case 0x2028: // line separator
    case 0x2029: // paragraph separator
        return true;
    default:
        return c.unicode() < 0x0020 || (c.unicode() >= 0x0080 && c.unicode() <= 0x009F);
    }
}

} // namespace

bool RecordingNameEdit::isAllowed(int location, const QString& replacement)
{
    if (replacement.isEmpty())
        return true;
    if (replacement.startsWith(u'.') && location == 0)
        return false;
    // A replacement that begins with a dot is checked like any other: pasting ".x/y"
    // inside a name must not bring a separator in.
    for (const QChar c : replacement)
        if (isRefusedNameCharacter(c))
            return false;
    return true;
}
