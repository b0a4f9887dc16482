// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

// Text helpers shared by the library, the sync server and the migration.
namespace KorvathExtensions {

// Replaces &, <, >, " and ' with their XML entities, and every character XML 1.0 cannot
// carry (control characters other than tab, line feed and carriage return, a lone
// surrogate, U+FFFE and U+FFFF) with U+FFFD, so the text is always well-formed XML.
// Everything else is copied as it is. The entity table is not used.
QString stringByEscapingForXMLWithEntities(const QString& text, const void* entities = nullptr);

// Replaces / \ ? < > : * | ^ and U+201D with "_", then trims "." from both ends, so the
// result can name a file. ("..a/b:c.." becomes "a_b_c".)
QString stringByConvertingIllegalFilenameCharacters(const QString& text);

} // namespace KorvathExtensions
