// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/Result.h"

#include <QByteArray>
#include <QString>

#include <sys/types.h>
#include <variant>

// Every file Murmo writes is replaced whole or not at all. The bytes go to a temporary
// file in the same folder, every write, the file's sync and its close are checked, the
// temporary is renamed over the file and the folder is synced, so a full disk, a
// read-only folder or a kill at any moment leaves either the old file or the new one,
// never a short or empty one. (QSaveFile is not used: for small writes it drops the
// error of its final flush and commits an empty file.)
namespace AtomicFile {

using Outcome = Result<std::monostate, QString>;

// Replaces `path` with `bytes`. The new file is created with `mode` (less the umask).
// The failure is the system's reason, in words fit for the user ("No space left on
// device"); the log has the step and the path.
Outcome write(const QString& path, const QByteArray& bytes, mode_t mode = 0666);

// Whether `fileName` is the name of one of our temporary files.
bool isTemporaryName(const QString& fileName);

// Removes the temporary files a writer killed half-way left in `folder`; those of a
// process still running are left alone. Returns how many went.
int removeStaleTemporaries(const QString& folder);

} // namespace AtomicFile
