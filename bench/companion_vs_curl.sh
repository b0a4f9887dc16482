#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# `murmo companion get` beside `curl --digest` fetching the same recording from the same
# `murmo serve` on loopback, and the server's own cost while it waits for companions.
#
#   bench/companion_vs_curl.sh [BUILD_DIR] [SIZE_MB...] [--idle SECONDS]
#
# BUILD_DIR holds src/murmo (default: build); sizes default to 256 and 1024. For each size
# a recording of random bytes is served; each client fetches it three times into a file in
# the same folder and syncs it to the disk (the best run counts), and /usr/bin/time gives
# its peak resident set.
# Throughput is MB/s (10^6 bytes). Then the idle server's CPU time over SECONDS (60) is
# scaled to an hour, and its resident set read from /proc.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build}
shift || true
idle=60
sizes=()
while [ $# -gt 0 ]; do
  case $1 in
  --idle) idle=$2; shift 2 ;;
  *) sizes+=("$1"); shift ;;
  esac
done
[ ${#sizes[@]} -gt 0 ] || sizes=(256 1024)
murmo=$(cd "$build" && pwd)/src/murmo
python=/usr/bin/python3
password=A7CB9D9DFDDD9DA2E71186082BDB1027 # the password every server starts with

# shellcheck source=bench/lib.sh
. "$here/lib.sh"
bench_work companion-bench "${TMPDIR:-/var/tmp}"

records=$(printf '{"recordingName": "Size %s", "fileName": "Size %s.aiff", "date": 0, "fileSize": %s, "trackLength": 1, "quality": 1},' \
  $(for mb in "${sizes[@]}"; do echo "$mb $mb $((mb * 1048576))"; done))
echo "{\"recordings\": [${records%,}], \"deletedRecordings\": []}" |
  "$python" "$here/../tests/app/make_library.py" "$work/home" current
for mb in "${sizes[@]}"; do
  head -c $((mb * 1048576)) /dev/urandom >"$work/home/Documents/Size $mb.aiff"
done

MURMO_HOME= "$murmo" --home "$work/home" serve --port 0 --allow bench </dev/null >"$work/serve.log" 2>&1 &
serve_pid=$!
bench_started "$serve_pid"
for _ in $(seq 100); do grep -q ' on port ' "$work/serve.log" && break; sleep 0.1; done
port=$(grep -o 'on port [0-9]*' "$work/serve.log" | head -1 | grep -o '[0-9]*$')
companion=(env MURMO_HOME="$work/client" "$murmo" companion --host 127.0.0.1 --port "$port" --user bench)

best() { sort -n | head -1; }
for mb in "${sizes[@]}"; do
  bytes=$((mb * 1048576))
  ref=$("${companion[@]}" list --json | "$python" -c "import json,sys; print([r['reference'] for r in json.load(sys.stdin) if r['name'] == 'Size $mb'][0])")
  murmo_times=() curl_times=() murmo_rss=0 curl_rss=0
  for _ in 1 2 3; do
    rm -f "$work/out.aiff"
    /usr/bin/time -f '%e %M' -o "$work/time" "${companion[@]}" get "Size $mb" -o "$work/out.aiff" >/dev/null
    read -r seconds rss <"$work/time"
    murmo_times+=("$seconds")
    [ "$rss" -gt "$murmo_rss" ] && murmo_rss=$rss
    [ "$(stat -c %s "$work/out.aiff")" -eq "$bytes" ] || { echo "companion: wrong size" >&2; exit 1; }

    # curl connects as the allowed companion, fetches the same URL, and leaves.
    url=http://127.0.0.1:$port
    for _ in 1 2; do curl -s --digest -u "bench:$password" -o /dev/null "$url/connect"; done
    rm -f "$work/out.aiff"
    # The companion syncs the file to the disk before it names it done; curl's copy is
    # synced the same way (coreutils sync FILE: fsync), inside the timed command.
    /usr/bin/time -f '%e %M' -o "$work/time" sh -c 'curl -s --digest -u "$1" -o "$2" "$3" && sync "$2"' sh \
      "bench:$password" "$work/out.aiff" "$url/download?ref=$ref&start=0"
    read -r seconds rss <"$work/time"
    curl_times+=("$seconds")
    [ "$rss" -gt "$curl_rss" ] && curl_rss=$rss
    curl -s --digest -u "bench:$password" -o /dev/null "$url/disconnect"
    [ "$(stat -c %s "$work/out.aiff")" -eq "$bytes" ] || { echo "curl: wrong size" >&2; exit 1; }
  done
  m=$(printf '%s\n' "${murmo_times[@]}" | best)
  c=$(printf '%s\n' "${curl_times[@]}" | best)
  "$python" - "$mb" "$bytes" "$m" "$c" "$murmo_rss" "$curl_rss" <<'PY'
import sys
mb, size, m, c, mrss, crss = sys.argv[1], int(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4]), int(sys.argv[5]), int(sys.argv[6])
print(f"{mb} MiB: companion {size / m / 1e6:.0f} MB/s ({m:.2f} s), curl {size / c / 1e6:.0f} MB/s ({c:.2f} s), "
      f"ratio {c / m:.2f}; peak RSS companion {mrss / 1024:.1f} MiB, curl {crss / 1024:.1f} MiB")
PY
done

sleep 2
before=$(cpu_seconds "$serve_pid")
sleep "$idle"
after=$(cpu_seconds "$serve_pid")
rss=$(rss_kib "$serve_pid")
"$python" -c "
used = $after - $before
print(f'serve idle: {used:.2f} s CPU in $idle s, {used * 3600 / $idle:.1f} s CPU per hour; resident {$rss / 1024:.1f} MiB')
"
