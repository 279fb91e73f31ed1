#!/bin/sh
# check-module.sh MODULE
#
# The window's module as a host's loader sees it: it exports nothing but
# lv2ui_descriptor, and needs Xlib, cairo and the C and C++ libraries only
# (never the DSP module, lilv or a toolkit).
set -eu

module=$1
fail() {
    echo "FAIL: $*"
    exit 1
}
[ -f "$module" ] || fail "no module $module"
exported=$(nm -D --defined-only "$module" | awk '{ print $NF }' | sort | tr '\n' ' ')
[ "$exported" = "lv2ui_descriptor " ] || fail "ReelmirageUI.so exports: $exported"
needed=$(objdump -p "$module" | awk '/NEEDED/ { print $2 }' | sort | tr '\n' ' ')
for library in $needed; do
    case $library in
    libX11.so.* | libcairo.so.* | libstdc++.so.* | libm.so.* | libgcc_s.so.* | libc.so.*) ;;
    *) fail "ReelmirageUI.so needs $library (all: $needed)" ;;
    esac
done
echo "exports: $exported; needs: $needed"
