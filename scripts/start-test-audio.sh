#!/usr/bin/env bash
# Starts a PulseAudio server with a null sink for the sound tests, unless one already answers.
# Qt then sees the sink as its default output and consumes it at real time. Idempotent.
set -u
if pactl info >/dev/null 2>&1; then
    exit 0
fi
command -v pulseaudio >/dev/null 2>&1 || { echo "pulseaudio is not installed; sound tests will use the silent path"; exit 0; }
pulseaudio -D -n --exit-idle-time=-1 \
    --load="module-null-sink sink_name=quorvel_test_sink" \
    --load=module-native-protocol-unix >/dev/null 2>&1 || true
for _ in $(seq 1 50); do
    pactl info >/dev/null 2>&1 && exit 0
    sleep 0.1
done
echo "PulseAudio did not start; sound tests will use the silent path"
exit 0
