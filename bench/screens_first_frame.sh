#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Time from process start to the window's first frame, with a large library.
#
#   scripts/with-services bench/screens_first_frame.sh [BUILD_DIR] [RUNS] [RECORDS]
#   scripts/with-services bench/screens_on_xvfb.sh bench/screens_first_frame.sh ...
#
# BUILD_DIR holds bench/murmo_bench_screens (default: build). A library of RECORDS
# recordings (default 10,000) is written once into a temporary home; then the
# application starts on it RUNS times (default 10), each in a fresh process, after one
# run that is not counted (it warms the file cache, as any start after the first finds
# it). Each run reports the time from the process's start (the kernel's stamp, so
# loading and linking count) to its window's first swapped frame. The same is measured
# for an empty library and for a bare Qt Quick window of the same size, the floor that
# the platform and Qt set. Median and max of each, in milliseconds.
set -euo pipefail

build=${1:-build}
runs=${2:-10}
records=${3:-10000}
screens=$build/bench/murmo_bench_screens
# shellcheck source=bench/lib.sh
. "$(dirname "$0")/lib.sh"
bench_built "$screens"
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}

bench_work first-frame
mkdir "$work/library" "$work/empty"
"$screens" make-library "$work/library" "$records" >/dev/null

bench_repeat library "$runs" "$screens" start "$work/library"
bench_repeat empty "$runs" "$screens" start "$work/empty"
bench_repeat bare "$runs" "$screens" bare

echo "platform=$QT_QPA_PLATFORM runs=$runs records=$records (medians; first frame also max)"
printf "%-22s %15s %9s %15s %15s %17s %9s\n" what first_frame_ms max_ms before_main_ms main_to_frame_ms launch_to_frame_ms rss_mib
for name in library empty bare; do
  awk -v n="$name" "$bench_fields_awk"'
    {
      ++k
      ff[k] = get("first_frame_ms"); bm[k] = get("before_main_ms"); mf[k] = get("main_to_first_frame_ms")
      lf[k] = get("launch_to_first_frame_ms"); rs[k] = get("rss_mib"); rows = get("rows")
      if (ff[k] + 0 > max) max = ff[k] + 0
    }
    END {
      label = n == "bare" ? "bare Qt Quick window" : n == "empty" ? "empty library" : rows " recordings"
      printf "%-22s %15.1f %9.1f %15.1f %15.1f %17s %9.1f\n", label, median(ff, k), max, median(bm, k),
        median(mf, k), n == "bare" ? "-" : sprintf("%.1f", median(lf, k)), median(rs, k)
    }' "$work/$name.runs"
done
