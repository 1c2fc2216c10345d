"""tqrcamera.ser on files built by hand from the documented layout: byte
order by the LittleEndian field as the common readers take it, colour
planes, time stamps, and files that do not hold what their header says."""

import struct

import numpy as np
import pytest

from tqrcamera import ser


def ser_bytes(frames, color, flag, stamps=None, depth=None, count=None):
    count = len(frames) if count is None else count
    height, width = frames.shape[1:3]
    depth = depth or (16 if frames.dtype.itemsize == 2 else 8)
    head = struct.pack("<14s7i40s40s40sqq", b"LUCAM-RECORDER", 0, color, flag, width, height,
                       depth, count, b"", b"Virtual IMX585", b"", 5, 6)
    order = ">" if flag == 1 else "<"
    data = frames.astype(frames.dtype.newbyteorder(order)).tobytes() if depth > 8 else \
        frames.tobytes()
    tail = b"" if stamps is None else np.asarray(stamps, "<i8").tobytes()
    return head + data + tail


WORDS = (np.arange(2 * 3 * 4, dtype=np.uint16) * 1000 + 7).reshape(2, 3, 4)


@pytest.mark.parametrize("flag", [0, 1])
def test_sixteen_bit_words_in_the_order_the_flag_says(tmp_path, flag):
    path = tmp_path / "v.ser"
    path.write_bytes(ser_bytes(WORDS, 8, flag, stamps=[10, 20]))
    video = ser.read(str(path))
    assert (video.header.width, video.header.height, len(video)) == (4, 3, 2)
    assert video.header.color == "BAYER_RGGB" and video.header.instrument == "Virtual IMX585"
    assert np.array_equal(video.frame(1), WORDS[1])
    assert list(video.timestamps()) == [10, 20]


def test_colour_planes_and_no_time_stamps(tmp_path):
    planes = np.arange(2 * 2 * 3 * 3, dtype=np.uint8).reshape(2, 2, 3, 3)
    path = tmp_path / "c.ser"
    path.write_bytes(ser_bytes(planes, 101, 0))
    video = ser.read(str(path))
    assert video.header.color == "BGR" and video.frame(0).shape == (2, 3, 3)
    assert np.array_equal(video[1], planes[1]) and video.timestamps() is None
    assert ser.ticks_to_datetime(621355968000000000).year == 1970


@pytest.mark.parametrize("content", [
    b"LUCAM-RECORDER",                                                 # shorter than a header
    b"NOT-A-SER-FILE" + ser_bytes(WORDS, 0, 0)[14:],                   # wrong file ID
    ser_bytes(WORDS, 0, 0, count=3),                                   # frames missing
    ser_bytes(WORDS, 0, 0, depth=24),                                  # impossible depth
])
def test_files_that_do_not_hold_their_header_are_refused(tmp_path, content):
    path = tmp_path / "bad.ser"
    path.write_bytes(content)
    with pytest.raises(ValueError):
        ser.read(str(path))
