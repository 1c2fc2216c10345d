#!/usr/bin/env bash
# tqrcap lists two virtual cameras, in plug order, with their sensors and
# colour types; without --sim it finds no camera and says so.
# Usage: tqrcap_list.sh BUILD_DIR SOURCE_DIR [C_COMPILER]
set -uo pipefail

# shellcheck source=lib/tqrcap_common.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib/tqrcap_common.sh"

out=$("$tqrcap" --sim 0x5850,0x6781 list 2>&1)
rc=$?
echo "$out"
[[ $rc -eq 0 ]] || fail "list exited with $rc"
[[ $(head -n1 <<<"$out") == "2 cameras found" ]] || fail "first line is not '2 cameras found'"
rows=$(grep -cE '^[0-9]+ +[0-9]+ ' <<<"$out")
[[ $rows -eq 2 ]] || fail "$rows camera rows, expected 2"
grep -qE '^0 +[0-9]+ .*IMX585 .* colour ' <<<"$out" || fail "row 0 is not the colour IMX585"
grep -qE '^1 +[0-9]+ .*IMX678 .* mono ' <<<"$out" || fail "row 1 is not the mono IMX678"

# Sensor names and a repeated option plug the same products.
again=$("$tqrcap" --sim imx585 --sim IMX678 list 2>&1)
grep -qE '^0 .*IMX585' <<<"$again" && grep -qE '^1 .*IMX678' <<<"$again" ||
    fail "--sim imx585 --sim IMX678 did not list both: $again"

# The real library: no camera on this machine, a message and exit status 4.
none=$("$tqrcap" list 2>&1)
rc=$?
[[ $rc -eq 4 ]] || fail "list without cameras exited with $rc, expected 4: $none"
grep -q 'no camera found' <<<"$none" || fail "no 'no camera found' message: $none"

# A product that is neither a number nor a sensor name is a usage error.
"$tqrcap" --sim IMX999 list >/dev/null 2>&1
rc=$?
[[ $rc -eq 2 ]] || fail "--sim IMX999 exited with $rc, expected 2"

if [[ $status -eq 0 ]]; then echo "tqrcap list: OK"; fi
exit $status
