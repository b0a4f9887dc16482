// SPDX-License-Identifier: GPL-3.0-or-later
#include "library/BinaryPropertyList.h"

#include "library/Logging.h"

#include <QtEndian>

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <numeric>
#include <utility>

namespace {

using Type = BinaryPropertyList::Type;

// The array is nine bytes long with its closing NUL, so users pass kHeaderSize with it to compare
// or copy only the eight characters.
constexpr char kMagic[] = "bplist00";
constexpr quint64 kHeaderSize = 8;
// The trailer closes the file. parse() and finish() agree on its layout: six bytes, the offset
// width, the reference width, then object count, top object and table offset as 8-byte big-endian
// integers.
constexpr quint64 kTrailerSize = 32;

// Marker bytes: the high nibble is the kind of object, the low one its size or width.
enum : uchar {
    kNull = 0x00,
    // False and true share the high nibble of null, so parse() has to look at the whole byte to
    // tell these three apart.
    kFalse = 0x08,
    kTrue = 0x09,
    kInteger = 0x10,
    kReal = 0x20,
    kDate = 0x30,
    kData = 0x40,
    kAscii = 0x50,
    kUtf16 = 0x60,
    kUid = 0x80,
    kArray = 0xA0,
    kDictionary = 0xD0,
};
// A low nibble of 0xF: the count does not fit in the marker and follows as an integer.
constexpr uchar kCountFollows = 0x0F;

// Inlined: the codec's inner loops call these for every reference and offset.
[[gnu::always_inline]] inline quint64 readBigEndian(const uchar* p, unsigned width)
{
    switch (width) {
    case 1:
        return p[0];
    case 2:
        return qFromBigEndian<quint16>(p);
    case 4:
        return qFromBigEndian<quint32>(p);
    case 8:
        return qFromBigEndian<quint64>(p);
    default:
        break;
    }
    // Widths such as 3, 5, 6 and 7 end up here, since offsets, references and UIDs may have any
    // width from 1 to 8. The bytes 01 02 03 give 0x010203. Past 8 bytes the top ones would be
    // shifted out, so callers check the width first.
    quint64 v = 0;
    for (unsigned i = 0; i < width; ++i)
        v = (v << 8) | p[i];
    return v;
}

// Writes the low `width` bytes of `v` (1, 2, 4 or 8) and moves past them.
[[gnu::always_inline]] inline void writeBigEndian(char*& p, quint64 v, unsigned width)
{
    switch (width) {
    case 1:
        *p = char(v);
        break;
    case 2:
        qToBigEndian<quint16>(quint16(v), p);
        break;
    case 4:
        qToBigEndian<quint32>(quint32(v), p);
        break;
    // Taken for 8. Another width would still write eight bytes but advance by `width`, so callers
    // pass a result of widthFor() or a literal 8.
    default:
        qToBigEndian<quint64>(v, p);
        break;
    }
    p += width;
}

// The narrowest of 1, 2, 4 and 8 bytes that holds `v`.
[[gnu::always_inline]] inline unsigned widthFor(quint64 v)
{
    if (v <= 0xFF)
        return 1;
    if (v <= 0xFFFF)
        return 2;
    if (v <= 0xFFFFFFFFu)
        return 4;
    return 8;
}

// Exact for powers of two only: 1, 2, 4 and 8 give 0, 1, 2 and 3, the low nibble that an integer
// marker uses for its width.
unsigned log2Width(unsigned width)
{
    return unsigned(std::countr_zero(width));
}

// Bytes of a marker carrying `count`, with the integer that follows it when it is 15 or more.
quint64 countHeaderSize(quint64 count)
{
    // A count of 14 takes 1 byte, 15 takes 3 (marker, integer marker, one byte) and 300 takes 4.
    // This must agree with writeCountHeader(), because beginObject() makes room according to it.
    return count < kCountFollows ? 1 : 2 + widthFor(count);
}

// For an ASCII string of 300 characters this writes 5F 11 01 2C: count follows, a 2-byte integer,
// 300. The low nibble 0xF is reserved for that form, which is why 15 itself cannot go in the
// marker.
void writeCountHeader(char*& p, uchar marker, quint64 count)
{
    if (count < kCountFollows) {
        *p++ = char(marker | count);
        return;
    }
    const unsigned width = widthFor(count);
    *p++ = char(marker | kCountFollows);
    *p++ = char(kInteger | log2Width(width));
    writeBigEndian(p, count, width);
}

// Collects the bits of all units and tests once at the end, so the loop has no branch. One unit of
// 0x80 or more leaves a high bit set. Empty text counts as ASCII.
bool isAscii(QStringView text)
{
    char16_t bits = 0;
    for (const QChar c : text)
        bits |= c.unicode();
    return bits < 0x80;
}

QString objectAt(quint64 index, quint64 offset)
{
    return QStringLiteral("object %1 (at byte %2)").arg(index).arg(offset);
}

} // namespace

// Works from the end of the file: the trailer gives the widths and the table, the table is checked
// as a whole, and then each object is decoded against the end of the one before it. Every failure
// returns before the list is handed out, so callers never see a partly filled one.
Result<BinaryPropertyList, QString> BinaryPropertyList::parse(const QByteArray& bytes)
{
    using R = Result<BinaryPropertyList, QString>;
    const quint64 size = quint64(bytes.size());
    // At least 41 bytes: header, trailer and one byte between them. Without this the subtraction
    // of kTrailerSize below could wrap and the trailer reads would leave the buffer.
    if (size < kHeaderSize + kTrailerSize + 1)
        return R::failure(QStringLiteral("%1 bytes are too few for a binary property list").arg(size));
    if (!bytes.startsWith(QByteArrayView(kMagic, kHeaderSize)))
        return R::failure(QStringLiteral("no \"bplist00\" header"));
    // Lengths and indices are 32-bit inside; no property list we read comes near this.
    if (size > std::numeric_limits<quint32>::max())
        return R::failure(QStringLiteral("larger than 4 GiB"));

    const uchar* const file = reinterpret_cast<const uchar*>(bytes.constData());
    const uchar* const trailer = file + size - kTrailerSize;
    const unsigned offsetSize = trailer[6];
    const unsigned referenceSize = trailer[7];
    const quint64 objectCount = qFromBigEndian<quint64>(trailer + 8);
    const quint64 topObject = qFromBigEndian<quint64>(trailer + 16);
    const quint64 tableOffset = qFromBigEndian<quint64>(trailer + 24);
    const quint64 tableLimit = size - kTrailerSize;

    if (offsetSize < 1 || offsetSize > 8)
        return R::failure(QStringLiteral("offsets of %1 bytes").arg(offsetSize));
    if (referenceSize < 1 || referenceSize > 8)
        return R::failure(QStringLiteral("object references of %1 bytes").arg(referenceSize));
    if (objectCount == 0)
        return R::failure(QStringLiteral("no objects"));
    if (topObject >= objectCount)
        return R::failure(
            QStringLiteral("the top object %1 is not among the %2 objects").arg(topObject).arg(objectCount));
    // The table must leave at least one byte for objects. An offset equal to tableLimit gets past
    // this line but leaves room for no entries, so the next check refuses it.
    if (tableOffset <= kHeaderSize || tableOffset > tableLimit)
        return R::failure(QStringLiteral("the offset table at byte %1 is outside the file").arg(tableOffset));
    // Dividing avoids a product that can wrap: 2^61 entries of 8 bytes would multiply to 0. As the
    // file is below 4 GiB, passing this check also means that every object number fits in an
    // Index, which the casts below depend on.
    if (objectCount > (tableLimit - tableOffset) / offsetSize)
        return R::failure(QStringLiteral("an offset table of %1 entries does not fit in the file").arg(objectCount));

    // Objects live between the header and the offset table.
    const quint64 areaEnd = tableOffset;
    const uchar* const table = file + tableOffset;
    const auto offsetOf = [&](quint64 i) { return readBigEndian(table + i * offsetSize, offsetSize); };

    // Equal neighbours still count as ascending. A table already in file order needs neither
    // `order` nor the sort.
    bool ascending = true;
    quint64 previous = 0;
    for (quint64 i = 0; i < objectCount; ++i) {
        const quint64 offset = offsetOf(i);
        // With the offset below areaEnd, the marker byte can be read and `available` is at least 1
        // in the loop further down.
        if (offset < kHeaderSize || offset >= areaEnd)
            return R::failure(objectAt(i, offset) + QStringLiteral(" lies outside the object area"));
        ascending = ascending && offset >= previous;
        previous = offset;
    }

    // Objects are decoded in the order they sit in the file and may not overlap. That keeps
    // the total of all their lengths within the file, which bounds the work and the memory
    // of this pass however the offset table is arranged. Entries naming the same offset
    // share one decoded object.
    std::vector<Index> order;
    if (!ascending) {
        order.resize(objectCount);
        std::iota(order.begin(), order.end(), Index(0));
        // Sorting also brings entries with equal offsets next to each other, which the comparison
        // with lastOffset needs in order to find them.
        std::sort(order.begin(), order.end(), [&](Index a, Index b) { return offsetOf(a) < offsetOf(b); });
    }

    BinaryPropertyList plist;
    // The list keeps the whole file, so a position in the file is also a position in m_bytes and
    // can serve as the payload of strings and data.
    plist.m_bytes = bytes;
    plist.m_top = Index(topObject);
    // Sized at once because the loop fills entries by index, which need not be the order in which
    // it visits them.
    plist.m_objects.resize(objectCount);
    // Objects do not overlap, so every reference has its own bytes in the object area:
    // that bounds their number. Reserving it up front spares the copies of growing; what
    // is not used is never touched. The cap keeps a huge file from asking for more
    // address space than a machine may grant at once.
    plist.m_references.reserve(std::min<quint64>((areaEnd - kHeaderSize) / referenceSize, quint64(1) << 26));

    // These three describe the last object really decoded: where it starts, where it ends and
    // which entry holds it. An entry that shares its offset leaves them unchanged.
    quint64 lastOffset = 0;
    quint64 lastEnd = kHeaderSize;
    Index lastIndex = 0;
    for (quint64 k = 0; k < objectCount; ++k) {
        const Index index = ascending ? Index(k) : order[k];
        const quint64 offset = offsetOf(index);
        // This has to come before the overlap check, which would refuse a repeated offset. The
        // copy includes the payload, so two entries for one array share the same run in
        // m_references and its references are not stored twice.
        if (k > 0 && offset == lastOffset) {
            plist.m_objects[index] = plist.m_objects[lastIndex];
            continue;
        }
        // Gaps are accepted, overlaps are not. A five-character ASCII string at byte 8 ends at 14:
        // a next offset of 13 is refused, while 14 or 20 is fine.
        if (offset < lastEnd)
            return R::failure(objectAt(index, offset) + QStringLiteral(" overlaps the object before it"));

        const uchar* const p = file + offset;
        // Counted from the marker itself, so `length` and `header` below include the marker byte
        // too.
        const quint64 available = areaEnd - offset;
        const uchar marker = p[0];
        const uchar low = marker & 0x0F;
        Object& object = plist.m_objects[index];
        quint64 length = 1;
        const auto truncated = [&] { return R::failure(objectAt(index, offset) + QStringLiteral(" is cut short")); };
        const auto unsupported = [&] {
            return R::failure(objectAt(index, offset)
                + QStringLiteral(" has the unknown marker 0x%1").arg(marker, 2, 16, QLatin1Char('0')));
        };

        switch (marker & 0xF0) {
        case kNull:
            if (marker == kNull)
                object.type = Type::Null;
            else if (marker == kFalse || marker == kTrue)
                object = { Type::Boolean, false, 0, marker == kTrue };
            else
                return unsupported();
            break;
        case kInteger: {
            // The low nibble is the power of two of the width: 0x10 has one byte after it, 0x12
            // four and 0x14 sixteen.
            if (low > 4)
                return unsupported();
            const unsigned width = 1u << low;
            length = 1 + width;
            if (length > available)
                return truncated();
            object.type = Type::Integer;
            // The bits are kept as read and `wide` stays false. So 10 FF is 255, while 13 followed
            // by eight FF bytes has all 64 bits set and integer() returns -1.
            if (width < 16) {
                // 1, 2 and 4-byte integers are unsigned, 8-byte ones signed.
                object.payload = readBigEndian(p + 1, width);
            } else {
                // 16-byte integers are read when they fit in 64 bits: zero above an
                // unsigned value, or the sign extension of a negative one.
                const quint64 high = qFromBigEndian<quint64>(p + 1);
                const quint64 value = qFromBigEndian<quint64>(p + 9);
                // With zero above, 2^63 sets `wide` and 5 becomes an ordinary integer. With all
                // ones above, the low half must have its top bit set; otherwise the number is
                // below -2^63 and is refused.
                if (high == 0)
                    object.wide = value > quint64(std::numeric_limits<qint64>::max());
                else if (high != ~quint64(0) || qint64(value) >= 0)
                    return R::failure(objectAt(index, offset) + QStringLiteral(" is an integer wider than 64 bits"));
                object.payload = value;
            }
            break;
        }
        case kReal:
        case kDate: {
            const bool isDate = (marker & 0xF0) == kDate;
            // Reals have 4 or 8 bytes (0x22, 0x23), dates only 8 (0x33).
            if (low != 3 && (isDate || low != 2))
                return unsupported();
            length = 1 + (1u << low);
            if (length > available)
                return truncated();
            object.type = isDate ? Type::Date : Type::Real;
            // A 4-byte real is widened to a double here, so a Real payload has one form and real()
            // and serialize() need not know the original width.
            object.payload = low == 3
                ? qFromBigEndian<quint64>(p + 1)
                : std::bit_cast<quint64>(double(std::bit_cast<float>(qFromBigEndian<quint32>(p + 1))));
            break;
        }
        case kUid: {
            // Here the low nibble is the width minus one, not a power of two: 0x80 has one byte,
            // 0x82 three and 0x87 eight.
            const unsigned width = low + 1u;
            if (width > 8)
                return R::failure(objectAt(index, offset) + QStringLiteral(" is a UID wider than 64 bits"));
            length = 1 + width;
            if (length > available)
                return truncated();
            object = { Type::Uid, false, 0, readBigEndian(p + 1, width) };
            break;
        }
        case kData:
        case kAscii:
        case kUtf16:
        case kArray:
        case kDictionary: {
            quint64 count = low;
            quint64 header = 1;
            // For 5F 10 14 the count integer is one byte wide, so the header is 3 bytes and the
            // string has 20 characters.
            if (low == kCountFollows) {
                if (available < 2)
                    return truncated();
                // The count must itself be an integer object of 1, 2, 4 or 8 bytes; the 16-byte
                // form is refused.
                const uchar countMarker = p[1];
                if ((countMarker & 0xF0) != kInteger || (countMarker & 0x0F) > 3)
                    return R::failure(objectAt(index, offset) + QStringLiteral(" has no valid count"));
                const unsigned width = 1u << (countMarker & 0x0F);
                header = 2 + width;
                if (header > available)
                    return truncated();
                count = readBigEndian(p + 2, width);
            }
            const uchar kind = marker & 0xF0;
            // Bytes per entry in the file. A dictionary entry is two references, one for the key
            // and one for the value.
            const quint64 unit = kind == kUtf16 ? 2
                : kind == kArray                ? referenceSize
                : kind == kDictionary           ? 2 * quint64(referenceSize)
                                                : 1;
            // The count is compared by division because it can be any 64-bit number: 2^63 units of
            // 2 bytes would multiply to 0 and seem to fit. Afterwards the count is below the file
            // size, so the cast to quint32 loses nothing.
            if (header > available || count > (available - header) / unit)
                return R::failure(objectAt(index, offset)
                    + QStringLiteral(" claims %1 entries, more than the file holds").arg(count));
            length = header + count * unit;
            object.count = quint32(count);
            if (kind == kData || kind == kAscii || kind == kUtf16) {
                object.type = kind == kData ? Type::Data : Type::String;
                object.wide = kind == kUtf16;
                object.payload = offset + header;
                break;
            }
            object.type = kind == kArray ? Type::Array : Type::Dictionary;
            // Taken before the references are pushed, so it marks where this container's run
            // begins. The references are appended in file order, which for a dictionary is all
            // keys and then all values, as children() expects.
            object.payload = plist.m_references.size();
            const quint64 references = kind == kArray ? count : 2 * count;
            const uchar* r = p + header;
            for (quint64 j = 0; j < references; ++j, r += referenceSize) {
                const quint64 reference = readBigEndian(r, referenceSize);
                // Only the range is checked. The target may not be decoded yet, may be this very
                // container, and for a dictionary key may be something other than a string.
                if (reference >= objectCount)
                    return R::failure(objectAt(index, offset)
                        + QStringLiteral(" refers to object %1 of %2").arg(reference).arg(objectCount));
                plist.m_references.push_back(Index(reference));
            }
            break;
        }
        default:
            return unsupported();
        }

        lastOffset = offset;
        lastEnd = offset + length;
        lastIndex = index;
    }
    return plist;
}

// Objects go out in table order, so each gets the same number in the file as it has here. That is
// why the stored references and m_top can be passed on without renumbering.
QByteArray BinaryPropertyList::serialize() const
{
    const quint64 count = m_objects.size();
    if (count == 0)
        return {};
    // Generous: what is reserved and never written costs no memory.
    Writer writer(count, m_bytes.size() + qsizetype(m_references.size() * 4 + count * 14) + 64);
    // Both pointers lead into this list, not into the writer's buffer, so they hold while that
    // buffer grows.
    const char* const bytes = m_bytes.constData();
    const Index* const references = m_references.data();
    for (const Object& o : m_objects) {
        switch (o.type) {
        case Type::Null:
            writer.addNull();
            break;
        case Type::Boolean:
            writer.addBoolean(o.payload != 0);
            break;
        case Type::Integer:
            // The same 64 set bits mean two different numbers: with `wide` they are written as
            // 2^64 - 1 in 17 bytes, without it as -1 in 9.
            if (o.wide)
                writer.addUnsignedInteger(o.payload);
            else
                writer.addInteger(qint64(o.payload));
            break;
        case Type::Real:
            writer.addReal(std::bit_cast<double>(o.payload));
            break;
        case Type::Date:
            writer.addDate(std::bit_cast<double>(o.payload));
            break;
        case Type::Uid:
            writer.addUid(o.payload);
            break;
        case Type::Data:
            writer.addText(kData, bytes + o.payload, o.count, o.count);
            break;
        case Type::String:
            // The count is in characters or UTF-16 units, the size in bytes: five UTF-16 units are
            // ten bytes. The stored bytes are already big-endian, so they are copied without
            // conversion.
            writer.addText(
                o.wide ? kUtf16 : kAscii, bytes + o.payload, o.count, o.wide ? 2 * quint64(o.count) : o.count);
            break;
        case Type::Array:
            writer.addArray({ references + o.payload, o.count });
            break;
        case Type::Dictionary:
            writer.addDictionary({ references + o.payload, o.count }, { references + o.payload + o.count, o.count });
            break;
        }
    }
    return writer.finish(m_top);
}

// The reference width follows from the highest possible index, not from the count: 256 objects
// need index 255 and one byte, 257 objects need two. An announced count of 0 also gives one byte,
// but then the first object added makes the writer fail.
BinaryPropertyList::Writer::Writer(quint64 objectCount, qsizetype expectedBytes)
    : m_objectLimit(objectCount)
    , m_referenceSize(widthFor(objectCount > 0 ? objectCount - 1 : 0))
{
    // The buffer is sized ahead and filled through m_data; m_size is how much is written.
    // Growing a QByteArray leaves the new bytes as they are, so nothing is touched twice.
    m_bytes.resize(std::max<qsizetype>(expectedBytes, 64));
    // Kept so that the add methods need not call data(), with its check for sharing, for each
    // object. It must be fetched again after every resize, as beginObject() does.
    m_data = m_bytes.data();
    std::memcpy(m_data, kMagic, kHeaderSize);
    m_size = kHeaderSize;
    m_offsets.reserve(objectCount);
}

// Room for an object of at most `maximumSize` bytes at the end of what is written.
char* BinaryPropertyList::Writer::beginObject(quint64 maximumSize)
{
    // m_size does not move here; endObject() does that. The two calls must therefore come in
    // pairs, and the returned pointer is good only until the next beginObject(), which may move
    // the buffer.
    const qsizetype needed = m_size + qsizetype(maximumSize);
    if (needed > m_bytes.size()) {
        // At least doubling keeps the number of moves small. With 60 of 64 bytes used and 9
        // wanted, the buffer grows to 128; a single object of 1000 bytes makes it 1060.
        m_bytes.resize(std::max(2 * m_bytes.size(), needed));
        m_data = m_bytes.data();
    }
    return m_data + m_size;
}

// Takes the real end of the object, which may lie before the room asked for, so the next object
// follows without a gap.
BinaryPropertyList::Index BinaryPropertyList::Writer::endObject(const char* start, const char* end)
{
    const quint64 offset = quint64(start - m_data);
    m_size = end - m_data;
    // A failure is only noted here. The caller still gets an index and can go on adding, and
    // finish() then returns an empty array.
    if (offset > std::numeric_limits<quint32>::max() || m_offsets.size() >= m_objectLimit)
        m_failed = true;
    m_offsets.push_back(quint32(offset));
    return Index(m_offsets.size() - 1);
}

BinaryPropertyList::Index BinaryPropertyList::Writer::addNull()
{
    char* const start = beginObject(1);
    *start = char(kNull);
    return endObject(start, start + 1);
}

BinaryPropertyList::Index BinaryPropertyList::Writer::addBoolean(bool value)
{
    char* const start = beginObject(1);
    *start = char(value ? kTrue : kFalse);
    return endObject(start, start + 1);
}

// For example, 200 becomes 10 C8, 70000 becomes 12 00 01 11 70, and -1 becomes 13 followed by
// eight FF bytes.
BinaryPropertyList::Index BinaryPropertyList::Writer::addInteger(qint64 value)
{
    char* const start = beginObject(9);
    char* p = start;
    // 1, 2 and 4-byte integers read as unsigned: negative values take all eight bytes.
    const unsigned width = value < 0 ? 8 : widthFor(quint64(value));
    *p++ = char(kInteger | log2Width(width));
    writeBigEndian(p, quint64(value), width);
    return endObject(start, p);
}

BinaryPropertyList::Index BinaryPropertyList::Writer::addUnsignedInteger(quint64 value)
{
    // Smaller values take the ordinary path, so a number has the same bytes whichever of the two
    // methods adds it.
    if (value <= quint64(std::numeric_limits<qint64>::max()))
        return addInteger(qint64(value));
    // Beyond the signed 8-byte form: a 16-byte integer, zero above the value.
    char* const start = beginObject(17);
    char* p = start;
    *p++ = char(kInteger | 4);
    writeBigEndian(p, 0, 8);
    writeBigEndian(p, value, 8);
    return endObject(start, p);
}

BinaryPropertyList::Index BinaryPropertyList::Writer::addReal(double value)
{
    char* const start = beginObject(9);
    char* p = start;
    *p++ = char(kReal | 3);
    // The bits are written as they are, so negative zero and NaN payloads are kept.
    writeBigEndian(p, std::bit_cast<quint64>(value), 8);
    return endObject(start, p);
}

BinaryPropertyList::Index BinaryPropertyList::Writer::addDate(double secondsSince2001)
{
    char* const start = beginObject(9);
    char* p = start;
    *p++ = char(kDate | 3);
    writeBigEndian(p, std::bit_cast<quint64>(secondsSince2001), 8);
    return endObject(start, p);
}

// `bytes` must already be in the file's form, since nothing is converted. `count` goes into the
// header and `size` is how much is copied; they differ for UTF-16.
BinaryPropertyList::Index BinaryPropertyList::Writer::addText(
    quint8 marker, const char* bytes, quint64 count, quint64 size)
{
    char* const start = beginObject(countHeaderSize(count) + size);
    char* p = start;
    writeCountHeader(p, marker, count);
    // An empty view may have a null pointer, which memcpy() must not be given even for zero bytes.
    if (size)
        std::memcpy(p, bytes, size);
    return endObject(start, p + size);
}

BinaryPropertyList::Index BinaryPropertyList::Writer::addData(QByteArrayView bytes)
{
    return addText(kData, bytes.data(), quint64(bytes.size()), quint64(bytes.size()));
}

// One unit outside ASCII turns the whole string into UTF-16: "né" is written as 62 00 6E 00 E9.
// The count is in units, so a character made of a surrogate pair counts as two.
BinaryPropertyList::Index BinaryPropertyList::Writer::addString(QStringView text)
{
    const quint64 n = quint64(text.size());
    const bool ascii = isAscii(text);
    char* const start = beginObject(countHeaderSize(n) + (ascii ? n : 2 * n));
    char* p = start;
    writeCountHeader(p, ascii ? kAscii : kUtf16, n);
    const char16_t* units = text.utf16();
    if (ascii) {
        for (quint64 i = 0; i < n; ++i)
            p[i] = char(units[i]);
        p += n;
    } else {
        qToBigEndian<quint16>(units, qsizetype(n), p);
        p += 2 * n;
    }
    return endObject(start, p);
}

// The marker holds the width minus one, so 300 becomes 81 01 2C.
BinaryPropertyList::Index BinaryPropertyList::Writer::addUid(quint64 value)
{
    char* const start = beginObject(9);
    char* p = start;
    const unsigned width = widthFor(value);
    *p++ = char(kUid | (width - 1));
    writeBigEndian(p, value, width);
    return endObject(start, p);
}

// An index too large for the width is cut here but remembered whole. With 200 objects announced,
// reference 300 is written as 2C, and finish() refuses the list because 300 is not below the
// object count. Checking at the end is also what lets a container name objects added later.
void BinaryPropertyList::Writer::writeReferences(char*& p, std::span<const Index> references)
{
    Index highest = m_highestReference;
    // The width is chosen once, outside the loops, and the maximum is kept in a local variable, so
    // each round does little more than write one reference.
    switch (m_referenceSize) {
    case 1:
        for (Index r : references) {
            highest = std::max(highest, r);
            *p++ = char(r);
        }
        break;
    case 2:
        for (Index r : references) {
            highest = std::max(highest, r);
            qToBigEndian<quint16>(quint16(r), p);
            p += 2;
        }
        break;
    default:
        for (Index r : references) {
            highest = std::max(highest, r);
            writeBigEndian(p, r, m_referenceSize);
        }
        break;
    }
    m_highestReference = highest;
}

BinaryPropertyList::Index BinaryPropertyList::Writer::addArray(std::span<const Index> elements)
{
    const quint64 n = elements.size();
    char* const start = beginObject(countHeaderSize(n) + n * m_referenceSize);
    char* p = start;
    writeCountHeader(p, kArray, n);
    writeReferences(p, elements);
    return endObject(start, p);
}

BinaryPropertyList::Index BinaryPropertyList::Writer::addDictionary(
    std::span<const Index> keys, std::span<const Index> values)
{
    // Where assertions are compiled out, the shorter length wins and surplus keys or values are
    // dropped, so both runs always have the length given in the header.
    Q_ASSERT(keys.size() == values.size());
    const quint64 n = std::min(keys.size(), values.size());
    char* const start = beginObject(countHeaderSize(n) + 2 * n * m_referenceSize);
    char* p = start;
    writeCountHeader(p, kDictionary, n);
    writeReferences(p, keys.first(n));
    writeReferences(p, values.first(n));
    return endObject(start, p);
}

QByteArray BinaryPropertyList::Writer::finish(Index top)
{
    const quint64 count = m_offsets.size();
    // The one place where references and the top object are checked, as only now is the final
    // number of objects known.
    if (count == 0 || m_failed || top >= count || m_highestReference >= count) {
        qCWarning(lcLibrary) << "a property list was not written:" << count << "objects, top object" << top
                             << "highest reference" << m_highestReference << (m_failed ? "(over its limits)" : "");
        return {};
    }
    // Must be read before the table is written. The table is not an object, so there is no
    // endObject() after it and m_size stays at the end of the last object.
    const quint64 tableOffset = quint64(m_size);
    // Offsets ascend, so the last one is the widest.
    const unsigned offsetSize = widthFor(m_offsets.back());
    // Each entry has the width that the last offset needs: if that is 300, the whole table uses
    // two bytes per entry.
    char* p = beginObject(count * offsetSize + kTrailerSize);
    for (quint32 offset : m_offsets)
        writeBigEndian(p, offset, offsetSize);
    std::memset(p, 0, 6);
    p += 6;
    *p++ = char(offsetSize);
    *p++ = char(m_referenceSize);
    writeBigEndian(p, count, 8);
    writeBigEndian(p, top, 8);
    writeBigEndian(p, tableOffset, 8);
    // Cuts off the spare room, so that the trailer really is the last 32 bytes, where parse()
    // looks for it.
    m_bytes.resize(p - m_data);
    // With the offsets cleared, a second finish() finds no objects and returns an empty array.
    // Only the constructor writes the header, so each further list needs a new Writer.
    m_offsets.clear();
    m_data = nullptr;
    m_size = 0;
    return std::exchange(m_bytes, QByteArray());
}

QString BinaryPropertyList::typeName(Type type)
{
    switch (type) {
    case Type::Null:
        return QStringLiteral("null");
    case Type::Boolean:
        return QStringLiteral("a boolean");
    case Type::Integer:
        return QStringLiteral("an integer");
    case Type::Real:
        return QStringLiteral("a real");
    case Type::Date:
        return QStringLiteral("a date");
    case Type::Data:
        return QStringLiteral("data");
    case Type::String:
        return QStringLiteral("a string");
    case Type::Uid:
        return QStringLiteral("a UID");
    case Type::Array:
        return QStringLiteral("an array");
    case Type::Dictionary:
        return QStringLiteral("a dictionary");
    }
    // Reached only by a value outside the enumeration. Having no default case lets the compiler
    // warn when a new Type has no name here.
    return QString();
}

bool BinaryPropertyList::boolean(Index index) const
{
    // objectOf() returns null when the type differs, but it does not check the index. For this and
    // the other accessors the index must be below count().
    const Object* o = objectOf(index, Type::Boolean);
    return o && o->payload;
}

qint64 BinaryPropertyList::integer(Index index) const
{
    const Object* o = objectOf(index, Type::Integer);
    return o ? qint64(o->payload) : 0;
}

quint64 BinaryPropertyList::unsignedInteger(Index index) const
{
    const Object* o = objectOf(index, Type::Integer);
    // A negative integer comes out as its two's complement, so -1 reads as 2^64 - 1. Ask
    // isUnsigned() to know which of the two was meant.
    return o ? o->payload : 0;
}

bool BinaryPropertyList::isUnsigned(Index index) const
{
    const Object* o = objectOf(index, Type::Integer);
    return o && o->wide;
}

double BinaryPropertyList::real(Index index) const
{
    const Object* o = objectOf(index, Type::Real);
    return o ? std::bit_cast<double>(o->payload) : 0.0;
}

double BinaryPropertyList::date(Index index) const
{
    const Object* o = objectOf(index, Type::Date);
    return o ? std::bit_cast<double>(o->payload) : 0.0;
}

QByteArray BinaryPropertyList::data(Index index) const
{
    const Object* o = objectOf(index, Type::Data);
    return o ? m_bytes.mid(qsizetype(o->payload), o->count) : QByteArray();
}

QString BinaryPropertyList::string(Index index) const
{
    const Object* o = objectOf(index, Type::String);
    if (!o)
        return QString();
    const char* bytes = m_bytes.constData() + o->payload;
    // Latin-1 turns each byte into exactly one unit, so the text has `count` units and agrees with
    // the byte by byte comparison in stringEquals().
    if (!o->wide)
        return QString::fromLatin1(bytes, o->count);
    // Every unit is overwritten on the next line, so filling the string first would be wasted
    // work.
    QString text(o->count, Qt::Uninitialized);
    qFromBigEndian<quint16>(bytes, o->count, text.data());
    return text;
}

bool BinaryPropertyList::stringEquals(Index index, QStringView text) const
{
    const Object* o = objectOf(index, Type::String);
    // `count` is in UTF-16 units for both encodings, so it can be compared with the length of
    // `text` before any byte is read.
    if (!o || o->count != quint64(text.size()))
        return false;
    // Unsigned bytes matter here: a byte of 0xE9 has to compare as 233, not as a negative number.
    const uchar* bytes = reinterpret_cast<const uchar*>(m_bytes.constData()) + o->payload;
    const char16_t* units = text.utf16();
    if (!o->wide) {
        for (quint32 i = 0; i < o->count; ++i) {
            if (bytes[i] != units[i])
                return false;
        }
        return true;
    }
    for (quint32 i = 0; i < o->count; ++i) {
        // The text can start at an odd position in m_bytes, so the units are read through
        // qFromBigEndian(), which needs no alignment.
        if (qFromBigEndian<quint16>(bytes + 2 * i) != units[i])
            return false;
    }
    return true;
}

// A linear search, so each lookup costs time in proportion to the entries. Keys that are not
// strings never match, and an index that names no dictionary gives an empty span and so no value.
std::optional<BinaryPropertyList::Index> BinaryPropertyList::value(Index dictionary, QStringView key) const
{
    const auto k = keys(dictionary);
    for (std::size_t i = 0; i < k.size(); ++i) {
        if (stringEquals(k[i], key))
            return values(dictionary)[i];
    }
    return std::nullopt;
}

BinaryPropertyList::Index BinaryPropertyList::append(const Object& object)
{
    Q_ASSERT(m_objects.size() < std::numeric_limits<Index>::max());
    m_objects.push_back(object);
    return Index(m_objects.size() - 1);
}

BinaryPropertyList::Index BinaryPropertyList::addNull()
{
    return append({ Type::Null, false, 0, 0 });
}

BinaryPropertyList::Index BinaryPropertyList::addBoolean(bool value)
{
    return append({ Type::Boolean, false, 0, value });
}

BinaryPropertyList::Index BinaryPropertyList::addInteger(qint64 value)
{
    return append({ Type::Integer, false, 0, quint64(value) });
}

BinaryPropertyList::Index BinaryPropertyList::addUnsignedInteger(quint64 value)
{
    // `wide` is set only from 2^63 on, so 5 added here is stored exactly as addInteger(5) stores
    // it.
    return append({ Type::Integer, value > quint64(std::numeric_limits<qint64>::max()), 0, value });
}

BinaryPropertyList::Index BinaryPropertyList::addReal(double value)
{
    return append({ Type::Real, false, 0, std::bit_cast<quint64>(value) });
}

BinaryPropertyList::Index BinaryPropertyList::addDate(double secondsSince2001)
{
    return append({ Type::Date, false, 0, std::bit_cast<quint64>(secondsSince2001) });
}

BinaryPropertyList::Index BinaryPropertyList::addData(QByteArrayView bytes)
{
    // A position and not a pointer, because m_bytes may move as it grows. In a parsed list the new
    // bytes land behind the file's own, so earlier payloads stay valid, and the array given to
    // parse() is not changed.
    const quint64 start = quint64(m_bytes.size());
    m_bytes.append(bytes);
    return append({ Type::Data, false, quint32(bytes.size()), start });
}

BinaryPropertyList::Index BinaryPropertyList::addString(QStringView text)
{
    const qsizetype start = m_bytes.size();
    const qsizetype n = text.size();
    const char16_t* units = text.utf16();
    const bool ascii = isAscii(text);
    m_bytes.resize(start + (ascii ? n : 2 * n));
    // Fetched after the resize, which may have moved the bytes.
    char* out = m_bytes.data() + start;
    if (ascii) {
        for (qsizetype i = 0; i < n; ++i)
            out[i] = char(units[i]);
    } else {
        qToBigEndian<quint16>(units, n, out);
    }
    return append({ Type::String, !ascii, quint32(n), quint64(start) });
}

BinaryPropertyList::Index BinaryPropertyList::addUid(quint64 value)
{
    return append({ Type::Uid, false, 0, value });
}

BinaryPropertyList::Index BinaryPropertyList::addArray(std::span<const Index> elements)
{
    const quint64 start = m_references.size();
    // `elements` must not be a span obtained from this same list, because insert() may not take
    // its range from the vector it grows. Spans handed out earlier may dangle after this call. The
    // indices are not checked here but when the list is written.
    m_references.insert(m_references.end(), elements.begin(), elements.end());
    return append({ Type::Array, false, quint32(elements.size()), start });
}

BinaryPropertyList::Index BinaryPropertyList::addDictionary(std::span<const Index> keys, std::span<const Index> values)
{
    Q_ASSERT(keys.size() == values.size());
    const std::size_t n = std::min(keys.size(), values.size());
    // The keys go in first and the values right behind them, so the values begin at start + n,
    // which is where children() looks for part 1.
    const quint64 start = m_references.size();
    m_references.insert(m_references.end(), keys.begin(), keys.begin() + n);
    m_references.insert(m_references.end(), values.begin(), values.begin() + n);
    return append({ Type::Dictionary, false, quint32(n), start });
}

void BinaryPropertyList::reserve(qsizetype objects, qsizetype references, qsizetype bytes)
{
    // The amounts are added to what the list already holds. Count two references for each
    // dictionary entry, and two bytes for each unit of a string that is not ASCII.
    m_objects.reserve(m_objects.size() + std::size_t(objects));
    m_references.reserve(m_references.size() + std::size_t(references));
    m_bytes.reserve(m_bytes.size() + bytes);
}
