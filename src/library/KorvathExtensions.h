// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

// Text helpers shared by the library, the sync server and the migration.
namespace KorvathExtensions {

// Replaces &, <, >, " and ' with their XML entities; every other UTF-16 unit,
// control characters included, is copied as it is. The entity table is not used.
QString stringByEscapingForXMLWithEntities(const QString& text, const void* entities = nullptr);

// Replaces / \ ? < > : * | ^ and U+201D with "_", then trims "." from both ends, so the
// result can name a file. ("..a/b:c.." becomes "a_b_c".)
QString stringByConvertingIllegalFilenameCharacters(const QString& text);

} // namespace KorvathExtensions
