#!/bin/sh
# Usage: QV_BENCH_KIT=KIT bench/export_bench.sh QUORVEL_CLI BENCH_DIR [ROUNDS]
# Exports benchA with quorvel-cli, the hand-written floor command and melt, alternately, ROUNDS times,
# and prints per run: name, wall seconds, CPU seconds (user + system), peak resident memory in KiB.
# KIT is the benchmark kit folder (prepare.sh, floor-benchA.sh, melt-benchA.sh); BENCH_DIR is made by
# its prepare.sh. Compare the ratios, not the absolute times.
set -eu
cli=$1
dir=$2
rounds=${3:-3}
shared=${QV_BENCH_KIT:?set QV_BENCH_KIT to the benchmark kit folder}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
run() {
    name=$1
    shift
    /usr/bin/time -f "$name %e %U %S %M" -o "$out/t" "$@" >/dev/null 2>&1 || echo "$name failed" >&2
    awk '{printf "%s %.2f %.2f %d\n", $1, $2, $3 + $4, $5}' "$out/t"
}
i=0
while [ "$i" -lt "$rounds" ]; do
    run quorvel "$cli" export "$dir/benchA.qvproj" "$out/q.mp4"
    run floor sh "$shared/floor-benchA.sh" "$dir" "$out/f.mp4"
    run melt sh "$shared/melt-benchA.sh" "$dir" "$out/m.mp4"
    i=$((i + 1))
done
