#!/usr/bin/env bash
# tqrcap capture writes FITS files that astropy reads back with the right
# shape, type, keywords and pixels. The virtual IMX585 (colour, RGGB) sends its
# ramp test pattern, so every pixel of a window is known: the 8-bit value at
# sensor column x, row y is (x + 3y) mod 256, the 16-bit one ((x + 3y) mod
# 4096) x 16. A wrong window start, row order, byte order or plane layout
# shows up as wrong pixels. The ramp is the same in every colour, so the
# order of the RGB24 planes is checked on the star field's sky, whose red and
# blue sites differ: each plane must match its own sites of a RAW8 frame of
# the same window.
# Usage: tqrcap_capture.sh BUILD_DIR SOURCE_DIR [C_COMPILER]
set -uo pipefail

# shellcheck source=lib/tqrcap_common.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib/tqrcap_common.sh"

python=$(astropy_python) || exit 1

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

X=100 Y=50 W=256 H=128
# capture NAME COUNT FORMAT [ARGS...]: COUNT frames into $work/NAME; every
# frame must be reported on its own line with the window and the format.
capture() {
    local name=$1 count=$2 format=$3
    shift 3
    local out rc lines
    out=$("$tqrcap" --sim IMX585 --sim-pattern ramp capture --exposure 2000 --gain 100 \
        --roi "$X,$Y,$W,$H" --format "$format" --count "$count" --timeout 5000 \
        --out "$work/$name" "$@" 2>&1)
    rc=$?
    echo "$out"
    [[ $rc -eq 0 ]] || { fail "capture $name exited with $rc"; return; }
    lines=$(grep -cE "^$work/$name/IMX585_[0-9]{4}\\.fits  ${W}x${H} ${format^^}  frame [0-9]+/$count\$" \
        <<<"$out")
    [[ $lines -eq $count ]] || fail "capture $name reported $lines frames, expected $count"
}

capture raw8 2 raw8
capture raw16 2 raw16
capture rgb24 2 rgb24
capture mono8 1 mono8
# A second series into the same folder takes the next numbers.
capture raw8 1 raw8
[[ -f $work/raw8/IMX585_0003.fits ]] || fail "the second raw8 series did not write IMX585_0003.fits"
# A window the camera has to round (width to a multiple of 4, height and start
# to even numbers) is reported, and the file holds the window it delivered.
out=$("$tqrcap" --sim IMX585 --sim-pattern ramp capture --exposure 2000 --gain 100 \
    --roi "$((X + 1)),$((Y + 1)),$((W + 1)),$((H + 1))" --format raw8 --timeout 5000 \
    --out "$work/adjusted" 2>&1)
rc=$?
echo "$out"
[[ $rc -eq 0 ]] || fail "adjusted capture exited with $rc"
grep -qx "note: the camera adjusted the window to $X,$Y,$W,$H" <<<"$out" ||
    fail "no note on the adjusted window"
# Bin 2 (window in binned pixels), and a monochrome camera, whose raw frames
# carry no Bayer pattern.
out=$("$tqrcap" --sim IMX585 --sim-pattern ramp capture --exposure 2000 --bin 2 \
    --roi 50,24,128,64 --format raw16 --timeout 5000 --out "$work/bin2" 2>&1)
rc=$?
echo "$out"
[[ $rc -eq 0 ]] || fail "bin 2 capture exited with $rc"
out=$("$tqrcap" --sim 0x6781 --sim-pattern ramp capture --exposure 2000 --gain 100 \
    --roi "$X,$Y,$W,$H" --format raw8 --timeout 5000 --out "$work/mono" 2>&1)
rc=$?
echo "$out"
[[ $rc -eq 0 ]] || fail "monochrome capture exited with $rc"
# The star field, full bit depth: not the test pattern.
out=$("$tqrcap" --sim IMX585 capture --exposure 2000 --roi 0,0,512,256 --format raw16 \
    --timeout 5000 --out "$work/scene" 2>&1)
rc=$?
echo "$out"
[[ $rc -eq 0 ]] || fail "scene capture exited with $rc"
# The sky needs a long exposure to tell red from blue.
for format in raw8 rgb24; do
    out=$("$tqrcap" --sim IMX585 capture --exposure 2000000 --roi 1000,600,512,256 \
        --format $format --timeout 10000 --out "$work/sky-$format" 2>&1)
    rc=$?
    echo "$out"
    [[ $rc -eq 0 ]] || fail "sky $format capture exited with $rc"
done

ls -R "$work"

"$python" - "$work" "$X" "$Y" "$W" "$H" <<'PY' || status=1
import datetime, glob, os, re, sys
import numpy as np
from astropy.io import fits

work = sys.argv[1]
x0, y0, w, h = (int(v) for v in sys.argv[2:6])
errors = []

def check(ok, what):
    if not ok:
        errors.append(what)

rows, cols = np.mgrid[0:h, 0:w]
ramp = (x0 + cols) + 3 * (y0 + rows)
expect8 = ramp % 256
expect16 = (ramp % 4096) * 16
# Colour interpolation reproduces a linear ramp to within rounding, away from
# the borders and from the places where the ramp wraps.
interior = np.zeros((h, w), bool)
interior[1:-1, 1:-1] = True
interior &= (expect8 >= 4) & (expect8 <= 251)

# name: (frames, dtype, shape, Bayer keyword expected)
series = {
    "raw8": (3, np.uint8, (h, w), True),
    "raw16": (2, np.uint16, (h, w), True),
    "rgb24": (2, np.uint8, (3, h, w), False),
    "mono8": (1, np.uint8, (h, w), False),
    "adjusted": (1, np.uint8, (h, w), True),
}
now = datetime.datetime.utcnow()
for name, (frames, dtype, shape, bayer) in series.items():
    files = sorted(glob.glob(os.path.join(work, name, "IMX585_*.fits")))
    check(len(files) == frames, f"{name}: {len(files)} files, expected {frames}")
    starts = []
    for path in files:
        label = f"{name}/{os.path.basename(path)}"
        with fits.open(path) as hdul:
            check(len(hdul) == 1, f"{label}: {len(hdul)} HDUs")
            hdr = hdul[0].header
            data = hdul[0].data
            print(f"{label}: shape {data.shape} dtype {data.dtype} BITPIX {hdr['BITPIX']} "
                  f"DATE-OBS {hdr.get('DATE-OBS')} BAYERPAT {hdr.get('BAYERPAT')}")
            check(data.shape == shape, f"{label}: shape {data.shape}, expected {shape}")
            check(data.dtype == dtype, f"{label}: dtype {data.dtype}, expected {np.dtype(dtype)}")
            if name == "raw16":
                check(hdr["BITPIX"] == 16 and hdr.get("BZERO") == 32768 and
                      hdr.get("BSCALE", 1) == 1, f"{label}: not BITPIX 16 with BZERO 32768")
            else:
                check(hdr["BITPIX"] == 8, f"{label}: BITPIX {hdr['BITPIX']}, expected 8")
            if name == "rgb24":
                check(hdr["NAXIS"] == 3 and hdr.get("NAXIS3") == 3, f"{label}: not 3 planes")
            check(abs(hdr.get("EXPTIME", -1) - 0.002) < 1e-9, f"{label}: EXPTIME {hdr.get('EXPTIME')}")
            check(hdr.get("GAIN") == 100, f"{label}: GAIN {hdr.get('GAIN')}")
            check(hdr.get("XBINNING") == 1 and hdr.get("YBINNING") == 1, f"{label}: binning keywords")
            check("IMX585" in str(hdr.get("INSTRUME", "")), f"{label}: INSTRUME {hdr.get('INSTRUME')}")
            check(hdr.get("ROWORDER") == "TOP-DOWN", f"{label}: ROWORDER {hdr.get('ROWORDER')}")
            check(hdr.get("XORGSUBF") == x0 and hdr.get("YORGSUBF") == y0, f"{label}: window start")
            date = str(hdr.get("DATE-OBS", ""))
            if re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}", date):
                start = datetime.datetime.fromisoformat(date)
                check(abs((now - start).total_seconds()) < 600, f"{label}: DATE-OBS {date} not now (UTC)")
                starts.append(start)
            else:
                check(False, f"{label}: DATE-OBS '{date}' is not UTC with milliseconds")
            if bayer:
                check(hdr.get("BAYERPAT") == "RGGB", f"{label}: BAYERPAT {hdr.get('BAYERPAT')}")
            else:
                check("BAYERPAT" not in hdr, f"{label}: BAYERPAT on a {name} frame")
            if data.shape != shape:
                continue
            if name in ("raw8", "adjusted"):
                bad = np.count_nonzero(data != expect8)
                check(bad == 0, f"{label}: {bad} pixels differ from the ramp (first row {data[0, :6]}, "
                                f"expected {expect8[0, :6]})")
            elif name == "raw16":
                bad = np.count_nonzero(data != expect16)
                check(bad == 0, f"{label}: {bad} pixels differ from the ramp (first row {data[0, :6]}, "
                                f"expected {expect16[0, :6]})")
            elif name == "rgb24":
                for plane, colour in enumerate("RGB"):
                    diff = np.abs(data[plane].astype(int) - expect8)[interior]
                    check(diff.max() <= 1, f"{label}: plane {colour} off the ramp by up to {diff.max()}")
            elif name == "mono8":
                diff = np.abs(data.astype(int) - expect8)[interior]
                check(diff.max() <= 2, f"{label}: off the ramp by up to {diff.max()}")
    # Each frame's exposure starts after the one before.
    if name != "raw8":
        check(all(a < b for a, b in zip(starts, starts[1:])), f"{name}: DATE-OBS not increasing")

binned = sorted(glob.glob(os.path.join(work, "bin2", "IMX585_*.fits")))
check(len(binned) == 1, f"bin2: {len(binned)} files")
for path in binned:
    with fits.open(path) as hdul:
        hdr, data = hdul[0].header, hdul[0].data
        print(f"bin2/{os.path.basename(path)}: shape {data.shape} dtype {data.dtype} "
              f"XBINNING {hdr.get('XBINNING')} YBINNING {hdr.get('YBINNING')}")
        check(data.shape == (64, 128) and data.dtype == np.uint16, "bin2: shape or dtype")
        check(hdr.get("XBINNING") == 2 and hdr.get("YBINNING") == 2, "bin2: binning keywords")
        check(hdr.get("XORGSUBF") == 50 and hdr.get("YORGSUBF") == 24, "bin2: window start")
        check(hdr.get("BAYERPAT") == "RGGB", "bin2: BAYERPAT")
mono = sorted(glob.glob(os.path.join(work, "mono", "IMX678_*.fits")))
check(len(mono) == 1, f"mono: {len(mono)} IMX678 files")
for path in mono:
    with fits.open(path) as hdul:
        hdr, data = hdul[0].header, hdul[0].data
        print(f"mono/{os.path.basename(path)}: shape {data.shape} dtype {data.dtype} "
              f"INSTRUME {hdr.get('INSTRUME')} BAYERPAT {hdr.get('BAYERPAT')}")
        check("IMX678" in str(hdr.get("INSTRUME", "")), "mono: INSTRUME")
        check("BAYERPAT" not in hdr, "mono: BAYERPAT on a monochrome camera's frame")
        check(data.shape == (h, w) and np.count_nonzero(data != expect8) == 0,
              "mono: pixels differ from the ramp")

scene = sorted(glob.glob(os.path.join(work, "scene", "IMX585_*.fits")))
check(len(scene) == 1, f"scene: {len(scene)} files")
for path in scene:
    with fits.open(path) as hdul:
        data = hdul[0].data
        print(f"scene/{os.path.basename(path)}: shape {data.shape} dtype {data.dtype} "
              f"min {data.min()} max {data.max()} mean {data.mean():.1f}")
        check(data.shape == (256, 512) and data.dtype == np.uint16, "scene: shape or dtype")
        check(data.std() > 0, "scene: every pixel the same")

# Interpolation keeps each colour's mean: the red plane's mean is that of the
# red sites (even rows, even columns of RGGB), the blue plane's that of the
# blue sites (odd rows, odd columns).
raw = sorted(glob.glob(os.path.join(work, "sky-raw8", "IMX585_*.fits")))
rgb = sorted(glob.glob(os.path.join(work, "sky-rgb24", "IMX585_*.fits")))
check(len(raw) == 1 and len(rgb) == 1, f"sky: {len(raw)} RAW8 and {len(rgb)} RGB24 files")
if len(raw) == 1 and len(rgb) == 1:
    mosaic = fits.getdata(raw[0]).astype(float)
    planes = fits.getdata(rgb[0]).astype(float)
    sites = {"R": mosaic[0::2, 0::2].mean(), "G": (mosaic[0::2, 1::2].mean() + mosaic[1::2, 0::2].mean()) / 2,
             "B": mosaic[1::2, 1::2].mean()}
    means = {c: planes[i].mean() for i, c in enumerate("RGB")} if planes.ndim == 3 else {}
    print("sky: RAW8 site means " + ", ".join(f"{c} {v:.2f}" for c, v in sites.items()) +
          "; RGB24 plane means " + ", ".join(f"{c} {v:.2f}" for c, v in means.items()))
    check(planes.shape == (3, 256, 512), f"sky: RGB24 shape {planes.shape}")
    check(abs(sites["R"] - sites["B"]) >= 1.0, "sky: red and blue sites too alike to tell the planes apart")
    if len(means) == 3:
        for c, other in (("R", "B"), ("B", "R")):
            check(abs(means[c] - sites[c]) < abs(means[c] - sites[other]),
                  f"sky: plane {c} (mean {means[c]:.2f}) matches the {other} sites, not the {c} sites")
            check(abs(means[c] - sites[c]) < 0.5, f"sky: plane {c} mean {means[c]:.2f}, sites {sites[c]:.2f}")

for e in errors:
    print("FAIL:", e, file=sys.stderr)
sys.exit(1 if errors else 0)
PY

# Refusals: each with its exit status.
expect_rc() {
    local want=$1
    shift
    local out rc
    out=$("$tqrcap" "$@" 2>&1)
    rc=$?
    [[ $rc -eq $want ]] || fail "tqrcap $* exited with $rc, expected $want: $out"
}
expect_rc 5 --sim 0x6781 capture --format rgb24 --out "$work/refused"
expect_rc 5 --sim IMX585 capture --bin 7 --out "$work/refused"
expect_rc 2 --sim IMX585 capture --roi 1,2,3 --out "$work/refused"
expect_rc 2 --sim IMX585 capture --format raw12 --out "$work/refused"
expect_rc 2 --sim IMX585 capture --count 0 --out "$work/refused"
expect_rc 2 --sim IMX585 capture --exposure --out "$work/refused"
expect_rc 2 --sim IMX585 capture --frames 3 --out "$work/refused"
expect_rc 4 --sim IMX585 capture --index 1 --out "$work/refused"
[[ ! -e $work/refused ]] || fail "a refused capture wrote $(ls -R "$work/refused")"

if [[ $status -eq 0 ]]; then echo "tqrcap capture: OK"; fi
exit $status
