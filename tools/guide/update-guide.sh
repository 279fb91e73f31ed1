#!/bin/sh
# Brings the user guide up to date with the patch's tables and the presets:
# its generated tables (doc/guide.md) and its modes picture (doc/modes.png).
#
#   sh tools/guide/update-guide.sh [BUILD_DIR]     (default: build)
#
# The test presets_guide_tables fails while the tables are stale.
set -eu

root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
guide_tool=$build/tools/guide/reelmirage-guide
[ -x "$guide_tool" ] || { echo "update-guide: error: $guide_tool is missing (build first: make build)" >&2; exit 1; }
command -v gnuplot >/dev/null 2>&1 || { echo "update-guide: error: gnuplot is not installed" >&2; exit 1; }

"$guide_tool" update "$root/doc/guide.md"
data=$(mktemp "${TMPDIR:-/tmp}/reelmirage-modes.XXXXXX")
trap 'rm -f "$data"' EXIT
"$guide_tool" modes-plot >"$data"
gnuplot -e "datafile='$data'; outfile='$root/doc/modes.png'" "$root/tools/demo/modes.gp"
echo "updated $root/doc/guide.md and $root/doc/modes.png"
