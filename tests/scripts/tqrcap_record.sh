#!/usr/bin/env bash
# tqrcap record writes one SER video that two readings agree on: the
# package's reader (tqrcamera.ser) and a few lines of numpy over the layout
# (178-byte header, frames, 64-bit time stamps). The virtual IMX585 (colour,
# RGGB) sends its ramp test pattern, so every pixel is known; the ColorID
# must follow the flips; the time stamps must rise at the frame period. Then
# the stops (--seconds, Ctrl-C) and the failures (file size limit, folder not
# writable, existing file): a failure leaves nothing under the final name.
# Usage: tqrcap_record.sh BUILD_DIR SOURCE_DIR [C_COMPILER]
set -uo pipefail

# shellcheck source=lib/tqrcap_common.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib/tqrcap_common.sh"
source_dir=${2:?source dir}

python=/usr/bin/python3
if ! "$python" -c 'import numpy' 2>/dev/null; then
    echo "FAIL: $python lacks numpy: install python3-numpy (./run test installs it)" >&2
    exit 1
fi

work=$(mktemp -d)
trap 'chmod -R u+w "$work"; rm -rf "$work"' EXIT

X=100 Y=50 W=256 H=128
# record NAME ARGS...: a ramp video into $work/NAME.ser; keeps the output in $out.
record() {
    local name=$1
    shift
    run 0 --sim IMX585 --sim-pattern ramp record --roi "$X,$Y,$W,$H" --timeout 5000 \
        --out "$work/$name.ser" "$@"
    grep -qE "^$work/$name\\.ser  ${W}x${H} [A-Z0-9]+  [0-9]+ frames  fps [0-9.]+  dropped [0-9]+  readout [0-9.]+ ms\$" \
        <<<"$out" || fail "$name: no closing line with frames, fps and dropped frames"
    grep -qE "^frames [0-9]+(/[0-9]+)?  fps [0-9.]+  dropped [0-9]+\$" <<<"$out" ||
        fail "$name: no live line"
}

started=$(date +%s.%N)
record raw16 --format raw16 --exposure 20000 --gain 100 --count 30
fps=$(sed -nE 's/.* frames  fps ([0-9.]+) .*/\1/p' <<<"$out")
finished=$(date +%s.%N)
record raw8 --format raw8 --exposure 2000 --count 5
record rgb24 --format rgb24 --exposure 2000 --count 3
record mono8 --format mono8 --exposure 2000 --count 2
record hori --format raw8 --exposure 2000 --count 2 --flip hori
record vert --format raw16 --exposure 2000 --count 2 --flip vert
record both --format raw8 --exposure 2000 --count 2 --flip both
run 0 --sim 0x6781 --sim-pattern ramp record --roi "$X,$Y,$W,$H" --format raw8 --count 2 \
    --out "$work/mono.ser"
# --seconds: the recording stops after that long.
record seconds --format raw8 --exposure 5000 --seconds 1
# Ctrl-C: the header's count is that of the frames written.
"$tqrcap" --sim IMX585 --sim-pattern ramp record --roi "$X,$Y,$W,$H" --format raw16 \
    --exposure 5000 --out "$work/interrupted.ser" >"$work/interrupted.log" 2>&1 &
pid=$!
for _ in $(seq 100); do
    grep -q '^frames' "$work/interrupted.log" && break
    sleep 0.1
done
sleep 0.3
kill -INT "$pid"
wait "$pid"
rc=$?
cat "$work/interrupted.log"
[[ $rc -eq 0 ]] || fail "the interrupted recording exited with $rc"
grep -q "^note: interrupted; the file holds the [0-9]* frames received" "$work/interrupted.log" ||
    fail "no note on the interrupted recording"

ls -la "$work"
# The writer's temporary files are hidden ones named after the video.
ls -A "$work" | grep -q '^\..*\.ser\.' && fail "temporary files left: $(ls -A "$work")"

PYTHONPATH=$source_dir/python "$python" - "$work" "$X" "$Y" "$W" "$H" "$started" "$finished" \
    "$fps" <<'PY' || status=1
import os, sys
import numpy as np
from tqrcamera import ser

work = sys.argv[1]
x0, y0, w, h = (int(v) for v in sys.argv[2:6])
started, finished, fps = (float(v) for v in sys.argv[6:9])
errors = []

def check(ok, what):
    if not ok:
        errors.append(what)

rows, cols = np.mgrid[0:h, 0:w]
ramp = (x0 + cols) + 3 * (y0 + rows)
ramp8, ramp16 = ramp % 256, (ramp % 4096) * 16
TICKS_1970 = 621355968000000000

def numpy_reading(path):
    """The documented layout, read with numpy alone."""
    raw = np.fromfile(path, np.uint8)
    head = raw[:178]
    lu, color, le, width, height, depth, count = head[14:42].view("<i4")
    planes = 3 if color in (100, 101) else 1
    size = width * height * planes * (2 if depth > 8 else 1)
    end = 178 + count * size
    data = raw[178:end].view("<u2" if depth > 8 else np.uint8)
    data = data.reshape((count, height, width) + ((3,) if planes == 3 else ()))
    return dict(file_id=head[:14].tobytes(), color=int(color), le=int(le), width=int(width),
                height=int(height), depth=int(depth), count=int(count),
                instrument=head[82:122].tobytes().rstrip(b"\0").decode(),
                utc=int(head[170:178].view("<i8")[0]), frames=data,
                stamps=raw[end:].view("<i8"), size=raw.size, end=end)

def both(name):
    path = os.path.join(work, name + ".ser")
    ours, other = ser.read(path), numpy_reading(path)
    hdr = ours.header
    agree = (hdr.file_id, hdr.color_id, hdr.little_endian_flag, hdr.width, hdr.height,
             hdr.bits_per_plane, hdr.frame_count, hdr.instrument, hdr.date_time_utc) == \
        (other["file_id"], other["color"], other["le"], other["width"], other["height"],
         other["depth"], other["count"], other["instrument"], other["utc"])
    check(agree, f"{name}: the readings disagree on the header: {hdr} / {other}")
    frames = np.stack([ours.frame(i) for i in range(len(ours))]) if len(ours) else None
    check(frames is not None and np.array_equal(frames, other["frames"]),
          f"{name}: the readings disagree on the pixels")
    check(np.array_equal(ours.timestamps(), other["stamps"]),
          f"{name}: the readings disagree on the time stamps")
    check(other["size"] == other["end"] + 8 * other["count"],
          f"{name}: {other['size']} bytes, expected {other['end'] + 8 * other['count']}")
    check(hdr.file_id == b"LUCAM-RECORDER" and hdr.little_endian_flag == 0 and
          (hdr.width, hdr.height) == (w, h), f"{name}: header {hdr}")
    print(f"{name}: {hdr.color} {hdr.width}x{hdr.height} {hdr.bits_per_plane}-bit, "
          f"{hdr.frame_count} frames, instrument '{hdr.instrument}'")
    return ours, other

# name: (ColorID, bits, frames or None for any, expected pixels)
cases = {
    "raw16": (8, 16, 30, ramp16),
    "raw8": (8, 8, 5, ramp8),
    "rgb24": (101, 8, 3, None),
    "mono8": (0, 8, 2, None),
    "hori": (9, 8, 2, ramp8[:, ::-1]),      # RGGB seen from the right: GRBG
    "vert": (10, 16, 2, ramp16[::-1, :]),   # from the bottom: GBRG
    "both": (11, 8, 2, ramp8[::-1, ::-1]),  # turned round: BGGR
    "mono": (0, 8, 2, ramp8),
    "seconds": (8, 8, None, ramp8),
    "interrupted": (8, 16, None, ramp16),
}
for name, (color, bits, count, expected) in cases.items():
    ours, other = both(name)
    hdr = ours.header
    check(hdr.color_id == color, f"{name}: ColorID {hdr.color_id}, expected {color}")
    check(hdr.bits_per_plane == bits, f"{name}: {hdr.bits_per_plane} bits, expected {bits}")
    check(count is None and hdr.frame_count > 0 or hdr.frame_count == count,
          f"{name}: {hdr.frame_count} frames, expected {count}")
    check(("IMX678" if name == "mono" else "IMX585") in hdr.instrument,
          f"{name}: instrument {hdr.instrument}")
    if expected is not None:
        for i in range(len(ours)):
            check(np.array_equal(ours.frame(i), expected), f"{name}: frame {i} is not the ramp")
    elif name == "rgb24":
        frame = ours.frame(0).astype(int)
        inner = (ramp8 >= 4) & (ramp8 <= 251)
        inner[[0, -1], :] = inner[:, [0, -1]] = False
        check(frame.shape == (h, w, 3) and all(np.abs(frame[..., p] - ramp8)[inner].max() <= 1
                                               for p in range(3)), "rgb24: planes off the ramp")
    stamps = ours.timestamps()
    check(stamps is not None and np.all(np.diff(stamps) > 0), f"{name}: time stamps not rising")
    check(stamps is not None and hdr.date_time_utc == stamps[0],
          f"{name}: header start {hdr.date_time_utc} is not the first frame's {stamps[:1]}")

# The 30-frame video: exposure starts between the command's start and end
# (UTC), one frame period apart (the median interval against tqrcap's fps).
ours = ser.read(os.path.join(work, "raw16.ser"))
seconds = (ours.timestamps() - TICKS_1970) / 1e7
check(started - 1 <= seconds[0] and seconds[-1] <= finished,
      f"raw16: time stamps {seconds[0]:.3f}..{seconds[-1]:.3f} outside the run "
      f"{started:.3f}..{finished:.3f}")
period = float(np.median(np.diff(seconds)))
print(f"raw16: first frame {ours.datetimes()[0].isoformat()}, median interval "
      f"{period * 1000:.2f} ms, tqrcap fps {fps}")
check(0.019 <= period <= 0.040, f"raw16: median interval {period * 1000:.2f} ms for a 20 ms exposure")
check(abs(period * fps - 1) < 0.2, f"raw16: median interval {period * 1000:.2f} ms, fps {fps}")

seconds = (ser.read(os.path.join(work, "seconds.ser")).timestamps() - TICKS_1970) / 1e7
check(0.7 <= seconds[-1] - seconds[0] <= 1.5,
      f"seconds: the video spans {seconds[-1] - seconds[0]:.2f} s for --seconds 1")

for e in errors:
    print("FAIL:", e, file=sys.stderr)
sys.exit(1 if errors else 0)
PY

# Failures: nothing under the final name, no temporary file, the file and the
# reason named.
expect_failure() {
    local target=$1 reason=$2
    shift 2
    [[ $rc -ne 0 ]] || fail "the recording to $target succeeded"
    [[ ! -e $target ]] || fail "a failed recording left $target"
    ls -A "$(dirname "$target")" | grep -q '^\..*\.ser\.' && fail "a failed recording left a temporary file"
    grep -q "cannot write $target (.*): $reason" <<<"$out" ||
        fail "the failure to write $target does not say which file and why: $out"
}
# A file size limit makes the writes fail part way.
out=$(ulimit -f 1000; "$tqrcap" --sim IMX585 record --format raw16 --roi 0,0,256,128 \
    --count 100 --out "$work/limited.ser" 2>&1)
rc=$?
echo "$out"
expect_failure "$work/limited.ser" "File too large"
# A folder the user may not write to (as an unprivileged user: root writes anywhere).
mkdir "$work/readonly" && chmod 555 "$work/readonly"
chmod o+x "$work"
if [[ $(id -u) -ne 0 ]]; then
    out=$("$tqrcap" --sim IMX585 record --count 2 --out "$work/readonly/x.ser" 2>&1)
    rc=$?
elif setpriv --reuid=65534 --regid=65534 --clear-groups "$tqrcap" --help >/dev/null 2>&1; then
    out=$(setpriv --reuid=65534 --regid=65534 --clear-groups "$tqrcap" --sim IMX585 record \
        --count 2 --out "$work/readonly/x.ser" 2>&1)
    rc=$?
else
    echo "note: no unprivileged user to run tqrcap as; the read-only folder case is skipped"
    out="" rc=1
fi
echo "$out"
[[ -z $out ]] || expect_failure "$work/readonly/x.ser" "Permission denied"
# An existing file is left as it is.
echo keep >"$work/exists.ser"
out=$("$tqrcap" --sim IMX585 record --count 2 --out "$work/exists.ser" 2>&1)
rc=$?
echo "$out"
[[ $rc -eq 1 && $(cat "$work/exists.ser") == keep ]] || fail "an existing file was not kept"
grep -q "cannot write $work/exists.ser: the file exists" <<<"$out" || fail "no message on the existing file"

# Refusals of the command line.
run 2 --sim IMX585 record --flip sideways --out "$work/refused.ser"
run 2 --sim IMX585 record --count 0 --out "$work/refused.ser"
run 2 --sim IMX585 record --out "$work/"
run 5 --sim 0x6781 record --format rgb24 --out "$work/refused.ser"
[[ ! -e $work/refused.ser ]] || fail "a refused recording wrote a file"

if [[ $status -eq 0 ]]; then echo "tqrcap record: OK"; fi
exit $status
