#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs a command against an X server of its own (Xvfb, 1280x1024, 24-bit) with Qt on its
# xcb platform, so the screens draw through OpenGL on Mesa as on a desktop, rather than
# through the software renderer of the offscreen platform.
#
#   bench/screens_on_xvfb.sh COMMAND [ARGS...]
#
# The command gets DISPLAY, QT_QPA_PLATFORM=xcb and MURMO_BENCH_XSERVER_PID (the server's
# process, whose CPU bench/screens_cpu.sh reports beside the application's). Xvfb comes
# with `scripts/setup --bench`. Only the server started here is stopped at the end.
set -euo pipefail

if [ $# -eq 0 ]; then
  echo "usage: bench/screens_on_xvfb.sh COMMAND [ARGS...]" >&2
  exit 2
fi
# shellcheck source=bench/lib.sh
. "$(dirname "$0")/lib.sh"
bench_needs Xvfb
bench_work xvfb

# -displayfd: the server picks a free display and writes its number once it accepts
# connections, so nothing here guesses a number or polls.
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp +extension GLX >"$work/xvfb.log" 2>&1 &
xvfb=$!
bench_started "$xvfb"
exec 3>&-
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  if ! kill -0 "$xvfb" 2>/dev/null; then
    echo "Xvfb did not start:" >&2
    cat "$work/xvfb.log" >&2
    exit 1
  fi
  sleep 0.1
done
display=$(head -1 "$work/display")
if [ -z "$display" ]; then
  echo "Xvfb named no display" >&2
  exit 1
fi

export DISPLAY=":$display" QT_QPA_PLATFORM=xcb MURMO_BENCH_XSERVER_PID=$xvfb
"$@"
