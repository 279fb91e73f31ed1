#!/bin/sh
# check-presets.sh CHECK BUILD_DIR
#
# Checks the presets bundle with the tools a user has:
#   validate  lv2_validate over both bundles reports nothing but the four
#             mod:brand / mod:label errors of the plug-in's own description
#   lv2info   with both bundles on LV2_PATH, lv2info shows the plug-in from
#             its own bundle with every factory preset listed
set -eu

check=$1
build=$2
plugin=$build/Reelmirage.lv2
presets=$build/Reelmirage-presets.lv2

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

[ -f "$presets/manifest.ttl" ] || fail "no presets bundle $presets"

case $check in
validate)
    report=$(lv2_validate "$plugin/manifest.ttl" "$plugin/Reelmirage.ttl" "$presets"/*.ttl 2>&1) || true
    findings=$(printf '%s\n' "$report" | awk '
        /^(error|warning):/ { finding = $0; line = 0; next }
        finding != "" { line++; if (line == 2) { print finding " | " $1; finding = "" } }')
    expected="error: Use of undefined property | http://moddevices.com/ns/mod#brand
error: Property <http://moddevices.com/ns/mod#brand> has no label | http://moddevices.com/ns/mod#brand
error: Use of undefined property | http://moddevices.com/ns/mod#label
error: Property <http://moddevices.com/ns/mod#label> has no label | http://moddevices.com/ns/mod#label"
    [ "$(printf '%s\n' "$findings" | sort)" = "$(printf '%s\n' "$expected" | sort)" ] ||
        fail "lv2_validate reported more than the mod:brand/mod:label lines:
$report"
    ;;
lv2info)
    info=$(LV2_PATH=$build/lv2 lv2info urn:wirekiln:Reelmirage 2>&1) ||
        fail "lv2info does not find urn:wirekiln:Reelmirage: $info"
    printf '%s\n' "$info" | grep -q "^	Bundle: *file://.*/Reelmirage.lv2/$" || fail "lv2info shows another bundle: $info"
    printf '%s\n' "$info" | grep -q "^	Binary: *file://.*/Reelmirage.lv2/Reelmirage.so$" || fail "no binary: $info"
    ports=$(printf '%s\n' "$info" | grep -c "^	Port [0-9]*:$") || true
    [ "$ports" = 12 ] || fail "lv2info lists $ports ports"
    listed=$(printf '%s\n' "$info" | awk '/^\tPresets:/ { on = 1; next } on && /^\t / { print; next } { on = 0 }' |
        sed 's/^[[:space:]]*//' | sort)
    wanted=$("$build/tools/presets/reelmirage-presets" list | cut -f2 | sort)
    [ "$listed" = "$wanted" ] || fail "lv2info lists the presets
$listed
instead of
$wanted"
    ;;
*)
    fail "unknown check $check"
    ;;
esac
