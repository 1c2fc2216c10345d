#!/usr/bin/env bash
# tqrcap at the telescope: Ctrl-C stops a long exposure at once (exit 130, no
# file), --out is checked before the camera exposes, negative values for
# items without negative values are refused before they reach the library,
# values the camera clamps are noted by set and capture alike, and long
# exposures count down on stderr, with temperature and cooler power while
# cooling.
# Usage: tqrcap_night.sh BUILD_DIR SOURCE_DIR [C_COMPILER]
set -uo pipefail

# shellcheck source=lib/tqrcap_common.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib/tqrcap_common.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Ctrl-C one second into a 30 s exposure: over within a few seconds, 130.
mkdir -p "$work/abort"
"$tqrcap" --sim IMX585 capture --exposure 30000000 --roi 0,0,64,32 --out "$work/abort" \
    >"$work/abort.log" 2>&1 &
pid=$!
for _ in $(seq 50); do  # until the exposure runs
    grep -q 'exposure 30 s' "$work/abort.log" && break
    sleep 0.1
done
sleep 1
kill -INT "$pid"
begin=$SECONDS
wait "$pid"
rc=$?
cat "$work/abort.log"
[[ $rc -eq 130 ]] || fail "Ctrl-C: exit $rc, expected 130"
((SECONDS - begin <= 3)) || fail "Ctrl-C: the exposure ran on for $((SECONDS - begin)) s"
grep -q 'interrupted: exposure stopped, nothing written for frame 1 of 1' "$work/abort.log" ||
    fail "Ctrl-C: no message"
[[ -z $(ls -A "$work/abort") ]] || fail "Ctrl-C left files: $(ls -A "$work/abort")"

# Ctrl-C during a continuous capture: the files written before it are whole,
# no temporary file is left, the status is 130.
mkdir -p "$work/series"
"$tqrcap" --sim IMX585 capture --exposure 100000 --count 1000 --roi 0,0,64,32 \
    --out "$work/series" >"$work/series.log" 2>&1 &
pid=$!
for _ in $(seq 100); do  # until two frames are written
    [[ $(grep -c 'frame [0-9]*/1000$' "$work/series.log") -ge 2 ]] && break
    sleep 0.1
done
kill -INT "$pid"
wait "$pid"
rc=$?
tail -3 "$work/series.log"
[[ $rc -eq 130 ]] || fail "Ctrl-C in a series: exit $rc, expected 130"
written=$(grep -c 'frame [0-9]*/1000$' "$work/series.log")
files=$(ls -A "$work/series")
[[ $(wc -w <<<"$files") -eq $written && $files != *.fits.* ]] ||
    fail "Ctrl-C in a series: $written frames reported, the folder holds: $files"
for f in "$work/series"/*.fits; do
    # A whole FITS file is whole 2880-byte blocks: a header, and 2048 bytes
    # of 64 x 32 8-bit pixels in one more.
    size=$(stat -c %s "$f")
    ((size >= 5760 && size % 2880 == 0)) || fail "Ctrl-C in a series: $f is $size bytes"
done

# --out that cannot be a folder (under a regular file), and, when not root
# (root writes anywhere), a read-only folder: refused before the 30 s
# exposure, which would otherwise start at once.
touch "$work/plain-file"
bad_outs=("$work/plain-file/sub")
if [[ $(id -u) -ne 0 ]]; then
    mkdir -p "$work/read-only"
    chmod 555 "$work/read-only"
    bad_outs+=("$work/read-only")
else
    echo "running as root: the read-only folder case is skipped (root may write there)"
fi
for dir in "${bad_outs[@]}"; do
    begin=$SECONDS
    run 1 --sim IMX585 capture --exposure 30000000 --roi 0,0,64,32 --out "$dir"
    ((SECONDS - begin <= 5)) || fail "--out $dir: refused only after $((SECONDS - begin)) s"
    grep -q "^tqrcap: cannot .*${dir%/sub}" <<<"$out" || fail "--out $dir: no message naming it"
    grep -q 'exposure 30 s' <<<"$out" && fail "--out $dir: the capture started"
done
[[ -e $work/read-only ]] && chmod 755 "$work/read-only"

# Negative values: refused for items that have none, kept for those that do.
run 2 --sim IMX585 set Gain -5
grep -q '^tqrcap: Gain has no negative values (range 0 to [0-9]*); -5 refused$' <<<"$out" ||
    fail "set Gain -5: no refusal message"
grep -q '^Gain =' <<<"$out" && fail "set Gain -5 reached the camera"
run 2 --sim IMX585 set Exposure -1
grep -q 'Exposure has no negative values' <<<"$out" || fail "set Exposure -1 not refused"
run 0 --sim 0x5854 set TargetTemp -10
grep -qx 'TargetTemp = -10 (int)' <<<"$out" || fail "set TargetTemp -10 not kept"
run 2 --sim IMX585 capture --gain -5 --out "$work/refused"
run 2 --sim IMX585 capture --exposure -1 --out "$work/refused"
[[ ! -e $work/refused ]] || fail "a refused capture created its folder"

# Clamped values from capture get the note that set gives.
run 0 --sim IMX585 set Gain 99999
note=$(grep '^note: asked for Gain 99999; the camera keeps' <<<"$out")
[[ -n $note ]] || fail "set: no note on the clamped gain"
run 0 --sim IMX585 capture --gain 99999 --exposure 2000 --roi 0,0,64,32 --out "$work/clamped"
grep -qxF "$note" <<<"$out" || fail "capture: no note '$note' on the clamped gain"

# The countdown of a 2 s exposure, and with the cooler regulating.
run 0 --sim IMX585 capture --exposure 2000000 --roi 0,0,64,32 --out "$work/long"
grep -qx 'frame 1/1: 1 s of 2 s left' <<<"$out" || fail "no countdown of the 2 s exposure"
run 0 --sim 0x5854 capture --cool 20 --cool-timeout 60 --exposure 2000000 --roi 0,0,64,32 \
    --out "$work/cooled"
grep -qE '^frame 1/1: 1 s of 2 s left, sensor -?[0-9]+\.[0-9] C \(target 20 C\), cooler [0-9]+%$' \
    <<<"$out" || fail "no temperature and cooler power in the countdown"
run 0 --sim IMX585 capture --exposure 2000 --count 2 --roi 0,0,64,32 --out "$work/short"
grep -q ' left' <<<"$out" && fail "a countdown for 2 ms exposures"

if [[ $status -eq 0 ]]; then echo "tqrcap night: OK"; fi
exit $status
