// SPDX-License-Identifier: GPL-3.0-or-later
#include "library/BinaryPropertyList.h"

#include "TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

using Plist = BinaryPropertyList;
using Index = Plist::Index;
using Type = Plist::Type;

namespace {

// The macro has to expand to a string literal, because it is joined to the path at compile time.
// The last two tests run this script, once with "dump" and once with "sample".
const QString kPeer = QStringLiteral(MURMO_SOURCE_DIR "/tests/library/peers/plist_peer.py");

// QByteArray::fromHex skips characters that are not hex digits, so a case may break its bytes up
// as it likes, but a mistyped digit shortens the result without an error.
QByteArray hex(const char* text)
{
    return QByteArray::fromHex(text);
}

// Fills the buffer from its last byte backwards, taking the low eight bits each time. With v = 300
// and width 2, out[1] becomes 0x2c, v drops to 1 and out[0] becomes 0x01. Bits that do not fit the
// width are dropped, and width 0 gives an empty array.
QByteArray bigEndian(quint64 v, int width)
{
    QByteArray out(width, '\0');
    for (int i = width - 1; i >= 0; --i, v >>= 8)
        out[i] = char(v & 0xFF);
    return out;
}

// Lays out a file from the bytes of each object, with a trailer that a case may falsify.
struct RawFile {
    // Marker and payload of each object, already encoded. Unless offsets is filled, an object's
    // position here is the index that references and top use.
    std::vector<QByteArray> objects;
    int offsetSize = 1;
    int referenceSize = 1;
    quint64 top = 0;
    // Left unset, the count follows the number of table entries. Being optional lets a case write
    // a literal 0, which differs from leaving it alone.
    std::optional<quint64> objectCount;
    // Left unset, the trailer holds the position at which build() really puts the table.
    std::optional<quint64> tableOffset;
    // Offsets to write instead of the true ones, entry by entry.
    std::vector<quint64> offsets;

    // Joins the 8-byte header, the objects, the offset table and a 32-byte trailer. For the single
    // object 51 61 the object sits at 8, the table at 10, and the file has 8 + 2 + 1 + 32 = 43
    // bytes. Nothing is checked, so contradictory fields go out as given.
    QByteArray build() const
    {
        QByteArray out("bplist00");
        std::vector<quint64> at;
        for (const QByteArray& o : objects) {
            // Taken before the object is appended, so the first offset is 8, just past the header.
            at.push_back(quint64(out.size()));
            out += o;
        }
        // Must be read before the table itself is appended, or the trailer would point past it.
        const quint64 table = quint64(out.size());
        for (quint64 offset : offsets.empty() ? at : offsets)
            out += bigEndian(offset, offsetSize);
        // Six zero bytes open the trailer; the two width bytes and three 8-byte numbers bring it
        // to 32.
        out += QByteArray(6, '\0');
        out += char(offsetSize);
        out += char(referenceSize);
        // Replacement offsets also set the default count, so four offsets over three objects
        // announce four objects.
        out += bigEndian(objectCount.value_or(offsets.empty() ? at.size() : offsets.size()), 8);
        out += bigEndian(top, 8);
        out += bigEndian(tableOffset.value_or(table), 8);
        return out;
    }
};

// Uses EXPECT because gtest's ASSERT macros need a function returning void. A failed parse is
// recorded and an empty list returned, so callers should assert a count or size before they index
// into the result.
Plist parsed(const QByteArray& bytes)
{
    auto result = Plist::parse(bytes);
    EXPECT_TRUE(result.ok()) << (result.ok() ? "" : qPrintable(result.error()));
    return result.ok() ? std::move(result).value() : Plist();
}

TEST(BinaryPropertyList, WritesTheContainerByteForByte)
{
    Plist plist;
    // Indices follow the order of the add calls: true is 0, "a" is 1, the integer is 2 and the
    // array is 3. The array's bytes a3 00 01 02 and the trailer's top of 3 depend on that order.
    const Index t = plist.addBoolean(true);
    const Index a = plist.addString(u"a");
    const Index one = plist.addInteger(1);
    const Index list[] = { t, a, one };
    plist.setTop(plist.addArray(list));
    // The objects take 1, 2, 2 and 4 bytes from offset 8, hence offsets 08, 09, 0b and 0d and a
    // table at 17, or 0x11. The trailer's numbers are the object count 4, the top 3 and that table
    // offset.
    EXPECT_EQ(plist.serialize().toHex(' '),
        hex("62706c6973743030" // bplist00
            "09" // true
            "5161" // "a"
            "1001" // 1
            "a3000102" // [0, 1, 2]
            "08090b0d" // offsets
            "000000000000"
            "01"
            "01"
            "0000000000000004"
            "0000000000000003"
            "0000000000000011")
            .toHex(' '));
}

// One scalar written and read back, with the marker byte and length it must take.
struct ScalarCase {
    const char* name;
    // Adds the one object and returns its index, which the test makes the top.
    std::function<Index(Plist&)> add;
    // Runs on the list that was parsed back, not on the one that was built, so it sees what
    // survived the bytes.
    std::function<void(const Plist&, Index)> check;
    std::string encoding; // the object's bytes in hex
};

class BinaryPropertyListScalar : public testing::TestWithParam<ScalarCase> { };

TEST_P(BinaryPropertyListScalar, RoundTripsInItsNarrowestForm)
{
    const ScalarCase& c = GetParam();
    Plist plist;
    plist.setTop(c.add(plist));
    const QByteArray bytes = plist.serialize();
    const QByteArray expected = hex(c.encoding.c_str());
    // The object starts right after the 8-byte header. Comparing as spaced hex makes a failure
    // readable.
    EXPECT_EQ(bytes.mid(8, expected.size()).toHex(' '), expected.toHex(' '));
    // The offset's width follows where objects start, not where the table lies. The 300-character
    // string takes 304 bytes and pushes the table to 312, yet its own offset is 8 and still fits
    // one byte.
    EXPECT_EQ(bytes.size(), 8 + expected.size() + 1 + 32) << "one object, then its one-byte offset and the trailer";
    const Plist back = parsed(bytes);
    // Stops here if parsing failed, since check would otherwise use an index into an empty list.
    ASSERT_EQ(back.count(), 1);
    c.check(back, back.top());
}

// The lambdas capture v by value because they run long after this function has returned. Every
// value passed here fits qint64, so each must read back as signed, even 0xFFFFFFFF, which fills
// its four bytes.
ScalarCase integerCase(const char* name, qint64 v, const char* encoding)
{
    return { name, [v](Plist& p) { return p.addInteger(v); },
        [v](const Plist& p, Index i) {
            EXPECT_EQ(p.type(i), Type::Integer);
            EXPECT_EQ(p.integer(i), v);
            EXPECT_FALSE(p.isUnsigned(i));
        },
        encoding };
}

// The expected bytes of a string: its marker and count as given, then its characters as
// ASCII or UTF-16BE.
std::string stringEncoding(const char* header, const QString& text, bool ascii)
{
    // Holds the characters alone. The header is prepended as given, so a wrong count in a case
    // shows up as a mismatch instead of being recomputed.
    QByteArray body;
    // Iterates over UTF-16 code units, so 🎙 yields d8 3c df 99, two units, matching the count in
    // its marker 62.
    for (QChar c : text) {
        // The high byte goes first for big-endian order: é becomes 00 e9. In ASCII form it is left
        // out and each character takes one byte.
        if (!ascii)
            body += char(c.unicode() >> 8);
        body += char(c.unicode() & 0xFF);
    }
    return header + body.toHex().toStdString();
}

// The caller states whether ASCII or UTF-16 is expected; nothing is derived from the text, so the
// writer's own choice is what gets tested.
ScalarCase stringCase(const char* name, QString text, const char* header, bool ascii = true)
{
    return { name, [text](Plist& p) { return p.addString(text); },
        [text](const Plist& p, Index i) {
            EXPECT_EQ(p.type(i), Type::String);
            EXPECT_EQ(p.string(i), text);
            EXPECT_TRUE(p.stringEquals(i, text));
            // One extra character must break equality, which catches a comparison that stops at
            // the end of the stored string.
            EXPECT_FALSE(p.stringEquals(i, text + u'x'));
        },
        stringEncoding(header, text, ascii) };
}

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of ScalarCase.
// Without it a failure would print the raw bytes of the struct.
void PrintTo(const ScalarCase& c, std::ostream* os)
{
    *os << c.name;
}

// The integers sit on both sides of each width limit: 255 is 10 ff, while 256 needs 11 01 00.
// Negative numbers take eight bytes, as shorter forms read as unsigned. Strings turn at 15 units,
// because the low half of the marker holds counts up to 14 and f announces a separate count: 300
// becomes 5f 11 01 2c. A UID marker holds the length less one, and 70000, though it fits three
// bytes, takes four.
INSTANTIATE_TEST_SUITE_P(Types, BinaryPropertyListScalar,
    testing::Values(integerCase("Zero", 0, "1000"), integerCase("OneByteMax", 255, "10ff"),
        integerCase("TwoBytes", 256, "110100"), integerCase("TwoByteMax", 65535, "11ffff"),
        integerCase("FourBytes", 65536, "1200010000"), integerCase("FourByteMax", 0xFFFFFFFFLL, "12ffffffff"),
        integerCase("EightBytes", 0x100000000LL, "130000000100000000"),
        integerCase("MinusOne", -1, "13ffffffffffffffff"),
        integerCase("Int64Max", std::numeric_limits<qint64>::max(), "137fffffffffffffff"),
        integerCase("Int64Min", std::numeric_limits<qint64>::min(), "138000000000000000"),
        ScalarCase { "UnsignedAbove63Bits", [](Plist& p) { return p.addUnsignedInteger(~quint64(0)); },
            [](const Plist& p, Index i) {
                // In eight bytes this value would read back as -1, so it takes the 16-byte form
                // with a zero upper half.
                EXPECT_TRUE(p.isUnsigned(i));
                EXPECT_EQ(p.unsignedInteger(i), ~quint64(0));
            },
            "140000000000000000ffffffffffffffff" },
        ScalarCase { "Real", [](Plist& p) { return p.addReal(-1.25); },
            [](const Plist& p, Index i) {
                EXPECT_EQ(p.type(i), Type::Real);
                // Exact comparison is sound because -1.25 has an exact binary form and its eight
                // bytes are stored unchanged.
                EXPECT_EQ(p.real(i), -1.25);
            },
            "23bff4000000000000" },
        ScalarCase { "Date", [](Plist& p) { return p.addDate(86400.5); },
            [](const Plist& p, Index i) {
                EXPECT_EQ(p.type(i), Type::Date);
                EXPECT_EQ(p.date(i), 86400.5);
            },
            "3340f5180800000000" },
        ScalarCase { "False", [](Plist& p) { return p.addBoolean(false); },
            [](const Plist& p, Index i) {
                // Checked before the value, since false alone could also be the answer for an
                // object of another type.
                EXPECT_EQ(p.type(i), Type::Boolean);
                EXPECT_FALSE(p.boolean(i));
            },
            "08" },
        ScalarCase { "Null", [](Plist& p) { return p.addNull(); },
            [](const Plist& p, Index i) { EXPECT_EQ(p.type(i), Type::Null); }, "00" },
        ScalarCase { "UidOneByte", [](Plist& p) { return p.addUid(0); },
            [](const Plist& p, Index i) {
                EXPECT_EQ(p.type(i), Type::Uid);
                EXPECT_EQ(p.uid(i), 0u);
            },
            "8000" },
        ScalarCase { "UidFourBytes", [](Plist& p) { return p.addUid(70000); },
            [](const Plist& p, Index i) { EXPECT_EQ(p.uid(i), 70000u); }, "8300011170" },
        ScalarCase { "Data", [](Plist& p) { return p.addData(QByteArray("\x00\xff", 2)); },
            [](const Plist& p, Index i) { EXPECT_EQ(p.data(i), QByteArray("\x00\xff", 2)); }, "4200ff" },
        stringCase("EmptyString", QString(), "50"), stringCase("Ascii", QStringLiteral("abc"), "53"),
        stringCase("FourteenCharsFitTheMarker", QString(14, u'x'), "5e"),
        stringCase("FifteenCharsTakeACount", QString(15, u'x'), "5f100f"),
        stringCase("LongCountTakesTwoBytes", QString(300, u'y'), "5f11012c"),
        stringCase("NonAsciiIsUtf16", QStringLiteral("Café"), "64", false),
        stringCase("SurrogatePairCountsTwoUnits", QStringLiteral("🎙"), "62", false),
        stringCase("LongUtf16", QString(20, QChar(0x2713)), "6f1014", false)),
    [](const testing::TestParamInfo<ScalarCase>& info) { return std::string(info.param.name); });

// One string is named three times, twice by the array and once by the dictionary. One key is ASCII
// and the other needs UTF-16, so lookup by key is tried on both encodings.
TEST(BinaryPropertyList, ContainersKeepOrderAndSharedChildren)
{
    Plist plist;
    const Index shared = plist.addString(u"shared");
    const Index k1 = plist.addString(u"first");
    const Index k2 = plist.addString(u"zweite ✓");
    const Index list[] = { shared, shared };
    const Index array = plist.addArray(list);
    const Index keys[] = { k1, k2 };
    const Index values[] = { array, shared };
    plist.setTop(plist.addDictionary(keys, values));

    const Plist back = parsed(plist.serialize());
    // Equal counts show that the shared string was neither copied per use on writing nor split on
    // reading.
    ASSERT_EQ(back.count(), plist.count());
    const Index top = back.top();
    ASSERT_EQ(back.type(top), Type::Dictionary);
    ASSERT_EQ(back.keys(top).size(), 2u);
    EXPECT_EQ(back.string(back.keys(top)[0]), "first");
    EXPECT_EQ(back.string(back.keys(top)[1]), QStringLiteral("zweite ✓"));
    const auto inner = back.value(top, u"first");
    ASSERT_TRUE(inner.has_value());
    ASSERT_EQ(back.elements(*inner).size(), 2u);
    EXPECT_EQ(back.elements(*inner)[0], back.elements(*inner)[1]) << "a shared child stays one object";
    // Compares indices, not text: the dictionary's value and the array's element have to be the
    // same object.
    EXPECT_EQ(back.value(top, QStringLiteral("zweite ✓")), back.elements(*inner)[0]);
    EXPECT_FALSE(back.value(top, u"missing").has_value());
    EXPECT_TRUE(back.elements(top).empty()) << "asking a dictionary for array elements gives nothing";
}

TEST(BinaryPropertyList, WidensReferencesAndOffsetsPastTheirLimits)
{
    // 70,000 objects need 4-byte references; their offsets pass 65,535 bytes as well.
    Plist plist;
    // With the array there are 70,001 objects, more than two-byte references can number. The
    // integers take 218,672 bytes, so the array starts at 218,680. Three bytes would hold either
    // number, but the widths go from two straight to four.
    std::vector<Index> all;
    for (int i = 0; i < 70000; ++i)
        all.push_back(plist.addInteger(i));
    plist.setTop(plist.addArray(all));
    const QByteArray bytes = plist.serialize();
    // The width bytes follow the trailer's six zero bytes, which puts them 26 and 25 bytes from
    // the end of the file.
    EXPECT_EQ(bytes[bytes.size() - 26], 4) << "offset size";
    EXPECT_EQ(bytes[bytes.size() - 25], 4) << "reference size";

    const Plist back = parsed(bytes);
    const auto elements = back.elements(back.top());
    ASSERT_EQ(elements.size(), 70000u);
    EXPECT_EQ(back.integer(elements[0]), 0);
    EXPECT_EQ(back.integer(elements[69999]), 69999);
}

TEST(BinaryPropertyList, ReadsFormsItDoesNotWrite)
{
    RawFile raw;
    raw.referenceSize = 3; // widths need not be powers of two
    raw.offsetSize = 3;
    // Object 0 is the array; its marker ad gives 13 elements, and each reference takes three
    // bytes. References run from 1 to 13, so e[i] below is the object at position i + 1 of this
    // list.
    raw.objects = {
        hex("ad"
            "000001"
            "000002"
            "000003"
            "000004"
            "000005"
            "000006"
            "000007"
            "000008"
            "000009"
            "00000a"
            "00000b"
            "00000c"
            "00000d"),
        hex("223fc00000"), // a 4-byte real, 1.5
        hex("14ffffffffffffffffffffffffffffffff"), // -1 in 16 bytes
        hex("1400000000000000000000000000000005"), // 5 in 16 bytes
        hex("5f1005") + "hello", // a count given as an integer though it would fit the marker
        hex("09"),
        hex("8701020304050607f8"), // an 8-byte UID
        hex("1201020304"), // 4-byte integers are unsigned
        hex("1302ffffffffffffff"),
        hex("10ff"),
        hex("1180ff"),
        hex("5181"), // a byte above ASCII in an ASCII string reads as Latin-1
        hex("61dc00"), // an unpaired surrogate is kept as it is
        hex("00"),
    };
    const Plist back = parsed(raw.build());
    const auto e = back.elements(back.top());
    ASSERT_EQ(e.size(), 13u);
    EXPECT_EQ(back.real(e[0]), 1.5);
    EXPECT_EQ(back.integer(e[1]), -1);
    // The 16-byte form does not by itself make a number unsigned; what counts is whether the value
    // exceeds the signed 64-bit range.
    EXPECT_FALSE(back.isUnsigned(e[1]));
    EXPECT_EQ(back.integer(e[2]), 5);
    EXPECT_EQ(back.string(e[3]), "hello");
    EXPECT_TRUE(back.boolean(e[4]));
    EXPECT_EQ(back.uid(e[5]), 0x01020304050607f8u);
    EXPECT_EQ(back.integer(e[6]), 0x01020304);
    EXPECT_EQ(back.integer(e[7]), 0x02ffffffffffffffLL);
    EXPECT_EQ(back.integer(e[8]), 255);
    // Reads as 33023 and not as a negative number, because two-byte integers are not sign-extended
    // although the top bit is set.
    EXPECT_EQ(back.integer(e[9]), 0x80ff);
    EXPECT_EQ(back.string(e[10]), QString(QChar(0x81)));
    EXPECT_EQ(back.string(e[11]), QString(QChar(0xdc00)));
    EXPECT_EQ(back.type(e[12]), Type::Null);
}

TEST(BinaryPropertyList, ReadsOffsetTablesInAnyOrderWithRepeatedEntries)
{
    RawFile raw;
    raw.objects = { hex("5161"), hex("a3010203"), hex("5162") };
    // The objects really start at 8, 10 and 14. Going through the table, the array's references 1
    // and 2 both lead to offset 8 and reference 3 leads to 14.
    raw.offsets = { 10, 8, 8, 14 }; // object 0 is the array, objects 1 and 2 the same "a"
    const Plist back = parsed(raw.build());
    // The count is that of table entries, not of distinct objects: four entries over three
    // objects.
    ASSERT_EQ(back.count(), 4);
    const auto e = back.elements(0);
    ASSERT_EQ(e.size(), 3u);
    EXPECT_EQ(back.string(e[0]), "a");
    EXPECT_EQ(back.string(e[1]), "a");
    EXPECT_EQ(back.string(e[2]), "b");
}

TEST(BinaryPropertyList, SelfReferenceIsJustAnIndex)
{
    RawFile raw;
    // An array of two elements, both naming object 0, the array itself. Reading and writing must
    // handle references as plain numbers, since following them would not end.
    raw.objects = { hex("a20000") };
    const Plist back = parsed(raw.build());
    ASSERT_EQ(back.elements(0).size(), 2u);
    EXPECT_EQ(back.elements(0)[0], 0u);
    const Plist again = parsed(back.serialize());
    EXPECT_EQ(again.elements(0)[1], 0u);
}

TEST(BinaryPropertyList, DeepNestingNeedsNoRecursion)
{
    // Deep enough that one call frame per level would be likely to exhaust a thread's stack.
    constexpr int depth = 200000;
    Plist plist;
    Index inner = plist.addString(u"bottom");
    for (int i = 0; i < depth; ++i) {
        // Each array holds just the object added before it, so the string is object 0 and the
        // outermost array is object 200,000.
        const Index one[] = { inner };
        inner = plist.addArray(one);
    }
    plist.setTop(inner);
    const Plist back = parsed(plist.serialize());
    Index at = back.top();
    int levels = 0;
    // Walks down in a loop, so the test itself needs no recursion either.
    while (back.type(at) == Type::Array) {
        at = back.elements(at)[0];
        ++levels;
    }
    EXPECT_EQ(levels, depth);
    EXPECT_EQ(back.string(at), "bottom");
}

TEST(BinaryPropertyList, SharedReferencesAreNeverExpanded)
{
    // Each level lists the one below ten times: 10^40 strings as a tree, 41 objects here.
    RawFile raw;
    // The string takes 4 bytes and each array 11, so the last array starts at 12 + 39 * 11 = 441,
    // beyond one byte. The width has to be the one the writer picks, or the byte comparison at the
    // end would fail.
    raw.offsetSize = 2;
    raw.objects.push_back(hex("536c6f6c")); // "lol"
    // The marker aa is an array of ten, and the ten equal bytes after it name the object of the
    // level below.
    for (int level = 1; level <= 40; ++level)
        raw.objects.push_back(hex("aa") + QByteArray(10, char(level - 1)));
    raw.top = 40;
    const QByteArray bytes = raw.build();
    const Plist back = parsed(bytes);
    EXPECT_EQ(back.count(), 41);
    EXPECT_EQ(back.serialize(), bytes) << "written back object for object";
}

TEST(BinaryPropertyList, WriterWritesWhatTheListWrites)
{
    // The same objects through the streaming writer and through a built list, with a
    // container that names objects added after it.
    Plist plist;
    // The object count is announced up front, because it fixes the width of references that are
    // written before the later objects exist.
    Plist::Writer writer(5);
    const Index later[] = { 1, 2, 3, 4 };
    // Each line adds the same object to both and compares the indices they return, so a difference
    // in numbering shows at the call that causes it.
    EXPECT_EQ(plist.addArray(later), writer.addArray(later));
    EXPECT_EQ(plist.addString(u"Café 🎙"), writer.addString(u"Café 🎙"));
    EXPECT_EQ(plist.addUnsignedInteger(~quint64(0)), writer.addUnsignedInteger(~quint64(0)));
    EXPECT_EQ(plist.addDate(-1.5), writer.addDate(-1.5));
    // The dictionary, object 4, maps string 1 to array 0, and that array lists object 4 in turn,
    // so the two form a cycle.
    const Index keys[] = { 1 };
    const Index values[] = { 0 };
    EXPECT_EQ(plist.addDictionary(keys, values), writer.addDictionary(keys, values));
    plist.setTop(4);
    const QByteArray bytes = writer.finish(4);
    EXPECT_EQ(bytes, plist.serialize());
    const Plist back = parsed(bytes);
    EXPECT_EQ(back.elements(*back.value(back.top(), QStringLiteral("Café 🎙"))).size(), 4u);
}

TEST(BinaryPropertyList, WriterTakesTheReferenceWidthFromTheAnnouncedCount)
{
    // Only two objects follow, fewer than announced. That is accepted, and the references keep the
    // width chosen for 300.
    Plist::Writer writer(300); // more than 256 objects: two-byte references
    const Index one[] = { 0 };
    writer.addNull();
    const QByteArray bytes = writer.finish(writer.addArray(one));
    // Null is 00, then the array is a1 with the two-byte reference 00 00. With one-byte references
    // the fourth byte would belong to the offset table, giving 08.
    EXPECT_EQ(bytes.mid(8, 4).toHex(), "00a10000");
    const Plist back = parsed(bytes);
    EXPECT_EQ(back.count(), 2);
    EXPECT_EQ(back.type(back.elements(1)[0]), Type::Null);
}

// A writer used against its terms, which must then write nothing at all.
struct WriterMisuseCase {
    const char* name;
    // Makes its own writer and returns what finish() gave, so no state carries over between cases.
    std::function<QByteArray()> write;
};

void PrintTo(const WriterMisuseCase& c, std::ostream* os)
{
    *os << c.name;
}

class BinaryPropertyListWriterMisuse : public testing::TestWithParam<WriterMisuseCase> { };

TEST_P(BinaryPropertyListWriterMisuse, WritesNothing)
{
    EXPECT_TRUE(GetParam().write().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Writer, BinaryPropertyListWriterMisuse,
    testing::Values(WriterMisuseCase { "NoObjects", [] { return Plist::Writer(1).finish(0); } },
        WriterMisuseCase { "MoreObjectsThanAnnounced",
            [] {
                Plist::Writer w(1);
                w.addNull();
                // The inner call is the second add on a writer announced for one object. The
                // excess must still be known when finish() runs.
                return w.finish(w.addNull());
            } },
        WriterMisuseCase { "ReferenceToNoObject",
            [] {
                Plist::Writer w(2);
                // Index 1 lies within the two announced objects, but only object 0 was added.
                // References must be held against what was written, not against the announcement.
                const Index missing[] = { 1 };
                return w.finish(w.addArray(missing));
            } },
        WriterMisuseCase { "TopBeyondObjects",
            [] {
                Plist::Writer w(2);
                w.addNull();
                // The same distinction for the top: two objects announced, one added, so 0 is the
                // only valid index.
                return w.finish(1);
            } }),
    [](const testing::TestParamInfo<WriterMisuseCase>& info) { return std::string(info.param.name); });

// A file the parser must refuse, and what the reason must mention.
struct HostileCase {
    const char* name;
    std::function<QByteArray()> bytes;
    // A fragment that must occur in the error text. It ties each case to the check it is meant
    // for, so a file refused for another reason fails the test.
    const char* reason;
};

void PrintTo(const HostileCase& c, std::ostream* os)
{
    *os << c.name;
}

class BinaryPropertyListHostile : public testing::TestWithParam<HostileCase> { };

TEST_P(BinaryPropertyListHostile, IsRefusedWithAReason)
{
    const auto result = Plist::parse(GetParam().bytes());
    // Has to stop on success, as the next line asks for an error that a successful result does not
    // have.
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(result.error().contains(QLatin1String(GetParam().reason))) << qPrintable(result.error());
}

// A valid 43-byte file to start from: the string at 8, the table at 10. Each case below spoils one
// aspect of it, so the expected reason is not masked by another defect.
RawFile oneString()
{
    RawFile raw;
    raw.objects = { hex("5161") };
    return raw;
}

// Gives a correct table and trailer around one object that may be malformed. With a single object,
// any reference other than 0 is out of range.
QByteArray withObject(const char* hexBytes)
{
    RawFile raw;
    raw.objects = { hex(hexBytes) };
    return raw.build();
}

// The XML text is also 43 bytes long, so it passes for size and fails on its header. Among the
// object cases, the UTF-16 count of 2^63 + 1 units is chosen because doubling it to bytes wraps to
// 2 in 64 bits. A length therefore has to be compared with the remaining room before it is
// multiplied.
INSTANTIATE_TEST_SUITE_P(Files, BinaryPropertyListHostile,
    testing::Values(HostileCase { "Empty", [] { return QByteArray(); }, "too few" },
        HostileCase { "OtherMagic", [] { return oneString().build().replace("bplist00", "bplist01"); }, "header" },
        HostileCase {
            "XmlPropertyList", [] { return QByteArray("<?xml version=\"1.0\"?><plist><dict/></plist>"); }, "header" },
        HostileCase { "OffsetSizeZero",
            [] {
                auto r = oneString();
                // The table comes out empty as well, since bigEndian with width 0 writes nothing.
                r.offsetSize = 0;
                return r.build();
            },
            "offsets of 0" },
        HostileCase { "ReferenceSizeNine",
            [] {
                auto r = oneString();
                r.referenceSize = 9;
                return r.build();
            },
            "references of 9" },
        HostileCase { "NoObjects",
            [] {
                auto r = oneString();
                r.objectCount = 0;
                return r.build();
            },
            "no objects" },
        HostileCase { "TopBeyondObjects",
            [] {
                auto r = oneString();
                // With one object the valid top is 0, so 1 is the first value out of range.
                r.top = 1;
                return r.build();
            },
            "top object" },
        HostileCase { "TableBeyondFile",
            [] {
                auto r = oneString();
                r.tableOffset = 1000;
                return r.build();
            },
            "outside the file" },
        HostileCase { "TableInHeader",
            [] {
                auto r = oneString();
                // Inside the file but within the 8-byte header, so a check against the file size
                // alone would let it through.
                r.tableOffset = 4;
                return r.build();
            },
            "outside the file" },
        HostileCase { "HugeObjectCount",
            [] {
                auto r = oneString();
                r.objectCount = quint64(1) << 62;
                return r.build();
            },
            "does not fit" },
        HostileCase { "ObjectCountThatOverflowsTheTable",
            [] {
                auto r = oneString();
                r.offsetSize = 8;
                // Multiplied by the offset size of 8 this is 2^64 + 8, which wraps to 8, exactly
                // the size of the real one-entry table. A check that multiplies without guarding
                // against overflow would accept it.
                r.objectCount = (quint64(1) << 61) + 1;
                return r.build();
            },
            "does not fit" },
        HostileCase { "OffsetPastObjects",
            [] {
                auto r = oneString();
                // The table starts at 10, so this is the first offset past the object area, which
                // runs from 8 up to but not including 10.
                r.offsets = { 10 };
                return r.build();
            },
            "outside the object area" },
        HostileCase { "OffsetIntoHeader",
            [] {
                auto r = oneString();
                r.offsets = { 3 };
                return r.build();
            },
            "outside the object area" },
        HostileCase {
            "StringLongerThanFile", [] { return withObject("5f13ffffffffffffffff61"); }, "more than the file holds" },
        HostileCase {
            "Utf16LengthThatOverflows", [] { return withObject("6f138000000000000001"); }, "more than the file holds" },
        HostileCase { "DataCutShort", [] { return withObject("4400"); }, "more than the file holds" },
        HostileCase {
            "ArrayOfMillionsInAFewBytes", [] { return withObject("af127fffffff00"); }, "more than the file holds" },
        HostileCase { "CountWithoutItsInteger", [] { return withObject("5f"); }, "cut short" },
        HostileCase { "CountThatIsNotAnInteger", [] { return withObject("5f5161"); }, "no valid count" },
        HostileCase {
            "CountOf16Bytes", [] { return withObject("5f1400000000000000000000000000000001"); }, "no valid count" },
        HostileCase { "ReferenceBeyondObjects", [] { return withObject("d10500"); }, "refers to object 5 of 1" },
        HostileCase { "IntegerCutShort", [] { return withObject("1300"); }, "cut short" },
        HostileCase { "IntegerOf32Bytes", [] { return withObject("1500"); }, "unknown marker 0x15" },
        HostileCase { "IntegerWiderThan64Bits", [] { return withObject("1400000000000000010000000000000000"); },
            "wider than 64 bits" },
        HostileCase { "UidWiderThan64Bits", [] { return withObject("88000000000000000001"); }, "wider than 64 bits" },
        HostileCase { "RealOfOneByte", [] { return withObject("2000"); }, "unknown marker 0x20" },
        HostileCase { "RealCutShort", [] { return withObject("23000000"); }, "cut short" },
        HostileCase { "DateOfFourBytes", [] { return withObject("3200000000"); }, "unknown marker 0x32" },
        HostileCase { "Set", [] { return withObject("c0"); }, "unknown marker 0xc0" },
        HostileCase { "FillByte", [] { return withObject("0f"); }, "unknown marker 0x0f" },
        HostileCase { "OverlappingObjects",
            [] {
                RawFile r;
                r.objects = { hex("a10100") };
                // The array takes bytes 8 and 9, marker and reference, so an object starting at 9
                // lies inside it. Entries that repeat the same start are accepted; a start in the
                // middle of another object is not.
                r.offsets = { 8, 9 }; // the second "object" is the first one's count byte
                return r.build();
            },
            "overlaps" }),
    [](const testing::TestParamInfo<HostileCase>& info) { return std::string(info.param.name); });

TEST(BinaryPropertyList, RefusesEveryTruncationOfAFile)
{
    Plist plist;
    const Index k = plist.addString(u"key");
    const Index v = plist.addString(u"välue");
    const Index n = plist.addInteger(123456789);
    const Index keys[] = { k };
    const Index values[] = { v };
    const Index dict = plist.addDictionary(keys, values);
    const Index list[] = { dict, n, v };
    plist.setTop(plist.addArray(list));
    const QByteArray whole = plist.serialize();
    // Guards the loop, which would pass without proving anything if the whole file were refused
    // too.
    ASSERT_TRUE(Plist::parse(whole).ok());
    // Goes from the empty file to one byte short. Because the trailer is found from the end, each
    // cut shifts what is read as widths, count and table offset.
    for (qsizetype size = 0; size < whole.size(); ++size)
        EXPECT_FALSE(Plist::parse(whole.first(size)).ok()) << size << " bytes";
}

// Python's plistlib, as an independent reader and writer.

TEST(BinaryPropertyList, PlistlibReadsWhatWeWrite)
{
    Plist plist;
    std::vector<Index> integers;
    for (qint64 v : { qint64(0), qint64(255), qint64(65536), qint64(-5), std::numeric_limits<qint64>::min() })
        integers.push_back(plist.addInteger(v));
    integers.push_back(plist.addUnsignedInteger(~quint64(0)));
    // Elements of a braced list are evaluated from left to right, so the strings get their indices
    // in the order written here.
    const Index strings[]
        = { plist.addString(u""), plist.addString(QString(40, u'a')), plist.addString(u"Café 🎙") };
    const Index keys[] = { plist.addString(u"integers"), plist.addString(u"strings"), plist.addString(u"real"),
        plist.addString(u"date"), plist.addString(u"data"), plist.addString(u"uid"), plist.addString(u"yes") };
    // Paired with keys by position, so the two lists must keep the same order and length.
    const Index values[] = { plist.addArray(integers), plist.addArray(strings), plist.addReal(0.1), plist.addDate(1.5),
        plist.addData("\x01\x02"), plist.addUid(513), plist.addBoolean(true) };
    plist.setTop(plist.addDictionary(keys, values));

    QTemporaryDir dir;
    const QString path = dir.filePath("out.plist");
    // The peer is a separate process, so the file has to be complete on disk before it starts. The
    // temporary directory is removed when dir goes out of scope.
    ASSERT_TRUE(TestSupport::writeFile(path, plist.serialize()));
    const auto peer = TestSupport::run(TestSupport::python(), { kPeer, "dump", path });
    ASSERT_EQ(peer.exitCode, 0) << peer.err.constData();

    // Integers are compared as text because JSON numbers held as doubles lose precision above
    // 2^53. The dictionary is a list of pairs, which lets the comparison cover key order.
    const QByteArray expected = R"({"dict": [
        ["integers", [{"i": "0"}, {"i": "255"}, {"i": "65536"}, {"i": "-5"}, {"i": "-9223372036854775808"},
                      {"i": "18446744073709551615"}]],
        ["strings", [{"s": ""}, {"s": "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"}, {"s": "Caf\u00e9 \ud83c\udf99"}]],
        ["real", {"r": "0.1"}],
        ["date", {"date": 1.5}],
        ["data", {"d": "0102"}],
        ["uid", {"uid": 513}],
        ["yes", {"b": true}]]})";
    EXPECT_EQ(QJsonDocument::fromJson(peer.out), QJsonDocument::fromJson(expected)) << peer.out.constData();
}

TEST(BinaryPropertyList, ReadsWhatPlistlibWrites)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("sample.plist");
    const auto peer = TestSupport::run(TestSupport::python(), { kPeer, "sample", path });
    ASSERT_EQ(peer.exitCode, 0) << peer.err.constData();
    const Plist p = parsed(TestSupport::readFile(path));
    const Index top = p.top();
    ASSERT_EQ(p.type(top), Type::Dictionary);
    // Returns a value, so it cannot use ASSERT. A missing key is recorded and the top index
    // returned in its place; the top is a dictionary, so asking it for elements gives nothing and
    // the size check that follows stops the test.
    const auto at = [&](QStringView key) {
        const auto v = p.value(top, key);
        EXPECT_TRUE(v.has_value()) << key.toString().toStdString();
        return v.value_or(top);
    };

    const auto integers = p.elements(at(u"integers"));
    const qint64 expected[] = { 0, 1, 255, 256, 65535, 65536, 0xFFFFFFFFLL, 0x100000000LL,
        std::numeric_limits<qint64>::max(), -1, std::numeric_limits<qint64>::min() };
    // The extra element is the unsigned maximum, which does not fit the qint64 table and is
    // checked on its own below.
    ASSERT_EQ(integers.size(), std::size(expected) + 1);
    for (std::size_t i = 0; i < std::size(expected); ++i)
        EXPECT_EQ(p.integer(integers[i]), expected[i]) << i;
    EXPECT_TRUE(p.isUnsigned(integers.back()));
    EXPECT_EQ(p.unsignedInteger(integers.back()), ~quint64(0));

    const auto reals = p.elements(at(u"reals"));
    ASSERT_EQ(reals.size(), 4u);
    EXPECT_EQ(p.real(reals[0]), 0.5);
    EXPECT_EQ(p.real(reals[1]), -1.25);
    EXPECT_EQ(p.real(reals[2]), 1e300);
    EXPECT_TRUE(std::isinf(p.real(reals[3])));

    const auto strings = p.elements(at(u"strings"));
    ASSERT_EQ(strings.size(), 6u);
    EXPECT_EQ(p.string(strings[0]), "");
    EXPECT_EQ(p.string(strings[1]), "plain");
    EXPECT_EQ(p.string(strings[2]), QStringLiteral("Café 🎙"));
    EXPECT_EQ(p.string(strings[3]), QString(100, u'x'));
    // Compares indices: both list entries must lead to one object in the file.
    EXPECT_EQ(strings[4], strings[5]) << "plistlib writes equal strings once";

    // Twenty bytes, past the 14 that fit the marker, so this also reads a data object with a
    // separate count. The explicit length 4 is needed because the literal begins with a zero byte.
    EXPECT_EQ(p.data(at(u"data")), QByteArray("\x00\x01\xfe\xff", 4).repeated(5));
    EXPECT_EQ(p.date(at(u"date")), 86401.5);
    const auto uids = p.elements(at(u"uids"));
    ASSERT_EQ(uids.size(), 4u);
    EXPECT_EQ(p.uid(uids[0]), 0u);
    EXPECT_EQ(p.uid(uids[1]), 7u);
    EXPECT_EQ(p.uid(uids[2]), 300u);
    EXPECT_EQ(p.uid(uids[3]), 70000u);
    const auto booleans = p.elements(at(u"booleans"));
    ASSERT_EQ(booleans.size(), 2u);
    EXPECT_TRUE(p.boolean(booleans[0]));
    // The type is checked for the false element because false could also come from an object that
    // is no boolean.
    EXPECT_EQ(p.type(booleans[1]), Type::Boolean);
    EXPECT_FALSE(p.boolean(booleans[1]));
    const Index empty = at(u"empty");
    EXPECT_TRUE(p.elements(*p.value(empty, u"array")).empty());
    // An empty result alone would not prove an empty dictionary, so its type is checked before its
    // keys.
    EXPECT_EQ(p.type(*p.value(empty, u"dict")), Type::Dictionary);
    EXPECT_TRUE(p.keys(*p.value(empty, u"dict")).empty());
}

} // namespace
