#!/bin/sh
# The main job, run by `make` after the build: renders a short demo through
# the bundles just built and leaves it in demo/ at the repository root.
#
#   sh tools/main-job.sh BUILD_DIR
#
# The input is made here (plucked strings and a click, from our own code).
# Every render gets a picture of the input's spectrogram above the output's,
# on one time axis trimmed to where there is sound; every factory preset is
# rendered into demo/presets/; the fifteen tape-head modes get a picture of
# their heads on a time axis, and the default impulse response a plot with
# its echo taps marked (gnuplot).  Any failing step stops the job with an
# error.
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
guide_tool=$build/tools/guide/reelmirage-guide
presets_tool=$build/tools/presets/reelmirage-presets
window_tool=$build/tools/window/reelmirage-window
bundle=$build/Reelmirage.lv2
presets_bundle=$build/Reelmirage-presets.lv2
window_bundle=$build/Reelmirage-ui.lv2
out=$root/demo

for file in "$bundle/Reelmirage.so" "$bundle/manifest.ttl" "$bundle/Reelmirage.ttl" "$presets_bundle/manifest.ttl" \
    "$window_bundle/manifest.ttl" "$window_bundle/ReelmirageUI.so"; do
    [ -f "$file" ] || die "the bundles are incomplete: $file is missing (build first: make build)"
done
for tool in "$render" "$demo_tool" "$guide_tool" "$presets_tool" "$window_tool"; do
    [ -x "$tool" ] || die "$tool is missing (build first: make build)"
done
command -v sox >/dev/null 2>&1 || die "sox is not installed (make deps)"
command -v gnuplot >/dev/null 2>&1 || die "gnuplot is not installed (make deps)"

# Render with exactly this build's bundles, whatever LV2_PATH says: a folder
# that holds nothing but links to them.
scratch=$(mktemp -d "${TMPDIR:-/tmp}/reelmirage-demo.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/lv2"
ln -s "$bundle" "$scratch/lv2/Reelmirage.lv2"
ln -s "$presets_bundle" "$scratch/lv2/Reelmirage-presets.lv2"
export LV2_PATH="$scratch/lv2"

mkdir -p "$out" "$out/presets"
echo "==> demo input"
"$demo_tool" plucks "$out/input-plucks.wav"
"$demo_tool" clicks "$out/input-click.wav" --start 2 --period 1 --count 1 --length 2.5
# The input's spectrogram once, long enough for every render's picture.
set -- $("$demo_tool" bounds "$out/input-plucks.wav")
input_start=$1
"$demo_tool" spectrogram "$out/input-plucks.wav" "$scratch/input.dat" --from 0 --to 40

echo "==> the fifteen tape-head modes: modes.png"
"$guide_tool" modes-plot >"$scratch/modes.dat"
gnuplot -e "datafile='$scratch/modes.dat'; outfile='$out/modes.png'" "$root/tools/demo/modes.gp"
[ -s "$out/modes.png" ] || die "no picture $out/modes.png"

echo "==> the plug-in window: window.png"
"$window_tool" "$out/window.png" || die "drawing the plug-in window failed"
[ -s "$out/window.png" ] || die "no picture $out/window.png"

# name, title, subtitle, renderer options: NAME.wav and NAME.png, the input's
# spectrogram above the output's from just before the first note to the end
# of the echoes (at most 16 s).
render_one() {
    name=$1
    title=$2
    subtitle=$3
    shift 3
    echo "==> $name: $title"
    "$render" "$out/input-plucks.wav" "$out/$name.wav" "$@" >"$scratch/render.log" ||
        { cat "$scratch/render.log" >&2; die "rendering $name failed"; }
    [ -s "$out/$name.wav" ] || die "no render $out/$name.wav"
    last=$("$demo_tool" bounds "$out/$name.wav" | cut -d' ' -f2)
    from=$(awk -v s="$input_start" 'BEGIN { t = s - 0.2; if (t < 0) t = 0; printf "%.2f", t }')
    to=$(awk -v s="$input_start" -v e="$last" 'BEGIN { t = e + 0.3; if (t > s + 16) t = s + 16; printf "%.2f", t }')
    "$demo_tool" spectrogram "$out/$name.wav" "$scratch/output.dat" --from "$from" --to "$to"
    printf '%s\n%s\n' "$title" "$subtitle" >"$scratch/title.txt"
    gnuplot -e "indata='$scratch/input.dat'; outdata='$scratch/output.dat'; outfile='$out/$name.png'; titlefile='$scratch/title.txt'; from=$from; to=$to" \
        "$root/tools/demo/sonograms.gp"
    [ -s "$out/$name.png" ] || die "no picture $out/$name.png"
}

render_one render-default "Reelmirage: defaults" "tape-head mode 1, feedback 0.5"
render_one render-mode9-six-heads "Reelmirage: tape-head mode 9" "six heads, 120 to 595 ms, all feeding back; feedback 0.6" \
    --mode 9 --set feedback=0.6
render_one render-compressed-chorus "Reelmirage: feedback mode 2" "compressed and driven feedback with chorus; feedback 0.5" \
    --set fdbck_mode=2 --set feedback=0.5 --tail 10
render_one render-varispeed "Reelmirage: varispeed" "varispeed on: slow tape, speeding up at 4 s (the echoes bend up in pitch)" \
    --set varispeed_enable=1 --set varispeed=0.1 --at 4:varispeed=0.9

# Every factory preset, with the values of the presets bundle.
tab=$(printf '\t')
"$presets_tool" list >"$scratch/presets.txt"
while IFS="$tab" read -r slug label comment options; do
    # shellcheck disable=SC2086
    render_one "presets/$slug" "Reelmirage preset: $label" "$comment" $options
done <"$scratch/presets.txt"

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
echo "  input-plucks.wav, input-click.wav   the input: a plucked phrase from 2 s, a click at 2 s"
echo "  modes.png                           the fifteen tape-head modes, heads on a time axis"
echo "  window.png                          the plug-in window at the defaults, as a host shows it"
echo "  render-*.wav, render-*.png          four settings; each picture: input above output"
echo "  presets/*.wav, presets/*.png        every factory preset ($(wc -l <"$scratch/presets.txt") of them), rendered the same way"
echo "  impulse-default.wav, .png           the default impulse response with its taps marked"
echo "The user guide: $root/doc/guide.md"
echo
echo "To use Reelmirage in a DAW, install the plug-in, its presets and its window:"
echo "  make install         # into /usr/local/lib/lv2 (make install PREFIX=/usr for /usr/lib/lv2)"
echo "  make install-user    # into ~/.lv2, no root needed"
echo "or point the host at this build: LV2_PATH=$build/lv2:/usr/lib/lv2"
