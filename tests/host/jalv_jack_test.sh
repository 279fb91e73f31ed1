#!/bin/sh
# The plug-in in a real host: jalv under a JACK server of its own (dummy
# backend, no sound card), clicks played into its inputs, its outputs
# recorded, a tape-head mode change sent through jalv's console while it
# runs, and the JACK transport started and stopped.  Then the recording's
# echo spacing is checked, and the logs for plug-in diagnostics and xruns.
#
#   jalv_jack_test.sh BUNDLE_DIR DEMO_TOOL ECHO_PROBE
#
# Every process is started here and stopped here, by its process id; the
# server and the clients carry names unique to this run.
set -eu

bundle=$1
demo_tool=$2
probe=$3

for tool in jackd jalv jack_lsp jack_connect jack_transport jack_capture sndfile-jackplay; do
    command -v "$tool" >/dev/null 2>&1 || { echo "FAIL: $tool is not installed"; exit 1; }
done
[ -f "$bundle/manifest.ttl" ] || { echo "FAIL: no bundle at $bundle"; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/reelmirage-jalv.XXXXXX")
server="reelmirage-test-$$"
client="reelmirage$$"
pids=""        # the clients
server_pid=""

# Clients first, then the server once they are gone: a server stopped
# while clients still hang on waits for them in vain and may leave its entry
# in JACK's shared registry, which holds only a few servers.
cleanup() {
    status=$?
    for pid in $pids; do
        kill "$pid" 2>/dev/null || true
    done
    for pid in $pids; do
        wait "$pid" 2>/dev/null || true
    done
    if [ -n "$server_pid" ]; then
        kill "$server_pid" 2>/dev/null || true
        wait "$server_pid" 2>/dev/null || true
    fi
    exec 3>&- 4>&- 2>/dev/null || true
    if [ "$status" -ne 0 ]; then
        for log in "$work"/*.log; do
            [ -f "$log" ] || continue
            echo "---- $(basename "$log") (last 30 lines)"
            tail -n 30 "$log" | tr '\r' '\n' | tail -n 30
        done
    fi
    rm -rf "$work"
    exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# fail, wait_for
. "$(dirname "$0")/steps.sh"

# Frames jack_capture has written so far: the recording's clock, which
# runs with the JACK cycles however late the machine lets them run (two
# channels of 32-bit floats; the header is the same in every reading, so
# differences of two readings are exact).
recorded_frames() {
    size=$(stat -c %s "$work/capture.wav" 2>/dev/null || echo 0)
    echo $((size / 8))
}

# Waits until the recording has gone $1 tenths of a second past the frame count $2,
# for at most $3 seconds of wall-clock time.
wait_for_recording() {
    target=$(($2 + $1 * 48000 / 10))
    tries=$(($3 * 20))
    while [ "$(recorded_frames)" -lt "$target" ]; do
        tries=$((tries - 1))
        [ "$tries" -gt 0 ] || return 1
        sleep 0.05
    done
}

has_port() {
    jack_lsp | grep -qx "$1"
}

is_connected() {
    jack_lsp -c "$1" | grep -q "^   $2\$"
}

export JACK_DEFAULT_SERVER="$server"
export JACK_NO_AUDIO_RESERVATION=1
export JACK_NO_START_SERVER=1  # clients must never start a server of their own
# Only our bundle on the search path: a folder that holds nothing else.
mkdir "$work/lv2"
ln -s "$bundle" "$work/lv2/Reelmirage.lv2"
export LV2_PATH="$work/lv2"

# Eleven clicks one second apart, after two seconds of silence: by the first
# click the heads have glided from 0 to their preset delays (at most 1.6 s
# after the plug-in started).
"$demo_tool" clicks "$work/clicks.wav" --start 2 --period 1 --count 11 --length 13.2

jackd -n "$server" --no-realtime -d dummy -r 48000 -p 256 >"$work/jackd.log" 2>&1 &
server_pid=$!
wait_for 100 jack_lsp || fail "the JACK server did not start"

# jalv reads its console commands from a FIFO that stays open on fd 3.
mkfifo "$work/jalv.in"
exec 3<>"$work/jalv.in"
jalv -n "$client" -x -c feedback=0 urn:wirekiln:Reelmirage <"$work/jalv.in" >"$work/jalv.log" 2>&1 &
jalv_pid=$!
pids="$pids $jalv_pid"
wait_for 150 has_port "$client:lv2_audio_out_2" || fail "jalv did not register its ports"

jack_capture --daemon -d 12.5 -c 2 --port "$client:lv2_audio_out_1" --port "$client:lv2_audio_out_2" \
    "$work/capture.wav" >"$work/capture.log" 2>&1 &
capture_pid=$!
pids="$pids $capture_pid"
wait_for 100 is_connected "$client:lv2_audio_out_1" "jack_capture:input1" \
    || fail "jack_capture did not connect to the plug-in's outputs"

mkfifo "$work/transport.in"
exec 4<>"$work/transport.in"
jack_transport <"$work/transport.in" >"$work/transport.log" 2>&1 &
pids="$pids $!"
printf 'master\ntempo 120\nplay\n' >&4

sndfile-jackplay --autoconnect="$client:lv2_audio_in_1" "$work/clicks.wav" >/dev/null 2>&1 &
pids="$pids $!"
wait_for 50 has_port "jackplay:out_1" || fail "sndfile-jackplay did not start"
jack_connect jackplay:out_1 "$client:lv2_audio_in_2" || fail "cannot connect the clicks to the second input"

# Mode 1 (heads at 122, 428 and 603 ms) for the clicks up to 5 s into the
# file, then mode 4 (603 ms only), sent while the plug-in runs.  The
# transport, rolling since before the first click, stops for a second and
# rolls again: jalv sends the plug-in a position at every change.  The
# times are counted in recorded frames from the moment the clicks started,
# not in wall-clock time, so a loaded machine only makes them come later;
# each wait has a generous deadline.
clicks_started=$(recorded_frames)
wait_for_recording 55 "$clicks_started" 60 || fail "the recording did not reach 5.5 s of clicks within 60 s"
echo "set tapehead_mode 4" >&3
wait_for_recording 70 "$clicks_started" 60 || fail "the recording did not reach 7 s of clicks within 60 s"
printf 'stop\n' >&4
wait_for_recording 80 "$clicks_started" 60 || fail "the recording did not reach 8 s of clicks within 60 s"
printf 'play\n' >&4

wait "$capture_pid" || fail "jack_capture failed"
[ -s "$work/capture.wav" ] || fail "jack_capture wrote nothing"
# One "Process error" line per cycle the server ran late in; each is
# followed by an XRun line per client that had not finished.
xruns=$(grep -c 'Process error' "$work/jackd.log" || true)

# jalv writes its console answers to a file with full buffering: they are
# all there once it has exited.
kill "$jalv_pid"
wait "$jalv_pid" || true
if grep -q '\[wpk\]' "$work/jalv.log"; then
    grep '\[wpk\]' "$work/jalv.log" | head -n 5
    fail "the plug-in reported problems"
fi
grep -q '^> tapehead_mode = 4' "$work/jalv.log" || fail "jalv did not take the tapehead_mode command"

echo "---- echo probe"
"$probe" "$work/capture.wav" 122,428,603 603 || fail "the recorded echoes do not match the tape-head modes"

# A busy machine costs a few late cycles; a plug-in too slow for real time
# makes nearly every cycle late.  The server has run about 15 s by now,
# 48000 / 256 cycles a second: a storm is more than one cycle in twenty.
cycles=$((15 * 48000 / 256))
echo "late cycles (xruns) reported by the server: $xruns of about $cycles"
[ "$xruns" -le $((cycles / 20)) ] || fail "xrun storm: $xruns late cycles"
echo "PASS"
