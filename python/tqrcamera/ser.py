"""A small reader of SER videos, as tqrcap record writes them.

Layout: a 178-byte header (all numbers little-endian), then FrameCount
frames of Width x Height pixels of PixelDepthPerPlane bits (16-bit pixels as
words, little-endian when the LittleEndian field is 0; three planes per pixel
for RGB and BGR), then, optionally, one 64-bit UTC time stamp per frame: 100
ns ticks since 0001-01-01. Frames are read through a memory map, so a file of
any size (past 4 GiB too) opens at once.
"""

import datetime
import struct
from dataclasses import dataclass

import numpy as np

HEADER_BYTES = 178
FILE_ID = b"LUCAM-RECORDER"
COLOR_NAMES = {0: "MONO", 8: "BAYER_RGGB", 9: "BAYER_GRBG", 10: "BAYER_GBRG", 11: "BAYER_BGGR",
               16: "BAYER_CYYM", 17: "BAYER_YCMY", 18: "BAYER_YMCY", 19: "BAYER_MYYC",
               100: "RGB", 101: "BGR"}
_EPOCH = datetime.datetime(1, 1, 1, tzinfo=datetime.timezone.utc)
_HEADER = struct.Struct("<14s7i40s40s40sqq")


def ticks_to_datetime(ticks):
    """A SER time (100 ns ticks since 0001-01-01) as a UTC datetime."""
    return _EPOCH + datetime.timedelta(microseconds=ticks // 10)


@dataclass
class SerHeader:
    file_id: bytes
    lu_id: int
    color_id: int
    little_endian_flag: int
    width: int
    height: int
    bits_per_plane: int
    frame_count: int
    observer: str
    instrument: str
    telescope: str
    date_time: int      # local time, ticks
    date_time_utc: int  # UTC, ticks

    @property
    def color(self):
        return COLOR_NAMES.get(self.color_id, str(self.color_id))

    @property
    def planes(self):
        return 3 if self.color_id in (100, 101) else 1

    @property
    def bytes_per_plane(self):
        return 2 if self.bits_per_plane > 8 else 1

    @property
    def frame_bytes(self):
        return self.width * self.height * self.planes * self.bytes_per_plane


class SerFile:
    """An open SER file: header, frames (numpy views) and time stamps."""

    def __init__(self, path):
        self.path = path
        with open(path, "rb") as f:
            raw = f.read(HEADER_BYTES)
            if len(raw) != HEADER_BYTES:
                raise ValueError(f"{path}: {len(raw)} bytes, shorter than a SER header")
            f.seek(0, 2)
            self.file_bytes = f.tell()
        fields = _HEADER.unpack(raw)
        text = [v.split(b"\0", 1)[0].decode("latin-1").rstrip() for v in fields[8:11]]
        self.header = SerHeader(fields[0], *fields[1:8], *text, fields[11], fields[12])
        h = self.header
        if h.file_id != FILE_ID:
            raise ValueError(f"{path}: file ID {h.file_id!r}, not a SER file")
        if h.width <= 0 or h.height <= 0 or h.bits_per_plane not in range(1, 17) or \
                h.frame_count < 0:
            raise ValueError(f"{path}: header out of range: {h}")
        data_end = HEADER_BYTES + h.frame_count * h.frame_bytes
        if data_end > self.file_bytes:
            raise ValueError(f"{path}: {h.frame_count} frames need {data_end} bytes, "
                             f"the file has {self.file_bytes}")
        trailer = self.file_bytes - data_end
        self.has_timestamps = trailer >= 8 * h.frame_count and h.frame_count > 0
        # The flag as the common readers take it: 0 little-endian (what tqrcap
        # writes), 1 big-endian.
        dtype = np.dtype((">u2" if h.little_endian_flag == 1 else "<u2")
                         if h.bytes_per_plane == 2 else np.uint8)
        shape = (h.frame_count, h.height, h.width) + ((3,) if h.planes == 3 else ())
        self._frames = np.memmap(path, dtype=dtype, mode="r", offset=HEADER_BYTES,
                                 shape=shape) if h.frame_count else np.empty(shape, dtype)
        self._stamps = np.memmap(path, dtype="<i8", mode="r", offset=data_end,
                                 shape=(h.frame_count,)) if self.has_timestamps else None

    def __len__(self):
        return self.header.frame_count

    def frame(self, index):
        """Frame index as an array: (height, width), or (height, width, 3) in
        the file's plane order (B, G, R for ColorID BGR)."""
        if not -len(self) <= index < len(self):
            raise IndexError(f"frame {index} of {len(self)}")
        return self._frames[index]

    def __getitem__(self, index):
        return self.frame(index)

    def timestamps(self):
        """The frames' UTC time stamps in ticks (an int64 array), or None."""
        return None if self._stamps is None else np.asarray(self._stamps)

    def datetimes(self):
        """The frames' time stamps as UTC datetimes, or None."""
        stamps = self.timestamps()
        return None if stamps is None else [ticks_to_datetime(int(t)) for t in stamps]


def read(path):
    """Opens a SER file for reading."""
    return SerFile(path)
