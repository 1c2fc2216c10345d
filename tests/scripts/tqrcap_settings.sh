#!/usr/bin/env bash
# tqrcap get and set read and write configuration items by the names the SDK
# reports (any case, quoted when they hold spaces), set shows the value the
# camera kept, and guide pulses a guide line on the cameras that have a port.
# Every command opens and initialises the camera, so a value set by one run
# is back at its default in the next.
# Usage: tqrcap_settings.sh BUILD_DIR SOURCE_DIR [C_COMPILER]
set -uo pipefail

# shellcheck source=lib/tqrcap_common.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib/tqrcap_common.sh"

# has REGEX WHAT: the last output has a line matching REGEX.
has() {
    grep -qE "$1" <<<"$out" || fail "$2 (output: $out)"
}

# The listing of a virtual IMX585 (0x5850): one row per item, with range,
# default and flags.
run 0 --sim 0x5850 get
listing=$out
rows=$(grep -cE '^[A-Za-z/_][A-Za-z0-9/_ ]* +-?[0-9.e+-]+ +(int|float|bool) ' <<<"$listing")
[[ $rows -eq 24 ]] || fail "get listed $rows items, expected the 24 of product 0x5850"
has '^Gain +0 +int +0 +850 +0 +writable' "Gain row: value 0, range 0 to 850, default 0, writable"
has '^Temperature +-?[0-9.]+ +float .* read-only$' "Temperature row read-only float"
has '^Flip Hori +0 +bool +0 +1 +0 +writable$' "Flip Hori row"
has '^Guide North +0 +bool ' "Guide North row"
gain_max=$(awk '$1 == "Gain" {print $5}' <<<"$listing")

# Gain: set, read back in the same run; clamped to the maximum; default again
# in a new run.
run 0 --sim 0x5850 set Gain 150
has '^Gain = 150 \(int\)$' "set Gain 150 did not report 150"
run 0 --sim 0x5850 set gain 99999
has "^Gain = $gain_max \\(int\\)\$" "set gain 99999 did not report the maximum $gain_max"
has "^note: asked for Gain 99999; the camera keeps $gain_max" "no note on the clamped gain"
run 0 --sim 0x5850 get GAIN
has '^Gain = 0 \(int\)$' "get GAIN in a new run is not the default 0"

# Flip Hori: a name with a space, a bool.
run 0 --sim 0x5850 get "Flip Hori"
has '^Flip Hori = 0 \(bool\)$' "Flip Hori is not 0 after initialisation"
run 0 --sim 0x5850 set "flip hori" on
has '^Flip Hori = 1 \(bool\)$' "set flip hori on did not report 1"
run 0 --sim 0x5850 set "Flip Hori" 1
has '^Flip Hori = 1 \(bool\)$' "set Flip Hori 1 did not report 1"
run 2 --sim 0x5850 set "Flip Hori" maybe
has "Flip Hori wants 0 or 1" "no message for a bad bool"

# Automatic exposure where the item offers it.
run 0 --sim 0x5850 set Exposure 5000 --auto
has '^Exposure = 5000 \(int, auto\)$' "set Exposure 5000 --auto"

# Refusals.
run 5 --sim 0x5850 set Temperature 5
has 'Temperature is read-only' "no read-only message"
run 2 --sim 0x5850 set NoSuchItem 1
has "has no item 'NoSuchItem'" "no unknown-item message"
run 2 --sim 0x5850 set Gain
run 2 --sim 0x5850 set Gain 1.5
run 2 --sim 0x5850 get Gain Offset
run 2 --sim 0x5854 get "Guide North"
run 4 --sim 0x5850 get Gain --index 1

# Guide port: a pulse on 0x5850, which has one; its duration is slept.
started=$(date +%s%N)
run 0 --sim 0x5850 guide north 300
elapsed_ms=$((($(date +%s%N) - started) / 1000000))
has '^guide north: Guide North on for 300 ms, then off$' "guide north 300"
[[ $elapsed_ms -ge 300 ]] || fail "guide north 300 took $elapsed_ms ms"
run 0 --sim 0x5850 guide north 10
has '^guide north: Guide North on for 10 ms, then off$' "guide north 10"
run 0 --sim 0x5850 guide WEST 10
has '^guide west: Guide West on for 10 ms, then off$' "guide WEST 10"
# 0x5854 (cooled) has no guide port; with both plugged, --index picks the camera.
run 5 --sim 0x5854 guide north 10
has 'has no guide port' "guide on 0x5854 not refused with a message"
run 5 --sim 0x5850,0x5854 guide north 10 --index 1
run 0 --sim 0x5854,0x5850 guide north 10 --index 1
run 2 --sim 0x5850 guide up 10
run 2 --sim 0x5850 guide north 0

if [[ $status -eq 0 ]]; then echo "tqrcap settings: OK"; fi
exit $status
