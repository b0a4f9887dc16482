#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Upload throughput and memory: Murmo's cloud client beside curl, both uploading the same
# file to the Dropbox stand-in (tests/share/dropbox_standin.py) on loopback.
#
#   bench/upload_vs_curl.sh [BUILD_DIR] [SIZE_MB...]
#
# BUILD_DIR holds bench/murmo_bench_upload (default: build); sizes default to 30 and 300.
# For each size a file of random bytes is uploaded by murmo_bench_upload with the default
# settings (one upload call up to 150 MiB, else an upload session of 8 MiB chunks) and,
# for sizes under the single-upload limit, once more forced into a session, so memory can
# be compared along the same path. curl then replays exactly the calls Murmo made (taken
# from the stand-in's log: one upload, or start + append_v2 + finish with the same chunk
# lengths) on one kept-alive connection, from slices cut before the clock starts. Both
# stored copies are compared with the original. Throughput is MB/s (10^6 bytes).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build}
shift || true
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(30 300)
bench=$build/bench/murmo_bench_upload
standin_script=$here/../tests/share/dropbox_standin.py
python=/usr/bin/python3
# shellcheck source=bench/lib.sh
. "$here/lib.sh"
bench_built "$bench"
bench_work upload-bench

"$python" "$standin_script" --root "$work/standin" >"$work/standin.out" 2>"$work/standin.err" &
bench_started $!
for _ in $(seq 100); do
  grep -q '^READY ' "$work/standin.out" 2>/dev/null && break
  sleep 0.1
done
port=$(awk '/^READY/ {print $2}' "$work/standin.out")
[ -n "$port" ] || { echo "the stand-in did not start:" >&2; cat "$work/standin.err" >&2; exit 1; }
base=http://127.0.0.1:$port
app_key=bench-app-key

# Link once, as an application does: PKCE authorisation, then the code for tokens.
verifier=$("$python" -c 'import secrets; print(secrets.token_urlsafe(48))')
challenge=$("$python" -c 'import base64, hashlib, sys; print(base64.urlsafe_b64encode(hashlib.sha256(sys.argv[1].encode()).digest()).decode().rstrip("="))' "$verifier")
code=$(curl -sS "$base/oauth2/authorize?client_id=$app_key&response_type=code&code_challenge=$challenge&code_challenge_method=S256&token_access_type=offline" |
  sed -n 's:.*<code id="code">\([^<]*\)</code>.*:\1:p')
curl -sS "$base/oauth2/token" -d grant_type=authorization_code -d client_id=$app_key \
  --data-urlencode "code=$code" --data-urlencode "code_verifier=$verifier" >"$work/tokens.json"
json_field() { "$python" -c 'import json, sys; print(json.load(open(sys.argv[1]))[sys.argv[2]])' "$@"; }
refresh_token=$(json_field "$work/tokens.json" refresh_token)
access_token=$(json_field "$work/tokens.json" access_token)

control() { curl -sS -o /dev/null -X POST "$base/_control" -H 'Content-Type: application/json' -d "$1"; }
stored_sha() { sha256sum "$work/standin/files$1" | cut -d' ' -f1; }

# The upload calls of the last run, from the stand-in's log: "endpoint length" per line.
upload_calls() {
  curl -sS "$base/_control/log" | "$python" -c '
import json, sys
for entry in json.load(sys.stdin):
    if entry["path"].startswith("/2/files/upload"):
        print(entry["path"], entry["body_length"], entry["status"])'
}

# Replays `calls` with curl over one connection; prints the seconds taken.
curl_replay() {
  local file=$1 remote=$2 calls=$3
  local slices=$work/slices
  rm -rf "$slices"
  mkdir -p "$slices"
  # Cut the slices first so the clock sees only the uploads.
  "$python" - "$file" "$slices" "$calls" <<'EOF'
import sys
source, folder, calls = sys.argv[1], sys.argv[2], sys.argv[3].splitlines()
with open(source, "rb") as f:
    for index, line in enumerate(calls):
        length = int(line.split()[1])
        with open("%s/%04d" % (folder, index), "wb") as out:
            remaining = length
            while remaining:
                data = f.read(min(remaining, 1 << 20))
                out.write(data)
                remaining -= len(data)
EOF
  local auth="Authorization: Bearer $access_token" type="Content-Type: application/octet-stream" expect="Expect:"
  local commit="\"commit\":{\"path\":\"$remote\",\"mode\":\"add\",\"autorename\":true,\"mute\":false}"
  local count start end status
  count=$(printf '%s\n' "$calls" | wc -l)
  start=$(date +%s.%N)
  if [ "$count" -eq 1 ]; then
    status=$(curl -sS -o /dev/null -w '%{http_code}\n' -X POST "$base/2/files/upload" -H "$auth" -H "$type" -H "$expect" \
      -H "Dropbox-API-Arg: {\"path\":\"$remote\",\"mode\":\"add\",\"autorename\":true,\"mute\":false}" \
      --data-binary "@$slices/0000")
  else
    local session offset=0 lengths i args=()
    mapfile -t lengths < <(printf '%s\n' "$calls" | awk '{print $2}')
    session=$(curl -sS -X POST "$base/2/files/upload_session/start" -H "$auth" -H "$type" -H "$expect" \
      -H 'Dropbox-API-Arg: {"close":false}' --data-binary "@$slices/0000" |
      "$python" -c 'import json, sys; print(json.load(sys.stdin)["session_id"])')
    offset=${lengths[0]}
    for ((i = 1; i < count; i++)); do
      local endpoint=append_v2 arg="{\"cursor\":{\"session_id\":\"$session\",\"offset\":$offset},\"close\":false}"
      if [ "$i" -eq $((count - 1)) ]; then
        endpoint=finish arg="{\"cursor\":{\"session_id\":\"$session\",\"offset\":$offset},$commit}"
      fi
      [ "$i" -gt 1 ] && args+=(--next)
      args+=(-sS -o /dev/null -w '%{http_code}\n' -X POST "$base/2/files/upload_session/$endpoint"
        -H "$auth" -H "$type" -H "$expect" -H "Dropbox-API-Arg: $arg" --data-binary "@$slices/$(printf %04d "$i")")
      offset=$((offset + lengths[i]))
    done
    status=$(curl "${args[@]}" | sort -u | tr '\n' ' ')
  fi
  end=$(date +%s.%N)
  [ "$(echo $status)" = 200 ] || { echo "curl upload failed: $status" >&2; exit 1; }
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f\n", b - a }'
}

rows=()
run() {
  local size_mb=$1 label=$2
  shift 2
  local file=$work/take-$size_mb.aiff
  local home=$work/home-$size_mb-$label
  control '{"clear_log": true}'
  local out
  out=$(printf '%s\n' "$refresh_token" |
    MURMO_HOME=$home DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus" MURMO_BENCH_APP_KEY=$app_key QT_LOGGING_RULES='murmo.*=false' \
      "$bench" "$base" "$file" "/Murmo-$label" "$@")
  local seconds peak baseline remote
  seconds=$(sed -n 's/.*seconds=\([0-9.]*\) .*/\1/p' <<<"$out")
  peak=$(sed -n 's/.*peak_rss_kib=\([0-9]*\).*/\1/p' <<<"$out")
  baseline=$(sed -n 's/.*baseline_rss_kib=\([0-9]*\).*/\1/p' <<<"$out")
  remote=$(sed -n 's/.*remote=\(.*\)$/\1/p' <<<"$out")
  [ "$(stored_sha "$remote")" = "$(sha256sum "$file" | cut -d' ' -f1)" ] || { echo "Murmo's copy differs" >&2; exit 1; }
  local calls
  calls=$(upload_calls)
  local curl_seconds
  curl_seconds=$(curl_replay "$file" "/Curl-$label/$(basename "$file")" "$calls")
  [ "$(stored_sha "/Curl-$label/$(basename "$file")")" = "$(sha256sum "$file" | cut -d' ' -f1)" ] || { echo "curl's copy differs" >&2; exit 1; }
  local bytes
  bytes=$(stat -c %s "$file")
  rows+=("$(awk -v s="$size_mb" -v l="$label" -v n="$(printf '%s\n' "$calls" | wc -l)" -v b="$bytes" -v m="$seconds" -v c="$curl_seconds" \
    -v p="$peak" -v r="$baseline" 'BEGIN {
      printf "%7s %-8s %5d %10.1f %10.1f %7.2f %12d %12d", s, l, n, b / 1e6 / m, b / 1e6 / c, c / m, r / 1024, p / 1024 }')")
  rm -rf "$work/standin/files/Murmo-$label" "$work/standin/files/Curl-$label" "$work/slices"
}

for size in "${sizes[@]}"; do
  head -c $((size * 1000 * 1000)) /dev/urandom >"$work/take-$size.aiff"
  run "$size" default
  if [ $((size * 1000 * 1000)) -le 157286400 ]; then
    run "$size" session --single-upload-limit $((4 * 1024 * 1024))
  fi
  rm -f "$work/take-$size.aiff"
done

printf "%7s %-8s %5s %10s %10s %7s %12s %12s\n" size_mb path calls murmo_MB/s curl_MB/s ratio base_rss_MiB peak_rss_MiB
printf '%s\n' "${rows[@]}"
echo "ratio = Murmo's throughput / curl's; RSS is Murmo's (getrusage), before the upload and at its peak"
