#!/bin/sh
# Installs the given Debian packages when any is missing.
# Uses apt-get as root, or through sudo; fails loudly otherwise.
#
#   sh tools/install-deps.sh PURPOSE PACKAGE...
#
# PURPOSE names what needs them ("the main job", "the tests"), for the one
# line that says what happened.
set -eu

[ $# -ge 1 ] || { echo "usage: sh tools/install-deps.sh PURPOSE PACKAGE..." >&2; exit 2; }
purpose=$1
shift

missing=""
for pkg in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $pkg"
    fi
done
if [ -z "$missing" ]; then
    echo "==> packages for $purpose: all $# installed"
    exit 0
fi

echo "==> packages for $purpose: installing$missing"
if [ "$(id -u)" = "0" ]; then
    SUDO=""
elif command -v sudo >/dev/null 2>&1; then
    SUDO="sudo"
else
    echo "error: missing packages:$missing" >&2
    echo "error: not root and no sudo; install them with: apt-get install$missing" >&2
    exit 1
fi

APT="$SUDO apt-get"

# A package of another architecture (liblilv-dev:arm64) needs that
# architecture in dpkg's list first (multiarch).
for pkg in $missing; do
    case $pkg in
        *:*) arch=${pkg##*:} ;;
        *) continue ;;
    esac
    if [ "$arch" != "$(dpkg --print-architecture)" ] && ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
        echo "==> adding the $arch architecture to dpkg (multiarch)"
        $SUDO dpkg --add-architecture "$arch" || { echo "error: dpkg --add-architecture $arch failed" >&2; exit 1; }
    fi
done

export DEBIAN_FRONTEND=noninteractive
# Another apt-get may hold the package lock for a while: wait for it.
LOCK_WAIT="-o DPkg::Lock::Timeout=300"
# shellcheck disable=SC2086
$APT $LOCK_WAIT update -qq || { echo "error: apt-get update failed" >&2; exit 1; }
# shellcheck disable=SC2086
$APT $LOCK_WAIT install -y -qq $missing >/dev/null || { echo "error: could not install:$missing" >&2; exit 1; }
