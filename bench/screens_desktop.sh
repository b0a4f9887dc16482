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
if [ ! -x "$screens" ]; then
  echo "no $screens: build the project first" >&2
  exit 1
fi
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}

work=$(mktemp -d "${TMPDIR:-/tmp}/murmo-screens-desktop.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/library"
"$screens" make-library "$work/library" "$records" >/dev/null

fail() {
  echo "murmo_bench_screens $* failed:" >&2
  tail -20 "$work/err" >&2
  exit 1
}

for form in phone desktop; do
  size=()
  [ "$form" = desktop ] && size=(--size 1280x800)
  "$screens" start "$work/library" "${size[@]}" >/dev/null 2>&1 || fail start "${size[@]}"
  for _ in $(seq "$runs"); do
    "$screens" start "$work/library" "${size[@]}" 2>"$work/err" | grep '^platform=' >>"$work/$form.runs" \
      || fail start "${size[@]}"
  done
done

echo "platform=$QT_QPA_PLATFORM runs=$runs records=$records (medians; first frame also max)"
printf "%-16s %15s %9s %9s\n" form first_frame_ms max_ms rss_mib
for form in phone desktop; do
  awk -v n="$form" '
    function get(key,   i, kv) {
      for (i = 1; i <= NF; ++i) { split($i, kv, "="); if (kv[1] == key) return kv[2] }
      return ""
    }
    function median(a, count,   i, j, t) {
      for (i = 2; i <= count; ++i) for (j = i; j > 1 && a[j - 1] > a[j]; --j) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
      return count % 2 ? a[(count + 1) / 2] : (a[count / 2] + a[count / 2 + 1]) / 2
    }
    { ++k; ff[k] = get("first_frame_ms"); rs[k] = get("rss_mib"); if (ff[k] + 0 > max) max = ff[k] + 0 }
    END { printf "%-16s %15.1f %9.1f %9.1f\n", n, median(ff, k), max, median(rs, k) }' "$work/$form.runs"
done

echo "== desktop form, the whole list scrolled"
"$screens" start "$work/library" --size 1280x800 --scroll 2>"$work/err" | grep -E '^(scrolled|rss_after)' \
  || fail start --scroll
echo "== resize across the forms, keystrokes (desktop form)"
"$screens" desktop "$work/library" 2>"$work/err" | tr ' ' '\n' | grep -v '^$' | sed 's/^/  /' || fail desktop
