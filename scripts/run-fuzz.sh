#!/usr/bin/env bash
# Runs libFuzzer harnesses side by side for a bounded time each and reports the runs of each.
# Usage: run-fuzz.sh BUILD_DIR SECONDS WORKERS HARNESS...
# Each harness grows its own corpus in BUILD_DIR/corpus/NAME from the seeds in fuzz/corpus/NAME;
# a crash is kept as BUILD_DIR/findings/NAME-crash-* and fails the run.
set -uo pipefail

seconds=$2 workers=$3
root=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$1/findings" "$1/logs"
build=$(cd "$1" && pwd)
shown=$1
shift 3

pids=()
for name in "$@"; do
    mkdir -p "$build/corpus/$name"
    log="$build/logs/$name.log"
    rm -f "$log" "$build/logs/$name".worker-*.log
    (
        cd "$build/logs" &&
            "$build/fuzz/fuzz_$name" "$build/corpus/$name" "$root/fuzz/corpus/$name" \
                -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -max_len=65536 \
                -fork="$workers" -ignore_crashes=0 -print_final_stats=1 \
                -artifact_prefix="$build/findings/$name-" >"$log" 2>&1
    ) &
    pids+=($!)
done

status=0
i=0
for name in "$@"; do
    if ! wait "${pids[$i]}"; then
        status=1
        result="FAILED (see $shown/logs/$name.log and $shown/findings/)"
    else
        result="clean"
    fi
    runs=$(grep -ho 'stat::number_of_executed_units: *[0-9]*' "$build/logs/$name.log" | awk '{s+=$2} END {print s+0}')
    if [ "$runs" = 0 ]; then
        # Fork mode reports its total on its last status line instead.
        runs=$(grep -o '^#[0-9]*' "$build/logs/$name.log" | tail -1 | tr -d '#')
    fi
    printf '%-11s %12s runs in %ss: %s\n' "$name" "${runs:-0}" "$seconds" "$result"
    i=$((i + 1))
done
exit $status
