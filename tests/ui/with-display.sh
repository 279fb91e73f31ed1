#!/bin/sh
# Runs a command with DISPLAY set to a virtual X server (Xvfb) of its own,
# started here on a display number no other server holds and stopped here
# by its process id.
#
#   with-display.sh COMMAND [ARGUMENT...]
set -eu

command -v Xvfb >/dev/null 2>&1 || { echo "FAIL: Xvfb is not installed (package xvfb)"; exit 1; }

# The first free display number from one derived from our process id, so
# that parallel runs rarely even try the same one; -nolisten tcp keeps it
# local, and Xvfb refuses a number another server holds.  -noreset: a
# server resets when its last client goes, and a test that opens and closes
# windows one after another would find its next connection reset by peer.
number=$((200 + $$ % 500))
tries=0
xvfb_pid=""
while :; do
    if [ ! -e "/tmp/.X$number-lock" ] && [ ! -e "/tmp/.X11-unix/X$number" ]; then
        Xvfb ":$number" -screen 0 1280x900x24 -nolisten tcp -noreset >/dev/null 2>&1 &
        xvfb_pid=$!
        # Ready once a client can connect; gone if the number was taken.
        ready=0
        for _ in $(seq 1 50); do
            kill -0 "$xvfb_pid" 2>/dev/null || break
            if DISPLAY=":$number" xdpyinfo >/dev/null 2>&1; then
                ready=1
                break
            fi
            sleep 0.1
        done
        [ "$ready" = 1 ] && break
        kill "$xvfb_pid" 2>/dev/null || true
        wait "$xvfb_pid" 2>/dev/null || true
        xvfb_pid=""
    fi
    number=$((number + 1))
    tries=$((tries + 1))
    [ "$tries" -lt 50 ] || { echo "FAIL: no free display number for Xvfb"; exit 1; }
done

status=0
DISPLAY=":$number" "$@" || status=$?
kill "$xvfb_pid" 2>/dev/null || true
wait "$xvfb_pid" 2>/dev/null || true
exit "$status"
