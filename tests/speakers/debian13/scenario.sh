#!/bin/bash
# Runs inside the Debian 13 root (chroot, own mount and process namespaces): a private desktop
# sound stack of that distribution (session bus, PipeWire, WirePlumber, pipewire-pulse), serve
# built against its PipeWire, and its players and recorders. Leaves what they wrote in $OUT.
#   scenario.sh BUILD OUT NOISE
set -u
build=$1 out=$2 noise=$3
runtime=$(mktemp -d /tmp/tovrel-pw-XXXXXX)
mkdir -p "$runtime/config" "$runtime/home/state" "$runtime/home/data" "$out"
export XDG_RUNTIME_DIR=$runtime XDG_CONFIG_HOME=$runtime/config PIPEWIRE_REMOTE=pipewire-0
export HOME=$runtime/home XDG_STATE_HOME=$runtime/home/state XDG_DATA_HOME=$runtime/home/data
export DBUS_SESSION_BUS_ADDRESS=unix:path=$runtime/bus PULSE_SERVER=unix:$runtime/pulse/native
pids=()
cleanup() {
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null; wait "${pids[i]}" 2>/dev/null; done
    rm -rf "$runtime"
}
trap cleanup EXIT
waitFor() { for _ in $(seq 100); do [ -S "$1" ] && return 0; sleep 0.1; done; return 1; }

dbus-daemon --session --nofork --address="unix:path=$runtime/bus" >"$out/dbus.log" 2>&1 & pids+=($!)
waitFor "$runtime/bus" || exit 3
pipewire >"$out/pipewire.log" 2>&1 & pids+=($!)
waitFor "$runtime/pipewire-0" || exit 3
wireplumber >"$out/wireplumber.log" 2>&1 &
wireplumber=$!; pids+=($wireplumber)
pipewire-pulse >"$out/pulse.log" 2>&1 & pids+=($!)
waitFor "$runtime/pulse/native" || exit 3
for _ in $(seq 100); do timeout 2 wpctl status >/dev/null 2>&1 && break; sleep 0.1; done

"$build/bin/tovrel-audio-host" serve "$build/lib/TovrelSpeakers.so" >"$out/serve.out" 2>"$out/serve.err" &
serve=$!
for _ in $(seq 100); do grep -q "running:" "$out/serve.out" && break; sleep 0.1; done
timeout 5 wpctl status >"$out/wpctl.txt" 2>&1

# Until a recorder records and its link from SOURCE (tovrel_microphone unless given) is there;
# then a moment for the link to settle, so that the loop is heard as by a recorder started well
# before the sound, not only by one fed while it is being linked.
waitForRecorder() {
    local source=${1:-tovrel_microphone}
    for _ in $(seq 100); do [ "$(pactl list short source-outputs | wc -l)" -ge 1 ] && break; sleep 0.1; done
    for _ in $(seq 100); do
        pw-link -l | grep -A1 "^$source:capture_FR" | grep -q -- "|->" && break
        sleep 0.1
    done
    sleep 0.5
}

# The loop with PipeWire's player and recorder, then with PulseAudio's.
pw-record --target tovrel_microphone --format f32 --rate 48000 --channels 2 "$out/pw-loop.wav" &
recorder=$!
waitForRecorder
pw-play --target tovrel_microphone_sink "$noise"
sleep 0.3; kill -INT $recorder; wait $recorder

parec -d tovrel_microphone --format=float32le --rate=48000 --channels=2 --latency-msec=100 >"$out/pulse-loop.raw" &
recorder=$!
waitForRecorder
paplay -d tovrel_microphone_sink "$noise"
sleep 0.3; kill -INT $recorder; wait $recorder

# Played to the file's end with nothing recording, a pause, then a recorder alone.
pw-play --target tovrel_microphone_sink "$noise"
sleep 0.5
pw-record --target tovrel_microphone --format f32 --rate 48000 --channels 2 "$out/after-pause.wav" &
recorder=$!
waitForRecorder
# Long enough for the suspended nodes to start again and give a few cycles; then the server's
# own account of the nodes' errors while they run, to set beside serve's summary.
sleep 1.5
pw-top -b -n 2 >"$out/pw-top.txt" 2>&1
kill -INT $recorder; wait $recorder

# WirePlumber restarted alone while serve runs (an update or a crash restarts it): the loops are
# linked again, ours with both kinds of players and recorders, PipeWire's own below.
sleep 0.5
kill $wireplumber; wait $wireplumber
wireplumber >"$out/wireplumber-again.log" 2>&1 &
wireplumber=$!; pids+=($wireplumber)
for _ in $(seq 100); do timeout 2 wpctl status >/dev/null 2>&1 && break; sleep 0.1; done
# A moment for it to take up the nodes it found, as before a person records again.
sleep 1
waitForNoRecorder() { for _ in $(seq 100); do [ "$(pactl list short source-outputs | wc -l)" -eq 0 ] && return; sleep 0.1; done; }
waitForNoRecorder
pw-record --target tovrel_microphone --format f32 --rate 48000 --channels 2 "$out/restart-pw-loop.wav" &
recorder=$!
waitForRecorder
timeout 20 pw-play --target tovrel_microphone_sink "$noise"
sleep 0.3; kill -INT $recorder; wait $recorder
waitForNoRecorder
parec -d tovrel_microphone --format=float32le --rate=48000 --channels=2 --latency-msec=100 >"$out/restart-pulse-loop.raw" &
recorder=$!
waitForRecorder
timeout 20 paplay -d tovrel_microphone_sink "$noise"
sleep 0.3; kill -INT $recorder; wait $recorder
waitForNoRecorder

# The quantum changed under a playing loop, and max-quantum lowered below it, beside PipeWire's own
# loop fed by the same player, both in one recording (ours left and right, pw-loopback's rear).
pw-loopback --capture-props='media.class=Audio/Sink node.name=reference_sink node.description=Reference' \
    --playback-props='media.class=Audio/Source node.name=reference_source node.description=Reference' \
    >"$out/loopback.log" 2>&1 &
loopback=$!; pids+=($loopback)
for _ in $(seq 100); do pw-link -i | grep -q "reference_sink:playback_FR" && break; sleep 0.1; done
pw-record --target reference_source --format f32 --rate 48000 --channels 2 "$out/restart-reference-loop.wav" &
recorder=$!
waitForRecorder reference_source
timeout 20 pw-play --target reference_sink "$noise"
sleep 0.3; kill -INT $recorder; wait $recorder
waitForNoRecorder
pw-record -P '{ node.name=quanta-recorder node.autoconnect=false }' --channels 4 \
    --channel-map FL,FR,RL,RR --format f32 --rate 48000 "$out/quanta.wav" &
recorder=$!
for _ in $(seq 100); do pw-link -i | grep -q "quanta-recorder:input_RR" && break; sleep 0.05; done
pw-link tovrel_microphone:capture_FL quanta-recorder:input_FL
pw-link tovrel_microphone:capture_FR quanta-recorder:input_FR
pw-link reference_source:capture_FL quanta-recorder:input_RL
pw-link reference_source:capture_FR quanta-recorder:input_RR
pw-play --target tovrel_microphone_sink "$noise" &
player=$!
for _ in $(seq 100); do pw-link -o | grep -q "pw-play:output_FR" && break; sleep 0.02; done
pw-link pw-play:output_FL reference_sink:playback_FL
pw-link pw-play:output_FR reference_sink:playback_FR
sleep 0.2
for step in "clock.force-quantum 64" "clock.force-quantum 1024" "clock.force-quantum 256" \
    "clock.max-quantum 128" "clock.force-quantum 0" "clock.max-quantum 0"; do
    pw-metadata -n settings 0 $step >/dev/null
    sleep 0.25
done
wait $player
sleep 0.3; kill -INT $recorder; wait $recorder
kill $loopback; wait $loopback 2>/dev/null

kill -INT $serve; wait $serve; echo $? >"$out/serve.status"
