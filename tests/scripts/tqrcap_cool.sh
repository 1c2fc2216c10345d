#!/usr/bin/env bash
# tqrcap cool sets the cooler's target, reports the sensor about once a second
# and ends when the sensor is within 0.5 C of the target (0) or when its time
# limit passes (1); a camera without a cooler is refused (5). The virtual
# sensor starts at the ambient 20 C.
# Usage: tqrcap_cool.sh BUILD_DIR SOURCE_DIR [C_COMPILER]
set -uo pipefail

# shellcheck source=lib/tqrcap_common.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib/tqrcap_common.sh"

progress='^ +[0-9]+s  sensor +-?[0-9]+\.[0-9]{2} C  target -?[0-9]+ C  cooler power [0-9]+%$'

# 0x5854 is cooled. At the ambient temperature the target is reached at once.
run 0 --sim 0x5854 cool 20 --timeout 30
grep -qE "$progress" <<<"$out" || fail "no progress line"
grep -q 'within 0.5 C of the target' <<<"$out" || fail "no arrival line"

# Far below ambient it cannot arrive in 3 s: a line a second, then status 1.
started=$(date +%s)
run 1 --sim 0x5854 cool -20 --timeout 3
elapsed=$(($(date +%s) - started))
lines=$(grep -cE "$progress" <<<"$out")
[[ $lines -ge 3 && $lines -le 6 ]] || fail "$lines progress lines in 3 s, expected about 4"
grep -q 'did not reach -20 C within 3 s' <<<"$out" || fail "no time-limit message"
[[ $elapsed -ge 3 && $elapsed -le 15 ]] || fail "cool --timeout 3 took $elapsed s"

# A target below the camera's range is limited, and said so.
run 1 --sim 0x5854 cool -100 --timeout 1
grep -q 'note: the camera limits the target to' <<<"$out" || fail "no note on the limited target"

# capture --cool cools before the exposure; refused where there is no cooler.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
run 0 --sim 0x5854 capture --cool 20 --cool-timeout 30 --exposure 2000 --roi 0,0,64,32 \
    --format raw16 --timeout 5000 --out "$work"
grep -q 'within 0.5 C of the target' <<<"$out" || fail "capture --cool did not wait for the target"
grep -qE "^$work/IMX585_0001\.fits  64x32 RAW16  frame 1/1\$" <<<"$out" ||
    fail "capture --cool wrote no frame"
run 5 --sim 0x5850 cool 0
grep -q 'has no cooler' <<<"$out" || fail "no message for a camera without a cooler"
run 5 --sim 0x5850 capture --cool 0 --out /nonexistent/never
run 2 --sim 0x5854 cool
run 2 --sim 0x5854 cool cold
run 2 --sim 0x5854 cool 10 --timeout 0
run 2 --sim 0x5854 capture --cool-timeout 5 --out /nonexistent/never

if [[ $status -eq 0 ]]; then echo "tqrcap cool: OK"; fi
exit $status
