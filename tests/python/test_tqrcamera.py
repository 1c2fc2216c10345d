"""tqrcamera against the virtual cameras: listing, settings, window and bin,
frames in every format, errors as exceptions, buffer checks and closing."""

import os
import pathlib
import re
import subprocess
import sys

import numpy as np
import pytest

import tqrcamera
from conftest import COLOUR

X, Y, W, H = 100, 50, 256, 128


def ramp8(x0, y0, w, h):
    rows, cols = np.mgrid[0:h, 0:w]
    return ((x0 + cols) + 3 * (y0 + rows)) % 256


def ramp16(x0, y0, w, h):
    rows, cols = np.mgrid[0:h, 0:w]
    return (((x0 + cols) + 3 * (y0 + rows)) % 4096) * 16


def test_cameras_are_listed_with_their_properties():
    found = tqrcamera.cameras()
    assert [c.index for c in found] == [0, 1]
    colour, mono = found
    assert (colour.name, colour.sensor, colour.product_id) == ("Virtual IMX585", "IMX585", 0x5850)
    assert (colour.max_width, colour.max_height, colour.is_color) == (3856, 2180, True)
    assert colour.bayer_pattern == "RGGB"
    assert colour.formats == ("raw8", "raw16", "rgb24", "mono8")
    assert (mono.sensor, mono.product_id, mono.is_color, mono.bayer_pattern) == \
        ("IMX678", 0x6781, False, None)
    assert mono.formats == ("raw8", "raw16")
    assert tqrcamera.is_sim()


def test_settings_by_the_names_the_library_reports(colour):
    assert "Gain" in colour.keys() and "Exposure" in colour
    low, high, default = colour.limits("Gain")
    colour["Gain"] = 123
    assert colour["Gain"] == 123
    colour["gain"] = high + 50  # names in any case; the library clamps
    assert colour["Gain"] == high
    colour["Flip Hori"] = True
    assert colour["Flip Hori"] is True and colour["Flip None"] is False
    assert isinstance(colour["e/ADU"], float)
    with pytest.raises(KeyError, match="no setting 'Sharpness'"):
        colour["Sharpness"]


def test_roi_and_bin_read_back(colour):
    colour.roi = (X, Y, W, H)
    assert colour.roi == (X, Y, W, H)
    colour.roi = (X + 1, Y + 1, W + 1, H + 1)  # the camera rounds
    assert colour.roi == (X, Y, W, H)
    colour.bin = 2
    assert colour.bin == 2
    assert colour.roi == (X // 2, 24, W // 2, H // 2)  # the same area, start even
    with pytest.raises(tqrcamera.TQRError) as caught:
        colour.bin = 7
    assert caught.value.code == 4


# format: (shape, dtype, expected pixels, tolerance)
FRAMES = {
    "raw8": ((H, W), np.uint8, ramp8(X, Y, W, H), 0),
    "raw16": ((H, W), np.uint16, ramp16(X, Y, W, H), 0),
    "rgb24": ((H, W, 3), np.uint8, ramp8(X, Y, W, H), 1),
    "mono8": ((H, W), np.uint8, ramp8(X, Y, W, H), 2),
}


@pytest.mark.parametrize("fmt", list(FRAMES))
def test_frames_in_every_format(colour, ramp, fmt):
    shape, dtype, expected, tolerance = FRAMES[fmt]
    colour.roi = (X, Y, W, H)
    frame = colour.capture(2000, format=fmt)
    assert frame.shape == shape and frame.dtype == dtype
    assert colour.format == fmt
    planes = [frame[..., i] for i in range(3)] if frame.ndim == 3 else [frame]
    for plane in planes:
        if tolerance == 0:
            assert np.array_equal(plane, expected)
        else:
            # Interpolation keeps a linear ramp within rounding, away from the
            # borders and the places where it wraps.
            inner = (expected[1:-1, 1:-1] >= 4) & (expected[1:-1, 1:-1] <= 251)
            diff = np.abs(plane.astype(int) - expected)[1:-1, 1:-1][inner]
            assert diff.max() <= tolerance


def test_rgb24_planes_are_red_green_blue(colour):
    # The sky's red and blue sites differ at full gain: each plane must match
    # its own sites of a RAW8 frame of the same window.
    colour["Gain"] = colour.limits("Gain")[1]
    colour.roi = (1000, 600, 512, 256)
    mosaic = colour.capture(20000, format="raw8").astype(float)
    rgb = colour.capture(20000, format="rgb24").astype(float)
    red, blue = mosaic[0::2, 0::2].mean(), mosaic[1::2, 1::2].mean()
    assert abs(red - blue) > 2
    assert abs(rgb[..., 0].mean() - red) < abs(rgb[..., 0].mean() - blue)
    assert abs(rgb[..., 2].mean() - blue) < abs(rgb[..., 2].mean() - red)


def test_monochrome_camera_frames_and_missing_formats(mono, ramp):
    mono.roi = (X, Y, W, H)
    frame = mono.capture(2000, format="raw8")
    assert frame.shape == (H, W) and np.array_equal(frame, ramp8(X, Y, W, H))
    for fmt in ("rgb24", "mono8"):
        with pytest.raises(tqrcamera.TQRError) as caught:
            mono.capture(2000, format=fmt)
        assert caught.value.code == 4
        assert caught.value.message == "one or more arguments are not valid"
        assert "does not deliver " + fmt in str(caught.value)


def test_library_errors_carry_code_and_message(colour):
    with pytest.raises(tqrcamera.TQRError) as caught:
        colour.roi = (0, 0, 0, 100)  # the library refuses a zero width
    assert caught.value.code == 4
    assert caught.value.message == "one or more arguments are not valid"
    with pytest.raises(tqrcamera.TQRError) as caught:
        colour["Temperature"] = 10  # read-only
    assert (caught.value.code, caught.value.message) == (13, "configure is not writable")
    with pytest.raises(tqrcamera.TQRError) as caught:
        tqrcamera.open(5)
    assert caught.value.code == 1


def test_arguments_are_checked_before_the_library_is_called(colour):
    colour.roi = (X, Y, W, H)
    colour["Exposure"] = 3000
    bad_buffers = [
        (np.zeros((H, W), np.uint8), TypeError, "raw16"),        # wrong dtype
        (np.zeros((H, W - 4), np.uint16), ValueError, "raw16"),  # too small
        (np.zeros((H, W + 4), np.uint16), ValueError, "raw16"),  # wrong shape
        (np.zeros((H, 2 * W), np.uint16)[:, ::2], ValueError, "raw16"),  # not contiguous
        (bytearray(H * W * 2), TypeError, "raw16"),             # not an array
        (np.zeros((H, W), np.uint8), ValueError, "rgb24"),     # no colour planes
    ]
    for out, error, fmt in bad_buffers:
        with pytest.raises(error):
            colour.capture(2000, format=fmt, out=out)
    readonly = np.zeros((H, W), np.uint16)
    readonly.flags.writeable = False
    with pytest.raises(ValueError):
        colour.capture(2000, out=readonly)
    # None of them reached the library: the exposure and format are untouched.
    assert colour["Exposure"] == 3000 and colour.format == "raw8"
    for value in ("high", None, 1.5):
        with pytest.raises(TypeError):
            colour["Gain"] = value
    with pytest.raises(TypeError):
        colour.roi = (0, 0, 64.0, 64)
    with pytest.raises(TypeError):
        colour.roi = (0, 0, 64)
    with pytest.raises(TypeError):
        colour.capture("2000")
    with pytest.raises(ValueError):
        colour.capture(2000, format="raw12")
    good = np.zeros((H, W), np.uint16)
    assert colour.capture(2000, format="raw16", out=good) is good


def test_closed_camera_raises():
    cam = tqrcamera.open(COLOUR)
    with cam:
        assert not cam.closed
    assert cam.closed  # the context manager closed it
    for use in (lambda: cam.capture(2000), lambda: cam["Gain"], lambda: cam.roi,
                lambda: setattr(cam, "bin", 2), cam.close):
        with pytest.raises(tqrcamera.CameraClosedError) as caught:
            use()
        assert caught.value.code == 5 and "closed" in str(caught.value)
    # Closed, the camera opens again.
    with tqrcamera.open(COLOUR) as again:
        assert again["Gain"] >= 0


def test_sim_products_agree_with_tqrcap_and_the_library():
    """The package's sensor names are tqrcap's, and each product reports its
    sensor (checked in a fresh process per batch: the registry holds 16)."""
    from tqrcamera._sim_products import SENSOR_PRODUCTS
    source = pathlib.Path(__file__).resolve().parents[2] / "tools/tqrcap/sim_products.cpp"
    tqrcap = {name: int(pid, 16) for name, pid in
              re.findall(r'\{"(\w+)", 0x([0-9A-Fa-f]+)\}', source.read_text())}
    assert SENSOR_PRODUCTS == tqrcap
    names = list(SENSOR_PRODUCTS)
    for batch in (names[:12], names[12:]):
        env = dict(os.environ, TQR_SIM=",".join(batch))
        out = subprocess.run(
            [sys.executable, "-c",
             "import tqrcamera; print(' '.join(c.sensor for c in tqrcamera.cameras()))"],
            env=env, capture_output=True, text=True, check=True).stdout.split()
        assert out == batch


def test_tqr_sim_refuses_unknown_products():
    env = dict(os.environ, TQR_SIM="IMX999")
    result = subprocess.run([sys.executable, "-c", "import tqrcamera; tqrcamera.cameras()"],
                            env=env, capture_output=True, text=True)
    assert result.returncode != 0 and "unknown product 'IMX999'" in result.stderr
