#!/usr/bin/env bash
# tqrcap dark averages N full-frame RAW16 frames of a virtual IMX585 in the
# SDK, builds the dead-pixel table, stores it in the camera's flash and loads
# it. The table holds an entry for every one of the 2180 rows (row word and
# end marker) plus a word per dead pixel, so its size follows from the count.
# Usage: tqrcap_dark.sh BUILD_DIR SOURCE_DIR [C_COMPILER]
set -uo pipefail

# shellcheck source=lib/tqrcap_common.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib/tqrcap_common.sh"

out=$("$tqrcap" --sim IMX585 dark 3 --exposure 2000 --timeout 5000 2>&1)
rc=$?
echo "$out"
[[ $rc -eq 0 ]] || fail "dark 3 exited with $rc"
grep -qE '^camera 0 \(.*\): averaging 3 dark frames of 3856x2180 RAW16, exposure 2000 us$' \
    <<<"$out" || fail "no start line for 3 full-frame RAW16 frames"
[[ $(grep -cE '^  dark frame [0-9]+/3$' <<<"$out") -eq 3 ]] || fail "not 3 dark frame lines"
table=$(sed -nE 's/^dead-pixel table written to the camera: ([0-9]+) dead pixels?, ([0-9]+) table bytes$/\1 \2/p' \
    <<<"$out")
if [[ -z $table ]]; then
    fail "no table line"
else
    read -r dead bytes <<<"$table"
    # 0xFFFF first, then per row its number and a closing 0xFFFF, and the columns.
    [[ $bytes -eq $((2 * (1 + 2 * 2180 + dead))) ]] ||
        fail "$bytes table bytes for $dead dead pixels, expected $((2 * (1 + 2 * 2180 + dead)))"
    [[ $dead -ge 1 ]] || fail "no dead pixel found: the virtual sensor has hot pixels"
    grep -qE "^dead-pixel suppression on: $dead pixels? corrected\$" <<<"$out" ||
        fail "the loaded table does not report $dead pixels"
fi

for args in "dark" "dark 0" "dark three" "dark 2 --exposure 0" "dark 2 --bin 2"; do
    # shellcheck disable=SC2086
    "$tqrcap" --sim IMX585 $args >/dev/null 2>&1
    rc=$?
    [[ $rc -eq 2 ]] || fail "tqrcap $args exited with $rc, expected 2"
done

if [[ $status -eq 0 ]]; then echo "tqrcap dark: OK"; fi
exit $status
