#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Saving and loading the manifest: Murmo's codec beside Python's plistlib.

    bench/manifest_vs_plistlib.py [--binary PATH] [--runs N]

Both sides do the same work on the same records (see realisticRecords in ManifestBench.cpp):
save = build the keyed-archive object graph, encode it as a binary property list and write
it atomically (temporary file, fdatasync, rename: what QSaveFile does); load = read the file,
decode it and resolve every record's UIDs into its seven fields. plistlib's times are the
best of N runs; Murmo's come from murmo_bench_manifest (Google Benchmark). The table also
shows encoding alone (no file), where the disk's flush does not blur the comparison.
"""
import argparse
import datetime
import json
import os
import pathlib
import plistlib
import subprocess
import sys
import tempfile
import time

REFERENCE_DATE = datetime.datetime(2001, 1, 1)
SIZES = (10_000, 100_000)


def realistic_records(count):
    start = datetime.datetime(2023, 1, 1, 8, 0)
    records = []
    for i in range(count):
        date = start + datetime.timedelta(seconds=i * 613)
        records.append({
            "fileName": date.strftime("%Y%m%d %H%M%S") + ".aiff",
            "recordingName": "Meeting notes %06d" % i,
            "recordingDate": (date - REFERENCE_DATE).total_seconds(),
            "fileSize": 44 * 1024 + i * 997,
            "trackLength": float(i % 3600) + 0.25,
            "quality": i % 3,
            "notes": ("Follow up with the design team about the schedule; "
                      "bring the figures from the last review, item %d." % i) if i % 3 == 0 else None,
        })
    return records


def archive(records, top_key="recordings"):
    """The manifest's object graph, as Murmo writes it."""
    objects = ["$null", None]
    UID = plistlib.UID
    null = UID(0)

    def add(obj):
        objects.append(obj)
        return UID(len(objects) - 1)

    array_class = add({"$classname": "NSMutableArray", "$classes": ["NSMutableArray", "NSArray", "NSObject"]})
    record_class = add({"$classname": "RecordingFileInfo", "$classes": ["RecordingFileInfo", "NSObject"]})
    date_class = add({"$classname": "NSDate", "$classes": ["NSDate", "NSObject"]})
    elements = []
    for r in records:
        slot = len(objects)
        objects.append(None)
        entry = {
            "fileName": null if r["fileName"] is None else add(r["fileName"]),
            "recordingName": null if r["recordingName"] is None else add(r["recordingName"]),
            "recordingDate": null if r["recordingDate"] is None
            else add({"NS.time": r["recordingDate"], "$class": date_class}),
            "fileSize": null if r["fileSize"] is None else add(r["fileSize"]),
            "trackLength": null if r["trackLength"] is None else add(r["trackLength"]),
            "quality": r["quality"],
            "notes": null if r["notes"] is None else add(r["notes"]),
            "$class": record_class,
        }
        objects[slot] = entry
        elements.append(UID(slot))
    objects[1] = {"NS.objects": elements, "$class": array_class}
    return {"$archiver": "NSKeyedArchiver", "$version": 100000, "$top": {top_key: UID(1)}, "$objects": objects}


def unarchive(root, top_key="recordings"):
    objects = root["$objects"]

    def deref(uid):
        return None if uid.data == 0 else objects[uid.data]

    records = []
    for uid in deref(root["$top"][top_key])["NS.objects"]:
        r = deref(uid)
        date = deref(r["recordingDate"])
        records.append({
            "fileName": deref(r["fileName"]),
            "recordingName": deref(r["recordingName"]),
            "recordingDate": None if date is None else date["NS.time"],
            "fileSize": deref(r["fileSize"]),
            "trackLength": deref(r["trackLength"]),
            "quality": r["quality"],
            "notes": deref(r["notes"]),
        })
    return records


def save(records, path):
    data = plistlib.dumps(archive(records), fmt=plistlib.FMT_BINARY, sort_keys=False)
    directory = os.path.dirname(path)
    fd, temporary = tempfile.mkstemp(dir=directory)
    with os.fdopen(fd, "wb") as f:
        f.write(data)
        f.flush()
        os.fdatasync(f.fileno())
    os.replace(temporary, path)
    return len(data)


def load(path):
    with open(path, "rb") as f:
        return unarchive(plistlib.loads(f.read()))


def best_of(runs, work):
    best = float("inf")
    result = None
    for _ in range(runs):
        start = time.perf_counter()
        result = work()
        best = min(best, time.perf_counter() - start)
    return best * 1000.0, result


def plistlib_times(count, runs):
    records = realistic_records(count)
    with tempfile.TemporaryDirectory() as directory:
        path = os.path.join(directory, "RecordingFileInfo")
        encode_ms, _ = best_of(runs, lambda: plistlib.dumps(archive(records), fmt=plistlib.FMT_BINARY, sort_keys=False))
        save_ms, size = best_of(runs, lambda: save(records, path))
        load_ms, loaded = best_of(runs, lambda: load(path))
    if loaded != records:
        sys.exit("plistlib did not read back the records it wrote")
    return {"save": save_ms, "encode": encode_ms, "load": load_ms, "bytes": size}


def murmo_times(binary):
    out = subprocess.run([binary, "--benchmark_format=json", "--benchmark_min_time=0.5"],
                         check=True, capture_output=True, text=True).stdout
    times = {}
    names = {"SaveManifest": "save", "ArchiveOnly": "encode", "LoadManifest": "load"}
    for b in json.loads(out)["benchmarks"]:
        name, count = b["name"].split("/")
        scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b["time_unit"]]
        times.setdefault(int(count), {})[names[name]] = b["real_time"] * scale
        if "bytes" in b:
            times[int(count)]["bytes"] = int(b["bytes"])
    return times


def main():
    here = pathlib.Path(__file__).resolve().parent.parent
    build = pathlib.Path(os.environ.get("MURMO_BUILD_DIR", here / "build"))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--binary", default=str(build / "bench" / "murmo_bench_manifest"))
    parser.add_argument("--runs", type=int, default=3, help="plistlib runs per figure (the best counts)")
    args = parser.parse_args()
    if not os.access(args.binary, os.X_OK):
        sys.exit(f"{args.binary} not found: build the murmo_bench_manifest target first")

    murmo = murmo_times(args.binary)
    print(f"{'records':>8}  {'operation':<30} {'plistlib ms':>12} {'Murmo ms':>10} {'speed-up':>9}")
    for count in SIZES:
        peer = plistlib_times(count, args.runs)
        rows = (("save (archive + atomic write)", "save"), ("encoding only (no file)", "encode"),
                ("load (read + unarchive)", "load"))
        for label, key in rows:
            ours = murmo[count][key]
            print(f"{count:>8}  {label:<30} {peer[key]:>12.1f} {ours:>10.1f} {peer[key] / ours:>8.1f}x")
        print(f"{'':>8}  {'file size (bytes)':<30} {peer['bytes']:>12} {murmo[count].get('bytes', 0):>10}")


if __name__ == "__main__":
    main()
