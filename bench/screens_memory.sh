#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Resident memory of the running application with a large library: after the first
# frame, and after the list has been paged from top to bottom with a frame drawn at every
# page (so every row has been made, painted and let go), beside the same program on an
# empty library and a bare Qt Quick window.
#
#   scripts/with-services bench/screens_memory.sh [BUILD_DIR] [RECORDS]
#   scripts/with-services bench/screens_on_xvfb.sh bench/screens_memory.sh ...
#
# BUILD_DIR holds bench/murmo_bench_screens (default: build); RECORDS defaults to
# 10,000. VmRSS and VmHWM come from /proc/self/status; the heap figures from mallinfo2
# (bytes the program holds, and bytes the allocator keeps free), with the resident set
# once more after malloc_trim.
set -euo pipefail

build=${1:-build}
records=${2:-10000}
screens=$build/bench/murmo_bench_screens
# shellcheck source=bench/lib.sh
. "$(dirname "$0")/lib.sh"
bench_built "$screens"
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}

bench_work screens-memory
mkdir "$work/library" "$work/empty"
"$screens" make-library "$work/library" "$records" >/dev/null

bench_run library "$screens" start "$work/library" --scroll
bench_run empty "$screens" start "$work/empty" --scroll
bench_run bare "$screens" bare

echo "platform=$QT_QPA_PLATFORM records=$records"
printf "%-22s %6s %8s %8s %14s %12s %12s %11s\n" what rows rss_mib hwm_mib pages_scrolled rss_scrolled hwm_scrolled rss_trimmed
for name in library empty bare; do
  awk -v n="$name" "$bench_fields_awk"'
    /^platform=/ { rows = get("rows"); rss = get("rss_mib"); hwm = get("hwm_mib") }
    /^scrolled_pages=/ { pages = get("scrolled_pages"); rss2 = get("rss_after_scroll_mib"); hwm2 = get("hwm_after_scroll_mib") }
    /^rss_after_trim_mib=/ { trimmed = get("rss_after_trim_mib") }
    END {
      label = n == "bare" ? "bare Qt Quick window" : n == "empty" ? "empty library" : rows " recordings"
      printf "%-22s %6s %8s %8s %14s %12s %12s %11s\n", label, rows, rss, hwm, pages == "" ? "-" : pages,
        rss2 == "" ? "-" : rss2, hwm2 == "" ? "-" : hwm2, trimmed == "" ? "-" : trimmed
    }' "$work/$name.out"
done
for name in library empty; do
  grep '^heap=' "$work/$name.out" | sed "s/^/$name: /"
done
