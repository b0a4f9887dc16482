#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# `murmo list` beside the load alone, for libraries of 10,000 and 100,000 recordings.
# The load alone is `murmo list --deleted` on a library whose recordings are all live: it
# reads and decodes both manifests and checks the folders as `list` does, and lists
# nothing. Best of RUNS (default 5) whole-process times, in milliseconds.
#
#     bench/list_vs_load.sh [BUILD_DIR] [RUNS] [COUNTS...]
set -euo pipefail
build=${1:-build}
runs=${2:-5}
shift 2 2>/dev/null || shift $#
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(10000 100000)
murmo=$build/src/murmo
screens=$build/bench/murmo_bench_screens
# shellcheck source=bench/lib.sh
. "$(dirname "$0")/lib.sh"
bench_built "$murmo" "$screens"
export LANG=en_US.UTF-8 TZ=UTC QT_QPA_PLATFORM=offscreen
bench_work list
best() {
  local fastest=
  for _ in $(seq "$runs"); do
    local start end
    start=$(date +%s%N)
    "$murmo" --home "$1" "${@:2}" >/dev/null 2>&1
    end=$(date +%s%N)
    local ms=$(((end - start) / 1000000))
    if [ -z "$fastest" ] || [ "$ms" -lt "$fastest" ]; then fastest=$ms; fi
  done
  echo "$fastest"
}
printf "%-10s %10s %10s %12s\n" records load_ms list_ms listing_ms
for n in "${counts[@]}"; do
  home=$work/$n
  mkdir -p "$home"
  "$screens" make-library "$home" "$n" >/dev/null
  load=$(best "$home" list --deleted)
  list=$(best "$home" list)
  printf "%-10s %10s %10s %12s\n" "$n" "$load" "$list" "$((list - load))"
done
