// SPDX-License-Identifier: GPL-3.0-or-later
#include "sync/URLQueryExtensions.h"

namespace URLQueryExtensions {

QMap<QString, QString> queryDictionary(QStringView url)
{
    QMap<QString, QString> dictionary;
    const qsizetype mark = url.indexOf(u'?');
    if (mark < 0)
        return dictionary;
    QStringView query = url.sliced(mark + 1);
    // The fragment is cut off before splitting, or it would end up in the last value: `?a=1#top`
    // gives "1".
    const qsizetype fragment = query.indexOf(u'#');
    if (fragment >= 0)
        query = query.first(fragment);
    for (QStringView piece : query.split(u'&')) {
        const auto parts = piece.split(u'=');
        // For `a=1&b&c=` the pieces have two, one and two parts, so "b" is dropped and "c" maps to
        // an empty string.
        if (parts.size() < 2)
            continue;
        dictionary.insert(parts.at(0).toString(), parts.at(1).toString());
    }
    return dictionary;
}

} // namespace URLQueryExtensions
