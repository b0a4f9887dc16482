// SPDX-License-Identifier: GPL-3.0-or-later
#include "library/KeyedArchive.h"

#include "library/BinaryPropertyList.h"
#include "library/Logging.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace {

using Plist = BinaryPropertyList;
using Index = Plist::Index;
using Type = Plist::Type;

// NSDate counts seconds from 2001-01-01T00:00:00Z.
constexpr qint64 kReferenceDateMSecs = 978307200000;
// Dates outside years 1 to 9999 are not dates anyone recorded on: such a value is damage.
constexpr double kEarliestSeconds = -63113904000.0; // 0001-01-01T00:00:00Z
constexpr double kEndSeconds = 252423993600.0; // 10000-01-01T00:00:00Z

// The record's keys, in the order the archive lists them.
enum Field : qint8 {
    FileName,
    RecordingName,
    RecordingDate,
    FileSize,
    TrackLength,
    Quality,
    Notes,
    Class,
    FieldCount,
    OtherKey = FieldCount,
    KeyNotLookedAt = -1,
};

constexpr std::array<QStringView, FieldCount> kFieldKeys = {
    u"fileName",
    u"recordingName",
    u"recordingDate",
    u"fileSize",
    u"trackLength",
    u"quality",
    u"notes",
    u"$class",
};

double secondsSinceReferenceDate(const QDateTime& date)
{
    return double(date.toMSecsSinceEpoch() - kReferenceDateMSecs) / 1000.0;
}

// What the archive of a list will hold, worked out before writing it: the exact number
// of objects fixes the width of references, and the size is reserved at once.
struct ArchivePlan {
    // Records share the first few distinct quality codes; any others get their own object.
    static constexpr std::size_t kSharedQualities = 8;

    explicit ArchivePlan(const KeyedArchive::RecordingList& recordings)
    {
        // 17 key strings, UID 0, "$null", the array's class (6 objects) and the 8 objects
        // that close the archive: the list, the array, $top, the root and its values.
        objects = 17 + 2 + 6 + 8;
        qsizetype textUnits = 0;
        for (const RecordingRef& record : recordings) {
            if (!record)
                continue;
            ++records;
            objects += 2; // the record's dictionary and its UID in the list
            for (const auto* text : { &record->fileName, &record->recordingName, &record->notes }) {
                if (*text) {
                    objects += 2;
                    textUnits += (*text)->size();
                }
            }
            if (record->recordingDate && record->recordingDate->isValid()) {
                anyDate = true;
                objects += 3; // NS.time, the NSDate dictionary and its UID
            }
            objects += record->fileSize ? 2 : 0;
            objects += record->trackLength ? 2 : 0;
            if (std::find(sharedQualities.begin(), sharedQualities.end(), record->quality) != sharedQualities.end())
                continue;
            ++objects;
            if (sharedQualities.size() < kSharedQualities)
                sharedQualities.push_back(record->quality);
        }
        objects += records > 0 ? 5 : 0; // the record class: two names, their list, the dictionary, its UID
        objects += anyDate ? 5 : 0;
        // Generous, for the reservation is only touched as far as it is written.
        expectedBytes = 256 + qsizetype(objects) * 24 + textUnits * 2;
    }

    quint64 objects = 0;
    qsizetype records = 0;
    qsizetype expectedBytes = 0;
    bool anyDate = false;
    std::vector<qint32> sharedQualities;
};

class Archiver {
public:
    explicit Archiver(const ArchivePlan& plan)
        : m_writer(plan.objects, plan.expectedBytes)
        , m_sharedQualities(plan.sharedQualities)
        , m_qualityObjects(plan.sharedQualities.size(), std::nullopt)
    {
        m_objects.reserve(8 + std::size_t(plan.objects) / 2);
    }

    Plist::Writer& writer() { return m_writer; }

    Index key(QStringView text) { return m_writer.addString(text); }

    // Appends `object` to "$objects" and returns a new UID object naming it.
    Index archive(Index object)
    {
        m_objects.push_back(object);
        return m_writer.addUid(m_objects.size() - 1);
    }
    // A slot in "$objects" filled later, for objects whose children are archived first.
    quint64 reserveSlot()
    {
        m_objects.push_back(0);
        return m_objects.size() - 1;
    }
    void fillSlot(quint64 slot, Index object) { m_objects[slot] = object; }

    Index addClass(Index classnameKey, Index classesKey, std::initializer_list<QStringView> names)
    {
        std::array<Index, 3> strings {};
        std::size_t n = 0;
        for (QStringView name : names)
            strings[n++] = m_writer.addString(name);
        const Index classes = m_writer.addArray(std::span<const Index>(strings.data(), n));
        const std::array<Index, 2> keys { classnameKey, classesKey };
        const std::array<Index, 2> values { strings[0], classes };
        return archive(m_writer.addDictionary(keys, values));
    }

    Index objectsArray() { return m_writer.addArray(m_objects); }

    Index quality(qint32 value)
    {
        for (std::size_t i = 0; i < m_sharedQualities.size(); ++i) {
            if (m_sharedQualities[i] == value) {
                if (!m_qualityObjects[i])
                    m_qualityObjects[i] = m_writer.addInteger(value);
                return *m_qualityObjects[i];
            }
        }
        return m_writer.addInteger(value);
    }

private:
    Plist::Writer m_writer;
    std::vector<Index> m_objects;
    const std::vector<qint32>& m_sharedQualities;
    std::vector<std::optional<Index>> m_qualityObjects;
};

// Reads the archive's object graph. Every value in it is at most two references away from
// the record that holds it (record -> UID -> NSDate -> UID -> NS.time), so each step
// follows one UID at a time and checks what it finds: no walk can loop, however the
// references are tangled.
class Unarchiver {
public:
    Unarchiver(const Plist& plist, std::span<const Index> objects, QStringView topKey)
        : m_plist(plist)
        , m_objects(objects)
        , m_topKey(topKey)
        , m_keyFields(std::size_t(plist.count()), KeyNotLookedAt)
    {
    }

    const QString& error() const { return m_error; }

    std::optional<std::span<const Index>> recordList(Index top)
    {
        const auto array = resolve(top);
        if (!array)
            return std::nullopt;
        if (!array->present || m_plist.type(array->index) != Type::Dictionary) {
            wrongType(array->present ? Plist::typeName(m_plist.type(array->index)) : QStringLiteral("nil"),
                u"an archived array");
            return std::nullopt;
        }
        if (!checkClass(
                m_plist.value(array->index, u"$class"), { u"NSMutableArray", u"NSArray" }, Required::Yes, m_arrayClass))
            return std::nullopt;
        const auto list = m_plist.value(array->index, u"NS.objects");
        if (!list) {
            wrongType(QStringLiteral("an array without \"NS.objects\""), u"an archived array");
            return std::nullopt;
        }
        const auto elements = resolve(*list);
        if (!elements)
            return std::nullopt;
        if (!elements->present || m_plist.type(elements->index) != Type::Array) {
            wrongType(QStringLiteral("an array without a list in \"NS.objects\""), u"an archived array");
            return std::nullopt;
        }
        return m_plist.elements(elements->index);
    }

    std::optional<KeyedArchive::RecordingList> records(std::span<const Index> elements)
    {
        KeyedArchive::RecordingList list;
        list.reserve(qsizetype(elements.size()));
        // The same archived record listed twice unarchives as one shared record, as the
        // object graph means it.
        std::vector<qint32> firstPosition;
        for (std::size_t i = 0; i < elements.size(); ++i) {
            const Index element = elements[i];
            const auto uid = uidOf(element);
            if (uid && *uid < m_objects.size()) {
                if (firstPosition.empty())
                    firstPosition.assign(m_objects.size(), -1);
                qint32& first = firstPosition[*uid];
                if (first >= 0) {
                    list.append(list.at(first));
                    continue;
                }
                first = qint32(i);
            }
            RecordingRef record = readRecord(element, i);
            if (!record)
                return std::nullopt;
            list.append(std::move(record));
        }
        return list;
    }

private:
    enum class Required { No, Yes };

    struct Resolved {
        bool present = false;
        Index index = 0;
    };

    // Where the reader is, for messages: the list, a record, or one of a record's fields.
    QString where() const
    {
        if (!m_record)
            return QStringLiteral("\"%1\"").arg(m_topKey);
        if (!m_field)
            return QStringLiteral("record %1").arg(*m_record);
        return QStringLiteral("record %1 \"%2\"").arg(*m_record).arg(kFieldKeys[std::size_t(*m_field)]);
    }

    bool fail(const QString& message)
    {
        if (m_error.isEmpty())
            m_error = message;
        return false;
    }

    bool wrongType(const QString& found, QStringView expected)
    {
        return fail(QStringLiteral("%1 is %2, not %3").arg(where(), found, expected));
    }

    // The UID that `value` is: a UID object, or the {"CF$UID": n} dictionary that stands for
    // one in the XML form (and in binary lists converted from it by some tools).
    // Both are on the path of every value read: inlined, their optionals stay in registers.
    [[gnu::always_inline]] std::optional<quint64> uidOf(Index value) const
    {
        switch (m_plist.type(value)) {
        case Type::Uid:
            return m_plist.uid(value);
        case Type::Dictionary: {
            const auto keys = m_plist.keys(value);
            if (keys.size() != 1 || !m_plist.stringEquals(keys[0], u"CF$UID"))
                return std::nullopt;
            const Index number = m_plist.values(value)[0];
            if (m_plist.type(number) != Type::Integer || m_plist.integer(number) < 0)
                return std::nullopt;
            return quint64(m_plist.integer(number));
        }
        default:
            return std::nullopt;
        }
    }

    // A value as it is meant: a UID is followed to the archived object it names (UID 0 is
    // nil); anything else is the value itself. An archived object is never a UID.
    [[gnu::always_inline]] std::optional<Resolved> resolve(Index value)
    {
        const auto uid = uidOf(value);
        if (!uid)
            return Resolved { true, value };
        if (*uid >= m_objects.size()) {
            fail(QStringLiteral("%1 refers to object %2, beyond the %3 archived objects")
                     .arg(where())
                     .arg(*uid)
                     .arg(m_objects.size()));
            return std::nullopt;
        }
        if (*uid == 0)
            return Resolved {};
        const Index object = m_objects[*uid];
        if (uidOf(object)) {
            fail(QStringLiteral("%1 refers to object %2, which is itself a reference").arg(where()).arg(*uid));
            return std::nullopt;
        }
        return Resolved { true, object };
    }

    // Checks the "$class" entry of an archived object against the class names accepted.
    // Records and arrays must name their class; string and date dictionaries are known by
    // their keys and need not. Returns the class dictionary's index when there is one.
    // Objects of a kind share one class dictionary, so `known` remembers the one that
    // passed and the next object only compares indices.
    std::optional<Index> checkClass(std::optional<Index> entry, std::initializer_list<QStringView> accepted,
        Required required, std::optional<Index>& known)
    {
        if (!entry) {
            if (required == Required::No)
                return Index(0);
            fail(QStringLiteral("%1 has no class").arg(where()));
            return std::nullopt;
        }
        const auto cls = resolve(*entry);
        if (!cls)
            return std::nullopt;
        if (cls->present && known == cls->index)
            return cls->index;
        if (!cls->present || m_plist.type(cls->index) != Type::Dictionary) {
            fail(QStringLiteral("%1 has no class dictionary").arg(where()));
            return std::nullopt;
        }
        const auto nameEntry = m_plist.value(cls->index, u"$classname");
        const auto name = nameEntry ? resolve(*nameEntry) : std::optional<Resolved>(Resolved {});
        if (!name)
            return std::nullopt;
        if (!name->present || m_plist.type(name->index) != Type::String) {
            fail(QStringLiteral("%1 has a class without a name").arg(where()));
            return std::nullopt;
        }
        for (QStringView n : accepted) {
            if (m_plist.stringEquals(name->index, n)) {
                known = cls->index;
                return cls->index;
            }
        }
        fail(QStringLiteral("%1 is an archived %2, not %3")
                 .arg(where(), m_plist.string(name->index), *accepted.begin()));
        return std::nullopt;
    }

    Field fieldOf(Index key)
    {
        qint8& field = m_keyFields[key];
        if (field == KeyNotLookedAt) {
            field = OtherKey;
            for (qint8 f = 0; f < FieldCount; ++f) {
                if (m_plist.stringEquals(key, kFieldKeys[std::size_t(f)])) {
                    field = f;
                    break;
                }
            }
        }
        return Field(field);
    }

    RecordingRef readRecord(Index element, std::size_t position)
    {
        m_record = position;
        m_field.reset();
        const auto resolved = resolve(element);
        if (!resolved)
            return nullptr;
        if (!resolved->present || m_plist.type(resolved->index) != Type::Dictionary) {
            wrongType(resolved->present ? Plist::typeName(m_plist.type(resolved->index)) : QStringLiteral("nil"),
                u"a RecordingFileInfo");
            return nullptr;
        }
        const Index dictionary = resolved->index;

        std::array<std::optional<Index>, FieldCount> values;
        const auto keys = m_plist.keys(dictionary);
        const auto entries = m_plist.values(dictionary);
        for (std::size_t i = 0; i < keys.size(); ++i) {
            const Field field = fieldOf(keys[i]);
            if (field != OtherKey && !values[field])
                values[field] = entries[i];
        }

        // Records share one class dictionary: once it has passed, the next records only
        // compare its index.
        if (!checkClass(values[Class], { u"RecordingFileInfo" }, Required::Yes, m_recordClass))
            return nullptr;

        RecordingRef record = RecordingFileInfo::createEmpty();
        const bool ok = readString(values[FileName], FileName, record->fileName)
            && readString(values[RecordingName], RecordingName, record->recordingName)
            && readDate(values[RecordingDate], record->recordingDate)
            && readFileSize(values[FileSize], record->fileSize)
            && readTrackLength(values[TrackLength], record->trackLength)
            && readQuality(values[Quality], record->quality) && readString(values[Notes], Notes, record->notes);
        return ok ? record : nullptr;
    }

    // Follows a record's entry to the object it names. False after a failure; `out` stays
    // empty when the entry is missing or names "$null".
    bool resolveField(std::optional<Index> value, Field field, std::optional<Index>& out)
    {
        out.reset();
        if (!value)
            return true;
        m_field = field;
        const auto resolved = resolve(*value);
        if (!resolved)
            return false;
        if (resolved->present)
            out = resolved->index;
        return true;
    }

    bool readString(std::optional<Index> value, Field field, std::optional<QString>& out)
    {
        std::optional<Index> object;
        if (!resolveField(value, field, object))
            return false;
        if (!object)
            return true;
        Index text = *object;
        if (m_plist.type(text) == Type::Dictionary) {
            // A mutable string archives as {"NS.string": "...", "$class": NSMutableString}.
            if (!checkClass(
                    m_plist.value(text, u"$class"), { u"NSMutableString", u"NSString" }, Required::No, m_stringClass))
                return false;
            const auto inner = m_plist.value(text, u"NS.string");
            if (!inner)
                return wrongType(QStringLiteral("a dictionary without \"NS.string\""), u"a string");
            const auto contents = resolve(*inner);
            if (!contents)
                return false;
            if (!contents->present)
                return wrongType(QStringLiteral("an NSString of nil"), u"a string");
            text = contents->index;
        }
        if (m_plist.type(text) != Type::String)
            return wrongType(Plist::typeName(m_plist.type(text)), u"a string");
        out = m_plist.string(text);
        return true;
    }

    // A number as an NSNumber may hold it: an integer, a real or a boolean.
    struct Number {
        Type type = Type::Integer;
        Index index = 0;
    };

    // Leaves `out` empty for an absent number; false after a failure.
    bool readNumber(std::optional<Index> value, Field field, std::optional<Number>& out)
    {
        out.reset();
        std::optional<Index> object;
        if (!resolveField(value, field, object))
            return false;
        if (!object)
            return true;
        const Type type = m_plist.type(*object);
        if (type != Type::Integer && type != Type::Real && type != Type::Boolean)
            return wrongType(Plist::typeName(type), u"a number");
        out = Number { type, *object };
        return true;
    }

    // Converts a number to an integer in [minimum, maximum]; reals are truncated.
    bool toInteger(const Number& number, qint64 minimum, qint64 maximum, qint64& out)
    {
        switch (number.type) {
        case Type::Boolean:
            out = m_plist.boolean(number.index) ? 1 : 0;
            return true;
        case Type::Integer:
            out = m_plist.integer(number.index);
            if (!m_plist.isUnsigned(number.index) && out >= minimum && out <= maximum)
                return true;
            break;
        case Type::Real: {
            // Below 2^63 every double converts; 2^63 itself is exact as a double.
            const double real = std::trunc(m_plist.real(number.index));
            if (std::isfinite(real) && real >= double(minimum) && real < 9223372036854775808.0) {
                out = qint64(real);
                if (out <= maximum)
                    return true;
            }
            break;
        }
        default:
            break;
        }
        return fail(QStringLiteral("%1 is out of range").arg(where()));
    }

    double toReal(const Number& number) const
    {
        switch (number.type) {
        case Type::Boolean:
            return m_plist.boolean(number.index) ? 1.0 : 0.0;
        case Type::Integer:
            return m_plist.isUnsigned(number.index) ? double(m_plist.unsignedInteger(number.index))
                                                    : double(m_plist.integer(number.index));
        default:
            return m_plist.real(number.index);
        }
    }

    bool readFileSize(std::optional<Index> value, std::optional<qint64>& out)
    {
        std::optional<Number> number;
        if (!readNumber(value, FileSize, number))
            return false;
        if (!number)
            return true;
        qint64 size = 0;
        if (!toInteger(*number, std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max(), size))
            return false;
        out = size;
        return true;
    }

    bool readTrackLength(std::optional<Index> value, std::optional<double>& out)
    {
        std::optional<Number> number;
        if (!readNumber(value, TrackLength, number))
            return false;
        if (number)
            out = toReal(*number);
        return true;
    }

    bool readQuality(std::optional<Index> value, qint32& out)
    {
        std::optional<Number> number;
        if (!readNumber(value, Quality, number))
            return false;
        if (!number)
            return true;
        qint64 quality = 0;
        if (!toInteger(*number, std::numeric_limits<qint32>::min(), std::numeric_limits<qint32>::max(), quality))
            return false;
        out = qint32(quality);
        return true;
    }

    bool readDate(std::optional<Index> value, std::optional<QDateTime>& out)
    {
        std::optional<Index> object;
        if (!resolveField(value, RecordingDate, object))
            return false;
        if (!object)
            return true;
        double seconds = 0;
        const Index date = *object;
        switch (m_plist.type(date)) {
        case Type::Date:
            seconds = m_plist.date(date);
            break;
        case Type::Dictionary: {
            if (!checkClass(m_plist.value(date, u"$class"), { u"NSDate" }, Required::No, m_dateClass))
                return false;
            const auto time = m_plist.value(date, u"NS.time");
            if (!time)
                return wrongType(QStringLiteral("a dictionary without \"NS.time\""), u"a date");
            std::optional<Number> number;
            if (!readNumber(*time, RecordingDate, number))
                return false;
            if (!number)
                return wrongType(QStringLiteral("an NSDate of nil"), u"a date");
            seconds = toReal(*number);
            break;
        }
        default:
            return wrongType(Plist::typeName(m_plist.type(date)), u"a date");
        }
        // The range is checked on the milliseconds kept, so a date read back after writing
        // is still in range. The first test also refuses NaN, which fails every comparison.
        if (!(seconds > kEarliestSeconds - 1 && seconds < kEndSeconds + 1))
            return fail(QStringLiteral("%1 is out of range").arg(where()));
        const qint64 msecs = std::llround(seconds * 1000.0);
        if (msecs < qint64(kEarliestSeconds) * 1000 || msecs >= qint64(kEndSeconds) * 1000)
            return fail(QStringLiteral("%1 is out of range").arg(where()));
        out = QDateTime::fromMSecsSinceEpoch(kReferenceDateMSecs + msecs, Qt::UTC);
        return true;
    }

    const Plist& m_plist;
    std::span<const Index> m_objects;
    QStringView m_topKey;
    // What each key object of the list means, learnt the first time it is met: records
    // share their key strings, so matching a key costs one look-up.
    std::vector<qint8> m_keyFields;
    std::optional<Index> m_arrayClass;
    std::optional<Index> m_recordClass;
    std::optional<Index> m_dateClass;
    std::optional<Index> m_stringClass;
    std::optional<std::size_t> m_record;
    std::optional<Field> m_field;
    QString m_error;
};

} // namespace

QByteArray KeyedArchive::archiveRecordings(const RecordingList& recordings, const QString& topKey)
{
    // The archive is written object by object as it is built. Its "$objects" list is the
    // archiver's numbering (the UIDs): "$null", the array, the class dictionaries, then each
    // record followed by its values.
    const ArchivePlan plan(recordings);
    Archiver archiver(plan);
    Plist::Writer& plist = archiver.writer();

    std::array<Index, FieldCount> recordKeys {};
    for (std::size_t f = 0; f < FieldCount; ++f)
        recordKeys[f] = archiver.key(kFieldKeys[f]);
    const Index classKey = recordKeys[Class];
    const Index classnameKey = archiver.key(u"$classname");
    const Index classesKey = archiver.key(u"$classes");
    const Index timeKey = archiver.key(u"NS.time");

    const Index nil = plist.addUid(0);
    archiver.fillSlot(archiver.reserveSlot(), plist.addString(u"$null"));
    const quint64 arraySlot = archiver.reserveSlot();
    const Index arrayClass
        = archiver.addClass(classnameKey, classesKey, { u"NSMutableArray", u"NSArray", u"NSObject" });
    const Index recordClass
        = plan.records > 0 ? archiver.addClass(classnameKey, classesKey, { u"RecordingFileInfo", u"NSObject" }) : nil;
    const Index dateClass
        = plan.anyDate ? archiver.addClass(classnameKey, classesKey, { u"NSDate", u"NSObject" }) : nil;

    std::vector<Index> elements;
    elements.reserve(std::size_t(plan.records));
    for (const RecordingRef& record : recordings) {
        if (!record) {
            qCWarning(lcLibrary) << "leaving a missing record out of the archive";
            continue;
        }
        const RecordingFileInfo& r = *record;
        const quint64 slot = archiver.reserveSlot();
        const auto text
            = [&](const std::optional<QString>& s) { return s ? archiver.archive(plist.addString(*s)) : nil; };

        std::array<Index, FieldCount> values {};
        values[FileName] = text(r.fileName);
        values[RecordingName] = text(r.recordingName);
        if (r.recordingDate && r.recordingDate->isValid()) {
            const std::array<Index, 2> keys { timeKey, classKey };
            const std::array<Index, 2> date { plist.addReal(secondsSinceReferenceDate(*r.recordingDate)), dateClass };
            values[RecordingDate] = archiver.archive(plist.addDictionary(keys, date));
        } else {
            values[RecordingDate] = nil;
        }
        values[FileSize] = r.fileSize ? archiver.archive(plist.addInteger(*r.fileSize)) : nil;
        values[TrackLength] = r.trackLength ? archiver.archive(plist.addReal(*r.trackLength)) : nil;
        // A 32-bit integer is encoded by itself, in the record's own dictionary.
        values[Quality] = archiver.quality(r.quality);
        values[Notes] = text(r.notes);
        values[Class] = recordClass;
        archiver.fillSlot(slot, plist.addDictionary(recordKeys, values));
        elements.push_back(plist.addUid(slot));
    }

    const std::array<Index, 2> arrayKeys { archiver.key(u"NS.objects"), classKey };
    const std::array<Index, 2> arrayValues { plist.addArray(elements), arrayClass };
    archiver.fillSlot(arraySlot, plist.addDictionary(arrayKeys, arrayValues));

    const std::array<Index, 1> topKeys { archiver.key(topKey) };
    const std::array<Index, 1> topValues { plist.addUid(arraySlot) };
    const Index top = plist.addDictionary(topKeys, topValues);

    const std::array<Index, 4> rootKeys { archiver.key(u"$archiver"), archiver.key(u"$version"), archiver.key(u"$top"),
        archiver.key(u"$objects") };
    const std::array<Index, 4> rootValues { plist.addString(u"NSKeyedArchiver"), plist.addInteger(100000), top,
        archiver.objectsArray() };
    const Index root = plist.addDictionary(rootKeys, rootValues);
    Q_ASSERT(root + 1 == plan.objects);
    return plist.finish(root);
}

Result<KeyedArchive::RecordingList, QString> KeyedArchive::unarchiveRecordings(
    const QByteArray& bytes, const QString& topKey)
{
    using R = Result<RecordingList, QString>;
    auto parsed = Plist::parse(bytes);
    if (!parsed)
        return R::failure(QStringLiteral("not a binary property list: ") + parsed.error());
    const Plist& plist = parsed.value();

    const Index root = plist.top();
    if (plist.type(root) != Type::Dictionary)
        return R::failure(
            QStringLiteral("the property list holds %1, not a keyed archive").arg(Plist::typeName(plist.type(root))));
    const auto archiverName = plist.value(root, u"$archiver");
    if (!archiverName || !plist.stringEquals(*archiverName, u"NSKeyedArchiver"))
        return R::failure(QStringLiteral("not a keyed archive (\"$archiver\" is not \"NSKeyedArchiver\")"));
    const auto objects = plist.value(root, u"$objects");
    if (!objects || plist.type(*objects) != Type::Array)
        return R::failure(QStringLiteral("the archive has no \"$objects\" list"));
    const auto top = plist.value(root, u"$top");
    if (!top || plist.type(*top) != Type::Dictionary)
        return R::failure(QStringLiteral("the archive has no \"$top\" dictionary"));
    const auto entry = plist.value(*top, topKey);
    if (!entry)
        return R::failure(QStringLiteral("the archive holds no \"%1\"").arg(topKey));

    Unarchiver unarchiver(plist, plist.elements(*objects), topKey);
    const auto elements = unarchiver.recordList(*entry);
    if (!elements)
        return R::failure(unarchiver.error());
    auto list = unarchiver.records(*elements);
    if (!list)
        return R::failure(unarchiver.error());
    return std::move(*list);
}
