#!/bin/sh
# Usage: bench/startup_bench.sh EDITOR [ROUNDS]
# Times start -> main window shown for the editor (EDITOR is the built quorvel-video) and, when it is
# installed, for the peer editor `shotcut`, one after the other in each round (Q P Q P ...), ROUNDS
# times (at least 5, default 7), pinned to cores $PINNED (default "9,10"), on an Xvfb server of its
# own on display $DISPLAY_NUM (default 95). "Shown" is the moment `xdotool search --onlyvisible`,
# asked every 5 ms, finds the program's main window mapped (its own --sync waits half a second
# between looks, too coarse to time by). Then measures the resident memory (VmRSS)
# and its peak (VmHWM) of each program with an empty project, $SETTLE seconds (default 3) after its
# window appeared. Prints every run, the medians and the editor's share of the peer's time.
# Each program runs with a home folder of its own (fresh settings, no crash recovery offers) that
# one untimed warm-up run fills first (font caches), so every timed run starts alike.
set -eu
editor=$1
rounds=${2:-7}
[ "$rounds" -ge 5 ] || { echo "ROUNDS must be at least 5" >&2; exit 2; }
[ -x "$editor" ] || { echo "$editor is not a program" >&2; exit 2; }
pinned=${PINNED:-9,10}
num=${DISPLAY_NUM:-95}
settle=${SETTLE:-3}
out=$(mktemp -d)
xvfb_pid=
cleanup() {
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
    rm -rf "$out"
}
trap cleanup EXIT

Xvfb ":$num" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
export DISPLAY=":$num"
i=0
until xdpyinfo >/dev/null 2>&1 || [ $i -ge 50 ]; do
    sleep 0.1
    i=$((i + 1))
done

peer=${PEER-$(command -v shotcut || true)}
if [ -z "$peer" ]; then
    echo "peer editor: shotcut is not installed (apt-get install shotcut), its runs are skipped"
fi

now_ms() { date +%s%3N; }

# start NAME TITLE COMMAND...: starts the program in its own home folder; sets $pid and $started.
start() {
    name=$1 title=$2
    shift 2
    mkdir -p "$out/home-$name"
    started=$(now_ms)
    HOME="$out/home-$name" XDG_CONFIG_HOME="$out/home-$name/.config" XDG_DATA_HOME="$out/home-$name/.local/share" \
        XDG_CACHE_HOME="$out/home-$name/.cache" QT_QPA_PLATFORM=xcb taskset -c "$pinned" "$@" \
        >"$out/$name.log" 2>&1 &
    pid=$!
    until xdotool search --onlyvisible --name "$title" >/dev/null 2>&1; do
        if [ $(($(now_ms) - started)) -gt 60000 ] || ! kill -0 "$pid" 2>/dev/null; then
            echo "$name: no window titled \"$title\" within 60 s: $(tail -n 3 "$out/$name.log")" >&2
            stop
            return 1
        fi
        sleep 0.005
    done
    shown=$(now_ms)
}

# Ends the program started last (by its process id) and waits for it.
stop() {
    kill "$pid" 2>/dev/null || true
    i=0
    while kill -0 "$pid" 2>/dev/null && [ $i -lt 50 ]; do
        sleep 0.1
        i=$((i + 1))
    done
    kill -9 "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    # The window must be gone before the next run looks for its own.
    sleep 0.3
}

# run NAME TITLE COMMAND...: one timed start, appended to the log.
run() {
    name=$1
    if start "$@"; then
        echo "$name $((shown - started))" | tee -a "$out/times"
        stop
    fi
}

# memory NAME TITLE COMMAND...: VmRSS and VmHWM in MB after the window appeared and settled.
memory() {
    name=$1
    if start "$@"; then
        sleep "$settle"
        awk -v n="$name" '/^VmRSS/ {rss = $2} /^VmHWM/ {hwm = $2}
            END {printf "%s memory: VmRSS %.1f MB, VmHWM %.1f MB\n", n, rss / 1024, hwm / 1024}' "/proc/$pid/status"
        stop
    fi
}

editor_run() { "$1" quorvel "Quorvel Video" "$editor"; }
peer_run() { [ -n "$peer" ] && "$1" shotcut "Shotcut" "$peer"; }

# Warm-up: settings, font and shader caches of each program's home folder.
start quorvel "Quorvel Video" "$editor" && stop
if [ -n "$peer" ]; then start shotcut "Shotcut" "$peer" && stop || true; fi

r=0
while [ $r -lt "$rounds" ]; do
    editor_run run || true
    peer_run run || true
    r=$((r + 1))
done

median() {
    awk -v n="$1" '$1 == n {print $2}' "$out/times" | sort -n | awk '{v[NR] = $1} END {
        if (NR == 0) { print "none"; exit }
        if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
q=$(median quorvel)
echo "quorvel median start -> window shown: $q ms (cores $pinned, $rounds rounds)"
if [ -n "$peer" ]; then
    p=$(median shotcut)
    echo "shotcut median start -> window shown: $p ms"
    awk -v q="$q" -v p="$p" 'BEGIN { if (p + 0 > 0) printf "quorvel / shotcut: %.2f (goal <= 0.33)\n", q / p }'
fi

editor_run memory || true
peer_run memory || true
