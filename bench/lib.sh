# SPDX-License-Identifier: GPL-3.0-or-later
# shellcheck shell=bash
# Sourced by the benchmark scripts: the checks they make before they start, a work folder
# removed at the end (after the processes started there are stopped by their PIDs), and
# the readings several of them take.

# Exits unless each program was built.
bench_built() {
  local program
  for program in "$@"; do
    if [ ! -x "$program" ]; then
      echo "no $program: build the project first" >&2
      exit 1
    fi
  done
}

# Exits unless each tool is on the PATH.
bench_needs() {
  local tool
  for tool in "$@"; do
    if ! command -v "$tool" >/dev/null; then
      echo "needs $tool: scripts/setup --bench installs the benchmarks' peers" >&2
      exit 2
    fi
  done
}

# Exits unless a sound server answers.
bench_needs_sound_server() {
  if ! pactl info >/dev/null 2>&1; then
    echo "no sound server: run this under scripts/with-services" >&2
    exit 1
  fi
}

# Sets `work` to a new folder named after $1, under $2 (default: TMPDIR, else /tmp).
# At exit the commands given to bench_at_exit run (quietly, failures ignored), the
# processes given to bench_started are stopped, and the folder is removed.
bench_pids=()
bench_exit_commands=()
bench_work() {
  work=$(mktemp -d "${2:-${TMPDIR:-/tmp}}/murmo-$1.XXXXXX")
  trap bench_cleanup EXIT
}
bench_started() { bench_pids+=("$1"); }
bench_at_exit() { bench_exit_commands+=("$(printf '%q ' "$@")"); }
bench_cleanup() {
  local pid command
  for command in "${bench_exit_commands[@]}"; do
    eval "$command" >/dev/null 2>&1 || true
  done
  for pid in "${bench_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${bench_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}

# Runs the command after $1 with its output in $work/$1.out and its errors in
# $work/$1.err; exits with the end of the errors when it fails.
bench_run() {
  local name=$1
  shift
  if ! "$@" >"$work/$name.out" 2>"$work/$name.err"; then
    echo "${1##*/} ${*:2} failed:" >&2
    tail -20 "$work/$name.err" >&2
    exit 1
  fi
}

# Starts bench/murmo_bench_sync_server ($1) sending the file $2 to a companion "Bench"
# already connected with the password $3; sets server_pid, port and ref (the file's).
bench_sync_server() {
  "$1" --file "$2" --connect Bench --password "$3" >"$work/server.out" 2>"$work/server.err" &
  server_pid=$!
  bench_started "$server_pid"
  for _ in $(seq 100); do grep -q '^PID' "$work/server.out" 2>/dev/null && break; sleep 0.1; done
  port=$(awk '/^PORT/{print $2}' "$work/server.out")
  # shellcheck disable=SC2034 # for the script that calls this
  ref=$(awk '/^REF/{print $2}' "$work/server.out")
  if [ -z "$port" ]; then
    echo "the sync server did not start:" >&2
    tail -20 "$work/server.err" >&2
    exit 1
  fi
}

# Runs the command after $2 once unrecorded (it warms the file cache, as any start after
# the first finds it), then $2 times, keeping each run's result line (the one that
# starts "platform=") in $work/$1.runs.
bench_repeat() {
  local name=$1 count=$2
  shift 2
  bench_run "$name" "$@"
  for _ in $(seq "$count"); do
    bench_run "$name" "$@"
    grep '^platform=' "$work/$name.out" >>"$work/$name.runs"
  done
}

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

# User plus system CPU time of the processes, in seconds.
cpu_seconds() {
  local total=0 pid ticks
  for pid in "$@"; do
    ticks=$(awk '{print $14 + $15}' "/proc/$pid/stat")
    total=$((total + ticks))
  done
  python3 -c "import os; print($total / os.sysconf('SC_CLK_TCK'))"
}

rss_kib() { awk '/^VmRSS/{print $2}' "/proc/$1/status"; }

# awk functions for lines of key=value fields, to put before an awk program:
# get(key) is the field's value on the current line; median(a, count) of a[1..count].
# shellcheck disable=SC2016,SC2034 # awk's own $, for the scripts that source this
bench_fields_awk='
function get(key,   i, kv) {
  for (i = 1; i <= NF; ++i) { split($i, kv, "="); if (kv[1] == key) return kv[2] }
  return ""
}
function median(a, count,   i, j, t) {
  for (i = 2; i <= count; ++i) for (j = i; j > 1 && a[j - 1] > a[j]; --j) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
  return count % 2 ? a[(count + 1) / 2] : (a[count / 2] + a[count / 2 + 1]) / 2
}
'
