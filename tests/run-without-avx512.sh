#!/bin/sh
# The vector frame tests, and the plug-in's reference render, on a processor
# with AVX2 and FMA but without AVX-512, emulated, so that the 8 lanes such
# a processor runs are held to the portable loop's bits on any x86-64
# machine, one with AVX-512 too:
#
#   sh tests/run-without-avx512.sh PATCH_TESTS [PLUGIN_TESTS]
#
# The emulator is valgrind's core (--tool=none runs the program and checks
# nothing): it offers AVX2 and FMA and hides AVX-512, which it does not
# implement.  qemu-x86_64 7.2 will not do: its vgatherdps with the indices
# in ymm4 leaves every lane zero, and of two NaN operands it passes on
# another than the processor does.  Valgrind ignores FTZ and DAZ and makes
# system calls of its own, so the plug-in's denormal and real-time tests
# stay with the native run.  Exit status 77 (skipped) without valgrind.
set -eu

[ $# -ge 1 ] && [ $# -le 2 ] || {
    echo "usage: sh tests/run-without-avx512.sh PATCH_TESTS [PLUGIN_TESTS]" >&2
    exit 2
}
if ! command -v valgrind >/dev/null 2>&1; then
    echo "valgrind is not installed: no run on a processor without AVX-512"
    exit 77
fi

log=$(mktemp "${TMPDIR:-/tmp}/reelmirage-avx2.XXXXXX")
trap 'rm -f "$log"' EXIT

# emulated PROGRAM FILTER: the program's tests of FILTER under valgrind,
# their output shown and kept in $log.
emulated() {
    status=0
    valgrind --tool=none -q "$1" --gtest_filter="$2" >"$log" 2>&1 || status=$?
    cat "$log"
    if [ "$status" -ne 0 ]; then
        echo "run-without-avx512: $2 failed on the emulated processor (status $status)" >&2
        exit 1
    fi
}

emulated "$1" 'VectorFrames.*'
# EveryBuiltWidthRunsHere skips naming the widths built but not run: 16
# alone, or the emulated processor is not the one this run is for.
if ! grep -q '16 lanes (.*) built but not run' "$log"; then
    echo "run-without-avx512: the emulated processor ran 16 lanes, so it has AVX-512" >&2
    exit 1
fi
if grep -Eq '(^|; )8 lanes \(.*\) built but not run' "$log"; then
    echo "run-without-avx512: the emulated processor did not run 8 lanes" >&2
    exit 1
fi
if [ $# -eq 2 ]; then
    emulated "$2" 'EchoPlugin.OutputIsBitForBitTheReferenceRender'
fi
