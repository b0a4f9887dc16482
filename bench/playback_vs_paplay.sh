#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Playback CPU: Murmo's AudioPlayer beside paplay, playing the same file to the same sink.
#
#   scripts/with-services bench/playback_vs_paplay.sh [BUILD_DIR] [SECONDS] [RUNS]
#
# BUILD_DIR holds bench/murmo_bench_playback (default: build). Each run plays a SECONDS-long
# (default 30) 16-bit mono AIFF at 22,050 and at 44,100 Hz through a null sink of its own;
# the table gives the median over RUNS (default 3) of the client's CPU time (user + system,
# all threads, from /usr/bin/time) and, when its pid file is readable, the sound server's
# CPU time spent meanwhile (which the client's buffering choices also drive).
set -euo pipefail

build=${1:-build}
seconds=${2:-30}
runs=${3:-3}
bench=$build/bench/murmo_bench_playback
# shellcheck source=bench/lib.sh
. "$(dirname "$0")/lib.sh"
bench_built "$bench"
bench_needs_sound_server

bench_work playback-bench
sink=murmo_bench_$$
module=$(pactl load-module module-null-sink sink_name="$sink")
bench_at_exit pactl unload-module "$module"

server_pid=""
if [ -n "${XDG_RUNTIME_DIR:-}" ] && [ -r "$XDG_RUNTIME_DIR/pulse/pid" ]; then
  server_pid=$(cat "$XDG_RUNTIME_DIR/pulse/pid")
fi
ticks=$(getconf CLK_TCK)

# utime + stime of the server in clock ticks, or empty.
server_ticks() {
  if [ -n "$server_pid" ] && [ -r "/proc/$server_pid/stat" ]; then
    awk '{ print $14 + $15 }' "/proc/$server_pid/stat"
  fi
}

# Runs the command; prints "wall client-cpu server-cpu" in seconds.
measure() {
  local before after out
  before=$(server_ticks)
  /usr/bin/time -f "%e %U %S" -o "$work/time" "$@" >/dev/null 2>&1
  out=$(tail -1 "$work/time")
  after=$(server_ticks)
  awk -v o="$out" -v b="${before:-0}" -v a="${after:-0}" -v t="$ticks" -v s="${server_pid:+1}" 'BEGIN {
    split(o, f, " ");
    server = s ? sprintf("%.3f", (a - b) / t) : "n/a";
    printf "%.3f %.3f %s\n", f[1], f[2] + f[3], server }'
}

median() {
  sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}

printf "%-8s %-10s %8s %12s %10s %12s\n" rate player wall "client CPU" "client %" "server CPU"
for rate in 22050 44100; do
  file=$work/tone_$rate.aiff
  sox -q -n -r "$rate" -c 1 -b 16 "$file" synth "$seconds" sine 440 gain -6
  for player in paplay murmo; do
    : >"$work/results"
    for _ in $(seq "$runs"); do
      if [ "$player" = paplay ]; then
        measure paplay --device="$sink" "$file" >>"$work/results"
      else
        PULSE_SINK=$sink measure "$bench" "$file" >>"$work/results"
      fi
    done
    wall=$(cut -d' ' -f1 "$work/results" | median)
    cpu=$(cut -d' ' -f2 "$work/results" | median)
    server=$(cut -d' ' -f3 "$work/results" | median)
    percent=$(awk -v c="$cpu" -v w="$wall" 'BEGIN { printf "%.2f", 100 * c / w }')
    printf "%-8s %-10s %7ss %11ss %9s%% %11ss\n" "$rate" "$player" "$wall" "$cpu" "$percent" "$server"
  done
done
