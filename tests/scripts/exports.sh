#!/usr/bin/env bash
# Each library exports exactly its public functions: libtqrcamera.so the 54 of
# src/api/exports.map (which must match the declarations of TQRCamera.h), and
# libtqrcamera_sim.so those plus the TQRSim functions of TQRCameraSim.h.
# Usage: exports.sh BUILD_DIR SOURCE_DIR [C_COMPILER]
set -euo pipefail

build=${1:?build dir}
src=${2:?source dir}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
status=0

fail() {
    echo "FAIL: $*" >&2
    status=1
}

# Function names of a version script: the words between "global:" and "local:".
map_names() {
    sed -e 's:/\*.*\*/::g' "$1" |
        awk '/global:/ {on = 1; sub(/.*global:/, "")} /local:/ {on = 0} on' |
        tr ';' '\n' | tr -d ' \t' | grep -E '^TQR[A-Za-z0-9_]+$' | sort -u
}

# Version node names of a version script ("TQRCAMERA_3 {").
map_nodes() {
    sed -n -E 's/^[[:space:]]*([A-Za-z0-9_]+)[[:space:]]*\{.*/\1/p' "$1" | sort -u
}

# Functions a public header declares (every declaration starts with TQR_API).
header_names() {
    grep -E '^TQR_API' "$1" | grep -oE 'TQR[A-Za-z0-9_]+[[:space:]]*\(' | tr -d '( \t' | sort -u
}

# Defined dynamic symbols of a library, without version suffixes or the
# absolute symbols that stand for version nodes.
exported() {
    local lib=$1 nodes=$2
    nm -D --defined-only "$lib" | awk '{print $2, $3}' | sed -E 's/@.*//' |
        while read -r type name; do
            if [[ $type == A ]] && grep -qxF "$name" "$nodes"; then
                continue
            fi
            echo "$name"
        done | sort -u
}

# compare WHAT EXPECTED_FILE ACTUAL_FILE
compare() {
    local missing extra
    missing=$(comm -23 "$2" "$3")
    extra=$(comm -13 "$2" "$3")
    if [[ -n $missing ]]; then fail "$1: missing:" $missing; fi
    if [[ -n $extra ]]; then fail "$1: unexpected:" $extra; fi
}

api_map=$src/src/api/exports.map
sim_map=$src/sim/exports_sim.map
map_names "$api_map" >"$tmp/api"
header_names "$src/include/TQRCamera.h" >"$tmp/api_header"
map_nodes "$api_map" >"$tmp/nodes"
map_nodes "$sim_map" >>"$tmp/nodes"

count=$(wc -l <"$tmp/api")
[[ $count -eq 54 ]] || fail "exports.map lists $count functions, not 54"
compare "exports.map against TQRCamera.h" "$tmp/api_header" "$tmp/api"

header_names "$src/include/TQRCameraSim.h" | grep '^TQRSim' >"$tmp/sim_only" || true
sim_count=$(wc -l <"$tmp/sim_only")
[[ $sim_count -ge 14 ]] || fail "TQRCameraSim.h declares $sim_count TQRSim functions, expected at least 14"
sort -u "$tmp/api" "$tmp/sim_only" >"$tmp/sim"

for lib in libtqrcamera.so libtqrcamera_sim.so; do
    path=$build/lib/$lib
    if [[ ! -f $path ]]; then
        fail "$path not built"
        continue
    fi
    exported "$path" "$tmp/nodes" >"$tmp/$lib.syms"
    if [[ $lib == libtqrcamera.so ]]; then
        compare "$lib" "$tmp/api" "$tmp/$lib.syms"
    else
        compare "$lib" "$tmp/sim" "$tmp/$lib.syms"
    fi
    soname=$(readelf -d "$path" | sed -n -E 's/.*\(SONAME\).*\[(.*)\]/\1/p')
    [[ $soname == "$lib.3" ]] || fail "$lib: SONAME is '$soname', expected $lib.3"
    echo "$lib: $(wc -l <"$tmp/$lib.syms") exported functions, SONAME $soname"
done

if [[ $status -eq 0 ]]; then echo "exports: OK"; fi
exit $status
