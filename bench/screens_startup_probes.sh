#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Where start-up spends its time: one `murmo_bench_screens start` run on a library of
# RECORDS recordings (default 10,000) with uprobes on the entry and return of the
# start-up steps (the application controller's, the library's, the QML engine's and the
# window's), printed as a timeline in milliseconds from main, with each step's duration
# (its first call). Uprobes cost microseconds a hit and fire a few dozen times; perf
# itself slows the loading of shared libraries, so steps that load plugins (the window's
# set-up on xcb, everything before main) read long here, the others true.
#
#   bench/screens_startup_probes.sh [BUILD_DIR] [RECORDS]
#   bench/screens_on_xvfb.sh bench/screens_startup_probes.sh [BUILD_DIR] [RECORDS]
#
# Needs root (perf probe). QT_QPA_PLATFORM defaults to offscreen. The probes live in a
# group of their own, removed at the end; one run before the measured one warms the
# file cache.
set -euo pipefail

build=${1:-build}
records=${2:-10000}
bench=$(cd "$build/bench" && pwd)/murmo_bench_screens
# shellcheck source=bench/lib.sh
. "$(dirname "$0")/lib.sh"
bench_built "$bench"
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
bench_needs perf

group=murmo_screens_$$
bench_work probes
bench_at_exit perf probe -q -d "$group:*"
home=$work/home
mkdir "$home"
"$bench" make-library "$home" "$records" >/dev/null
"$bench" start "$home" >/dev/null 2>&1

qtlib() {
  # The library file the program loads, so that the probe lands in the same inode.
  ldd "$bench" | awk -v l="lib$1.so.6" '$1 == l { print $3 }'
}

# name  file  mangled symbol  (entry and return probes each)
probes=(
  "main $bench main"
  "launch $bench _ZN16MurmoAppDelegate29applicationDidFinishLaunchingEv"
  "exceptionReport $bench _ZN15ExceptionReport7installEP12AnalyticsLogRK10DeviceInfo"
  "analytics $bench _ZN12AnalyticsLog12startSessionERK7QString"
  "cloudService $bench _ZN12CloudService6createERK7QStringS2_"
  "loadRecordings $bench _ZN19RecordingController14loadRecordingsEv"
  "loadManifest $bench _ZN19RecordingController12loadManifestERK7QStringS2_"
  "checkForDeleted $bench _ZN19RecordingController25checkForDeletedRecordingsEv"
  "registerDefaults $bench _ZN12UserDefaults28registerDefaultsFromResourceERK7QString"
  "engineCtor $(qtlib Qt6Qml) _ZN21QQmlApplicationEngineC1EP7QObject"
  "engineLoad $(qtlib Qt6Qml) _ZN21QQmlApplicationEngine4loadERK4QUrl"
  "windowInit $(qtlib Qt6Quick) _ZN19QQuickWindowPrivate4initEP12QQuickWindowP19QQuickRenderControl"
  "listView $bench _ZN20RecordingsScreenViewC1EP10ScreenHostP19RecordingControllerSt10unique_ptrIN24RecordingsViewController6PlayerESt14default_deleteIS6_EES4_INS5_11UploadQueueES7_ISA_EEP7QObject"
  "setRoot $bench _ZN10ScreenHost21setRootViewControllerEP7QObjectRK7QString"
  "remoteControl $bench _ZN19RemoteControlEvents33beginReceivingRemoteControlEventsEP7QObjectSt8functionIFviEE"
  "sessionBus $bench _ZN19RemoteControlEvents13registerOnBusEv"
  "reachability $bench _ZN12Reachability36setNetworkStatusNotificationsEnabledEb"
  "syncServer $bench _ZN16MurmoAppDelegate15startHTTPServerEv"
)
events=()
for p in "${probes[@]}"; do
  read -r name file symbol <<<"$p"
  # A step whose function has been renamed or inlined is left out, and said so.
  if ! perf probe -q -x "$file" --no-demangle -a "$group:${name}_in=$symbol" >/dev/null 2>&1; then
    echo "no probe for $name ($symbol)" >&2
    continue
  fi
  # perf names a return probe NAME__return.
  perf probe -q -x "$file" --no-demangle -a "$group:${name}_out=$symbol%return" >/dev/null
  events+=(-e "$group:${name}_in" -e "$group:${name}_out__return")
done
# The first swapped frame (the signal's function runs on the render thread).
perf probe -q -x "$(qtlib Qt6Quick)" --no-demangle -a "$group:frameSwapped=_ZN12QQuickWindow12frameSwappedEv" >/dev/null
events+=(-e "$group:frameSwapped")

perf record -q -o "$work/perf.data" "${events[@]}" -- "$bench" start "$home" >"$work/out" 2>"$work/err"
cat "$work/out"
perf script -i "$work/perf.data" -F time,event 2>/dev/null >"$work/events"

# A timeline from main: each step once (its first call), with its duration.
awk '
  {
    t = $1; sub(":", "", t); t *= 1000
    ev = $2; sub(/^[^:]*:/, "", ev); sub(/:$/, "", ev); sub(/__return$/, "", ev)
    if (!started) { if (ev != "main_in") next; started = 1; t0 = t }
    name = ev; sub(/_(in|out)$/, "", name)
    if (ev ~ /_in$/ && !(name in begin)) { begin[name] = t - t0; order[++n] = name }
    else if (ev ~ /_out$/ && (name in begin) && !(name in end)) end[name] = t - t0
    else if (ev == "frameSwapped" && !("frameSwapped" in begin)) { begin["frameSwapped"] = t - t0; order[++n] = "frameSwapped" }
  }
  END {
    printf "%-18s %10s %10s\n", "step", "start_ms", "took_ms"
    for (i = 1; i <= n; ++i) {
      s = order[i]
      if (s in end) printf "%-18s %10.1f %10.1f\n", s, begin[s], end[s] - begin[s]
      else printf "%-18s %10.1f %10s\n", s, begin[s], "-"
    }
  }' "$work/events"
