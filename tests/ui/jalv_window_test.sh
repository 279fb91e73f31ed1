#!/bin/sh
# The plug-in window in a real host, on the display the caller gives
# (with-display.sh): a window manager, a JACK server of its own (dummy
# backend) and jalv with the three bundles of the build.
#
#   1. jalv.gtk3 embeds the window (suil, X11 in GTK 3) in place of its
#      generic controls: it names our UI and the window shows the values
#      jalv started with.  A drag, a fine drag, the wheel and three presses
#      with synthetic input change the plug-in's ports: the preset jalv
#      then saves from its own port values holds them.  A factory preset
#      chosen in jalv's Presets menu moves the window's controls to it.
#   2. jalv (the console host) opens the window through its show interface,
#      and closing it through the window manager hides it while jalv runs on.
#
#   jalv_window_test.sh BUILD_DIR
#
# REELMIRAGE_SCREENSHOTS=DIR copies the screenshots into DIR, KEEP_WORK=1
# leaves the work folder with the logs behind.  Every process
# is started here and stopped here, by its process id.
set -eu

build=$1
presets_tool=$build/tools/presets/reelmirage-presets
for tool in jackd jack_lsp jalv jalv.gtk3 openbox xdotool xwininfo import convert "$presets_tool"; do
    command -v "$tool" >/dev/null 2>&1 || { echo "FAIL: $tool is not installed"; exit 1; }
done
[ -n "${DISPLAY:-}" ] || { echo "FAIL: no DISPLAY (run through with-display.sh)"; exit 1; }
for b in Reelmirage.lv2 Reelmirage-presets.lv2 Reelmirage-ui.lv2; do
    [ -f "$build/$b/manifest.ttl" ] || { echo "FAIL: no bundle $build/$b"; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/reelmirage-window.XXXXXX")
server="reelmirage-ui-test-$$"
pids=""
server_pid=""

cleanup() {
    status=$?
    for pid in $pids; do
        kill "$pid" 2>/dev/null || true
    done
    # jalv.gtk3 under a modal dialog does not answer SIGTERM.
    for pid in $pids; do
        tries=30
        while kill -0 "$pid" 2>/dev/null && [ "$tries" -gt 0 ]; do
            sleep 0.1
            tries=$((tries - 1))
        done
        kill -KILL "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    if [ -n "$server_pid" ]; then
        kill "$server_pid" 2>/dev/null || true
        wait "$server_pid" 2>/dev/null || true
    fi
    exec 3>&- 2>/dev/null || true
    if [ "$status" -ne 0 ]; then
        for log in "$work"/*.log; do
            [ -f "$log" ] || continue
            echo "---- $(basename "$log") (last 20 lines)"
            tail -n 20 "$log"
        done
    fi
    [ -n "${KEEP_WORK:-}" ] || rm -rf "$work"
    exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# fail, wait_for
. "$(dirname "$0")/../host/steps.sh"

export JACK_DEFAULT_SERVER="$server"
export JACK_NO_AUDIO_RESERVATION=1
export JACK_NO_START_SERVER=1
export HOME="$work/home" # jalv and GTK keep their settings here, not in the user's home
export GSETTINGS_BACKEND=memory
mkdir -p "$HOME" "$work/lv2"
for b in Reelmirage.lv2 Reelmirage-presets.lv2 Reelmirage-ui.lv2; do
    ln -s "$build/$b" "$work/lv2/$b"
done
export LV2_PATH="$work/lv2"

openbox >"$work/openbox.log" 2>&1 &
pids="$pids $!"
jackd -n "$server" --no-realtime -d dummy -r 48000 -p 256 >"$work/jackd.log" 2>&1 &
server_pid=$!
wait_for 100 jack_lsp || fail "the JACK server did not start"

shot() {
    import -window root "$work/$1.png" || fail "no screenshot $1"
    if [ -n "${REELMIRAGE_SCREENSHOTS:-}" ]; then
        cp "$work/$1.png" "$REELMIRAGE_SCREENSHOTS/$1.png"
    fi
}

# "red green blue" of one pixel of a screenshot.
pixel() {
    convert "$work/$1.png" -crop "1x1+$2+$3" -depth 8 txt:- | sed -n 's/.*(\([0-9]*\),\([0-9]*\),\([0-9]*\).*/\1 \2 \3/p' | head -n 1
}

# Whether a point of a screenshot is lit (warm: more red than blue).
lit_at() {
    rgb=$(pixel "$1" "$2" "$3")
    [ "${rgb%% *}" -gt "${rgb##* }" ]
}

# What the window shows in a screenshot, its top left corner at $2, $3:
# "MODE FEEDBACK_MODE DRY", read from which mode cell (x = 10 + 52 * mode,
# y = 254) and feedback-mode button (x = 330, y = 348 + 34 * mode) is lit
# and whether the dry toggle (x = 15, y = 458) is; "?" where not exactly one.
shown() {
    modes=""
    for mode in 0 1 2 3 4 5 6 7 8 9 10 11 12 13 14; do
        lit_at "$1" $(($2 + 10 + 52 * mode + 44)) $(($3 + 262)) && modes="$modes $mode"
    done
    feedback_modes=""
    for mode in 0 1 2; do
        lit_at "$1" $(($2 + 470)) $(($3 + 352 + 34 * mode)) && feedback_modes="$feedback_modes $mode"
    done
    dry=0
    lit_at "$1" $(($2 + 99)) $(($3 + 462)) && dry=1
    set -- $modes
    [ $# -eq 1 ] && mode=$1 || mode="?"
    set -- $feedback_modes
    [ $# -eq 1 ] && feedback_mode=$1 || feedback_mode="?"
    echo "$mode $feedback_mode $dry"
}

# Absolute position of a window: "x y".
position() {
    xwininfo -id "$1" | awk '/Absolute upper-left X/ { x = $NF } /Absolute upper-left Y/ { y = $NF } END { print x, y }'
}

# ---- 1. jalv.gtk3 embeds the window
stdbuf -oL jalv.gtk3 --jack-name="rmwin$$" -c tapehead_mode=14 -c echo=0.9 -c feedback=0.1 \
    urn:wirekiln:Reelmirage </dev/null >"$work/jalv-gtk.log" 2>&1 &
gtk_pid=$!
pids="$pids $gtk_pid"
# Our window: no name, 800x500, inside jalv's.
find_embedded() {
    xwininfo -root -tree | awk '/\(has no name\): \(\)  800x500\+/ { print $1; exit }' | grep .
}
wait_for 150 find_embedded || fail "no embedded window of 800x500 appeared"
grep -q '^UI: *urn:wirekiln:Reelmirage:ui$' "$work/jalv-gtk.log" || fail "jalv.gtk3 did not take our UI"
set -- $(position "$(find_embedded)")
x=$1
y=$2
sleep 1
shot jalv-gtk3-window
[ "$(shown jalv-gtk3-window "$x" "$y")" = "14 0 1" ] ||
    fail "the window shows '$(shown jalv-gtk3-window "$x" "$y")', not mode 14, feedback mode 0, dry on"

# Feedback: up 40 pixels, a fifth of the range.
xdotool mousemove $((x + 160)) $((y + 392)) mousedown 1
xdotool mousemove $((x + 161)) $((y + 372)) sleep 0.1 mousemove $((x + 162)) $((y + 352)) sleep 0.1 mouseup 1
sleep 0.6 # each press apart from the last: no double clicks
# Echo: 40 pixels with Shift held, a tenth of that.
xdotool mousemove $((x + 60)) $((y + 392)) keydown shift mousedown 1
xdotool mousemove $((x + 60)) $((y + 362)) sleep 0.1 mousemove $((x + 60)) $((y + 352)) sleep 0.1 mouseup 1 keyup shift
sleep 0.6
# Varispeed: one notch of the wheel up.
xdotool mousemove $((x + 260)) $((y + 392)) click 4
sleep 0.6
# Mode 3's cell, the driven feedback mode's button, the dry toggle.
xdotool mousemove $((x + 10 + 52 * 3 + 26)) $((y + 284)) click 1
sleep 0.6
xdotool mousemove $((x + 405)) $((y + 431)) click 1
sleep 0.6
xdotool mousemove $((x + 60)) $((y + 470)) click 1
sleep 0.6
shot jalv-gtk3-after-input
[ "$(shown jalv-gtk3-after-input "$x" "$y")" = "3 2 0" ] ||
    fail "after the presses the window shows '$(shown jalv-gtk3-after-input "$x" "$y")', not '3 2 0'"

# jalv's Presets menu sits on its menu bar above the window: its first item
# saves the plug-in's current port values (a file dialog: a name, then Save).
xdotool mousemove $((x + 70)) $((y - 12)) click 1
sleep 0.7
xdotool key Down Return
find_dialog() {
    xdotool search --onlyvisible --name '^Save Preset$' | head -n 1 | grep .
}
wait_for 50 find_dialog || fail "jalv's Save Preset dialog did not open"
dialog=$(find_dialog)
sleep 1
xdotool type fromwindow
saved_preset() {
    find "$HOME" -name 'fromwindow.ttl' | head -n 1 | grep .
}
# The Save button, bottom right; the dialog may still be growing to its
# size when it first shows, so the click is repeated until jalv has saved.
for _ in 1 2 3 4 5; do
    sleep 1
    geometry=$(xwininfo -id "$dialog" 2>/dev/null | awk '/Absolute upper-left X/ { x = $NF }
        /Absolute upper-left Y/ { y = $NF } /Width:/ { w = $NF } /Height:/ { h = $NF } END { print x + w - 50, y + h - 24 }')
    [ -n "$geometry" ] && xdotool mousemove $geometry click 1
    wait_for 10 saved_preset && break
done
saved_preset >/dev/null || fail "jalv saved no preset"
saved=$(saved_preset)
# "symbol value" per port, as jalv saw them.
awk '/lv2:symbol/ { gsub(/[";]/, "", $2); symbol = $2 } /pset:value/ { print symbol, $2 }' "$saved" >"$work/saved.txt"
for expected in "dry 0" "echo 0.92" "fdbck_mode 2" "feedback 0.3" "tapehead_mode 3" "varispeed 0.52" \
    "varispeed_enable 0"; do
    set -- $expected
    awk -v s="$1" -v v="$2" '$1 == s { d = $2 - v; found = (d < 1e-6 && d > -1e-6) } END { exit !found }' \
        "$work/saved.txt" || fail "jalv's port $1 is not $2 after the window's changes: $(tr '\n' ';' <"$work/saved.txt")"
done

# A factory preset from the same menu: the items after "Save" and "Delete"
# are the presets, in an order of lilv's, so the test reads back which one
# the window shows and checks that it is one of them.  A loaded machine may
# open the menu or apply the preset late: the window is read again until it
# shows a preset (5 s), and the menu is tried up to three times.
"$presets_tool" list | cut -f4 | sed 's/--set //g' | tr ' ' '\n' | awk -F= '
    $1 == "tapehead_mode" { m = $2 } $1 == "fdbck_mode" { f = $2 } $1 == "dry" { d = $2 }
    $1 == "varispeed_enable" { print m, f, d }' >"$work/preset-looks.txt"
shows_a_preset() {
    shot jalv-gtk3-after-preset
    after=$(shown jalv-gtk3-after-preset "$x" "$y")
    grep -qx "$after" "$work/preset-looks.txt"
}
after=""
for attempt in 1 2 3; do
    xdotool mousemove $((x + 70)) $((y - 12)) click 1
    sleep 0.7
    shot jalv-gtk3-presets-menu
    xdotool key Down Down Down Return
    tries=25
    until shows_a_preset; do
        tries=$((tries - 1))
        [ "$tries" -gt 0 ] || break
        sleep 0.2
    done
    grep -qx "$after" "$work/preset-looks.txt" && break
    xdotool key Escape
done
grep -qx "$after" "$work/preset-looks.txt" ||
    fail "after choosing a factory preset the window shows '$after', which no factory preset is"
echo "jalv.gtk3: the window followed a factory preset to mode, feedback mode, dry = $after"
kill "$gtk_pid"
wait "$gtk_pid" 2>/dev/null || true

# ---- 2. jalv shows the window through its show interface
jalv -s -n "rmcon$$" -x urn:wirekiln:Reelmirage </dev/null >"$work/jalv-console.log" 2>&1 &
console_pid=$!
pids="$pids $console_pid"
find_own() {
    xdotool search --onlyvisible --name '^Reelmirage$' | head -n 1 | grep .
}
wait_for 150 find_own || fail "jalv did not open the window"
window=$(find_own)
sleep 1
set -- $(position "$window")
x=$1
y=$2
shot jalv-show-interface-window
[ "$(shown jalv-show-interface-window "$x" "$y")" = "1 0 1" ] || fail "the window does not show the defaults"
# The close button at the right end of openbox's title bar: the window
# tells jalv (its idle call) that it was closed, jalv hides it and runs on
# without it until it is stopped.
xdotool mousemove $((x + 800 - 9)) $((y - 9)) click 1
wait_for 50 sh -c '! xdotool search --onlyvisible --name "^Reelmirage\$" >/dev/null' ||
    fail "the window did not close"
sleep 0.5
kill -0 "$console_pid" 2>/dev/null || fail "jalv ended when its window was closed"
kill "$console_pid"
wait_for 50 sh -c "! kill -0 $console_pid" || fail "jalv did not stop"

if grep -q '\[wpk\]' "$work/jalv-console.log" "$work/jalv-gtk.log"; then
    fail "the plug-in reported problems"
fi
echo "PASS"
