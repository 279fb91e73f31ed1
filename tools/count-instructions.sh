#!/bin/sh
# count-instructions.sh [BUILD_DIR [LOOP...]]
#
# Guest instructions per frame of the echo patch's frame loops on arm64,
# counted under qemu-aarch64; `make arm64-instructions` runs it.  BUILD_DIR is
# an arm64 cross build (default build-arm64) with tools/frames/reelmirage_frames;
# LOOP is portable or vector (default: both, vector where the build has one).
#
# Debian's qemu-user ships no instruction-counting plug-in, so the count
# comes from qemu's own logs: "in_asm" lists each translated block with its
# instructions, "exec" logs every block executed, and "nochain" sends every
# block through the logging dispatcher.  The sum over executed blocks of their
# sizes is the instruction count.  Two runs of different lengths cancel
# start-up and exit; their difference over the extra frames is the figure,
# block overhead included (256-frame blocks, default parameters, 48 kHz,
# frames from 2 s on, after every glide of the default preset has settled).
set -eu

build=${1:-build-arm64}
[ $# -gt 0 ] && shift
loops=${*:-portable vector}
program=$build/tools/frames/reelmirage_frames
sysroot=${ARM64_SYSROOT:-/usr/aarch64-linux-gnu}
short=96000
long=144000

[ -x "$program" ] || { echo "count-instructions: no $program (make arm64-instructions builds it)" >&2; exit 1; }
command -v qemu-aarch64 >/dev/null || { echo "count-instructions: qemu-aarch64 is missing (Debian qemu-user)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM

# count FRAMES LOOP: prints the instructions executed by the whole run, then
# the program's own line.
count() {
    mkfifo "$work/log"
    awk '
        /^IN:/ { block = ""; next }
        /^0x[0-9a-f]+:/ {
            pc = substr($1, 3, length($1) - 3); sub(/^0+/, "", pc)
            if (block == "") { block = pc; size[block] = 0 }
            size[block]++
            next
        }
        /^Trace / {
            split($4, field, "/"); pc = field[2]; sub(/^0+/, "", pc)
            executed[pc]++
        }
        END {
            total = 0
            for (pc in executed) {
                if (!(pc in size)) { print "count-instructions: block " pc " was never listed" > "/dev/stderr"; exit 1 }
                total += executed[pc] * size[pc]
            }
            printf "%.0f\n", total
        }' "$work/log" > "$work/total" &
    reader=$!
    qemu-aarch64 -L "$sysroot" -E LD_LIBRARY_PATH="$sysroot/lib" -d in_asm,exec,nochain -D "$work/log" "$program" "$1" "$2" > "$work/out"
    wait "$reader"
    rm -f "$work/log"
    cat "$work/total" "$work/out"
}

for loop in $loops; do
    if ! qemu-aarch64 -L "$sysroot" -E LD_LIBRARY_PATH="$sysroot/lib" "$program" 0 "$loop" > /dev/null 2>&1; then
        echo "$loop loop: not built for arm64"
        continue
    fi
    count $short "$loop" > "$work/short"
    count $long "$loop" > "$work/long"
    a=$(sed -n 1p "$work/short")
    b=$(sed -n 1p "$work/long")
    echo "$loop loop: $(awk -v a="$a" -v b="$b" -v n=$((long - short)) 'BEGIN { printf "%.1f", (b - a) / n }') instructions per frame" \
        "($a instructions for $short frames, $b for $long; $(sed -n 2p "$work/long" | sed 's/.*fingerprint/output fingerprint/'))"
done
