#!/bin/sh
# check-presets.sh CHECK BUILD_DIR
#
# Checks the presets bundle with the tools a user has:
#   validate  lv2_validate over the three bundles (plug-in, presets, window)
#             reports nothing but the four mod:brand / mod:label errors of
#             the plug-in's own description
#   lv2info   with the bundles on LV2_PATH, lv2info shows the plug-in from
#             its own bundle with every factory preset listed, one UI (the
#             window's bundle), and, with the installed LV2 schemas that name
#             the classes, files it as a delay
set -eu

check=$1
build=$2
plugin=$build/Reelmirage.lv2
presets=$build/Reelmirage-presets.lv2
window=$build/Reelmirage-ui.lv2

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

[ -f "$presets/manifest.ttl" ] || fail "no presets bundle $presets"
[ -f "$window/manifest.ttl" ] || fail "no window bundle $window"

case $check in
validate)
    report=$(lv2_validate "$plugin/manifest.ttl" "$plugin/Reelmirage.ttl" "$presets"/*.ttl "$window/manifest.ttl" 2>&1) ||
        true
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
    uis=$(printf '%s\n' "$info" | awk '/^\tUIs:/ { on = 1; next } on && /^\t\t/ { print; next } { on = 0 }')
    [ "$(printf '%s\n' "$uis" | grep -c 'Class: ')" = 1 ] || fail "lv2info lists not one UI: $uis"
    printf '%s\n' "$uis" | grep -q "Class: *http://lv2plug.in/ns/extensions/ui#X11UI$" || fail "the UI is no X11 UI: $uis"
    printf '%s\n' "$uis" | grep -q "Binary: *file://.*/Reelmirage-ui.lv2/ReelmirageUI.so$" || fail "no UI binary: $uis"
    # Class names come from the LV2 core schema (package lv2-dev), found
    # through a folder that holds nothing else.
    [ -f /usr/lib/lv2/core.lv2/manifest.ttl ] || fail "the LV2 core schema is not installed (package lv2-dev)"
    schemas=$(mktemp -d "${TMPDIR:-/tmp}/reelmirage-schemas.XXXXXX")
    ln -s /usr/lib/lv2/core.lv2 "$schemas/core.lv2"
    class=$(LV2_PATH=$build/lv2:$schemas lv2info urn:wirekiln:Reelmirage 2>&1 | sed -n 's/^	Class: *//p' | head -n 1)
    rm -rf "$schemas"
    [ "$class" = "Delay Plugin" ] || fail "lv2info files the plug-in under '$class', not 'Delay Plugin'"
    ;;
*)
    fail "unknown check $check"
    ;;
esac
