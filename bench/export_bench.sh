#!/bin/sh
# Usage: QV_BENCH_KIT=KIT bench/export_bench.sh QUORVEL_CLI BENCH_DIR [ROUNDS]
# Exports benchA and benchB with quorvel-cli, against the hand-written floor commands (the kit's
# floor-benchA.sh, this folder's floor-benchB.sh) and the peer engine (the kit's melt-benchA.sh, this
# folder's melt-benchB.sh), one after the other in each round (A B A B ...), ROUNDS times (at least 3),
# on two pinned cores (taskset -c $PINNED, default "2,3") and then on all cores ($SETTINGS, default
# "pinned all", picks either or both). Prints every run (setting, project, engine, wall seconds, CPU
# seconds, peak resident KiB of the run's largest process: FFmpeg's for quorvel and the floors, melt's
# for the peer), then per setting and project the medians and the ratios of quorvel's median wall time
# and peak memory to each engine's.
# KIT is the benchmark kit folder (prepare.sh, floor-benchA.sh, melt-benchA.sh); BENCH_DIR is made by
# its prepare.sh. The machines are shared: compare the ratios, not the absolute times.
set -eu
cli=$1
dir=$2
rounds=${3:-3}
here=$(cd "$(dirname "$0")" && pwd)
shared=${QV_BENCH_KIT:?set QV_BENCH_KIT to the benchmark kit folder}
[ "$rounds" -ge 3 ] || { echo "ROUNDS must be at least 3" >&2; exit 2; }
pinned=${PINNED:-2,3}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
have_melt=0
command -v melt >/dev/null 2>&1 && have_melt=1

# run SETTING PROJECT ENGINE COMMAND...: one timed run, appended to the log.
run() {
    setting=$1 project=$2 engine=$3
    shift 3
    if [ "$setting" = pinned ]; then
        set -- taskset -c "$pinned" "$@"
    fi
    /usr/bin/time -f "%e %U %S %M" -o "$out/t" "$@" >/dev/null 2>"$out/err" || {
        echo "$setting $project $engine failed: $(tail -n 3 "$out/err")" >&2
        return 0
    }
    awk -v s="$setting" -v p="$project" -v e="$engine" '{printf "%s %s %s %.2f %.2f %d\n", s, p, e, $1, $2 + $3, $4}' \
        "$out/t" | tee -a "$out/log"
}

for setting in ${SETTINGS:-pinned all}; do
    i=0
    while [ "$i" -lt "$rounds" ]; do
        run "$setting" benchA quorvel "$cli" export "$dir/benchA.qvproj" "$out/qa.mp4"
        run "$setting" benchA floor sh "$shared/floor-benchA.sh" "$dir" "$out/fa.mp4"
        [ "$have_melt" = 1 ] && run "$setting" benchA melt sh "$shared/melt-benchA.sh" "$dir" "$out/ma.mp4"
        run "$setting" benchB quorvel "$cli" export "$dir/benchB.qvproj" "$out/qb.mp4"
        run "$setting" benchB floor sh "$here/floor-benchB.sh" "$dir" "$out/fb.mp4"
        [ "$have_melt" = 1 ] && run "$setting" benchB melt sh "$here/melt-benchB.sh" "$dir" "$out/mb.mp4"
        i=$((i + 1))
    done
done

echo
echo "setting project engine median_wall_s median_cpu_s median_peak_kib wall_ratio peak_ratio (quorvel / engine)"
sort -k1,1 -k2,2 -k3,3 "$out/log" | awk '
    function median(list, n,    a, k, j, t) {
        n = split(list, a, " ")
        for (k = 1; k <= n; k++) for (j = k + 1; j <= n; j++) if (a[j] + 0 < a[k] + 0) { t = a[k]; a[k] = a[j]; a[j] = t }
        return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
    }
    { key = $1 " " $2 " " $3; wall[key] = wall[key] " " $4; cpu[key] = cpu[key] " " $5; mem[key] = mem[key] " " $6; keys[key] = 1 }
    END {
        for (key in keys) { w[key] = median(wall[key]); c[key] = median(cpu[key]); m[key] = median(mem[key]) }
        for (key in keys) {
            split(key, f, " ")
            q = f[1] " " f[2] " quorvel"
            printf "%s %.2f %.2f %d %.3f %.3f\n", key, w[key], c[key], m[key], (q in w) ? w[q] / w[key] : 0, (q in m) ? m[q] / m[key] : 0
        }
    }' | sort
