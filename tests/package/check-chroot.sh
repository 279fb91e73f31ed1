#!/bin/sh
# The amd64 package where nothing else is: installed with apt-get into a
# clean Debian made by debootstrap, it must serve from its installed files
# alone: lv2info finds the plug-in and its presets as it finds the build
# tree's bundles, and reelmirage-render renders the same bytes as the build
# tree's renderer.  Then remove leaves none of its files and purge, with its
# dependencies gone again, leaves the system's file list as it was.
#
#   sh tests/package/check-chroot.sh DEB BUILD_DIR CACHE_DIR
#
# The chroot comes from the mirror and suite apt uses on this machine (read
# from apt itself), with lilv-utils for lv2info; it is kept as a tarball in
# CACHE_DIR, so later runs only unpack it.  Needs root.
set -eu
check=chroot-install
. "$(dirname "$0")/common.sh"

[ $# -eq 3 ] || fail "usage: sh tests/package/check-chroot.sh DEB BUILD_DIR CACHE_DIR"
deb=$1
cache_dir=$3
[ -f "$deb" ] || fail "no package $deb (make deb)"
# lilv takes only absolute folders from LV2_PATH.
build=$(cd "$2" 2>/dev/null && pwd) || fail "no build folder $2"
render=$build/tools/render/reelmirage-render
[ -x "$render" ] || fail "no renderer in the build tree: $render (make build)"
[ -d "$build/lv2" ] || fail "no bundle folder in the build tree: $build/lv2"

[ "$(id -u)" = "0" ] || skip "debootstrap, chroot and mount need root"
command -v debootstrap >/dev/null 2>&1 || fail "debootstrap is not installed (make deb-deps)"
command -v lv2info >/dev/null 2>&1 || fail "lv2info is not installed (lilv-utils)"

arch=$(dpkg --print-architecture)
suite=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
[ -n "$suite" ] || skip "/etc/os-release names no Debian suite to make the chroot from"
# The sources apt reads on this machine for the suite, its updates and its
# security fixes: "URI SUITE" per line.
sources=$(apt-get indextargets --format '$(SITE) $(RELEASE) $(COMPONENT) $(ARCHITECTURE)' 'Identifier: Packages' |
    awk -v s="$suite" -v a="$arch" '$3 == "main" && $4 == a && ($2 == s || $2 == s "-updates" || $2 == s "-security") { print $1, $2 }' |
    sort -u)
mirror=$(printf '%s\n' "$sources" | awk -v s="$suite" '$2 == s { print $1; exit }')
[ -n "$mirror" ] || skip "apt on this machine has no source for $suite main ($arch)"

mkdir -p "$cache_dir"
cache=$(cd "$cache_dir" && pwd)/debootstrap-$suite-$arch.tar
root=$(mktemp -d "${TMPDIR:-/tmp}/reelmirage-chroot.XXXXXX")
scratch=$(mktemp -d "${TMPDIR:-/tmp}/reelmirage-chroot-work.XXXXXX")
cleanup() {
    for m in "$root/dev/pts" "$root/proc"; do
        mountpoint -q "$m" 2>/dev/null && umount "$m"
    done
    rm -rf "$root" "$scratch"
}
trap cleanup EXIT
log=$scratch/log

in_root() {
    chroot "$root" env DEBIAN_FRONTEND=noninteractive LC_ALL=C.UTF-8 "$@"
}

started=$(date +%s)
if [ -f "$cache" ]; then
    tar -xf "$cache" -C "$root" || fail "could not unpack the cached chroot $cache"
    echo "$check: chroot from the cache $cache"
else
    echo "$check: making a $suite chroot from $mirror (cached afterwards in $cache)"
    debootstrap --variant=minbase "$suite" "$root" "$mirror" > "$log" 2>&1 ||
        { tail -n 20 "$log" >&2; fail "debootstrap failed"; }
    printf '%s\n' "$sources" | awk '{ print "deb", $1, $2, "main" }' > "$root/etc/apt/sources.list"
    in_root apt-get update -qq > "$log" 2>&1 || { cat "$log" >&2; fail "apt-get update failed in the chroot"; }
    in_root apt-get install -y -qq --no-install-recommends lilv-utils > "$log" 2>&1 ||
        { cat "$log" >&2; fail "could not install lilv-utils in the chroot"; }
    in_root apt-get clean
    tar -cf "$cache.part" -C "$root" . && mv "$cache.part" "$cache"
fi
mount -t proc proc "$root/proc"
mount -t devpts devpts "$root/dev/pts" 2>/dev/null || true
in_root apt-get update -qq > "$log" 2>&1 || { cat "$log" >&2; fail "apt-get update failed in the chroot"; }

# Every path of the system but apt's and dpkg's own records, caches and logs.
file_list() {
    (cd "$root" && find . -xdev \( -path ./proc -o -path ./tmp -o -path ./dev -o -path ./var/lib/apt \
        -o -path ./var/lib/dpkg -o -path ./var/cache -o -path ./var/log \) -prune -o -print) | sort
}
file_list > "$scratch/before"

cp "$deb" "$root/tmp/"
name=$(basename "$deb")
in_root apt-get install -y -qq "/tmp/$name" > "$log" 2>&1 ||
    { cat "$log" >&2; fail "apt-get install ./$name failed in the chroot"; }
echo "$check: apt-get install ./$name: done"

# lv2info from the installed files, against lv2info on the build tree's
# bundles: the same fields and values but for the bundles' and the module's
# paths.  lilv lists the values of one field (a port's types, the presets)
# in the order it read them, so each field is written as one line with its
# values sorted.
normalise() {
    grep -v -e 'file://' -e '^[[:space:]]*Bundle:' -e '^[[:space:]]*Binary:' -e '^[[:space:]]*Data URIs:' |
        awk '
        function flush(   i, j, t, line) {
            if (label == "") return
            for (i = 2; i <= n; i++)
                for (j = i; j > 1 && v[j - 1] > v[j]; j--) { t = v[j]; v[j] = v[j - 1]; v[j - 1] = t }
            line = label ":"
            for (i = 1; i <= n; i++) line = line " " v[i]
            print line
            label = ""; n = 0
        }
        /^[[:space:]]*[A-Z][A-Za-z0-9 ]*:([[:space:]]|$)/ {
            flush()
            label = $0; sub(/:.*/, "", label); sub(/^[[:space:]]*/, "", label)
            rest = $0; sub(/^[^:]*:[[:space:]]*/, "", rest)
            if (rest != "") v[++n] = rest
            next
        }
        /^[[:space:]]*$/ { flush(); print ""; next }
        { rest = $0; sub(/^[[:space:]]*/, "", rest); if (label == "") print rest; else v[++n] = rest }
        END { flush() }'
}
in_root lv2info urn:wirekiln:Reelmirage > "$scratch/installed.info" 2>&1 ||
    { cat "$scratch/installed.info" >&2; fail "lv2info does not find urn:wirekiln:Reelmirage in the chroot"; }
LV2_PATH=$build/lv2 lv2info urn:wirekiln:Reelmirage > "$scratch/build.info" 2>&1 ||
    fail "lv2info does not find the build tree's plug-in"
grep -q '^[[:space:]]*Presets:' "$scratch/installed.info" || fail "lv2info shows no presets for the installed plug-in"
normalise < "$scratch/build.info" > "$scratch/build.fields"
normalise < "$scratch/installed.info" > "$scratch/installed.fields"
diff -u "$scratch/build.fields" "$scratch/installed.fields" >&2 ||
    fail "lv2info tells the installed plug-in from the build tree's apart (above)"
echo "$check: lv2info finds urn:wirekiln:Reelmirage installed, as in the build tree, presets included"

# The installed renderer finds the installed bundles by itself (no
# LV2_PATH); the build tree's renderer is held to the build tree's bundles.
make_input "$root/tmp/in.wav"
case_no=0
render_settings > "$scratch/settings"
while IFS= read -r settings; do
    case_no=$((case_no + 1))
    # shellcheck disable=SC2086
    in_root env -u LV2_PATH reelmirage-render /tmp/in.wav "/tmp/out-$case_no.wav" $settings > "$log" 2>&1 ||
        { cat "$log" >&2; fail "the installed renderer failed with: $settings"; }
    # shellcheck disable=SC2086
    LV2_PATH=$build/lv2 "$render" "$root/tmp/in.wav" "$scratch/build-$case_no.wav" $settings > "$log" 2>&1 ||
        { cat "$log" >&2; fail "the build tree's renderer failed with: $settings"; }
    cmp "$scratch/build-$case_no.wav" "$root/tmp/out-$case_no.wav" >/dev/null ||
        fail "the installed renderer's output differs from the build tree's with: $settings"
    echo "$check: installed render = build tree render ($(wc -c < "$scratch/build-$case_no.wav") bytes): $settings"
done < "$scratch/settings"

dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { sub(/^\./, "", $6); print $6 }' > "$scratch/package-files"
in_root apt-get remove -y -qq reelmirage > "$log" 2>&1 || { cat "$log" >&2; fail "apt-get remove failed"; }
left=$(while IFS= read -r f; do [ ! -e "$root$f" ] || echo "$f"; done < "$scratch/package-files")
[ -z "$left" ] || fail "apt-get remove left files of the package behind: $left"
echo "$check: apt-get remove: none of the package's $(wc -l < "$scratch/package-files") files is left"

# apt knows a package installed from a file only while it is installed:
# dpkg purges it, apt takes away what was installed for it.
in_root dpkg --purge reelmirage > "$log" 2>&1 || { cat "$log" >&2; fail "dpkg --purge failed"; }
in_root apt-get autoremove --purge -y -qq > "$log" 2>&1 || { cat "$log" >&2; fail "apt-get autoremove failed"; }
in_root dpkg -s reelmirage > /dev/null 2>&1 && fail "dpkg still knows reelmirage after the purge"
file_list > "$scratch/after"
diff -u "$scratch/before" "$scratch/after" >&2 || fail "the purge left the file list changed (above)"
echo "$check: dpkg --purge, apt-get autoremove --purge: the system's files are those before the install"
echo "$check: passed in $(($(date +%s) - started)) s"
