#!/bin/sh
# Installs the given Debian packages when any is missing.
# Uses apt-get as root, or through sudo; fails loudly otherwise.
set -eu

missing=""
for pkg in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $pkg"
    fi
done
[ -z "$missing" ] && exit 0

echo "Installing missing packages:$missing"
if [ "$(id -u)" = "0" ]; then
    APT="apt-get"
elif command -v sudo >/dev/null 2>&1; then
    APT="sudo apt-get"
else
    echo "error: missing packages:$missing" >&2
    echo "error: not root and no sudo; install them with: apt-get install$missing" >&2
    exit 1
fi

export DEBIAN_FRONTEND=noninteractive
$APT update -qq || { echo "error: apt-get update failed" >&2; exit 1; }
# shellcheck disable=SC2086
$APT install -y -qq $missing || { echo "error: could not install:$missing" >&2; exit 1; }
