// SPDX-License-Identifier: GPL-3.0-or-later
#include "library/KeyedArchive.h"
#include "library/BinaryPropertyList.h"

#include "TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <set>

using Plist = BinaryPropertyList;
using Index = Plist::Index;
using Type = Plist::Type;

namespace {

// The macro is a string literal supplied by the build and joined to the path at compile time. The
// peer tests pass this script to Python as its first argument.
const QString kPeer = QStringLiteral(MURMO_SOURCE_DIR "/tests/library/peers/plist_peer.py");
// Milliseconds from 1970 to the start of 2001 in UTC: 11,323 days of 86,400 seconds. QDateTime
// counts from the first date, the archive's NS.time from the second.
constexpr qint64 kReferenceDateMSecs = 978307200000;

QDateTime utc(int y, int mo, int d, int h, int mi, int s, int ms = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC);
}

// The subtraction is done on whole milliseconds, so rounding can enter just at the division. Half
// a second past the start of 2001 gives 0.5, and earlier dates give negative values.
double secondsSince2001(const QDateTime& date)
{
    return double(date.toMSecsSinceEpoch() - kReferenceDateMSecs) / 1000.0;
}

// Starts from an empty record, so a field that fill leaves alone keeps the state createEmpty gave
// it.
RecordingRef makeRecord(std::function<void(RecordingFileInfo&)> fill)
{
    RecordingRef r = RecordingFileInfo::createEmpty();
    fill(*r);
    return r;
}

void expectSameRecord(const RecordingFileInfo& actual, const RecordingFileInfo& expected)
{
    EXPECT_EQ(actual.fileName, expected.fileName);
    EXPECT_EQ(actual.recordingName, expected.recordingName);
    // Stops this helper when one date is present and the other is not, so the dereferences below
    // are sound. A failed ASSERT returns from the helper but does not end the calling test.
    ASSERT_EQ(actual.recordingDate.has_value(), expected.recordingDate.has_value());
    if (expected.recordingDate) {
        EXPECT_EQ(actual.recordingDate->toMSecsSinceEpoch(), expected.recordingDate->toMSecsSinceEpoch());
        // Comparing milliseconds shows the same instant but not the zone, so UTC is checked by
        // itself.
        EXPECT_EQ(actual.recordingDate->timeSpec(), Qt::UTC);
    }
    EXPECT_EQ(actual.fileSize, expected.fileSize);
    EXPECT_EQ(actual.trackLength, expected.trackLength);
    EXPECT_EQ(actual.quality, expected.quality);
    EXPECT_EQ(actual.notes, expected.notes);
}

void expectSameRecords(const KeyedArchive::RecordingList& actual, const KeyedArchive::RecordingList& expected)
{
    // Equal sizes keep the indexing below in range; on a mismatch the helper returns here.
    ASSERT_EQ(actual.size(), expected.size());
    for (qsizetype i = 0; i < actual.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "record " << i);
        expectSameRecord(*actual[i], *expected[i]);
    }
}

// On failure this records the reader's message and returns an empty list, and the test goes on.
// Callers that index the result must check its size first.
KeyedArchive::RecordingList unarchived(const QByteArray& bytes, const QString& topKey = QStringLiteral("recordings"))
{
    auto result = KeyedArchive::unarchiveRecordings(bytes, topKey);
    EXPECT_TRUE(result.ok()) << (result.ok() ? "" : qPrintable(result.error()));
    return result.ok() ? result.value() : KeyedArchive::RecordingList();
}

// The records the peer tests exchange: every field present, every field absent, an empty
// string beside an absent one, text beyond ASCII and the Basic Multilingual Plane.
KeyedArchive::RecordingList peerRecords()
{
    // Order and content matter to other tests. The layout test expects empty notes at index 2 and
    // absent notes at index 3, and the stored manifest is compared with this list. The second
    // record repeats the date, size and length of the first, so equal values occur in two records.
    return {
        makeRecord([](RecordingFileInfo& r) {
            r.fileName = "20240315 101500.aiff";
            r.recordingName = QStringLiteral("Café 🎙 interview");
            r.recordingDate = utc(2024, 3, 15, 10, 15, 0, 250);
            r.fileSize = 1234567;
            r.trackLength = 83.0;
            r.quality = 1;
            r.notes = QStringLiteral("Room 4 — second take 𝄞");
        }),
        makeRecord([](RecordingFileInfo& r) {
            r.fileName = "b.aiff";
            r.recordingName = "Untitled";
            r.recordingDate = utc(2024, 3, 15, 10, 15, 0, 250);
            r.fileSize = 1234567;
            r.trackLength = 83.0;
        }),
        makeRecord([](RecordingFileInfo& r) {
            r.fileName = "c.aiff";
            r.quality = 1;
            r.notes = "";
        }),
        makeRecord([](RecordingFileInfo&) {}),
    };
}

// An absent string becomes JSON null and an empty one stays "", so the difference survives the
// exchange with the peer.
QJsonValue orNull(const std::optional<QString>& s)
{
    return s ? QJsonValue(*s) : QJsonValue();
}

// Serves in both directions: as input from which the peer builds an archive, and as the expected
// form of what the peer read. Each key is written for each record, with null for an absent value
// and dates as seconds since 2001.
QJsonArray toJson(const KeyedArchive::RecordingList& records)
{
    QJsonArray out;
    for (const RecordingRef& r : records) {
        out.append(QJsonObject {
            { "fileName", orNull(r->fileName) },
            { "recordingName", orNull(r->recordingName) },
            { "recordingDate", r->recordingDate ? QJsonValue(secondsSince2001(*r->recordingDate)) : QJsonValue() },
            { "fileSize", r->fileSize ? QJsonValue(*r->fileSize) : QJsonValue() },
            { "trackLength", r->trackLength ? QJsonValue(*r->trackLength) : QJsonValue() },
            { "quality", r->quality },
            { "notes", orNull(r->notes) },
        });
    }
    return out;
}

// A round trip of one record through our own writer and reader.
struct RoundTripCase {
    const char* name;
    // Sets up the fields of an empty record; what it does not touch is tested as left by
    // createEmpty.
    std::function<void(RecordingFileInfo&)> fill;
};

void PrintTo(const RoundTripCase& c, std::ostream* os)
{
    *os << c.name;
}

class KeyedArchiveRoundTrip : public testing::TestWithParam<RoundTripCase> { };

TEST_P(KeyedArchiveRoundTrip, ReadsBackWhatItWrote)
{
    const RecordingRef record = makeRecord(GetParam().fill);
    // The key written here must equal the default key of unarchived, or the reader would report a
    // missing list.
    const KeyedArchive::RecordingList back = unarchived(KeyedArchive::archiveRecordings({ record }, "recordings"));
    expectSameRecords(back, { record });
}

// The date rows at the end cover a date before both 1970 and 2001, where both counts are negative,
// the zero point of the archive's count, and the last second of year 9999.
INSTANTIATE_TEST_SUITE_P(Records, KeyedArchiveRoundTrip,
    testing::Values(RoundTripCase { "EveryField",
                        [](RecordingFileInfo& r) {
                            r.fileName = "20240315 101500.aiff";
                            r.recordingName = "Interview";
                            // 123 milliseconds has no exact binary fraction, so the stored seconds
                            // are slightly off and the reader has to return to the nearest
                            // millisecond.
                            r.recordingDate = utc(2024, 3, 15, 10, 15, 0, 123);
                            r.fileSize = 1048576;
                            r.trackLength = 59.9;
                            r.quality = 2;
                            r.notes = "Room 4";
                        } },
        RoundTripCase { "EveryFieldAbsent", [](RecordingFileInfo&) {} },
        RoundTripCase { "EmptyStringsAreNotAbsent",
            [](RecordingFileInfo& r) {
                // Present but empty strings must not come back as absent ones; expectSameRecord
                // compares the optionals, which tells the two apart.
                r.fileName = "";
                r.recordingName = "";
                r.notes = "";
            } },
        RoundTripCase { "TextBeyondAscii",
            [](RecordingFileInfo& r) {
                r.fileName = QStringLiteral("Café 🎙.aiff");
                r.recordingName = QStringLiteral("日本語の録音");
                // A lone surrogate has no valid UTF-8 form, so it survives just when the UTF-16
                // units are kept as they are. The hex escape ends at the space; a hex digit
                // directly after it would become part of the number.
                r.notes = QStringLiteral("𝄞 clef, ✓ and an unpaired \xdc00 surrogate");
            } },
        RoundTripCase { "LongText",
            [](RecordingFileInfo& r) {
                // 70,000 characters need a length field wider than two bytes, and 300 need more
                // than one. The second text is outside ASCII, so a long length is tried with both
                // string encodings of the format.
                r.recordingName = QString(70000, u'n');
                r.notes = QString(300, u'é');
            } },
        RoundTripCase { "ExtremeNumbers",
            [](RecordingFileInfo& r) {
                // This size has no exact double, so passing it through floating point on the way
                // would change it.
                r.fileSize = std::numeric_limits<qint64>::max();
                r.trackLength = 1e-3;
                r.quality = std::numeric_limits<qint32>::min();
            } },
        RoundTripCase { "NegativeAndZeroNumbers",
            [](RecordingFileInfo& r) {
                r.fileSize = -1;
                // A track length of zero is a value and must not be read back as absent.
                r.trackLength = 0.0;
                r.quality = -7;
            } },
        RoundTripCase {
            "DateBefore2001", [](RecordingFileInfo& r) { r.recordingDate = utc(1969, 7, 20, 20, 17, 40, 999); } },
        RoundTripCase {
            "DateAtTheReferenceDate", [](RecordingFileInfo& r) { r.recordingDate = utc(2001, 1, 1, 0, 0, 0); } },
        RoundTripCase {
            "DateFarAhead", [](RecordingFileInfo& r) { r.recordingDate = utc(9999, 12, 31, 23, 59, 59, 1); } }),
    [](const testing::TestParamInfo<RoundTripCase>& info) { return std::string(info.param.name); });

TEST(KeyedArchive, DateInAnotherZoneIsReadBackAsTheSameInstantInUtc)
{
    const RecordingRef r = makeRecord([](RecordingFileInfo& r) {
        // 12:00:00.005 at two hours ahead of UTC is 10:00:00.005 in UTC.
        r.recordingDate = QDateTime(QDate(2024, 6, 1), QTime(12, 0, 0, 5), Qt::OffsetFromUTC, 2 * 3600);
    });
    const auto back = unarchived(KeyedArchive::archiveRecordings({ r }, "recordings"));
    ASSERT_EQ(back.size(), 1);
    EXPECT_EQ(*back[0]->recordingDate, utc(2024, 6, 1, 10, 0, 0, 5));
    // QDateTime equality compares instants, so the line above would also pass for a date still
    // carrying the +2 hour offset.
    EXPECT_EQ(back[0]->recordingDate->timeSpec(), Qt::UTC);
}

TEST(KeyedArchive, ManyRecordsKeepTheirOrder)
{
    // Enough objects that references and offsets need four bytes.
    KeyedArchive::RecordingList list;
    // 20,000 records with as many names and sizes, plus 10,000 notes, come to 70,000 objects, more
    // than the 65,536 that two bytes can number.
    for (int i = 0; i < 20000; ++i) {
        list.append(makeRecord([i](RecordingFileInfo& r) {
            r.fileName = QStringLiteral("%1.aiff").arg(i);
            r.fileSize = i;
            r.quality = i % 3;
            if (i % 2)
                r.notes = QStringLiteral("note %1").arg(i);
        }));
    }
    expectSameRecords(unarchived(KeyedArchive::archiveRecordings(list, "recordings")), list);
    // An archived empty list must be read as a list without records, not as an error.
    EXPECT_TRUE(unarchived(KeyedArchive::archiveRecordings({}, "recordings")).isEmpty());
}

TEST(KeyedArchive, WritesTheArchiverLayout)
{
    const KeyedArchive::RecordingList records = peerRecords();
    // The output is parsed as a plain property list rather than through the archive reader, so a
    // mistake shared by writer and reader would still show here.
    const auto parsedList = Plist::parse(KeyedArchive::archiveRecordings(records, "deletedRecordings"));
    ASSERT_TRUE(parsedList.ok());
    const Plist& p = parsedList.value();
    const Index root = p.top();
    const auto keys = p.keys(root);
    // The count must be right before the loop below indexes four keys. That loop also fixes their
    // order in the file.
    ASSERT_EQ(keys.size(), 4u);
    const char16_t* rootKeys[] = { u"$archiver", u"$version", u"$top", u"$objects" };
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_TRUE(p.stringEquals(keys[i], rootKeys[i])) << i;
    EXPECT_EQ(p.string(*p.value(root, u"$archiver")), "NSKeyedArchiver");
    EXPECT_EQ(p.integer(*p.value(root, u"$version")), 100000);
    const Index top = *p.value(root, u"$top");
    ASSERT_EQ(p.keys(top).size(), 1u);
    // UID 0 belongs to "$null", so the list itself is the object at 1.
    EXPECT_EQ(p.uid(*p.value(top, u"deletedRecordings")), 1u);

    const auto objects = p.elements(*p.value(root, u"$objects"));
    ASSERT_GT(objects.size(), 2u);
    EXPECT_EQ(p.string(objects[0]), "$null");
    // Two kinds of number meet here. An Index addresses a node of the property list, while the
    // value of a UID is a position in $objects. This lambda goes from the first to the second; the
    // position is not range checked.
    const auto object = [&](Index uidObject) {
        EXPECT_EQ(p.type(uidObject), Type::Uid);
        return objects[std::size_t(p.uid(uidObject))];
    };
    // Returns the class followed by its ancestors, and checks that $classname repeats the first of
    // them. value(0) gives an empty string for an empty list, so that case fails the check instead
    // of indexing past the end.
    const auto classNames = [&](Index uidObject) {
        const Index cls = object(uidObject);
        QStringList names;
        for (Index name : p.elements(*p.value(cls, u"$classes")))
            names << p.string(name);
        EXPECT_EQ(p.string(*p.value(cls, u"$classname")), names.value(0));
        return names;
    };

    const Index array = objects[1];
    EXPECT_EQ(classNames(*p.value(array, u"$class")), QStringList({ "NSMutableArray", "NSArray", "NSObject" }));
    const auto elements = p.elements(*p.value(array, u"NS.objects"));
    ASSERT_EQ(elements.size(), 4u);

    // The UIDs of the class dictionaries are collected, not their names. One entry per set at the
    // end shows that the records refer to a single shared dictionary instead of equal copies.
    std::set<quint64> recordClasses;
    std::set<quint64> dateClasses;
    for (std::size_t i = 0; i < elements.size(); ++i) {
        SCOPED_TRACE(i);
        const Index record = object(elements[i]);
        const auto recordKeys = p.keys(record);
        // The order is part of the expectation, with $class last. ASSERT on the count protects the
        // indexing in the loop.
        const char16_t* expectedKeys[] = { u"fileName", u"recordingName", u"recordingDate", u"fileSize", u"trackLength",
            u"quality", u"notes", u"$class" };
        ASSERT_EQ(recordKeys.size(), 8u);
        for (std::size_t k = 0; k < 8; ++k)
            EXPECT_TRUE(p.stringEquals(recordKeys[k], expectedKeys[k])) << p.string(recordKeys[k]).toStdString();
        const Index cls = *p.value(record, u"$class");
        recordClasses.insert(p.uid(cls));
        EXPECT_EQ(classNames(cls), QStringList({ "RecordingFileInfo", "NSObject" }));
        // quality holds its integer directly in the record, unlike fileSize, which holds a UID
        // that has to be followed.
        const Index quality = *p.value(record, u"quality");
        EXPECT_EQ(p.type(quality), Type::Integer) << "quality is encoded by itself";
        EXPECT_EQ(p.integer(quality), records[qsizetype(i)]->quality);
        EXPECT_EQ(p.type(*p.value(record, u"fileSize")), Type::Uid);
        const Index date = *p.value(record, u"recordingDate");
        // The first two records have a date. They also have a size and a track length, which is
        // why the types of those are checked in this branch.
        if (records[qsizetype(i)]->recordingDate) {
            const Index dict = object(date);
            ASSERT_EQ(p.keys(dict).size(), 2u);
            // An exact comparison is fine because the sample dates end in 250 milliseconds, and a
            // quarter second is exact in binary.
            EXPECT_EQ(p.real(*p.value(dict, u"NS.time")), secondsSince2001(*records[qsizetype(i)]->recordingDate));
            dateClasses.insert(p.uid(*p.value(dict, u"$class")));
            EXPECT_EQ(classNames(*p.value(dict, u"$class")), QStringList({ "NSDate", "NSObject" }));
            EXPECT_EQ(p.type(object(*p.value(record, u"fileSize"))), Type::Integer);
            EXPECT_EQ(p.type(object(*p.value(record, u"trackLength"))), Type::Real);
        } else {
            EXPECT_EQ(p.uid(date), 0u) << "an absent object is UID 0";
        }
    }
    EXPECT_EQ(recordClasses.size(), 1u) << "one class dictionary for all records";
    EXPECT_EQ(dateClasses.size(), 1u);
    // The record at index 2 has empty notes and the one at index 3 has none, so the first must
    // lead to a real string and the second to UID 0.
    EXPECT_EQ(p.string(object(*p.value(object(elements[2]), u"notes"))), "") << "an empty string is a real object";
    EXPECT_EQ(p.uid(*p.value(object(elements[3]), u"notes")), 0u);
}

TEST(KeyedArchive, ARecordListedTwiceIsOneRecord)
{
    const RecordingRef r = makeRecord([](RecordingFileInfo& r) { r.fileName = "a.aiff"; });
    const RecordingRef other = makeRecord([](RecordingFileInfo& r) { r.fileName = "b.aiff"; });
    const auto parsedList = Plist::parse(KeyedArchive::archiveRecordings({ r, other }, "recordings"));
    ASSERT_TRUE(parsedList.ok());
    // Point the second element at the first record, as an archiver does for one object
    // that sits in a list twice.
    QByteArray bytes = KeyedArchive::archiveRecordings({ r, other }, "recordings");
    // The positions come from the first archive but are used to edit the second, so the test
    // relies on equal input giving equal bytes.
    const Plist& p = parsedList.value();
    const Index array = p.elements(*p.value(p.top(), u"$objects"))[1];
    const auto elements = p.elements(*p.value(array, u"NS.objects"));
    const quint64 first = p.uid(elements[0]);
    const quint64 second = p.uid(elements[1]);
    // A UID below 256 fits the one-byte form, the marker 0x80 followed by the value. The patch
    // below is built for that form.
    ASSERT_LT(first, 256u);
    ASSERT_LT(second, 256u);
    const QByteArray secondUid = QByteArray("\x80") + char(second);
    // The byte pair must occur exactly once; otherwise the replacement would also alter some
    // unrelated part of the file.
    ASSERT_EQ(bytes.count(secondUid), 1);
    // The replacement is as long as the original, so the offsets stored at the end of the file
    // still point to the right objects.
    bytes.replace(secondUid, QByteArray("\x80") + char(first));

    const auto back = unarchived(bytes);
    ASSERT_EQ(back.size(), 2);
    // Compares the two references rather than the fields behind them: the reader must hand out one
    // record twice, not two equal ones.
    EXPECT_EQ(back[0], back[1]);
    EXPECT_EQ(back[0]->fileName, "a.aiff");
}

TEST(KeyedArchive, ReadsOnlyTheListItIsAskedFor)
{
    const QByteArray bytes = KeyedArchive::archiveRecordings(peerRecords(), "deletedRecordings");
    // Asking for the wrong list is an error that names the key, so a caller can tell it from a
    // list that is empty.
    const auto wrong = KeyedArchive::unarchiveRecordings(bytes, "recordings");
    ASSERT_FALSE(wrong.ok());
    EXPECT_EQ(wrong.error(), "the archive holds no \"recordings\"");
    EXPECT_EQ(unarchived(bytes, "deletedRecordings").size(), 4);
}

// An archive as a small tree, written through the codec, so a case can take the standard
// one-record archive and change any part of it.
struct Node {
    // The kind decides which members count: integer for Integer, Unsigned, Boolean and Uid, real
    // for Real and Date, text for String, children for Array, and keys with children for
    // Dictionary. A default node is the integer 0.
    enum class Kind { Integer, Unsigned, Real, Date, Boolean, String, Uid, Array, Dictionary } kind = Kind::Integer;
    qint64 integer = 0;
    double real = 0;
    QString text;
    // keys[i] names children[i], so the two vectors must grow and shrink together.
    std::vector<QString> keys;
    std::vector<Node> children;

    static Node make(Kind kind, qint64 integer = 0, double real = 0)
    {
        Node n;
        n.kind = kind;
        n.integer = integer;
        n.real = real;
        return n;
    }
    static Node number(qint64 v) { return make(Kind::Integer, v); }
    // The value is kept as the same 64 bits in a signed field and cast back in write, so the
    // largest unsigned number rests here as -1.
    static Node unsignedNumber(quint64 v) { return make(Kind::Unsigned, qint64(v)); }
    static Node realNumber(double v) { return make(Kind::Real, 0, v); }
    static Node date(double v) { return make(Kind::Date, 0, v); }
    static Node boolean(bool v) { return make(Kind::Boolean, v); }
    static Node uid(quint64 v) { return make(Kind::Uid, qint64(v)); }
    static Node string(QString s)
    {
        Node n = make(Kind::String);
        n.text = std::move(s);
        return n;
    }
    static Node array(std::vector<Node> elements)
    {
        Node n = make(Kind::Array);
        n.children = std::move(elements);
        return n;
    }
    static Node dictionary(std::vector<std::pair<QString, Node>> entries)
    {
        Node n = make(Kind::Dictionary);
        for (auto& [key, value] : entries) {
            n.keys.push_back(key);
            n.children.push_back(std::move(value));
        }
        return n;
    }
    // Builds a class dictionary from a name followed by its ancestors. The list must not be empty,
    // since its first entry becomes $classname.
    static Node classNamed(QStringList names)
    {
        std::vector<Node> classes;
        for (const QString& name : names)
            classes.push_back(string(name));
        return dictionary({ { "$classname", string(names[0]) }, { "$classes", array(std::move(classes)) } });
    }

    // Returns the value for the key, adding an integer 0 when there is none, so one assignment can
    // replace or insert. Adding may move the children, which invalidates references taken earlier
    // into this node. Use it on dictionaries: on an array it would append an element.
    Node& operator[](const QString& key)
    {
        for (std::size_t i = 0; i < keys.size(); ++i) {
            if (keys[i] == key)
                return children[i];
        }
        keys.push_back(key);
        children.push_back({});
        return children.back();
    }
    // A key that is not there is ignored without notice, so a misspelt key in a case leaves the
    // archive unchanged.
    void remove(const QString& key)
    {
        for (std::size_t i = 0; i < keys.size(); ++i) {
            if (keys[i] == key) {
                keys.erase(keys.begin() + qsizetype(i));
                children.erase(children.begin() + qsizetype(i));
                return;
            }
        }
    }

    // Children are written before their parent because addArray and addDictionary take the indices
    // of nodes already added. The recursion ends because a tree of values cannot contain itself;
    // loops in the test archives are made with UIDs, which are written as plain numbers.
    Index write(Plist& p) const
    {
        switch (kind) {
        case Kind::Integer:
            return p.addInteger(integer);
        case Kind::Unsigned:
            return p.addUnsignedInteger(quint64(integer));
        case Kind::Real:
            return p.addReal(real);
        case Kind::Date:
            return p.addDate(real);
        case Kind::Boolean:
            return p.addBoolean(integer != 0);
        case Kind::String:
            return p.addString(text);
        case Kind::Uid:
            return p.addUid(quint64(integer));
        case Kind::Array: {
            std::vector<Index> elements;
            for (const Node& child : children)
                elements.push_back(child.write(p));
            return p.addArray(elements);
        }
        case Kind::Dictionary: {
            // Keys and values go into parallel lists, matched by position in addDictionary.
            std::vector<Index> k, v;
            for (std::size_t i = 0; i < keys.size(); ++i) {
                k.push_back(p.addString(keys[i]));
                v.push_back(children[i].write(p));
            }
            return p.addDictionary(k, v);
        }
        }
        return 0;
    }
    QByteArray serialize() const
    {
        Plist p;
        // The tree is written into the list first, and the index of its root becomes the top
        // object before the bytes are produced.
        p.setTop(write(p));
        return p.serialize();
    }
};

// $objects of the standard archive: the array at 1, its one record at 2, that record's
// values at 4 to 10 and the class dictionaries at 3, 7 and 11.
Node standardArchive()
{
    using N = Node;
    // The position in this vector is the UID, so an insertion in the middle would shift the
    // references that follow. Cases append instead, and the first free UID is 12. Two error
    // messages below also count these 12 objects.
    std::vector<Node> objects {
        N::string("$null"),
        N::dictionary({ { "NS.objects", N::array({ N::uid(2) }) }, { "$class", N::uid(3) } }),
        N::dictionary({ { "fileName", N::uid(4) }, { "recordingName", N::uid(5) }, { "recordingDate", N::uid(6) },
            { "fileSize", N::uid(8) }, { "trackLength", N::uid(9) }, { "quality", N::number(3) },
            { "notes", N::uid(10) }, { "$class", N::uid(11) } }),
        N::classNamed({ "NSMutableArray", "NSArray", "NSObject" }),
        N::string("a.aiff"),
        N::string("Name"),
        N::dictionary({ { "NS.time", N::realNumber(100.5) }, { "$class", N::uid(7) } }),
        N::classNamed({ "NSDate", "NSObject" }),
        N::number(1000),
        N::realNumber(2.5),
        N::string("n"),
        N::classNamed({ "RecordingFileInfo", "NSObject" }),
    };
    // The root dictionary's entry in $top leads to UID 1, the list; from there each step to the
    // record and its values is another UID.
    return N::dictionary({ { "$archiver", N::string("NSKeyedArchiver") }, { "$version", N::number(100000) },
        { "$top", N::dictionary({ { "recordings", N::uid(1) } }) }, { "$objects", N::array(std::move(objects)) } });
}

// Takes the UID as position in $objects, and at throws when it is out of range. The reference goes
// stale once $objects grows, so cases finish the assignment before they append.
Node& object(Node& root, std::size_t uid)
{
    return root["$objects"].children.at(uid);
}

Node& record(Node& root)
{
    return object(root, 2);
}

// Each call builds a new standard archive, so a change made for one case cannot show up in
// another.
QByteArray changed(std::function<void(Node&)> change)
{
    Node root = standardArchive();
    change(root);
    return root.serialize();
}

// change edits the archive and expect edits the record that should be read from it. An empty
// expect states that the change makes no difference to the result.
struct AcceptedCase {
    const char* name;
    std::function<void(Node&)> change;
    std::function<void(RecordingFileInfo&)> expect; // applied to the standard record's values
};

void PrintTo(const AcceptedCase& c, std::ostream* os)
{
    *os << c.name;
}

class KeyedArchiveAccepts : public testing::TestWithParam<AcceptedCase> { };

TEST_P(KeyedArchiveAccepts, ReadsTheRecord)
{
    const RecordingRef expected = makeRecord([](RecordingFileInfo& r) {
        r.fileName = "a.aiff";
        r.recordingName = "Name";
        // The standard archive stores 100.5 seconds, which is 100,500 milliseconds after the
        // reference date.
        r.recordingDate = QDateTime::fromMSecsSinceEpoch(kReferenceDateMSecs + 100500, Qt::UTC);
        r.fileSize = 1000;
        r.trackLength = 2.5;
        r.quality = 3;
        r.notes = "n";
    });
    // Runs on the standard values, so a case states just the fields its change affects.
    GetParam().expect(*expected);
    expectSameRecords(unarchived(changed(GetParam().change)), { expected });
}

// Number rows sit at the edges of conversion. A real quality of -2.9 is cut toward zero to -2, and
// a real file size may go up to 2^63 - 1024, the largest double below 2^63. The largest unsigned
// integer becomes 2^64 as a track length, the nearest double.
INSTANTIATE_TEST_SUITE_P(Variants, KeyedArchiveAccepts,
    testing::Values(AcceptedCase { "StandardArchive", [](Node&) {}, [](RecordingFileInfo&) {} },
        AcceptedCase { "UnknownKeysAreIgnoredEvenWhenTheyLoop",
            [](Node& root) {
                // UID 2 is the record itself, and the next line does the same to the date at 6. A
                // reader that followed keys it does not know would go round without end.
                record(root)["extra"] = Node::uid(2);
                object(root, 6)["NS.other"] = Node::uid(6);
            },
            [](RecordingFileInfo&) {} },
        AcceptedCase { "DateAsAPropertyListDateInline",
            [](Node& root) { record(root)["recordingDate"] = Node::date(-0.25); },
            [](RecordingFileInfo& r) {
                // A quarter second before the reference date, stored as the format's own date type
                // directly in the record instead of as an archived object.
                r.recordingDate = QDateTime::fromMSecsSinceEpoch(kReferenceDateMSecs - 250, Qt::UTC);
            } },
        AcceptedCase {
            "DateWithoutClass", [](Node& root) { object(root, 6).remove("$class"); }, [](RecordingFileInfo&) {} },
        AcceptedCase { "DateTimeAsInteger", [](Node& root) { object(root, 6)["NS.time"] = Node::number(-60); },
            [](RecordingFileInfo& r) {
                r.recordingDate = QDateTime::fromMSecsSinceEpoch(kReferenceDateMSecs - 60000, Qt::UTC);
            } },
        AcceptedCase { "DateKeepsMilliseconds",
            [](Node& root) { object(root, 6)["NS.time"] = Node::realNumber(1.0004999); },
            [](RecordingFileInfo& r) {
                // 1.0004999 seconds is 1000.4999 milliseconds, which rounds to 1000.
                r.recordingDate = QDateTime::fromMSecsSinceEpoch(kReferenceDateMSecs + 1000, Qt::UTC);
            } },
        AcceptedCase { "UidsInTheirXmlForm",
            [](Node& root) {
                // XML property lists have no UID type and write a dictionary with the single key
                // CF$UID instead. UID 5 is the string "Name", so the file name changes to that.
                record(root)["fileName"] = Node::dictionary({ { "CF$UID", Node::number(5) } });
                root["$top"]["recordings"] = Node::dictionary({ { "CF$UID", Node::number(1) } });
            },
            [](RecordingFileInfo& r) { r.fileName = "Name"; } },
        AcceptedCase { "DateInTheLastMillisecondOfYear9999",
            [](Node& root) { object(root, 6)["NS.time"] = Node::realNumber(252423993599.999); },
            [](RecordingFileInfo& r) { r.recordingDate = utc(9999, 12, 31, 23, 59, 59, 999); } },
        AcceptedCase { "QualityAsTruncatedReal", [](Node& root) { record(root)["quality"] = Node::realNumber(-2.9); },
            [](RecordingFileInfo& r) { r.quality = -2; } },
        AcceptedCase { "FileSizeAsBoolean", [](Node& root) { object(root, 8) = Node::boolean(true); },
            [](RecordingFileInfo& r) { r.fileSize = 1; } },
        AcceptedCase { "FileSizeAsLargestReal",
            [](Node& root) { object(root, 8) = Node::realNumber(9223372036854774784.0); },
            [](RecordingFileInfo& r) { r.fileSize = 9223372036854774784LL; } },
        AcceptedCase { "TrackLengthAsUnsigned", [](Node& root) { object(root, 9) = Node::unsignedNumber(~quint64(0)); },
            [](RecordingFileInfo& r) { r.trackLength = 18446744073709551615.0; } },
        AcceptedCase { "StringWithoutClass",
            [](Node& root) {
                // A string object may be a dictionary with its text under NS.string, here without
                // a class.
                object(root, 5) = Node::dictionary({ { "NS.string", Node::string("Name") } });
            },
            [](RecordingFileInfo&) {} },
        AcceptedCase { "StringContentsByUid",
            [](Node& root) {
                // UID 12 does not exist until the next line appends the class at that position.
                // The contents are a reference too: UID 10 is the notes text "n".
                object(root, 5) = Node::dictionary({ { "NS.string", Node::uid(10) }, { "$class", Node::uid(12) } });
                root["$objects"].children.push_back(Node::classNamed({ "NSString", "NSObject" }));
            },
            [](RecordingFileInfo& r) { r.recordingName = "n"; } },
        AcceptedCase { "ClassNameByUid",
            [](Node& root) {
                // The class name itself may be a reference; the string is appended at UID 12 by
                // the next line.
                object(root, 11)["$classname"] = Node::uid(12);
                root["$objects"].children.push_back(Node::string("RecordingFileInfo"));
            },
            [](RecordingFileInfo&) {} },
        AcceptedCase { "EqualValuesShareOneUid",
            [](Node& root) {
                // Three fields now refer to the string at UID 4, and each must receive its text.
                record(root)["recordingName"] = Node::uid(4);
                record(root)["notes"] = Node::uid(4);
            },
            [](RecordingFileInfo& r) { r.recordingName = r.notes = "a.aiff"; } }),
    [](const testing::TestParamInfo<AcceptedCase>& info) { return std::string(info.param.name); });

struct RejectedCase {
    const char* name;
    // A function rather than finished bytes, so the archive is built when the case runs.
    std::function<QByteArray()> bytes;
    const char* reason;
};

void PrintTo(const RejectedCase& c, std::ostream* os)
{
    *os << c.name;
}

class KeyedArchiveRejects : public testing::TestWithParam<RejectedCase> { };

TEST_P(KeyedArchiveRejects, WithAReadableReason)
{
    const auto result = KeyedArchive::unarchiveRecordings(GetParam().bytes(), "recordings");
    ASSERT_FALSE(result.ok());
    // The reason is a part of the message, not all of it, so a case can leave out wording it does
    // not care about. On a mismatch the full message is printed.
    EXPECT_TRUE(result.error().contains(QLatin1String(GetParam().reason))) << qPrintable(result.error());
}

// Wraps an edit of the standard archive as a case. The edit is captured by value because the
// stored function is called after this one has returned.
RejectedCase rejected(const char* name, std::function<void(Node&)> change, const char* reason)
{
    return { name, [change] { return changed(change); }, reason };
}

// The rows go from the outside in: the file, the root, the list, the elements with their class,
// then single fields. Several rows sit beside an accepted value: 2^63 as file size, 2^31 as
// quality, and a date of 252423993599.9996 seconds. That date rounds up to the first millisecond
// of year 10000, while 252423993599.999 is accepted.
INSTANTIATE_TEST_SUITE_P(Archives, KeyedArchiveRejects,
    testing::Values(RejectedCase { "NotAPropertyList",
                        [] { return QByteArray("a plain text file, long enough to have a trailer"); },
                        "not a binary property list: no \"bplist00\" header" },
        RejectedCase { "Empty", [] { return QByteArray(); }, "not a binary property list" },
        rejected(
            "RootIsAnArray", [](Node& root) { root = Node::array({}); }, "holds an array, not a keyed archive"),
        rejected(
            "OtherArchiver", [](Node& root) { root["$archiver"] = Node::string("NSArchiver"); }, "\"NSKeyedArchiver\""),
        rejected(
            "NoArchiver", [](Node& root) { root.remove("$archiver"); }, "\"NSKeyedArchiver\""),
        rejected(
            "NoObjects", [](Node& root) { root.remove("$objects"); }, "no \"$objects\""),
        rejected(
            "ObjectsNotAList", [](Node& root) { root["$objects"] = Node::string("x"); }, "no \"$objects\""),
        rejected(
            "NoTop", [](Node& root) { root.remove("$top"); }, "no \"$top\""),
        rejected(
            "OtherTopKey",
            [](Node& root) {
                // The reference itself is valid; just the key it is filed under differs from the
                // one the test asks for.
                root["$top"] = Node::dictionary({ { "deletedRecordings", Node::uid(1) } });
            },
            "holds no \"recordings\""),
        rejected(
            "TopIsNil", [](Node& root) { root["$top"]["recordings"] = Node::uid(0); },
            "\"recordings\" is nil, not an archived array"),
        rejected(
            "TopIsAString", [](Node& root) { root["$top"]["recordings"] = Node::uid(4); },
            "\"recordings\" is a string, not an archived array"),
        rejected(
            "TopBeyondObjects", [](Node& root) { root["$top"]["recordings"] = Node::uid(99); },
            "\"recordings\" refers to object 99, beyond the 12 archived objects"),
        rejected(
            "ListWithoutClass", [](Node& root) { object(root, 1).remove("$class"); }, "\"recordings\" has no class"),
        rejected(
            "ListOfAnotherClass",
            [](Node& root) {
                // Object 3 is the class of the list alone, so the record and the date keep their
                // classes and the error can come from the list only.
                object(root, 3) = Node::classNamed({ "NSDictionary", "NSObject" });
            },
            "\"recordings\" is an archived NSDictionary, not NSMutableArray"),
        rejected(
            "ListWithoutElements", [](Node& root) { object(root, 1).remove("NS.objects"); }, "without \"NS.objects\""),
        rejected(
            "ElementIsAString", [](Node& root) { object(root, 1)["NS.objects"] = Node::array({ Node::uid(4) }); },
            "record 0 is a string, not a RecordingFileInfo"),
        rejected(
            "ElementIsNil", [](Node& root) { object(root, 1)["NS.objects"] = Node::array({ Node::uid(0) }); },
            "record 0 is nil"),
        rejected(
            "SecondElementIsFaulty",
            [](Node& root) {
                // The first element is the intact record and the second the integer at UID 8. The
                // message must count from zero and name record 1, not the list as a whole.
                object(root, 1)["NS.objects"] = Node::array({ Node::uid(2), Node::uid(8) });
            },
            "record 1 is an integer, not a RecordingFileInfo"),
        rejected(
            "RecordOfAnotherClass",
            [](Node& root) {
                // Object 11 is the class that the record refers to; its values stay intact, so the
                // class name alone decides the refusal.
                object(root, 11) = Node::classNamed({ "NSData", "NSObject" });
            },
            "record 0 is an archived NSData, not RecordingFileInfo"),
        rejected(
            "RecordWithoutClass", [](Node& root) { record(root).remove("$class"); }, "record 0 has no class"),
        rejected(
            "ClassWithoutName", [](Node& root) { object(root, 11).remove("$classname"); },
            "record 0 has a class without a name"),
        rejected(
            "RecordIsItsOwnClass", [](Node& root) { record(root)["$class"] = Node::uid(2); },
            "record 0 has a class without a name"),
        rejected(
            "FileNameIsAnInteger", [](Node& root) { object(root, 4) = Node::number(5); },
            "record 0 \"fileName\" is an integer, not a string"),
        rejected(
            "NotesIsAList", [](Node& root) { object(root, 10) = Node::array({}); },
            "record 0 \"notes\" is an array, not a string"),
        rejected(
            "NameIsData", [](Node& root) { record(root)["recordingName"] = Node::date(1); },
            "record 0 \"recordingName\" is a date, not a string"),
        rejected(
            "DateIsAString", [](Node& root) { object(root, 6) = Node::string("yesterday"); },
            "record 0 \"recordingDate\" is a string, not a date"),
        rejected(
            "DateWithoutTime", [](Node& root) { object(root, 6).remove("NS.time"); }, "without \"NS.time\""),
        rejected(
            "DateOfAnotherClass",
            [](Node& root) {
                // Object 7 is used by the date alone. The message therefore names the field as
                // well as the record.
                object(root, 7) = Node::classNamed({ "NSString", "NSObject" });
            },
            "record 0 \"recordingDate\" is an archived NSString, not NSDate"),
        rejected(
            "FileSizeIsAString", [](Node& root) { object(root, 8) = Node::string("big"); },
            "record 0 \"fileSize\" is a string, not a number"),
        rejected(
            "QualityIsAString", [](Node& root) { record(root)["quality"] = Node::string("high"); },
            "record 0 \"quality\" is a string, not a number"),
        rejected(
            "FieldBeyondObjects", [](Node& root) { record(root)["notes"] = Node::uid(500); },
            "record 0 \"notes\" refers to object 500, beyond the 12 archived objects"),
        rejected(
            "ReferenceToAReference", [](Node& root) { object(root, 4) = Node::uid(5); },
            "record 0 \"fileName\" refers to object 4, which is itself a reference"),
        rejected(
            "DateTimeRefersBackToTheDate", [](Node& root) { object(root, 6)["NS.time"] = Node::uid(6); },
            "record 0 \"recordingDate\" is a dictionary, not a number"),
        rejected(
            "StringRefersBackToItself",
            [](Node& root) {
                // The text of object 4 refers to object 4 again. The reader must expect a plain
                // string after one such step and report the dictionary, rather than follow the
                // loop.
                object(root, 4) = Node::dictionary({ { "NS.string", Node::uid(4) } });
            },
            "record 0 \"fileName\" is a dictionary, not a string"),
        rejected(
            "StringOfAnotherClass",
            [](Node& root) {
                // UID 7 is the class dictionary of the date, so the text is readable but belongs
                // to an object of the wrong class.
                object(root, 4) = Node::dictionary({ { "NS.string", Node::string("x") }, { "$class", Node::uid(7) } });
            },
            "record 0 \"fileName\" is an archived NSDate, not NSMutableString"),
        rejected(
            "FileSizeNotANumber", [](Node& root) { object(root, 8) = Node::realNumber(std::nan("")); },
            "record 0 \"fileSize\" is out of range"),
        rejected(
            "FileSizeInfinite", [](Node& root) { object(root, 8) = Node::realNumber(-INFINITY); },
            "\"fileSize\" is out of range"),
        rejected(
            "FileSizeOfTwoToThe63", [](Node& root) { object(root, 8) = Node::realNumber(9223372036854775808.0); },
            "\"fileSize\" is out of range"),
        rejected(
            "FileSizeAbove63Bits", [](Node& root) { object(root, 8) = Node::unsignedNumber(~quint64(0)); },
            "\"fileSize\" is out of range"),
        rejected(
            "QualityBeyond32Bits", [](Node& root) { record(root)["quality"] = Node::number(qint64(1) << 31); },
            "record 0 \"quality\" is out of range"),
        rejected(
            "DateNotANumber", [](Node& root) { object(root, 6)["NS.time"] = Node::realNumber(std::nan("")); },
            "record 0 \"recordingDate\" is out of range"),
        rejected(
            "DateInfinite", [](Node& root) { object(root, 6)["NS.time"] = Node::realNumber(INFINITY); },
            "\"recordingDate\" is out of range"),
        rejected(
            "DateAfterYear9999", [](Node& root) { object(root, 6)["NS.time"] = Node::realNumber(2.6e11); },
            "\"recordingDate\" is out of range"),
        rejected(
            "DateRoundingIntoYear10000",
            [](Node& root) { object(root, 6)["NS.time"] = Node::realNumber(252423993599.9996); },
            "\"recordingDate\" is out of range"),
        rejected(
            "DateBeforeYearOne", [](Node& root) { record(root)["recordingDate"] = Node::date(-6.4e10); },
            "\"recordingDate\" is out of range")),
    [](const testing::TestParamInfo<RejectedCase>& info) { return std::string(info.param.name); });

TEST(KeyedArchive, ReadsAStoredManifestWrittenByPlistlib)
{
    // Reads a file kept with the test data, so this check needs no Python at run time. Its
    // contents must match peerRecords; a change to those records needs a new file too.
    expectSameRecords(
        unarchived(TestSupport::readFile(MURMO_TEST_DATA "/archive_plistlib_recordings.bplist")), peerRecords());
}

// Python's plistlib and libplist's plistutil, as independent readers and writers.

class KeyedArchivePeer : public testing::Test {
protected:
    QString path(const QString& name) const { return m_dir.filePath(name); }
    // GoogleTest creates a new fixture for each test, so each gets its own directory, which is
    // deleted with the fixture. Tests can use the same file names without meeting.
    QTemporaryDir m_dir;
};

void expectRecordsAsJson(const QJsonArray& actual, const KeyedArchive::RecordingList& records)
{
    const QJsonArray expected = toJson(records);
    // The sizes are compared first because the loop indexes both arrays by the length of one.
    ASSERT_EQ(actual.size(), expected.size());
    for (qsizetype i = 0; i < actual.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "record " << i);
        const QJsonObject a = actual[i].toObject();
        const QJsonObject e = expected[i].toObject();
        for (const char* key : { "fileName", "recordingName", "notes" })
            EXPECT_EQ(a[key], e[key]) << key << ": " << QJsonDocument(a).toJson().constData();
        EXPECT_EQ(a["recordingDate"].isNull(), e["recordingDate"].isNull());
        // Allows a difference in the last few bits for dates, while the track length below must
        // match exactly.
        EXPECT_DOUBLE_EQ(a["recordingDate"].toDouble(), e["recordingDate"].toDouble());
        EXPECT_EQ(a["fileSize"].isNull(), e["fileSize"].isNull());
        EXPECT_EQ(a["fileSize"].toInteger(), e["fileSize"].toInteger());
        EXPECT_EQ(a["trackLength"].isNull(), e["trackLength"].isNull());
        EXPECT_EQ(a["trackLength"].toDouble(), e["trackLength"].toDouble());
        EXPECT_EQ(a["quality"].toInteger(), e["quality"].toInteger());
    }
}

TEST_F(KeyedArchivePeer, PlistlibReadsTheRecordsWeWrite)
{
    KeyedArchive::RecordingList records = peerRecords();
    // Adds the extremes to the shared records: the largest size, the smallest quality, a length
    // with no exact binary form, and a date before 2001 with a single millisecond.
    records.append(makeRecord([](RecordingFileInfo& r) {
        r.fileName = "big.aiff";
        r.fileSize = std::numeric_limits<qint64>::max();
        r.trackLength = 0.1;
        r.quality = std::numeric_limits<qint32>::min();
        r.recordingDate = utc(1990, 1, 1, 0, 0, 0, 1);
    }));
    ASSERT_TRUE(
        TestSupport::writeFile(path("manifest"), KeyedArchive::archiveRecordings(records, "deletedRecordings")));
    const auto peer
        = TestSupport::run(TestSupport::python(), { kPeer, "records", path("manifest"), "deletedRecordings" });
    // The peer's error output is added to the failure, since the exit code alone does not tell
    // what went wrong.
    ASSERT_EQ(peer.exitCode, 0) << peer.err.constData();
    // Output that is not valid JSON gives an empty array here, and the size check in the helper
    // then fails instead of passing unnoticed.
    expectRecordsAsJson(QJsonDocument::fromJson(peer.out)["records"].toArray(), records);
}

TEST_F(KeyedArchivePeer, PlistutilConvertsOurFilesBothWays)
{
    const KeyedArchive::RecordingList records = peerRecords();
    ASSERT_TRUE(TestSupport::writeFile(path("manifest"), KeyedArchive::archiveRecordings(records, "recordings")));
    // The first half of the trip: another implementation has to accept our binary file and write
    // it as XML, which can be searched as text.
    const auto toXml = TestSupport::run("plistutil", { "-i", path("manifest"), "-o", path("manifest.xml") });
    ASSERT_EQ(toXml.exitCode, 0) << toXml.err.constData();
    const QString xml = QString::fromUtf8(TestSupport::readFile(path("manifest.xml")));
    // Samples from each layer: the archiver name, the $top key, a class name, the XML form of a
    // reference, and texts from two different records.
    for (const char* text :
        { "<string>NSKeyedArchiver</string>", "<key>$top</key>", "<string>RecordingFileInfo</string>",
            "<key>CF$UID</key>", "<string>20240315 101500.aiff</string>", "<string>c.aiff</string>" })
        EXPECT_TRUE(xml.contains(QLatin1String(text))) << text;
    // The two texts beyond ASCII are checked apart from the list above, because QLatin1String
    // would misread their bytes.
    EXPECT_TRUE(xml.contains(QStringLiteral("<string>Café 🎙 interview</string>")));
    EXPECT_TRUE(xml.contains(QStringLiteral("<string>Room 4 — second take 𝄞</string>")));

    // Back to binary as libplist writes it, and read by us: the same records.
    const auto toBinary
        = TestSupport::run("plistutil", { "-i", path("manifest.xml"), "-o", path("again"), "-f", "bin" });
    ASSERT_EQ(toBinary.exitCode, 0) << toBinary.err.constData();
    // References may arrive as real UIDs or as CF$UID dictionaries after the trip through XML. The
    // reader takes both, so the test does not depend on which one is written.
    expectSameRecords(unarchived(TestSupport::readFile(path("again"))), records);
}

// WithParamInterface adds the parameter without another testing::Test base, which TestWithParam
// would bring in beside the one from KeyedArchivePeer.
class KeyedArchivePlistlibVariant : public KeyedArchivePeer, public testing::WithParamInterface<const char*> { };

TEST_P(KeyedArchivePlistlibVariant, ReadsTheSameRecords)
{
    const KeyedArchive::RecordingList records = peerRecords();
    const QByteArray json = QJsonDocument(toJson(records)).toJson();
    // Here the peer is the writer: it gets the records as JSON and the variant name as an
    // argument, and writes the archive to the manifest path. Whatever the variant, the records
    // read back must equal the ones sent.
    const auto peer = TestSupport::run(
        TestSupport::python(), { kPeer, "archive", GetParam(), path("manifest"), "recordings" }, json);
    ASSERT_EQ(peer.exitCode, 0) << peer.err.constData();
    expectSameRecords(unarchived(TestSupport::readFile(path("manifest"))), records);
}

// Each string is passed to the script unchanged and is also the test's name, so it must be one the
// script accepts and hold just letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Peer, KeyedArchivePlistlibVariant,
    testing::Values("layout", "nsarray", "nsstring", "swapped_numbers", "missing_keys", "shuffled", "merged", "inline",
        "quality_uid", "plist_dates", "booleans"),
    [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

} // namespace
