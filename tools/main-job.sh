#!/bin/sh
# The main job: report what the build produced.
set -eu
build=${1:-build}
echo "Built in $build:"
find "$build" -maxdepth 2 \( -name '*.so' -o -name '*.lv2' -o -name '*_tests' \) -print | sort
