#!/usr/bin/env bash
# The sound device of the test run: a PulseAudio server of its own with a null sink, answering on
# DIR/native (DIR defaults to /tmp/quorvel-test-audio-$UID). The tests reach it through
# PULSE_SERVER=unix:DIR/native, which ctest sets for them. Idempotent; `--stop DIR` ends the server.
#
# The null sink is clocked, so Qt sees it as an output that consumes at real time. Left alone it
# renders in blocks of up to 2 s while no stream plays, and a stream that connects in the middle of
# such a block gets nothing consumed until the block is over; a loopback that records its monitor
# with a short latency keeps it rendering in small blocks all the time, and the start waits until the
# block it rendered before the loopback came is over.
#
# A second sink plays 44.1 kHz mono, so a test can check sound on a device whose format is not the
# editor's preferred one; it has its own loopback for the same reason as the first.
#
# The microphone is a sine source (440 Hz, 48 kHz) set as the default source, so a recording test knows
# what it must find in the take; the null sink's monitor would deliver nothing.
#
# Without pulseaudio nothing starts and the sound tests take the silent path (the device test skips).
set -u
stop=0
if [ "${1:-}" = "--stop" ]; then
    stop=1
    shift
fi
dir="${1:-/tmp/quorvel-test-audio-$(id -u)}"
socket="$dir/native"
export PULSE_SERVER="unix:$socket"
export PULSE_RUNTIME_PATH="$dir"
export PULSE_STATE_PATH="$dir/state"

if [ "$stop" = 1 ]; then
    if [ -f "$dir/pid" ]; then
        kill "$(cat "$dir/pid")" 2>/dev/null || true
    fi
    exit 0
fi
if pactl info >/dev/null 2>&1; then
    exit 0
fi
command -v pulseaudio >/dev/null 2>&1 || {
    echo "pulseaudio is not installed; sound tests will use the silent path"
    exit 0
}
mkdir -p "$dir" && chmod 700 "$dir"
rm -f "$socket"
pulseaudio -D -n --exit-idle-time=-1 --use-pid-file=yes --log-target=stderr \
    --load="module-null-sink sink_name=quorvel_test_sink rate=48000 channels=2" \
    --load="module-null-sink sink_name=quorvel_test_mono rate=44100 channels=1" \
    --load="module-null-sink sink_name=quorvel_test_drain" \
    --load="module-loopback source=quorvel_test_sink.monitor sink=quorvel_test_drain latency_msec=30 source_dont_move=1 sink_dont_move=1" \
    --load="module-loopback source=quorvel_test_mono.monitor sink=quorvel_test_drain latency_msec=30 source_dont_move=1 sink_dont_move=1" \
    --load="module-sine-source source_name=quorvel_test_mic rate=48000 frequency=440" \
    --load="module-native-protocol-unix socket=$socket auth-anonymous=1" >/dev/null 2>&1 || true
# How far ahead of now the sink has rendered, in microseconds.
ahead() {
    pactl list sinks 2>/dev/null | awk '/Name: quorvel_test_sink$/ { f = 1 } f && /Latency:/ { print $2; exit }'
}
for _ in $(seq 1 50); do
    if pactl info >/dev/null 2>&1; then
        pactl set-default-sink quorvel_test_sink >/dev/null 2>&1 || true
        pactl set-default-source quorvel_test_mic >/dev/null 2>&1 || true
        for _ in $(seq 1 40); do
            a="$(ahead)"
            [ -n "$a" ] && [ "$a" -lt 100000 ] && exit 0
            sleep 0.1
        done
        echo "the test sink still renders far ahead; the device test may find it slow"
        exit 0
    fi
    sleep 0.1
done
echo "PulseAudio did not start on $socket; sound tests will use the silent path"
exit 0
