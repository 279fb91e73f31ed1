#!/bin/sh
# Lintian on each package: no error and no warning (its overrides carry
# their reason beside them).  Every tag lintian reports is printed.
#
#   sh tests/package/check-lintian.sh DEB...
set -eu
check=lintian
. "$(dirname "$0")/common.sh"

[ $# -ge 1 ] || fail "usage: sh tests/package/check-lintian.sh DEB..."
command -v lintian >/dev/null 2>&1 || fail "lintian is not installed (make deb-deps)"
for deb in "$@"; do
    [ -f "$deb" ] || fail "no package $deb (make deb)"
    echo "$check: $(basename "$deb")"
    # --fail-on makes lintian's exit status the verdict; the info tags are
    # shown but do not fail the check.
    status=0
    report=$(lintian --display-info --fail-on error,warning "$deb" 2>&1) || status=$?
    printf '%s\n' "$report" | grep -v '^running with root privileges' | sed 's/^/    /'
    [ "$status" -eq 0 ] || fail "lintian reports errors or warnings for $(basename "$deb") (exit $status)"
done
echo "$check: passed"
