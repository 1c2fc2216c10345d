#!/usr/bin/env bash
# tqrcap info shows a virtual camera's properties and the firmware and FPGA
# versions read from it (the fixed bytes of TQRCameraSim.h, decoded).
# Usage: tqrcap_info.sh BUILD_DIR SOURCE_DIR [C_COMPILER]
set -uo pipefail

# shellcheck source=lib/tqrcap_common.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib/tqrcap_common.sh"

out=$("$tqrcap" --sim 0x5850,0x6781 info 1 2>&1)
rc=$?
echo "$out"
[[ $rc -eq 0 ]] || fail "info 1 exited with $rc"

# field LABEL VALUE: the row "  LABEL   VALUE" is present.
field() {
    grep -qE "^  $1 +$2\$" <<<"$out" || fail "expected '$1' to be '$2'"
}
field "Product ID" "0x6781"
field "Sensor" "IMX678"
field "Max size" "3856 x 2180"
field "Bit depth" "12"
field "Colour" "no"
field "Bayer pattern" "mono"
field "Pixel size" "2.00 um"
field "Camera ID" "1"
field "Firmware" "35 \\(0x23\\)"
# Version bytes b0..b4 = 05 02 18 04 24: A = b1, B = b2 + 256 b3 + 65536 b4, C = b0.
field "FPGA" "A 2, B 0x240418, C 5"

"$tqrcap" --sim 0x5850 info 1 >/dev/null 2>&1
rc=$?
[[ $rc -eq 4 ]] || fail "info 1 with one camera exited with $rc, expected 4"
"$tqrcap" --sim 0x5850 info x >/dev/null 2>&1
rc=$?
[[ $rc -eq 2 ]] || fail "info x exited with $rc, expected 2"

if [[ $status -eq 0 ]]; then echo "tqrcap info: OK"; fi
exit $status
