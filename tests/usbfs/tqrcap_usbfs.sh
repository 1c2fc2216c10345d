#!/usr/bin/env bash
# tqrcap through libtqrcamera.so and libusb, run by tqrsim-usbfs: it lists the
# cameras of the emulated bus, and a capture writes the same pixels as the
# same capture through the in-process virtual camera.
# Usage: tqrcap_usbfs.sh BUILD_DIR SOURCE_DIR
set -uo pipefail

build=${1:?build dir}
tqrcap=$build/bin/tqrcap
bridge=$build/bin/tqrsim-usbfs
status=0
fail() {
    echo "FAIL: $*" >&2
    status=1
}
for program in "$tqrcap" "$bridge"; do
    [[ -x $program ]] || { echo "FAIL: $program not built" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

out=$("$bridge" IMX585,0x6781 -- "$tqrcap" list 2>&1)
rc=$?
echo "$out"
[[ $rc -eq 0 ]] || fail "tqrcap list exited with $rc"
grep -q 'IMX585' <<<"$out" || fail "tqrcap list does not show the IMX585"
grep -q 'IMX678' <<<"$out" || fail "tqrcap list does not show the IMX678"
out=$("$bridge" IMX585 -- "$tqrcap" info 0 2>&1)
echo "$out"
grep -qE 'Device path +usb:1-[0-9]+$' <<<"$out" || fail "tqrcap info shows no USB port path"

# Below what a full stream needs, tqrcap names the limit and the fix in one
# line; Linux's default of 16 MiB holds the 18 reads of a full RAW8 frame, so
# full frames still stream, with fewer reads in flight.
out=$("$bridge" --usbfs-memory-mb 16 IMX585 -- "$tqrcap" capture \
    --exposure 2000 --count 2 --out "$work/limited" 2>&1)
rc=$?
echo "$out"
[[ $rc -eq 0 ]] || fail "capture under a 16 MiB limit exited with $rc"
[[ $(grep -c 'usbfs_memory_mb is 16, below' <<<"$out") -eq 1 ]] ||
    fail "tqrcap did not warn once about the 16 MiB limit"
out=$("$bridge" --usbfs-memory-mb 256 IMX585 -- "$tqrcap" list 2>&1)
grep -q usbfs_memory_mb <<<"$out" && fail "tqrcap warned about a limit of 256 MiB"

# The exit status of the command comes back.
"$bridge" IMX585 -- sh -c 'exit 7'
rc=$?
[[ $rc -eq 7 ]] || fail "tqrsim-usbfs ended with $rc, expected the command's 7"

capture_args=(capture --exposure 2000 --roi 100,50,256,128 --format raw16 --count 2 --timeout 5000)
"$bridge" --sim-pattern ramp IMX585 -- "$tqrcap" "${capture_args[@]}" --out "$work/usb" ||
    fail "capture through libusb failed"
"$tqrcap" --sim IMX585 --sim-pattern ramp "${capture_args[@]}" --out "$work/sim" ||
    fail "capture through the in-process camera failed"
# Same pixels: the FITS data after the header blocks (DATE-OBS differs).
for n in 0001 0002; do
    usb=$work/usb/IMX585_$n.fits sim=$work/sim/IMX585_$n.fits
    [[ -f $usb && -f $sim ]] || { fail "IMX585_$n.fits missing"; continue; }
    header=$(grep -abo 'END     ' "$sim" | head -1 | cut -d: -f1)
    [[ -n $header ]] || { fail "no header end in $sim"; continue; }
    skip=$(((header / 2880 + 1) * 2880))
    cmp <(tail -c +$((skip + 1)) "$usb") <(tail -c +$((skip + 1)) "$sim") ||
        fail "IMX585_$n.fits: pixels differ between libusb and the in-process camera"
done
exit $status
