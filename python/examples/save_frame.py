#!/usr/bin/env python3
"""Takes one frame with the first camera and saves it as a PGM or PPM image.

    python3 save_frame.py frame.pgm --exposure 2000 --format raw16
    TQR_SIM=IMX585 python3 save_frame.py frame.ppm --format rgb24   # a virtual camera
"""

import argparse
import sys

import tqrcamera


def save_pnm(path, frame):
    """PGM for (height, width) frames (16-bit words big-endian, as PGM wants
    them), PPM for (height, width, 3) R, G, B frames."""
    height, width = frame.shape[:2]
    magic = b"P6" if frame.ndim == 3 else b"P5"
    maxval = 65535 if frame.dtype.itemsize == 2 else 255
    with open(path, "wb") as f:
        f.write(b"%s\n%d %d\n%d\n" % (magic, width, height, maxval))
        f.write(frame.astype(">u2" if maxval == 65535 else "u1").tobytes())


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("path")
    parser.add_argument("--index", type=int, default=0)
    parser.add_argument("--exposure", type=int, default=2000, help="microseconds")
    parser.add_argument("--format", default="raw16", choices=tqrcamera.FORMATS)
    parser.add_argument("--gain", type=int)
    args = parser.parse_args()
    try:
        with tqrcamera.open(args.index) as cam:
            if args.gain is not None:
                cam["Gain"] = args.gain
            frame = cam.capture(args.exposure, format=args.format)
            print(f"{cam.info.name}: {args.format} frame {frame.shape} {frame.dtype}, "
                  f"mean {frame.mean():.1f}")
    except tqrcamera.TQRError as error:
        print(f"save_frame: {error}", file=sys.stderr)
        return 1
    save_pnm(args.path, frame)
    print(f"wrote {args.path}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
