#!/bin/sh
# Builds the Debian packages of Reelmirage with dpkg-buildpackage and
# debhelper, out of the source tree: the tree's files are copied into
# OUT_DIR/ARCH/reelmirage-VERSION/, the package is built there, and the
# .deb files land in OUT_DIR.  The repository itself is left as it was.
#
#   sh tools/build-deb.sh ARCH OUT_DIR      ARCH: amd64 or arm64
#
# The version is the project version of CMakeLists.txt; debian/changelog is
# written from it, dated by the last commit (or SOURCE_DATE_EPOCH).
set -eu

die() {
    echo "build-deb: error: $*" >&2
    exit 1
}

[ $# -eq 2 ] || die "usage: sh tools/build-deb.sh ARCH OUT_DIR"
arch=$1
root=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$2"
out=$(cd "$2" && pwd)

version=$(sed -n 's/^project(Reelmirage VERSION \([0-9][0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
[ -n "$version" ] || die "no project version in $root/CMakeLists.txt"
maintainer=$(sed -n 's/^Maintainer: //p' "$root/debian/control")

work=$out/$arch
src=$work/reelmirage-$version
rm -rf "$work"
mkdir -p "$src"

# The files of the tree: what git tracks and what it would add, or, outside
# a git checkout, everything but the build and demo folders.
if git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    (cd "$root" && git ls-files -c -o --exclude-standard | while IFS= read -r f; do
        [ -e "$f" ] && printf '%s\n' "$f"
    done | tar -cf - -T -) | tar -xf - -C "$src"
    stamp=$(git -C "$root" log -1 --format=%ct 2>/dev/null || true)
else
    (cd "$root" && tar --exclude='./build*' --exclude=./demo -cf - .) | tar -xf - -C "$src"
    stamp=""
fi
stamp=${SOURCE_DATE_EPOCH:-${stamp:-$(date +%s)}}

cat > "$src/debian/changelog" <<CHANGES
reelmirage ($version-1) unstable; urgency=medium

  * Release $version.

 -- $maintainer  $(date -u -R -d "@$stamp")
CHANGES

case $arch in
    amd64) host_flags="" ;;
    # The package build runs no tests (make test does), so none is tried
    # under emulation either.
    arm64) host_flags="--host-arch=arm64"; export DEB_BUILD_OPTIONS="nocheck${DEB_BUILD_OPTIONS:+ $DEB_BUILD_OPTIONS}" ;;
    *) die "unknown architecture $arch (amd64 or arm64)" ;;
esac

echo "==> building reelmirage_$version-1_$arch.deb in $work/ (log: $work/build.log)"
# shellcheck disable=SC2086
if ! (cd "$src" && SOURCE_DATE_EPOCH=$stamp dpkg-buildpackage -b -us -uc $host_flags) > "$work/build.log" 2>&1; then
    tail -n 30 "$work/build.log" >&2
    die "dpkg-buildpackage failed for $arch (the whole log: $work/build.log)"
fi
for f in "$work"/*.deb; do
    mv "$f" "$out/"
    echo "    $out/$(basename "$f")"
done
