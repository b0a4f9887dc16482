#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The sync server beside nginx on loopback, with the same file and the same clients:
#   1. a 1 GiB download (curl; ours with --digest): throughput and server CPU per GiB;
#   2. resident memory of the sync server while it sends that download;
#   3. "/heartbeat" under wrk with 100 connections (nginx answers a static 200);
#   4. the download again while 1,000 idle connections and a slow-header client are open
#      (from 127.0.0.2, another host as the sync server counts its connections);
#   5. eight concurrent downloads of the file from each server: their total throughput.
#
#   bench/sync_vs_nginx.sh BUILD_DIR [SIZE_MIB]
#
# Installs nothing: it needs nginx, wrk, curl and python3 on the PATH (Debian:
# nginx-light, wrk, curl). Everything it starts runs from a temporary folder on ports the
# system picks, and is stopped by its PID at the end.
#
# "/heartbeat" needs no credentials in the sync protocol (the connected companion's
# heartbeats are exempt from the digest check), so wrk needs no Authorization header:
# the server is started with a companion already connected. Its plain answers are
# HTTP/1.0 without keep-alive, so wrk opens a new connection for each; the nginx run is
# repeated with "Connection: close" to compare like with like.
set -euo pipefail

build=${1:?usage: $0 BUILD_DIR [SIZE_MIB]}
size_mib=${2:-1024}
server_bin=$build/bench/murmo_bench_sync_server
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=bench/lib.sh
. "$here/lib.sh"
bench_needs nginx wrk curl python3
bench_built "$server_bin"
bench_work sync-bench

echo "== preparing a ${size_mib} MiB file"
mkdir -p "$work/www"
head -c $((size_mib * 1024 * 1024)) /dev/urandom >"$work/www/file.bin"
file=$work/www/file.bin

# --- our server
# A password of this run's own, for the server and for curl.
password=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n' | tr a-f A-F)
bench_sync_server "$server_bin" "$file" "$password"
ours="http://127.0.0.1:$port"

# --- nginx, one worker like our one thread, sendfile as Debian ships it
nport=$(free_port)
cat >"$work/nginx.conf" <<CONF
worker_processes 1;
user root;
pid $work/nginx.pid;
error_log $work/nginx-error.log;
events { worker_connections 8192; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 100000000;
  server {
    listen 127.0.0.1:$nport;
    root $work/www;
    location = /heartbeat { return 200 ""; }
  }
}
CONF
nginx -p "$work" -c "$work/nginx.conf" -g 'daemon off;' &
nginx_master=$!
bench_started "$nginx_master"
for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$nport/heartbeat" && break; sleep 0.1; done
nginx_pids() { echo "$nginx_master" $(ps --ppid "$nginx_master" -o pid= 2>/dev/null); }
theirs="http://127.0.0.1:$nport"

download_ours() { curl -s --digest -u "Bench:$password" -o /dev/null -w '%{speed_download}' "$ours/download?ref=$ref"; }
download_nginx() { curl -s -o /dev/null -w '%{speed_download}' "$theirs/file.bin"; }
# Seven rounds, ours and nginx in turn, so that load from elsewhere on the machine falls
# on both alike: median and best throughput, their ratio, and each server's CPU seconds
# per GiB sent.
compare() {
  local ours_speeds="" nginx_speeds="" o0 o1 n0 n1
  o0=$(cpu_seconds "$server_pid")
  n0=$(cpu_seconds $(nginx_pids))
  for _ in 1 2 3 4 5 6 7; do
    ours_speeds="$ours_speeds $(download_ours)"
    nginx_speeds="$nginx_speeds $(download_nginx)"
  done
  o1=$(cpu_seconds "$server_pid")
  n1=$(cpu_seconds $(nginx_pids))
  python3 - "$ours_speeds" "$nginx_speeds" "$o0" "$o1" "$n0" "$n1" "$size_mib" <<'PY'
import statistics, sys
ours = [float(x) for x in sys.argv[1].split()]
nginx = [float(x) for x in sys.argv[2].split()]
o0, o1, n0, n1, size_mib = map(float, sys.argv[3:8])
gib = len(ours) * size_mib / 1024
mo, mn = statistics.median(ours), statistics.median(nginx)
print("sync server: median %.0f MB/s, best %.0f MB/s, %.3f CPU s per GiB" % (mo / 1e6, max(ours) / 1e6, (o1 - o0) / gib))
print("nginx:       median %.0f MB/s, best %.0f MB/s, %.3f CPU s per GiB" % (mn / 1e6, max(nginx) / 1e6, (n1 - n0) / gib))
print("ratio of medians (sync server / nginx): %.2f" % (mo / mn))
PY
}

echo "== 1. download of ${size_mib} MiB over loopback"
download_ours >/dev/null
download_nginx >/dev/null
compare
echo "sync server, writes of the last body: $(grep '^BODY' "$work/server.err" | tail -1)"

echo "== 2. resident memory of the sync server"
rss_idle=$(rss_kib "$server_pid")
download_ours >/dev/null &
dl=$!
rss_max=$rss_idle
while kill -0 "$dl" 2>/dev/null; do
  rss=$(rss_kib "$server_pid")
  [ "$rss" -gt "$rss_max" ] && rss_max=$rss
  sleep 0.02
done
wait "$dl"
echo "before: ${rss_idle} KiB, highest during the download: ${rss_max} KiB"

echo "== 3. /heartbeat under wrk, 100 connections, 10 s"
wrk -t2 -c100 -d10s "$ours/heartbeat" | grep -E 'Requests/sec|Latency|Non-2xx|Socket errors' | sed 's/^/sync server:  /'
wrk -t2 -c100 -d10s "$theirs/heartbeat" | grep -E 'Requests/sec|Latency|Non-2xx|Socket errors' | sed 's/^/nginx:        /'
wrk -t2 -c100 -d10s -H 'Connection: close' "$theirs/heartbeat" | grep -E 'Requests/sec|Latency|Non-2xx|Socket errors' \
  | sed 's/^/nginx, close: /'

echo "== 4. the download with 1,000 idle connections and a slow-header client open on each server"
exec 3> >(python3 "$here/sync_idle_clients.py" 127.0.0.1 "$port" 1000 1 127.0.0.2 >"$work/idle-ours.out")
exec 4> >(python3 "$here/sync_idle_clients.py" 127.0.0.1 "$nport" 1000 1 127.0.0.2 >"$work/idle-nginx.out")
for _ in $(seq 100); do
  grep -q READY "$work/idle-ours.out" 2>/dev/null && grep -q READY "$work/idle-nginx.out" 2>/dev/null && break
  sleep 0.1
done
compare
exec 3>&- 4>&-
sleep 0.5
sed 's/^/sync server: /' "$work/idle-ours.out" | grep OPEN || true
sed 's/^/nginx: /' "$work/idle-nginx.out" | grep OPEN || true

echo "== 5. eight concurrent downloads of ${size_mib} MiB"
# Total bytes over the wall time of the eight together, best of three rounds each, in turn.
eight() {
  local kind=$1 start end i running=()
  start=$(date +%s.%N)
  for i in 1 2 3 4 5 6 7 8; do
    if [ "$kind" = ours ]; then download_ours >/dev/null & else download_nginx >/dev/null & fi
    running+=($!)
  done
  wait "${running[@]}"
  end=$(date +%s.%N)
  python3 -c "print('%.0f' % (8 * $size_mib * 1048576 / ($end - $start)))"
}
ours8=0 nginx8=0
for _ in 1 2 3; do
  o=$(eight ours); n=$(eight nginx)
  [ "$o" -gt "$ours8" ] && ours8=$o
  [ "$n" -gt "$nginx8" ] && nginx8=$n
done
python3 -c "print('sync server: %.0f MB/s in all; nginx: %.0f MB/s; ratio %.2f' % ($ours8 / 1e6, $nginx8 / 1e6, $ours8 / $nginx8))"
