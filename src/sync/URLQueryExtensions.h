// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QMap>
#include <QString>
#include <QStringView>

// Reading the query of a request URL.
namespace URLQueryExtensions {

// The query of `url` (what follows the first "?") split at "&", each piece split at
// "=" and its first part mapped to its second. Later duplicates replace earlier ones;
// values are not percent-decoded; a piece without "=" is skipped. No query: empty.
QMap<QString, QString> queryDictionary(QStringView url);

} // namespace URLQueryExtensions
