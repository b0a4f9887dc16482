#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The sync server under a flood on loopback, beside the same download with no flood:
#   1. the download alone: throughput and the server's resident memory;
#   2. the download while FLOOD peers hold stalled request bodies (a head announcing
#      1 MiB, 1 KiB of it, then nothing);
#   3. the download while FLOOD idle connections are open;
#   4. and 5. the same two floods from peers that reconnect at once whenever the server
#      drops them (a persistent attacker);
# the flood comes from 127.0.0.2, another host as the server counts its connections;
# with, for each flood, the ratio of throughputs (target: at least 0.9), the highest
# resident memory, and how long the server let a flooding peer stay (a stalled body
# is dropped when its time is up; an idle one when a newer peer needs its place).
#
#   bench/sync_flood.sh BUILD_DIR [SIZE_MIB] [FLOOD]
#
# Installs nothing: it needs curl and python3 on the PATH. Everything it starts runs
# from a temporary folder on ports the system picks, and is stopped by its PID.
set -euo pipefail

build=${1:?usage: $0 BUILD_DIR [SIZE_MIB] [FLOOD]}
size_mib=${2:-1024}
flood=${3:-300}
server_bin=$build/bench/murmo_bench_sync_server
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=bench/lib.sh
. "$here/lib.sh"
bench_needs curl python3
bench_built "$server_bin"
bench_work sync-flood

echo "== preparing a ${size_mib} MiB file"
head -c $((size_mib * 1024 * 1024)) /dev/urandom >"$work/file.bin"
password=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n' | tr a-f A-F)
bench_sync_server "$server_bin" "$work/file.bin" "$password"
url="http://127.0.0.1:$port/download?ref=$ref"

# Median throughput in bytes per second of five downloads, and the highest resident
# memory of the server meanwhile.
measure() {
  local speeds="" rss_max=0 rss dl
  for _ in 1 2 3 4 5; do
    curl -s --digest -u "Bench:$password" -o /dev/null -w '%{speed_download}\n' "$url" >"$work/speed" &
    dl=$!
    while kill -0 "$dl" 2>/dev/null; do
      rss=$(rss_kib "$server_pid")
      [ "$rss" -gt "$rss_max" ] && rss_max=$rss
      sleep 0.05
    done
    wait "$dl"
    speeds="$speeds $(cat "$work/speed")"
  done
  python3 -c "import statistics,sys; print('%.0f' % statistics.median(float(x) for x in sys.argv[1:]))" $speeds
  echo "$rss_max" >"$work/rss"
}

echo "== 1. the download alone"
measure >/dev/null # warm the page cache
quiet=$(measure)
quiet_rss=$(cat "$work/rss")
echo "median $((quiet / 1000000)) MB/s, server resident memory at most ${quiet_rss} KiB"

run_flood() {
  local kind=$1 reconnect=${2:-} speed rss
  exec 3> >(python3 "$here/sync_flood_clients.py" 127.0.0.1 "$port" "$kind" "$flood" 127.0.0.2 $reconnect \
    >"$work/flood-$kind.out")
  for _ in $(seq 300); do grep -q READY "$work/flood-$kind.out" 2>/dev/null && break; sleep 0.1; done
  speed=$(measure)
  rss=$(cat "$work/rss")
  # Long enough for a stalled body's time to run out at least once.
  sleep "${FLOOD_HOLD_SECONDS:-35}"
  exec 3>&-
  for _ in $(seq 100); do grep -q '^OPEN' "$work/flood-$kind.out" 2>/dev/null && break; sleep 0.1; done
  python3 - "$speed" "$quiet" "$rss" "$kind" "$flood" "$work/flood-$kind.out" <<'PY'
import sys
speed, quiet, rss = float(sys.argv[1]), float(sys.argv[2]), int(sys.argv[3])
kind, flood, out = sys.argv[4], sys.argv[5], open(sys.argv[6]).read().split()
dropped = out[out.index("DROPPED") + 1: out.index("DROPPED") + 4]
still = out[out.index("OPEN") + 1]
print("median %.0f MB/s, %.2f of the download alone; server resident memory at most %d KiB"
      % (speed / 1e6, speed / quiet, rss))
print("%s peers dropped by the server: %s, each after %s s (median), %s s at most; %s open at the end"
      % (kind, dropped[0], dropped[1], dropped[2], still))
PY
}

echo "== 2. the download beside $flood stalled request bodies"
run_flood stalled
echo "== 3. the download beside $flood idle connections"
FLOOD_HOLD_SECONDS=1 run_flood idle
echo "== 4. the download beside $flood stalled request bodies, reconnecting"
FLOOD_HOLD_SECONDS=1 run_flood stalled reconnect
echo "== 5. the download beside $flood idle connections, reconnecting"
FLOOD_HOLD_SECONDS=1 run_flood idle reconnect
