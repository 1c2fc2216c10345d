#!/usr/bin/env bash
# tqrcap captures on every supported product ID, and cools every cooled one:
# one small RAW8 frame of the ramp each, read back with astropy (the 8-bit
# ramp value at sensor column x, row y is (x + 3y) mod 256, so a window the
# driver and the virtual sensor disagree on shows up), and `cool` at the
# ambient temperature on the models with a cooler. The window starts at
# 96, 96, a multiple of every class's start step, so each class reads it from
# there.
# Usage: tqrcap_models.sh BUILD_DIR SOURCE_DIR [C_COMPILER]
set -uo pipefail

# shellcheck source=lib/tqrcap_common.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib/tqrcap_common.sh"

python=$(astropy_python) || exit 1

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

products=(0x4620 0x4640 0x1780 0x1830 0x5850 0x6620 0x5330 0x1740 0x6640 0x6780
    0x2901 0x1781 0x1831 0x4321 0x4291 0x5331 0x1741 0x4621 0x6781 0x5681
    0x1782 0x1302 0x2242 0x1783 0x1303 0x2493 0x4623 0x4554 0x5714 0x2944
    0x5334 0x5854 0x4555 0x5715 0x2945 0x5335 0x4325 0x462A 0x464A 0x178B)
cooled=(0x2944 0x2945 0x4325 0x4554 0x4555 0x5334 0x5335 0x5714 0x5715 0x5854)

X=96 Y=96 W=64 H=32
files=()
for pid in "${products[@]}"; do
    run 0 --sim "$pid" --sim-pattern ramp capture --exposure 2000 --roi "$X,$Y,$W,$H" \
        --format raw8 --timeout 5000 --out "$work/$pid"
    file=$(sed -nE "s|^($work/$pid/[A-Z0-9]+_0001\\.fits)  ${W}x${H} RAW8  frame 1/1\$|\\1|p" <<<"$out")
    if [[ -z $file ]]; then
        fail "$pid: no frame reported"
    else
        files+=("$pid=$file")
    fi
done

"$python" - "$X" "$Y" "${files[@]}" <<'PY' || fail "FITS contents"
import sys
import numpy as np
from astropy.io import fits

x0, y0 = int(sys.argv[1]), int(sys.argv[2])
bad = 0
for entry in sys.argv[3:]:
    pid, path = entry.split("=", 1)
    with fits.open(path) as hdul:
        data = hdul[0].data
    h, w = data.shape
    rows, cols = np.mgrid[0:h, 0:w]
    want = ((cols + x0) + 3 * (rows + y0)) % 256
    wrong = int(np.count_nonzero(data != want))
    if wrong:
        bad += 1
        print(f"{pid}: {wrong} of {data.size} pixels differ from the ramp at {x0},{y0}")
sys.exit(1 if bad else 0)
PY

for pid in "${cooled[@]}"; do
    run 0 --sim "$pid" cool 20 --timeout 30
    grep -q 'within 0.5 C of the target' <<<"$out" || fail "$pid: cool did not arrive"
done

if [[ $status -eq 0 ]]; then echo "tqrcap models: OK"; fi
exit $status
