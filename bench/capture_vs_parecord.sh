#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Capture CPU: Murmo's recorder beside parecord, all recording the default source at
# 44,100 Hz mono 16-bit into AIFF files at the same time.
#
#   scripts/with-services bench/capture_vs_parecord.sh [BUILD_DIR] [SECONDS]
#
# BUILD_DIR holds bench/murmo_bench_capture (default: build). For SECONDS (default 60)
# three clients record side by side: murmo_bench_capture (aq_Recorder, 20 ms fragments,
# half-second buffers), parecord with its default buffering, and parecord asking for
# 20 ms of latency like Murmo. Each one's CPU time (user + system, all threads) comes
# from /usr/bin/time; the table gives it per minute of capture, with the audio each
# file ended up holding (soxi).
set -euo pipefail

build=${1:-build}
seconds=${2:-60}
bench=$build/bench/murmo_bench_capture
# shellcheck source=bench/lib.sh
. "$(dirname "$0")/lib.sh"
bench_built "$bench"
bench_needs_sound_server

bench_work capture-bench

timed() {
  local name=$1
  shift
  /usr/bin/time -f "%e %U %S" -o "$work/$name.time" "$@" >"$work/$name.out" 2>"$work/$name.err"
}

parecord_args=(--file-format=aiff --rate=44100 --channels=1 --format=s16be)
timed murmo "$bench" "$seconds" "$work/murmo.aiff" &
murmo=$!
timed parecord timeout -s INT "$seconds" parecord "${parecord_args[@]}" "$work/parecord.aiff" &
parecord=$!
timed parecord-20ms timeout -s INT "$seconds" parecord "${parecord_args[@]}" --latency-msec=20 \
  "$work/parecord-20ms.aiff" &
parecord_20ms=$!
# timeout ends parecord with SIGINT and exits 124: that is the normal end here.
wait "$murmo" || { echo "murmo_bench_capture failed:" >&2; cat "$work/murmo.err" >&2; exit 1; }
wait "$parecord" || true
wait "$parecord_20ms" || true

printf "%-14s %8s %9s %14s %10s\n" client wall_s cpu_s cpu_s_per_min audio_s
for name in murmo parecord parecord-20ms; do
  # /usr/bin/time puts "Command exited with non-zero status" first when timeout ended it.
  read -r wall user sys < <(tail -1 "$work/$name.time")
  frames=$(soxi -s "$work/$name.aiff" 2>/dev/null || echo 0)
  awk -v n="$name" -v w="$wall" -v u="$user" -v s="$sys" -v f="$frames" 'BEGIN {
    printf "%-14s %8.2f %9.3f %14.3f %10.2f\n", n, w, u + s, (u + s) / w * 60, f / 44100 }'
done
