#!/bin/sh
# check-bundle.sh CHECK BUNDLE_DIR
#
# Checks the assembled Reelmirage.lv2 bundle with the tools a user has:
#   validate  lv2_validate reports nothing but the four mod:brand / mod:label
#             errors (the MOD vocabulary is not installed)
#   lv2info   lilv finds urn:wirekiln:Reelmirage with its twelve ports
#   needed    the module needs nothing beyond libc, libm, libstdc++, libgcc_s
#   exports   the module defines exactly lv2_descriptor and lv2_generate_ttl
#   description  manifest.ttl and Reelmirage.ttl are the ones in expected/,
#             byte for byte
#
# READELF and NM name the binutils for a module built for another processor.
set -eu

check=$1
bundle=$2
module=$bundle/Reelmirage.so

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

[ -f "$bundle/manifest.ttl" ] && [ -f "$bundle/Reelmirage.ttl" ] && [ -f "$module" ] ||
    fail "bundle $bundle is incomplete"

case $check in
validate)
    report=$(cd "$bundle" && lv2_validate manifest.ttl Reelmirage.ttl 2>&1) || true
    # Every finding is a line "error: ..." or "warning: ..." followed by the
    # subject, the property and the object; keep the property of each.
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
    info=$(LV2_PATH=$(dirname "$bundle") lv2info urn:wirekiln:Reelmirage 2>&1) ||
        fail "lv2info does not find urn:wirekiln:Reelmirage: $info"
    symbols=$(printf '%s\n' "$info" | awk '/^\tPort [0-9]+:/ { port = $2 } /^\t\tSymbol:/ { print port " " $2 }' |
        tr '\n' ' ')
    expected="0: lv2_audio_in_1 1: lv2_audio_in_2 2: lv2_audio_out_1 3: lv2_audio_out_2 4: lv2_events_in \
5: dry 6: echo 7: fdbck_mode 8: feedback 9: tapehead_mode 10: varispeed 11: varispeed_enable "
    [ "$symbols" = "$expected" ] || fail "lv2info lists the ports '$symbols'"
    ;;
needed)
    needed=$(${READELF:-readelf} -d "$module" | sed -n 's/.*(NEEDED).*\[\(.*\)\].*/\1/p')
    for library in $needed; do
        case $library in
        libc.so.* | libm.so.* | libstdc++.so.* | libgcc_s.so.*) ;;
        *) fail "Reelmirage.so needs $library (all: $(echo $needed))" ;;
        esac
    done
    ;;
exports)
    exported=$(${NM:-nm} -D --defined-only "$module" | awk '{ print $NF }' | sort | tr '\n' ' ')
    [ "$exported" = "lv2_descriptor lv2_generate_ttl " ] || fail "Reelmirage.so exports: $exported"
    ;;
description)
    expected=$(dirname "$0")/expected
    for file in manifest.ttl Reelmirage.ttl; do
        cmp -s "$bundle/$file" "$expected/$file" || fail "$bundle/$file differs from $expected/$file"
    done
    ;;
*)
    fail "unknown check '$check'"
    ;;
esac
