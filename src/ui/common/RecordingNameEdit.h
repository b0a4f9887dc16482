// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

// The rule every field that names a recording applies to each edit before it takes it:
// the name becomes a file name, so it never begins with a dot (a hidden file) and holds
// none of the characters that some system refuses in file names, nor line breaks, tabs
// or other control characters.
namespace RecordingNameEdit {

// Whether replacing text at `location` by `replacement` is allowed. Deleting (an empty
// replacement) always is.
bool isAllowed(int location, const QString& replacement);

} // namespace RecordingNameEdit
