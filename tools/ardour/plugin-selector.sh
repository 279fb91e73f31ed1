#!/bin/sh
# What Ardour 7's plug-in selector finds for a few search words, as a musician
# meets it: a session with Reelmirage on a track (make-session.lua), Ardour
# under Xvfb on its own JACK server, the selector opened from the menu of the
# track's processor box, one screenshot of the dialog per word.
#
#   tools/ardour/plugin-selector.sh OUTDIR [WORD...]       (after `make`; words default to delay tape echo)
#
# writes OUTDIR/ardour7-plugin-selector-WORD.png.  REELMIRAGE_DISPLAY picks the
# X display number (default 97).  Ardour gets a fresh home folder, so the
# user's own settings are neither read nor changed.  The clicks are at fixed
# places of a 1600x1000 screen; look at every picture before trusting it.
set -eu

die() { echo "plugin-selector: $*" >&2; exit 1; }
case "${1:-}" in
  --help) sed -n '2,12p' "$0" | cut -c3-; exit 0 ;;
  --version) echo "plugin-selector (Reelmirage)"; exit 0 ;;
  '') die "usage: $0 OUTDIR [WORD...]" ;;
esac
out=$1
shift
[ $# -gt 0 ] || set -- delay tape echo
for word in "$@"; do
  case "$word" in
    '' | *[!A-Za-z0-9-]*) die "a search word is letters, digits and dashes: '$word'" ;;
  esac
done
root=$(cd "$(dirname "$0")/../.." && pwd)
[ -d "$root/build/lv2/Reelmirage.lv2" ] || die "no $root/build/lv2/Reelmirage.lv2: run make first"
for tool in Xvfb openbox jackd xdotool import convert ardour ardour7-lua; do
  command -v "$tool" >/dev/null || die "$tool is not installed"
done
mkdir -p "$out"

scratch=$(mktemp -d)
pids="" # the newest first, so that Ardour stops before its server and display
cleanup() {
  for pid in $pids; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$scratch"
}
trap cleanup EXIT INT TERM

export DISPLAY=":${REELMIRAGE_DISPLAY:-97}"
export HOME="$scratch/home"
export LV2_PATH="$root/build/lv2:/usr/lib/lv2"
export JACK_DEFAULT_SERVER="reelmirage-selector-$$"
export JACK_NO_AUDIO_RESERVATION=1

# Ardour's first-run questions are answered (.a7), the JACK server below is
# the engine, and the main window fills the screen.
config="$HOME/.config/ardour7"
mkdir -p "$config"
touch "$config/.a7"
cat >"$config/config" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<Ardour>
  <Extra>
    <AudioMIDISetup>
      <EngineStates>
        <State backend="JACK" driver="" device="" input-device="" output-device="" sample-rate="48000" buffer-size="1024" n-periods="2" input-latency="0" output-latency="0" lm-input="" lm-output="" active="1" use-buffered-io="0" midi-option="" lru="1"/>
      </EngineStates>
    </AudioMIDISetup>
  </Extra>
</Ardour>
EOF
cat >"$config/instant.xml" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<instant>
  <Main x="0" y="0" w="1600" h="980"/>
</instant>
EOF

Xvfb "$DISPLAY" -screen 0 1600x1000x24 >"$scratch/xvfb.log" 2>&1 &
pids="$! $pids"
sleep 1
openbox >"$scratch/openbox.log" 2>&1 &
pids="$! $pids"
jackd --no-realtime -t 20000 -d dummy -r 48000 -p 1024 >"$scratch/jack.log" 2>&1 &
pids="$! $pids"
sleep 2

REELMIRAGE_SESSION="$scratch/session" ardour7-lua "$root/tools/ardour/make-session.lua" \
  >"$scratch/lua.log" 2>&1 || die "making the session failed (see ardour7-lua's output)"
grep '^found:' "$scratch/lua.log" || die "ardour7-lua does not list Reelmirage"

ardour --no-announcements --no-splash "$scratch/session/reelmirage.ardour" >"$scratch/ardour.log" 2>&1 &
pids="$! $pids"

# Waits up to $2 seconds for a window titled $1 and prints its id.
wait_window() {
  n=0
  while [ "$n" -lt "$2" ]; do
    w=$(xdotool search --name "$1" 2>/dev/null | head -1) && [ -n "$w" ] && { echo "$w"; return 0; }
    sleep 1
    n=$((n + 1))
  done
  return 1
}

# The session was made on the dummy engine: Ardour warns that the device
# changed, in a dialog whose one button (OK) has the focus.
sleep 20
import -window root "$scratch/start.png"
xdotool key Return
wait_window '^reelmirage - Ardour$' 120 >/dev/null || {
  cp "$scratch/start.png" "$out/ardour7-start.png"
  die "Ardour's session window did not open (see $out/ardour7-start.png)"
}
sleep 10
xdotool mousemove 1578 92 click 1 # Mix
sleep 3
# The processor box's menu (a right-click below the track's plug-ins):
# New Plugin > Plugin Selector...
xdotool mousemove 382 346 click 3
sleep 2
xdotool mousemove 435 505
sleep 1
xdotool mousemove 700 505
sleep 1
xdotool mousemove 705 523 click 1
# Ardour asks once whether to scan for VST plug-ins: No.
if wait_window '^Discover VST Plugins\?$' 10 >/dev/null; then
  xdotool mousemove 769 606 click 1
fi
selector=$(wait_window '^Plugin Selector$' 30) || {
  import -window root "$out/ardour7-no-selector.png"
  die "the plug-in selector did not open (see $out/ardour7-no-selector.png)"
}
xdotool windowmove --sync "$selector" 200 0 windowsize --sync "$selector" 1100 975
sleep 2
for word in "$@"; do
  xdotool mousemove 595 756 click 1 # Clear
  sleep 1
  xdotool mousemove 400 756 click 1 # the search field
  xdotool type --delay 100 "$word"
  sleep 3
  import -window root "$scratch/shot.png"
  convert "$scratch/shot.png" -crop 1102x996+200+0 +repage "$out/ardour7-plugin-selector-$word.png"
  echo "wrote $out/ardour7-plugin-selector-$word.png"
done
