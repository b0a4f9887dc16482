#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Kills the store in the middle of its changes, many times, and counts the kills the
# library survived: after each kill -9 the next start must list every kept recording
# exactly once, live or deleted, with its name, notes and file, and leave no file unlisted.
#
#     bench/store_kill_loop.sh [BUILD_DIR] [RUNS_PER_OPERATION] [OPERATIONS...]
#
# Prints one line per operation: "delete: 300/300 kills survived". Exits 1 on any loss.
set -u
build=${1:-build}
runs=${2:-300}
shift 2 2>/dev/null || shift $#
operations=("$@")
[ ${#operations[@]} -gt 0 ] || operations=(delete rename forever clear migrate)
churn="$build/tests/library/helpers/murmo_store_churn"
[ -x "$churn" ] || { echo "no $churn: build first" >&2; exit 2; }

status=0
for op in "${operations[@]}"; do
    survived=0
    for ((i = 1; i <= runs; i++)); do
        home=$(mktemp -d)
        "$churn" "$home" setup "$op" || { echo "$op: setup failed" >&2; rm -rf "$home"; exit 2; }
        fifo="$home/ready"
        mkfifo "$fifo"
        "$churn" "$home" churn "$op" >"$fifo" 2>/dev/null &
        pid=$!
        read -r _ <"$fifo"
        # Anywhere from at once to a few dozen changes in: every other run within the
        # first 2 ms, where a start-up step (the migration) is still at work.
        if ((i % 2)); then range=2000; else range=40000; fi
        sleep "$(printf '0.%06d' $((RANDOM * 32768 % range + RANDOM % range)))"
        kill -9 "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
        rm -f "$fifo"
        if "$churn" "$home" check "$op" 2>"$home.why"; then
            survived=$((survived + 1))
        else
            echo "$op run $i lost: $(head -3 "$home.why" | tr '\n' ';')" >&2
            status=1
        fi
        rm -rf "$home" "$home.why"
    done
    echo "$op: $survived/$runs kills survived"
done
exit $status
