#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Export speed, memory and size: `murmo export` beside the formats' own encoders on the same
# recording at the same settings — Opus 24 kbit/s against opusenc, FLAC level 5 against
# flac, MP3 64 kbit/s CBR against lame — and WAV for the bytes per minute.
#
#   bench/export_vs_peers.sh [BUILD_DIR] [MINUTES...]
#
# The recording is speech-like (a sine swept through the voice range under pink noise, at
# 22,050 Hz, 16-bit mono: Murmo's default quality); minutes default to 1 and 10, so peak
# memory can be seen against length. Each encoder runs three times; the best wall time
# counts. Speed is the peer's time over Murmo's (≥ 1: Murmo is as fast or faster).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build}
shift || true
minutes=("$@")
[ ${#minutes[@]} -gt 0 ] || minutes=(1 10)
murmo=$build/src/murmo
# shellcheck source=bench/lib.sh
. "$(dirname "$0")/lib.sh"
bench_built "$murmo"
bench_needs sox opusenc flac lame /usr/bin/time
bench_work export-bench

# Best of three: "seconds peak_kib" of the fastest run.
measure() {
  local best=
  for _ in 1 2 3; do
    /usr/bin/time -f '%e %M' -o "$work/time" "$@" >/dev/null 2>"$work/err" || { cat "$work/err" >&2; exit 1; }
    read -r secs kib <"$work/time"
    if [ -z "$best" ] || awk -v a="$secs" -v b="${best%% *}" 'BEGIN { exit !(a < b) }'; then best="$secs $kib"; fi
  done
  echo "$best"
}

printf '%7s %-5s %10s %10s %7s %12s %12s %14s\n' minutes fmt murmo_s peer_s speed murmo_MiB peer_MiB murmo_KB/min
for m in "${minutes[@]}"; do
  home=$work/home$m
  "/usr/bin/python3" "$here/../tests/app/make_library.py" "$home" current <<JSON
{"recordings": [{"recordingName": "Lecture", "fileName": "lecture.aiff", "date": 819530361.0, "fileSize": 1, "trackLength": $((m * 60))}]}
JSON
  src=$home/Documents/lecture.aiff
  sox -n -r 22050 -b 16 -c 1 "$src" synth $((m * 60)) sine 120-900 synth pinknoise mix vol 0.4
  for fmt in opus flac mp3 wav; do
    out=$work/out.$fmt
    read -r ms mk < <(measure "$murmo" --home "$home" export Lecture --format "$fmt" -o "$out")
    size=$(stat -c %s "$out")
    case $fmt in
      opus) read -r ps pk < <(measure opusenc --quiet --bitrate 24 "$src" "$work/peer.opus") ;;
      flac) read -r ps pk < <(measure flac -s -f -5 "$src" -o "$work/peer.flac") ;;
      mp3) read -r ps pk < <(measure lame --silent -b 64 --cbr "$src" "$work/peer.mp3") ;;
      wav) read -r ps pk < <(measure sox "$src" -b 16 "$work/peer.wav") ;;
    esac
    awk -v m="$m" -v f="$fmt" -v ms="$ms" -v ps="$ps" -v mk="$mk" -v pk="$pk" -v size="$size" 'BEGIN {
      printf "%7d %-5s %10.2f %10.2f %7.2f %12.1f %12.1f %14.1f\n", m, f, ms, ps, (ms > 0 ? ps / ms : 0), mk / 1024, pk / 1024, size / 1000 / m }'
  done
done
echo "murmo_s includes starting murmo and loading its library (about 0.05 s); peer_s is the encoder alone."
