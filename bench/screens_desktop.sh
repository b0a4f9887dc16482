#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The desktop form of the window with a large library, beside the phone form.
#
#   scripts/with-services bench/screens_desktop.sh [BUILD_DIR] [RUNS] [RECORDS]
#
# BUILD_DIR holds bench/murmo_bench_screens (default: build). With RECORDS recordings
# (default 10,000), offscreen unless QT_QPA_PLATFORM says otherwise:
# - start to first frame and resident set, RUNS times (default 10) each, in the phone
#   form (the application's own size) and in the desktop form (1280x800); medians, max;
# - the resident set in the desktop form after scrolling the whole list;
# - a resize across the two forms, and a keystroke to its visible change for play/pause
#   (Space) and selection (Down), 20 rounds each (murmo_bench_screens desktop).
# Playing needs the sound server: run it under scripts/with-services.
set -euo pipefail

build=${1:-build}
runs=${2:-10}
records=${3:-10000}
screens=$build/bench/murmo_bench_screens
# shellcheck source=bench/lib.sh
. "$(dirname "$0")/lib.sh"
bench_built "$screens"
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}

bench_work screens-desktop
mkdir "$work/library"
"$screens" make-library "$work/library" "$records" >/dev/null

bench_repeat phone "$runs" "$screens" start "$work/library"
bench_repeat desktop "$runs" "$screens" start "$work/library" --size 1280x800

echo "platform=$QT_QPA_PLATFORM runs=$runs records=$records (medians; first frame also max)"
printf "%-16s %15s %9s %9s\n" form first_frame_ms max_ms rss_mib
for form in phone desktop; do
  awk -v n="$form" "$bench_fields_awk"'
    { ++k; ff[k] = get("first_frame_ms"); rs[k] = get("rss_mib"); if (ff[k] + 0 > max) max = ff[k] + 0 }
    END { printf "%-16s %15.1f %9.1f %9.1f\n", n, median(ff, k), max, median(rs, k) }' "$work/$form.runs"
done

echo "== desktop form, the whole list scrolled"
bench_run scrolled "$screens" start "$work/library" --size 1280x800 --scroll
grep -E '^(scrolled|rss_after)' "$work/scrolled.out"
echo "== resize across the forms, keystrokes (desktop form)"
bench_run keys "$screens" desktop "$work/library"
tr ' ' '\n' <"$work/keys.out" | grep -v '^$' | sed 's/^/  /'
