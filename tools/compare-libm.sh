#!/bin/sh
# compare-libm.sh NATIVE_BUILD ARM64_BUILD [PROBE_OPTION...]
#
# Compares the C maths library of x86-64 and arm64 over the inputs the echo
# patch can give it: tools/libm/reelmirage_libm_probe from the native build,
# run with glibc's FMA variants of the functions and with its SSE2 ones, and
# from the arm64 cross build under qemu-aarch64, each with denormals flushed
# (as in a block) and kept.  Fails when arm64 differs from x86-64 with FMA,
# the code the reference fingerprints were recorded with; differences of
# the SSE2 code (x86-64 without FMA) are listed.  Options go to the probe,
# e.g. --stride 257 (every 257th float; the default is every one).
#
# At every float, glibc 2.36's SSE2 cosf differs from its FMA cosf and from
# arm64's by one unit in the last place at 11 inputs between 16 and 128;
# everything else is the same bits on all three.
set -eu

native=$1/tools/libm/reelmirage_libm_probe
arm64=$2/tools/libm/reelmirage_libm_probe
shift 2
sysroot=${ARM64_SYSROOT:-/usr/aarch64-linux-gnu}
threads=${PROBE_THREADS:-$(nproc 2>/dev/null || echo 2)}

for program in "$native" "$arm64"; do
    [ -x "$program" ] || { echo "compare-libm: no $program" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM

for mode in flushed kept; do
    option=
    [ $mode = kept ] && option=--no-flush
    "$native" --one-nan --threads "$threads" $option "$@" > "$work/x86-fma"
    GLIBC_TUNABLES=glibc.cpu.hwcaps=-AVX2,-FMA "$native" --one-nan --threads "$threads" $option "$@" > "$work/x86-sse2"
    qemu-aarch64 -L "$sysroot" -E LD_LIBRARY_PATH="$sysroot/lib" "$arm64" --one-nan --threads "$threads" $option "$@" > "$work/arm64"
    if ! cmp -s "$work/x86-fma" "$work/arm64"; then
        echo "compare-libm: x86-64 and arm64 differ, denormals $mode (function, first input of the binade, fingerprint):" >&2
        diff "$work/x86-fma" "$work/arm64" >&2 || true
        exit 1
    fi
    echo "libm: $(($(wc -l < "$work/arm64") - 1)) binades of cosf, powf and logf inputs give the same bits" \
        "on x86-64 and arm64 ($(sed -n '1s/^# //p' "$work/arm64"))"
    sse2=$(diff "$work/x86-fma" "$work/x86-sse2" | sed -n 's/^< \([^ ]*\) *\([0-9a-f]*\) .*/\1 \2/p' | tr '\n' ' ')
    if [ -n "$sse2" ]; then
        echo "libm: x86-64 without FMA (SSE2 code) differs in the binades $sse2"
    else
        echo "libm: x86-64 without FMA (SSE2 code) gives the same bits"
    fi
done
