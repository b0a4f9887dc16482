#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Writes a Murmo library with Python's plistlib, independently of Murmo's own codec.

    make_library.py HOME LAYOUT < records.json

LAYOUT is "current" (manifests in HOME/Library/KVManifest, audio in HOME/Documents) or
"old" (every audio file in HOME/Documents/Recordings, manifests in HOME/Documents).
records.json: {"recordings": [{"recordingName": ..., "fileName": ..., "date": seconds
since 2001, "fileSize": n, "trackLength": x, "quality": q, "notes": ...}], "deletedRecordings": [...]}
Each record's audio file is created with a few bytes in it.
"""
import json
import os
import plistlib
import sys


def archive(records, top_key):
    objects = ["$null"]

    def add(obj):
        objects.append(obj)
        return plistlib.UID(len(objects) - 1)

    array = {"NS.objects": [], "$class": None}
    array_uid = add(array)
    record_class = None
    date_class = None
    for r in records:
        entry = {}
        for key in ("fileName", "recordingName"):
            entry[key] = add(r[key]) if key in r else plistlib.UID(0)
        if "date" in r:
            if date_class is None:
                date_class = add({"$classname": "NSDate", "$classes": ["NSDate", "NSObject"]})
            entry["recordingDate"] = add({"NS.time": float(r["date"]), "$class": date_class})
        else:
            entry["recordingDate"] = plistlib.UID(0)
        entry["fileSize"] = add(int(r["fileSize"])) if "fileSize" in r else plistlib.UID(0)
        entry["trackLength"] = add(float(r["trackLength"])) if "trackLength" in r else plistlib.UID(0)
        entry["quality"] = int(r.get("quality", 0))
        entry["notes"] = add(r["notes"]) if "notes" in r else plistlib.UID(0)
        if record_class is None:
            record_class = add({"$classname": "RecordingFileInfo", "$classes": ["RecordingFileInfo", "NSObject"]})
        entry["$class"] = record_class
        array["NS.objects"].append(add(entry))
    array["$class"] = add({"$classname": "NSMutableArray", "$classes": ["NSMutableArray", "NSArray", "NSObject"]})
    root = {"$archiver": "NSKeyedArchiver", "$version": 100000, "$top": {top_key: array_uid}, "$objects": objects}
    return plistlib.dumps(root, fmt=plistlib.FMT_BINARY, sort_keys=False)


def main():
    home, layout = sys.argv[1], sys.argv[2]
    spec = json.load(sys.stdin)
    docs = os.path.join(home, "Documents")
    if layout == "old":
        manifest_dir = docs
        live_dir = deleted_dir = os.path.join(docs, "Recordings")
    else:
        manifest_dir = os.path.join(home, "Library", "KVManifest")
        live_dir, deleted_dir = docs, os.path.join(docs, "Deleted")
    for d in (manifest_dir, live_dir, deleted_dir):
        os.makedirs(d, exist_ok=True)
    for key, file_name, folder in (("recordings", "RecordingFileInfo", live_dir),
                                   ("deletedRecordings", "DeletedRecordingInfo", deleted_dir)):
        records = spec.get(key, [])
        for r in records:
            with open(os.path.join(folder, r["fileName"]), "wb") as f:
                f.write(b"FORM" + r["fileName"].encode())
        with open(os.path.join(manifest_dir, file_name), "wb") as f:
            f.write(archive(records, key))


if __name__ == "__main__":
    main()
