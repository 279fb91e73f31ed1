#!/bin/sh
# Checks that every C and C++ file of the source tree (sources, headers and
# the .inc fragments that sources include) follows .clang-format:
#
#   check-format.sh [SOURCE_ROOT]      (default: the folder above this script)
#
# Files are found in the tree itself, not in git, so that any checkout or
# unpacked copy is checked the same way; build folders (build*, or any folder
# holding a CMakeCache.txt) and hidden folders are left out.  Each line that
# differs is reported by clang-format as FILE:LINE:COLUMN: error: ...; the
# exit status is non-zero when any file would change.
set -eu

root=$(cd "${1:-$(dirname "$0")/..}" && pwd)

formatter=
for candidate in clang-format-14 clang-format; do
    if command -v "$candidate" >/dev/null 2>&1; then
        formatter=$candidate
        break
    fi
done
if [ -z "$formatter" ]; then
    echo "check-format: clang-format (version 14) is not installed" >&2
    exit 2
fi
# Other versions format some constructs differently.
if ! "$formatter" --version | grep -q 'version 14\.'; then
    echo "check-format: $formatter is not version 14: $("$formatter" --version)" >&2
    exit 2
fi

list=$(mktemp)
trap 'rm -f "$list"' EXIT
cd "$root"
find . \( -type d \( -name '.*' ! -name '.' -o -name 'build*' -o -exec test -e '{}/CMakeCache.txt' \; \) -prune \) \
    -o -type f \( -name '*.c' -o -name '*.cc' -o -name '*.cpp' -o -name '*.h' -o -name '*.hpp' -o -name '*.inc' \) -print \
    | sed 's|^\./||' | LC_ALL=C sort >"$list"

count=$(wc -l <"$list")
if [ "$count" -eq 0 ]; then
    echo "check-format: no C or C++ files under $root" >&2
    exit 2
fi
if ! xargs "$formatter" --dry-run -Werror --style=file <"$list"; then
    echo "check-format: files above differ from .clang-format; run $formatter -i on them" >&2
    exit 1
fi
echo "check-format: $count files follow .clang-format ($formatter)"
