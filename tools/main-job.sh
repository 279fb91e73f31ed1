#!/bin/sh
# The main job, run by `make` after the build: renders a short demo through
# the bundle just built and leaves it in demo/ at the repository root.
#
#   sh tools/main-job.sh BUILD_DIR
#
# The input is made here (plucked strings and a click, from our own code);
# each render gets a spectrogram (sox), and the default impulse response a
# plot with its echo taps marked (gnuplot).  Any failing step stops the job
# with an error.
set -eu

die() {
    echo "main-job: error: $*" >&2
    exit 1
}

[ $# -eq 1 ] || die "usage: sh tools/main-job.sh BUILD_DIR"
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" 2>/dev/null && pwd) || die "no build folder $1"
render=$build/tools/render/reelmirage-render
demo_tool=$build/tools/demo/reelmirage-demo
bundle=$build/Reelmirage.lv2
out=$root/demo

for file in "$bundle/Reelmirage.so" "$bundle/manifest.ttl" "$bundle/Reelmirage.ttl"; do
    [ -f "$file" ] || die "the bundle is incomplete: $file is missing (build first: make build)"
done
[ -x "$render" ] || die "$render is missing (build first: make build)"
[ -x "$demo_tool" ] || die "$demo_tool is missing (build first: make build)"
command -v sox >/dev/null 2>&1 || die "sox is not installed (make deps)"
command -v gnuplot >/dev/null 2>&1 || die "gnuplot is not installed (make deps)"

# Render with exactly this build's bundle, whatever LV2_PATH says: a folder
# that holds nothing but a link to it.
scratch=$(mktemp -d "${TMPDIR:-/tmp}/reelmirage-demo.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/lv2"
ln -s "$bundle" "$scratch/lv2/Reelmirage.lv2"
export LV2_PATH="$scratch/lv2"

mkdir -p "$out"
echo "==> demo input"
"$demo_tool" plucks "$out/input-plucks.wav"
"$demo_tool" clicks "$out/input-click.wav" --start 2 --period 1 --count 1 --length 2.5

# name, title, renderer options
render_one() {
    name=$1
    title=$2
    shift 2
    echo "==> $name: $title"
    "$render" "$out/input-plucks.wav" "$out/$name.wav" "$@"
    [ -s "$out/$name.wav" ] || die "no render $out/$name.wav"
    sox -V1 "$out/$name.wav" -n spectrogram -x 1200 -Y 600 -t "Reelmirage: $title" -o "$out/$name.png"
    [ -s "$out/$name.png" ] || die "no spectrogram $out/$name.png"
}

render_one render-default "defaults (tape-head mode 1, feedback 0.5)"
render_one render-mode9-six-heads "tape-head mode 9: six heads, 120 to 595 ms, all feeding back" \
    --mode 9 --set feedback=0.6
render_one render-compressed-chorus "feedback mode 2: compressed and driven feedback with chorus" \
    --set fdbck_mode=2 --set feedback=0.5 --tail 10
render_one render-varispeed "varispeed on: slow tape, speeding up at 4 s" \
    --set varispeed_enable=1 --set varispeed=0.1 --at 4:varispeed=0.9

echo "==> impulse response (defaults)"
"$render" "$out/input-click.wav" "$out/impulse-default.wav"
"$demo_tool" envelope "$out/impulse-default.wav" "$out/impulse-default.dat" --from 2.0
# Mark the heads tape-head mode 1 plays: "head delay output feedback" lines.
"$demo_tool" heads 1 >"$scratch/heads.txt"
: >"$scratch/marks.gp"
row=96
while read -r head delay level feedback; do
    [ "$level" = 0 ] && continue
    echo "set arrow from $delay, graph 0 to $delay, graph 1 nohead dt 2 lc rgb '#888888'" >>"$scratch/marks.gp"
    echo "set label 'head $head: $delay ms, level $level' at $delay, graph 0.$row offset 0.4,0 font ',9'" \
        >>"$scratch/marks.gp"
    row=$((row - 5))
done <"$scratch/heads.txt"
[ -s "$scratch/marks.gp" ] || die "tape-head mode 1 has no audible heads?"
gnuplot -e "datafile='$out/impulse-default.dat'; outfile='$out/impulse-default.png'; marks='$scratch/marks.gp'; title='Reelmirage impulse response, defaults: heads 1, 4, 5 and the repeats of head 5 (feedback 0.5)'" \
    "$root/tools/demo/impulse-response.gp"
[ -s "$out/impulse-default.png" ] || die "no plot $out/impulse-default.png"

echo
echo "Demo written to $out:"
ls -1 "$out" | sed 's/^/  /'
echo
echo "To use Reelmirage in a DAW, install the bundle:"
echo "  make install         # into /usr/local/lib/lv2 (make install PREFIX=/usr for /usr/lib/lv2)"
echo "  make install-user    # into ~/.lv2, no root needed"
echo "or point the host at this build: LV2_PATH=$build/lv2:/usr/lib/lv2"
