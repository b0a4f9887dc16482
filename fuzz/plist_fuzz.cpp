// SPDX-License-Identifier: GPL-3.0-or-later
// Any bytes into the property-list parser. What it accepts must also walk and write back
// without fault, and the written list must parse again to the same number of objects.
#include "library/BinaryPropertyList.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    const auto parsed = BinaryPropertyList::parse(bytes);
    if (!parsed.ok())
        return 0;
    const BinaryPropertyList& plist = parsed.value();

    // Touch every object through its accessors; indices come from the list itself.
    quint64 sink = 0;
    for (BinaryPropertyList::Index i = 0; i < BinaryPropertyList::Index(plist.count()); ++i) {
        switch (plist.type(i)) {
        case BinaryPropertyList::Type::String:
            sink += quint64(plist.string(i).size());
            sink += plist.stringEquals(i, u"$objects");
            break;
        case BinaryPropertyList::Type::Data:
            sink += quint64(plist.data(i).size());
            break;
        case BinaryPropertyList::Type::Array:
            for (BinaryPropertyList::Index e : plist.elements(i))
                sink += quint64(plist.type(e));
            break;
        case BinaryPropertyList::Type::Dictionary:
            for (BinaryPropertyList::Index k : plist.keys(i))
                sink += quint64(plist.type(k));
            sink += plist.value(i, u"$top").has_value();
            break;
        default:
            sink += quint64(plist.integer(i)) + std::bit_cast<quint64>(plist.real(i))
                + std::bit_cast<quint64>(plist.date(i)) + plist.uid(i) + plist.boolean(i);
            break;
        }
    }

    const QByteArray written = plist.serialize();
    const auto again = BinaryPropertyList::parse(written);
    if (!again.ok() || again.value().count() != plist.count())
        std::abort();
    return int(sink & 0);
}
