# Shared by the package checks: messages, the one input file they render,
# the settings they render it with, and unpacking a .deb.
#
#   . tests/package/common.sh      (after setting `check` to the check's name)

fail() {
    echo "$check: FAILED: $*" >&2
    exit 1
}

# A check the machine cannot run says why and stops without failing.
skip() {
    echo "$check: SKIPPED: $*"
    exit 0
}

# The settings each render comparison runs, one per line: the plain
# defaults, chorused feedback on a long mode, and compressed feedback with a
# varispeed move in the middle at an odd block size.
render_settings() {
    cat <<'SETTINGS'
--tail 2
--tail 2 --mode 12 --set fdbck_mode=1 --set feedback=0.8
--tail 2 --mode 3 --set fdbck_mode=2 --set varispeed_enable=1 --at 0.2:varispeed=0.9 --block 97
SETTINGS
}

# make_input FILE: half a second of two plucked notes, stereo, 44.1 kHz.
make_input() {
    sox -n -r 44100 -c 2 -b 16 "$1" synth 0.5 pluck C3 pluck E3 2>/dev/null || fail "sox could not write $1"
}

# unpack DEB DIR: the package's files under DIR.
unpack() {
    dpkg-deb -x "$1" "$2" || fail "dpkg-deb could not unpack $1"
}
