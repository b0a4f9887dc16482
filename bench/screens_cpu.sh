#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# CPU of the running application, idle and recording, beside capture-only peers.
#
#   scripts/with-services bench/screens_cpu.sh [BUILD_DIR] [SECONDS]
#   scripts/with-services bench/screens_on_xvfb.sh bench/screens_cpu.sh [BUILD_DIR] [SECONDS]
#   MURMO_BENCH_FORMS="phone desktop" ... (the default: both window forms, one after the other)
#
# BUILD_DIR holds bench/murmo_bench_screens and bench/murmo_bench_capture (default:
# build). murmo_bench_screens cpu runs its four phases of SECONDS each (default 20): the
# list idle, the record screen open, recording from the test microphone, recording with
# the window hidden. Then, one after the other, parecord records the same source
# at the same rate (22,050 Hz, the default quality) and murmo_bench_capture records it
# through the recorder alone (44,100 Hz), each for SECONDS, timed by /usr/bin/time.
# On Xvfb the X server's CPU over each phase is given too.
set -euo pipefail

build=${1:-build}
seconds=${2:-20}
screens=$build/bench/murmo_bench_screens
capture=$build/bench/murmo_bench_capture
# shellcheck source=bench/lib.sh
. "$(dirname "$0")/lib.sh"
bench_built "$screens" "$capture"
bench_needs_sound_server
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}

bench_work screens-cpu

peer=()
[ -n "${MURMO_BENCH_XSERVER_PID:-}" ] && peer=(--peer-pid "$MURMO_BENCH_XSERVER_PID")

run_screens() {
  local name=$1
  shift
  bench_run "$name" "$screens" cpu "$seconds" "${peer[@]}" "$@"
}
# The phone form at the application's own size, the desktop form at 1280x800.
forms=${MURMO_BENCH_FORMS:-phone desktop}
for form in $forms; do
  case $form in
    phone) run_screens phone ;;
    desktop) run_screens desktop --size 1280x800 ;;
    *) echo "unknown form $form" >&2; exit 1 ;;
  esac
done

summary() {
  local name=$1
  echo "== murmo_bench_screens cpu ($name form)"
  grep -E '^platform=' "$work/$name.out"
  awk "$bench_fields_awk"'
    /^phase=/ {
      printf "%-20s core %6.2f%%  frames/s %5.1f", get("phase"), get("core_pct"), get("fps")
      if (get("peer_core_pct") != "") printf "  X server %6.2f%%", get("peer_core_pct")
      if (get("ticks") != "")
        printf "  tick %5.3f%% (%s Hz, median %s us, p99 %s us, max %s us)", get("tick_core_pct"),
          get("tick_hz"), get("tick_median_us"), get("tick_p99_us"), get("tick_max_us")
      printf "\n"
      core[get("phase")] = get("core_pct")
    }
    /^threads=/ { sub(/^threads=/, "  threads in "); print }
    END {
      printf "recording - record_screen_idle: %.2f%% of a core\n", core["recording"] - core["record_screen_idle"]
      printf "recording_hidden - record_screen_idle: %.2f%% of a core\n",
        core["recording_hidden"] - core["record_screen_idle"]
    }' "$work/$name.out"
  grep -E '^still_recording' "$work/$name.out"
}
for form in $forms; do
  summary "$form"
done

echo "== capture alone, $seconds s each"
/usr/bin/time -f "%e %U %S" -o "$work/parecord.time" timeout -s INT "$seconds" \
  parecord --file-format=aiff --rate=22050 --channels=1 --format=s16be "$work/parecord.aiff" \
  >/dev/null 2>&1 || true
/usr/bin/time -f "%e %U %S" -o "$work/capture.time" "$capture" "$seconds" "$work/capture.aiff" \
  >/dev/null 2>"$work/capture.err" || { cat "$work/capture.err" >&2; exit 1; }
for name in parecord capture; do
  # /usr/bin/time puts "Command exited with non-zero status" first when timeout ended it.
  read -r wall user sys < <(tail -1 "$work/$name.time")
  awk -v n="$name" -v w="$wall" -v u="$user" -v s="$sys" 'BEGIN {
    label = n == "capture" ? "murmo_bench_capture (44,100 Hz)" : "parecord (22,050 Hz)"
    printf "%-32s core %6.2f%%  (%.3f s CPU in %.2f s)\n", label, 100 * (u + s) / w, u + s, w }'
done
