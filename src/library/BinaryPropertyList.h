// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/Result.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <optional>
#include <span>
#include <vector>

// A binary property list ("bplist00") held as the file holds it: a flat table of objects,
// where arrays and dictionaries list the indices of their children. A child shared by many
// containers, or a container that holds itself, is just a repeated index, so a file that
// would expand into billions of objects as a tree costs no more than its own size here, and
// nothing in reading, walking or writing a list needs recursion.
//
// parse() checks the whole file in one pass and returns either a consistent list (every
// reference names an object of the table) or the reason it refuses the bytes. A list is also
// built by appending objects, children before or after their containers, and written with
// serialize().
//
// Accessors of one type asked about an object of another return an empty value (0, false,
// an empty string or span), so code walking hostile input checks type() and carries on.
class BinaryPropertyList {
public:
    using Index = quint32;

    enum class Type : quint8 { Null, Boolean, Integer, Real, Date, Data, String, Uid, Array, Dictionary };

    static Result<BinaryPropertyList, QString> parse(const QByteArray& bytes);
    // Writes the list with the narrowest power-of-two widths for integers, references and
    // offsets, 8-byte reals, and ASCII for strings that are all ASCII (UTF-16BE otherwise).
    // Writes nothing (an empty array) when the list is empty, or the top or an index that
    // a container holds is not below count().
    QByteArray serialize() const;

    static QString typeName(Type type);

    qsizetype count() const { return qsizetype(m_objects.size()); }
    Index top() const { return m_top; }
    void setTop(Index index) { m_top = index; }

    Type type(Index index) const { return m_objects[index].type; }
    bool boolean(Index index) const;
    // Integers are 64-bit two's complement. Values from 2^63 to 2^64 - 1 are kept unsigned:
    // isUnsigned() tells them apart, unsignedInteger() reads them, integer() wraps them.
    qint64 integer(Index index) const;
    quint64 unsignedInteger(Index index) const;
    bool isUnsigned(Index index) const;
    double real(Index index) const;
    // Seconds since 2001-01-01T00:00:00Z.
    double date(Index index) const;
    quint64 uid(Index index) const
    {
        const Object* o = objectOf(index, Type::Uid);
        return o ? o->payload : 0;
    }
    QByteArray data(Index index) const;
    QString string(Index index) const;
    // Compares without making a QString: the fast way to match dictionary keys.
    bool stringEquals(Index index, QStringView text) const;
    std::span<const Index> elements(Index array) const { return children(array, Type::Array, 0); }
    std::span<const Index> keys(Index dictionary) const { return children(dictionary, Type::Dictionary, 0); }
    std::span<const Index> values(Index dictionary) const { return children(dictionary, Type::Dictionary, 1); }
    // The value of the first entry whose key is a string equal to `key`.
    std::optional<Index> value(Index dictionary, QStringView key) const;

    // Each call appends one object and returns its index.
    Index addNull();
    Index addBoolean(bool value);
    Index addInteger(qint64 value);
    Index addUnsignedInteger(quint64 value);
    Index addReal(double value);
    Index addDate(double secondsSince2001);
    Index addData(QByteArrayView bytes);
    Index addString(QStringView text);
    Index addUid(quint64 value);
    Index addArray(std::span<const Index> elements);
    Index addDictionary(std::span<const Index> keys, std::span<const Index> values);
    // Room for this many more objects, container entries and string or data bytes, so
    // building a large list does not reallocate along the way.
    void reserve(qsizetype objects, qsizetype references, qsizetype bytes);

    // Writes a list object by object straight into the file's bytes, with no table of
    // objects in between: the way to write a large list that is built once and written at
    // once (a manifest). Objects are numbered in the order they are added, and a container
    // may name objects added after it. `objectCount` is how many objects there will be at
    // most: it fixes the width of references, so the file is narrowest when it is exact.
    // serialize() writes through one of these, so both produce the same bytes.
    class Writer {
    public:
        // `expectedBytes`: the file's likely size, reserved at the start.
        explicit Writer(quint64 objectCount, qsizetype expectedBytes = 0);

        Index addNull();
        Index addBoolean(bool value);
        Index addInteger(qint64 value);
        Index addUnsignedInteger(quint64 value);
        Index addReal(double value);
        Index addDate(double secondsSince2001);
        Index addData(QByteArrayView bytes);
        Index addString(QStringView text);
        Index addUid(quint64 value);
        Index addArray(std::span<const Index> elements);
        Index addDictionary(std::span<const Index> keys, std::span<const Index> values);

        // The file, with `top` as its top object. Empty when there is nothing to write, more
        // objects were added than announced, a reference names no object, or the objects
        // pass 4 GiB (more than any reader of ours accepts).
        QByteArray finish(Index top);

    private:
        friend class BinaryPropertyList;

        char* beginObject(quint64 maximumSize);
        Index endObject(const char* start, const char* end);
        Index addText(quint8 marker, const char* bytes, quint64 count, quint64 size);
        void writeReferences(char*& p, std::span<const Index> references);

        QByteArray m_bytes;
        char* m_data = nullptr;
        qsizetype m_size = 0;
        std::vector<quint32> m_offsets;
        quint64 m_objectLimit;
        unsigned m_referenceSize;
        Index m_highestReference = 0;
        bool m_failed = false;
    };

private:
    struct Object {
        Type type = Type::Null;
        // String: set when the text is UTF-16 (else ASCII). Integer: set when unsigned.
        bool wide = false;
        // Data, String: length in bytes or UTF-16 units. Array: elements. Dictionary: entries.
        quint32 count = 0;
        // Boolean, Integer, Uid: the value. Real, Date: the double's bits. Data, String:
        // where the bytes start in m_bytes. Array, Dictionary: where the children start in
        // m_references (a dictionary's keys, then its values).
        quint64 payload = 0;
    };

    Index append(const Object& object);
    // The walk through a list asks for these all the time: inline.
    const Object* objectOf(Index index, Type type) const
    {
        const Object& o = m_objects[index];
        return o.type == type ? &o : nullptr;
    }
    // An array's elements, or a dictionary's keys (part 0) or values (part 1).
    std::span<const Index> children(Index index, Type type, quint32 part) const
    {
        const Object* o = objectOf(index, type);
        return o ? std::span<const Index>(m_references.data() + o->payload + part * o->count, o->count)
                 : std::span<const Index>();
    }

    std::vector<Object> m_objects;
    std::vector<Index> m_references;
    // Parsed lists keep the file itself here, so strings and data are read in place.
    QByteArray m_bytes;
    Index m_top = 0;
};
