#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Python's plistlib as an independent reader and writer of Murmo's property lists.

    plist_peer.py dump FILE                       any binary property list as tagged JSON
    plist_peer.py sample FILE                     writes a list holding every kind of object
    plist_peer.py records FILE TOP_KEY            reads a manifest, checks its layout, prints
                                                  the records as JSON
    plist_peer.py archive VARIANT FILE TOP_KEY    writes the records read as JSON from stdin
                                                  as a manifest in one of the VARIANTS

Records in JSON have the keys fileName, recordingName, recordingDate (seconds since
2001-01-01), fileSize, trackLength, quality and notes; null stands for an absent value.
Layout faults found by "records" are printed on stderr with exit status 1.
"""
import datetime
import json
import plistlib
import random
import sys

REFERENCE_DATE = datetime.datetime(2001, 1, 1)
RECORD_KEYS = ["fileName", "recordingName", "recordingDate", "fileSize", "trackLength", "quality", "notes", "$class"]


def tagged(value):
    """A JSON form of a property list value that keeps its type."""
    if isinstance(value, bool):
        return {"b": value}
    if isinstance(value, int):
        return {"i": str(value)}
    if isinstance(value, float):
        return {"r": repr(value)}
    if isinstance(value, str):
        return {"s": value}
    if isinstance(value, bytes):
        return {"d": value.hex()}
    if isinstance(value, datetime.datetime):
        return {"date": (value - REFERENCE_DATE).total_seconds()}
    if isinstance(value, plistlib.UID):
        return {"uid": value.data}
    if isinstance(value, list):
        return [tagged(v) for v in value]
    if isinstance(value, dict):
        return {"dict": [[k, tagged(v)] for k, v in value.items()]}
    raise TypeError(type(value))


def sample():
    shared = "shared string"
    return {
        "integers": [0, 1, 255, 256, 65535, 65536, 2**32 - 1, 2**32, 2**63 - 1, -1, -2**63, 2**64 - 1],
        "reals": [0.5, -1.25, 1e300, float("inf")],
        "strings": ["", "plain", "Café 🎙", "x" * 100, shared, shared],
        "data": b"\x00\x01\xfe\xff" * 5,
        "date": datetime.datetime(2001, 1, 2, 0, 0, 1, 500000),
        "uids": [plistlib.UID(0), plistlib.UID(7), plistlib.UID(300), plistlib.UID(70000)],
        "booleans": [True, False],
        "empty": {"array": [], "dict": {}},
    }


class Layout(Exception):
    pass


def expect(condition, message):
    if not condition:
        raise Layout(message)


def read_records(path, top_key):
    with open(path, "rb") as f:
        root = plistlib.load(f, fmt=plistlib.FMT_BINARY)
    expect(list(root.keys()) == ["$archiver", "$version", "$top", "$objects"], f"root keys {list(root.keys())}")
    expect(root["$archiver"] == "NSKeyedArchiver", "$archiver")
    expect(root["$version"] == 100000, "$version")
    expect(list(root["$top"].keys()) == [top_key], f"$top keys {list(root['$top'].keys())}")
    objects = root["$objects"]
    expect(objects[0] == "$null", "$objects[0] is not $null")

    def deref(uid, kind):
        expect(isinstance(uid, plistlib.UID), f"{kind} is not a UID")
        return None if uid.data == 0 else objects[uid.data]

    def check_class(uid, classes):
        cls = deref(uid, "$class")
        expect(cls == {"$classname": classes[0], "$classes": classes}, f"class {cls}")
        return uid.data

    array = deref(root["$top"][top_key], "top")
    expect(list(array.keys()) == ["NS.objects", "$class"], f"array keys {list(array.keys())}")
    check_class(array["$class"], ["NSMutableArray", "NSArray", "NSObject"])
    record_classes = set()
    date_classes = set()
    records = []
    for uid in array["NS.objects"]:
        record = deref(uid, "element")
        expect(list(record.keys()) == RECORD_KEYS, f"record keys {list(record.keys())}")
        record_classes.add(check_class(record["$class"], ["RecordingFileInfo", "NSObject"]))
        out = {}
        for key in ("fileName", "recordingName", "notes"):
            value = deref(record[key], key)
            expect(value is None or isinstance(value, str), f"{key} is {type(value)}")
            out[key] = value
        date = deref(record["recordingDate"], "recordingDate")
        if date is not None:
            expect(list(date.keys()) == ["NS.time", "$class"], f"date keys {list(date.keys())}")
            expect(isinstance(date["NS.time"], float), "NS.time is not a real")
            date_classes.add(check_class(date["$class"], ["NSDate", "NSObject"]))
            out["recordingDate"] = date["NS.time"]
        else:
            out["recordingDate"] = None
        size = deref(record["fileSize"], "fileSize")
        expect(size is None or (isinstance(size, int) and not isinstance(size, bool)), "fileSize is not an integer")
        out["fileSize"] = size
        length = deref(record["trackLength"], "trackLength")
        expect(length is None or isinstance(length, float), "trackLength is not a real")
        out["trackLength"] = length
        expect(isinstance(record["quality"], int) and not isinstance(record["quality"], plistlib.UID),
               "quality is not an inline integer")
        out["quality"] = record["quality"]
        records.append(out)
    expect(len(record_classes) <= 1, "records do not share one class dictionary")
    expect(len(date_classes) <= 1, "dates do not share one class dictionary")
    return records


VARIANTS = ["layout", "nsarray", "nsstring", "swapped_numbers", "missing_keys", "shuffled", "merged", "inline",
            "quality_uid", "plist_dates", "booleans"]


def archive(records, top_key, variant):
    objects = ["$null"]
    merged = {}

    def add(obj):
        if variant == "merged":
            key = json.dumps(obj, sort_keys=True, default=repr) + type(obj).__name__
            if key in merged:
                return merged[key]
        objects.append(obj)
        uid = plistlib.UID(len(objects) - 1)
        if variant == "merged":
            merged[key] = uid
        return uid

    def value(obj):
        return obj if variant == "inline" else add(obj)

    classes = {}

    def cls(*names):
        if names[0] not in classes:
            classes[names[0]] = add({"$classname": names[0], "$classes": list(names) + ["NSObject"]})
        return classes[names[0]]

    def text(s):
        if variant == "nsstring":
            return add({"NS.string": s, "$class": cls("NSMutableString", "NSString")})
        return value(s)

    array = {"NS.objects": [], "$class": None}
    array_uid = add(array)
    for r in records:
        entry = {}

        def put(key, present, make):
            if present:
                entry[key] = make()
            elif variant != "missing_keys":
                entry[key] = plistlib.UID(0)

        put("fileName", r.get("fileName") is not None, lambda: text(r["fileName"]))
        put("recordingName", r.get("recordingName") is not None, lambda: text(r["recordingName"]))
        seconds = r.get("recordingDate")
        if seconds is not None and variant == "plist_dates":
            put("recordingDate", True, lambda: add(REFERENCE_DATE + datetime.timedelta(seconds=seconds)))
        else:
            put("recordingDate", seconds is not None,
                lambda: value({"NS.time": float(seconds), "$class": cls("NSDate")}))
        size, length = r.get("fileSize"), r.get("trackLength")
        if variant == "swapped_numbers":
            put("fileSize", size is not None, lambda: add(float(size)))
            put("trackLength", length is not None,
                lambda: add(int(length) if float(length).is_integer() else float(length)))
        else:
            put("fileSize", size is not None, lambda: value(int(size)))
            put("trackLength", length is not None, lambda: value(float(length)))
        quality = int(r.get("quality", 0))
        if variant == "quality_uid":
            entry["quality"] = add(quality)
        elif variant == "booleans":
            entry["quality"] = bool(quality)
        elif variant != "missing_keys" or quality != 0:
            entry["quality"] = quality
        put("notes", r.get("notes") is not None, lambda: text(r["notes"]))
        entry["$class"] = cls("RecordingFileInfo")
        array["NS.objects"].append(add(entry))
    if variant == "nsarray":
        array["$class"] = cls("NSArray")
    else:
        array["$class"] = cls("NSMutableArray", "NSArray")
    top = {top_key: array_uid}

    if variant == "shuffled":
        order = list(range(1, len(objects)))
        random.Random(2024).shuffle(order)
        new_index = {old: new for new, old in enumerate([0] + order)}

        def remap(obj):
            if isinstance(obj, plistlib.UID):
                return plistlib.UID(new_index[obj.data])
            if isinstance(obj, list):
                return [remap(o) for o in obj]
            if isinstance(obj, dict):
                return {k: remap(v) for k, v in obj.items()}
            return obj

        objects = [remap(objects[old]) for old in [0] + order]
        top = remap(top)
    root = {"$archiver": "NSKeyedArchiver", "$version": 100000, "$top": top, "$objects": objects}
    return plistlib.dumps(root, fmt=plistlib.FMT_BINARY, sort_keys=False)


def main():
    command = sys.argv[1]
    if command == "dump":
        with open(sys.argv[2], "rb") as f:
            print(json.dumps(tagged(plistlib.load(f, fmt=plistlib.FMT_BINARY))))
    elif command == "sample":
        with open(sys.argv[2], "wb") as f:
            plistlib.dump(sample(), f, fmt=plistlib.FMT_BINARY, sort_keys=False)
    elif command == "records":
        try:
            print(json.dumps({"records": read_records(sys.argv[2], sys.argv[3])}))
        except Layout as fault:
            print(f"layout: {fault}", file=sys.stderr)
            sys.exit(1)
    elif command == "archive":
        variant, path, top_key = sys.argv[2], sys.argv[3], sys.argv[4]
        if variant not in VARIANTS:
            sys.exit(f"unknown variant {variant}")
        with open(path, "wb") as f:
            f.write(archive(json.load(sys.stdin), top_key, variant))
    else:
        sys.exit(f"unknown command {command}")


if __name__ == "__main__":
    main()
