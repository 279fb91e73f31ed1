#!/bin/sh
# The arm64 package against the amd64 one: every ELF file it holds is an
# aarch64 file, stripped like the amd64 ones, and its renderer, run under
# qemu-aarch64 on Debian's arm64 libraries, renders the same bytes as the
# amd64 package's renderer for the same input and settings.  Each renderer
# loads the bundles of its own package.
#
#   sh tests/package/check-arm64.sh AMD64_DEB ARM64_DEB
set -eu
check=arm64-package
. "$(dirname "$0")/common.sh"

[ $# -eq 2 ] || fail "usage: sh tests/package/check-arm64.sh AMD64_DEB ARM64_DEB"
for deb in "$1" "$2"; do
    [ -f "$deb" ] || fail "no package $deb (make deb)"
done
command -v qemu-aarch64 >/dev/null 2>&1 || fail "qemu-aarch64 is not installed (make arm64-deps)"

scratch=$(mktemp -d "${TMPDIR:-/tmp}/reelmirage-arm64-package.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
unpack "$1" "$scratch/amd64"
unpack "$2" "$scratch/arm64"

# machine_of FILE: the ELF header's machine, or nothing for a file that is
# not ELF.
machine_of() {
    readelf -h "$1" 2>/dev/null | sed -n 's/^ *Machine: *//p'
}

for arch in amd64 arm64; do
    case $arch in
        amd64) want="Advanced Micro Devices X86-64" ;;
        arm64) want="AArch64" ;;
    esac
    for name in /usr/bin/reelmirage-render /usr/lib/lv2/Reelmirage.lv2/Reelmirage.so; do
        [ -n "$(machine_of "$scratch/$arch$name")" ] || fail "$arch package: $name is missing or not an ELF file"
    done
    for file in $(find "$scratch/$arch" -type f | sort); do
        machine=$(machine_of "$file")
        [ -n "$machine" ] || continue
        name=${file#"$scratch/$arch"}
        [ "$machine" = "$want" ] || fail "$arch package: $name is for $machine, not $want"
        if readelf -S "$file" | grep -q '\.debug_'; then
            fail "$arch package: $name carries debug sections (not stripped)"
        fi
        echo "$check: $arch $name: $machine, stripped"
    done
done

make_input "$scratch/in.wav"
case_no=0
render_settings | while IFS= read -r settings; do
    case_no=$((case_no + 1))
    # shellcheck disable=SC2086
    LV2_PATH=$scratch/amd64/usr/lib/lv2 "$scratch/amd64/usr/bin/reelmirage-render" \
        "$scratch/in.wav" "$scratch/amd64-$case_no.wav" $settings >/dev/null ||
        fail "the amd64 renderer failed with: $settings"
    # shellcheck disable=SC2086
    LV2_PATH=$scratch/arm64/usr/lib/lv2 qemu-aarch64 -L /usr/aarch64-linux-gnu -E LD_LIBRARY_PATH=/usr/aarch64-linux-gnu/lib \
        "$scratch/arm64/usr/bin/reelmirage-render" "$scratch/in.wav" "$scratch/arm64-$case_no.wav" $settings >/dev/null ||
        fail "the arm64 renderer failed under qemu-aarch64 with: $settings"
    cmp "$scratch/amd64-$case_no.wav" "$scratch/arm64-$case_no.wav" >/dev/null ||
        fail "amd64 and arm64 renders differ with: $settings"
    echo "$check: same bytes on amd64 and arm64 ($(wc -c < "$scratch/arm64-$case_no.wav") bytes): $settings"
done
echo "$check: passed"
