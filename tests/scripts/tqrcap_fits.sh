#!/usr/bin/env bash
# The FITS keywords capture programs read, checked with astropy: EXPTIME,
# DATE-OBS and DATE-END (UTC, milliseconds; the start call for a single
# exposure, an estimate with its comment card for continuous frames),
# CCD-TEMP and SET-TEMP while cooling, binning and binned pixel size as exact
# decimals, GAIN, OFFSET, BAYERPAT of the first stored pixel under each flip
# (with XBAYROFF = YBAYROFF = 0), ROWORDER, IMAGETYP, INSTRUME, FRAME, BZERO.
# The ramp test pattern tells where each stored pixel came from, so a flip
# that the keyword and the pixels disagree on shows up. Also: info spells the
# Bayer pattern as FITS does, and a write that fails (file size limit) leaves
# no file, named or temporary, and says which file and why.
# Usage: tqrcap_fits.sh BUILD_DIR SOURCE_DIR [C_COMPILER]
set -uo pipefail

# shellcheck source=lib/tqrcap_common.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib/tqrcap_common.sh"

python=$(astropy_python) || exit 1

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

X=100 Y=50 W=256 H=128
common=(--sim IMX585 --sim-pattern ramp capture --exposure 2000 --gain 120 --roi "$X,$Y,$W,$H"
    --timeout 5000)
for flip in none hori vert both; do
    run 0 "${common[@]}" --format raw8 --flip "$flip" --out "$work/flip-$flip"
done
run 0 "${common[@]}" --format raw16 --count 3 --type flat --out "$work/series"
run 0 --sim IMX585 --sim-pattern ramp capture --exposure 2000 --bin 2 --roi 50,24,128,64 \
    --format raw16 --type bias --timeout 5000 --out "$work/bin2"
run 0 --sim IMX585 --sim-pattern ramp capture --exposure 2000 --bin 3 --roi 30,16,128,64 \
    --format raw8 --type dark --timeout 5000 --out "$work/bin3"
# A cooled model at the ambient 20 C arrives at once.
run 0 --sim 0x5854 capture --cool 20 --cool-timeout 60 --exposure 2000 --roi 0,0,64,32 \
    --timeout 5000 --out "$work/cooled"

run 0 --sim IMX585 info
grep -qE '^  Bayer pattern +RGGB$' <<<"$out" || fail "info does not spell the pattern RGGB"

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

def one(folder):
    files = sorted(glob.glob(os.path.join(work, folder, "*.fits")))
    check(len(files) >= 1, f"{folder}: no file")
    return files

stamp = r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}"
def times(hdr, label):
    obs, end = str(hdr.get("DATE-OBS")), str(hdr.get("DATE-END"))
    if not (re.fullmatch(stamp, obs) and re.fullmatch(stamp, end)):
        check(False, f"{label}: DATE-OBS {obs!r} / DATE-END {end!r} not UTC with milliseconds")
        return None, None
    obs, end = datetime.datetime.fromisoformat(obs), datetime.datetime.fromisoformat(end)
    check(abs((datetime.datetime.utcnow() - obs).total_seconds()) < 600, f"{label}: DATE-OBS not now")
    check(abs((end - obs).total_seconds() - hdr["EXPTIME"]) <= 0.0015,
          f"{label}: DATE-END - DATE-OBS is not EXPTIME")
    return obs, end

def common(hdr, label, imagetyp):
    check(hdr.get("ROWORDER") == "TOP-DOWN", f"{label}: ROWORDER")
    check(hdr.get("IMAGETYP") == imagetyp, f"{label}: IMAGETYP {hdr.get('IMAGETYP')}, expected {imagetyp}")
    check("IMX585" in str(hdr.get("INSTRUME")), f"{label}: INSTRUME {hdr.get('INSTRUME')}")
    check(abs(hdr.get("EXPTIME", -1) - 0.002) < 1e-12, f"{label}: EXPTIME {hdr.get('EXPTIME')}")
    check(isinstance(hdr.get("OFFSET"), int), f"{label}: OFFSET {hdr.get('OFFSET')}")
    check(isinstance(hdr.get("CCD-TEMP"), float), f"{label}: CCD-TEMP {hdr.get('CCD-TEMP')}")
    check("SET-TEMP" not in hdr, f"{label}: SET-TEMP without cooling")

rows, cols = np.mgrid[0:h, 0:w]
ramp = ((x0 + cols) + 3 * (y0 + rows)) % 256
flips = {"none": ("RGGB", ramp), "hori": ("GRBG", ramp[:, ::-1]), "vert": ("GBRG", ramp[::-1, :]),
         "both": ("BGGR", ramp[::-1, ::-1])}
for flip, (pattern, pixels) in flips.items():
    for path in one(f"flip-{flip}"):
        label = f"flip {flip}"
        with fits.open(path) as hdul:
            hdr, data = hdul[0].header, hdul[0].data
        common(hdr, label, "LIGHT")
        times(hdr, label)
        check("COMMENT" not in hdr or "estimated" not in str(hdr["COMMENT"]),
              f"{label}: a single exposure's times marked as estimates")
        check(hdr.get("BAYERPAT") == pattern, f"{label}: BAYERPAT {hdr.get('BAYERPAT')}, expected {pattern}")
        check(hdr.get("XBAYROFF") == 0 and hdr.get("YBAYROFF") == 0, f"{label}: Bayer offsets")
        check(hdr.get("GAIN") == 120 and hdr.get("FRAME") == 1, f"{label}: GAIN or FRAME")
        check(hdr.get("XBINNING") == 1 and hdr.get("YBINNING") == 1, f"{label}: binning")
        check(hdr.cards["XPIXSZ"].image[10:30].strip() == "2.9" and hdr["YPIXSZ"] == 2.9,
              f"{label}: pixel size card {hdr.cards['XPIXSZ'].image[:30]!r}")
        check(data.shape == (h, w) and np.array_equal(data, pixels),
              f"{label}: pixels are not the {flip}-flipped ramp (first row {data[0, :4]})")

series = one("series")
check(len(series) == 3, f"series: {len(series)} files")
starts = []
for number, path in enumerate(series, 1):
    with fits.open(path) as hdul:
        hdr = hdul[0].header
    label = f"series {number}"
    common(hdr, label, "FLAT")
    check(hdr["BITPIX"] == 16 and hdr.get("BZERO") == 32768 and hdr.get("BSCALE", 1) == 1,
          f"{label}: not BITPIX 16 with BZERO 32768")
    check(hdr.get("FRAME") == number, f"{label}: FRAME {hdr.get('FRAME')}")
    check("estimated" in str(hdr.get("COMMENT", "")), f"{label}: no comment that the times are estimates")
    obs, end = times(hdr, label)
    starts.append(obs)
check(all(a is not None and b is not None and a < b for a, b in zip(starts, starts[1:])),
      "series: DATE-OBS not increasing")

for folder, binning, pixel, imagetyp in (("bin2", 2, "5.8", "BIAS"), ("bin3", 3, "8.7", "DARK")):
    for path in one(folder):
        hdr = fits.getheader(path)
        common(hdr, folder, imagetyp)
        check(hdr.get("XBINNING") == binning and hdr.get("YBINNING") == binning, f"{folder}: binning")
        for key in ("XPIXSZ", "YPIXSZ"):
            card = hdr.cards[key].image[10:30].strip()
            check(card == pixel, f"{folder}: {key} written as {card!r}, expected {pixel}")
        check(hdr.get("BAYERPAT") == "RGGB", f"{folder}: BAYERPAT {hdr.get('BAYERPAT')}")

for path in one("cooled"):
    hdr = fits.getheader(path)
    print(repr(hdr))
    check(hdr.get("SET-TEMP") == 20, f"cooled: SET-TEMP {hdr.get('SET-TEMP')}")
    check(abs(hdr.get("CCD-TEMP", 99) - 20) <= 0.5, f"cooled: CCD-TEMP {hdr.get('CCD-TEMP')}")
    check(hdr.get("IMAGETYP") == "LIGHT" and hdr.get("BAYERPAT") == "RGGB", "cooled: IMAGETYP or BAYERPAT")

for e in errors:
    print("FAIL:", e, file=sys.stderr)
sys.exit(1 if errors else 0)
PY

# A write that fails half-way: a file size limit of 64 KiB (SIGXFSZ ignored,
# so the write returns an error) against a 256 KiB RAW16 frame.
mkdir -p "$work/limited"
out=$( (trap '' XFSZ; ulimit -f 64; "$tqrcap" --sim IMX585 capture --exposure 2000 \
    --roi 0,0,512,256 --format raw16 --timeout 5000 --out "$work/limited") 2>&1)
rc=$?
echo "$out"
[[ $rc -eq 1 ]] || fail "the limited write exited with $rc, expected 1"
grep -qE "^tqrcap: cannot write $work/limited/IMX585_0001\\.fits: File too large" <<<"$out" ||
    fail "the failed write does not name the file and the reason"
leftover=$(ls -A "$work/limited")
[[ -z $leftover ]] || fail "the failed write left: $leftover"

if [[ $status -eq 0 ]]; then echo "tqrcap FITS: OK"; fi
exit $status
