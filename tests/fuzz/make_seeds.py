#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz targets (tests/fuzz/corpus/<target>/).

Each seed is a well-formed input in the layout its target decodes, so that the
fuzzer starts from frames, records, tables, texts and call sequences that reach
deep into the code. Run it again after changing a target's input layout.
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(bytes(data))


def u16(v):
    return struct.pack("<H", v & 0xFFFF)


def u32(v):
    return struct.pack("<I", v & 0xFFFFFFFF)


# frame_commit: capacity, frameBytes - 1, chunkBytes - 1, then operations.
# A frame: 0 or 1, flags, seq, seed, short chunk, short bytes (16-bit), accept.
def frame(flags, seq, short=0xFF, short_bytes=0, accept=0):
    return [0, flags, seq, 3, short] + list(u16(short_bytes)) + [accept]


ops = frame(0, 5) + [2, 1] + frame(2, 6) + frame(2, 7, accept=1) + [2, 1, 3]
ops += frame(0, 8, short=2, short_bytes=10) + frame(0, 9) * 3 + frame(0, 10)
ops += [2, 0] + list(u16(7)) + [3, 2, 1, 4] + frame(1, 11) + frame(4, 12) + frame(8, 13)
write("frame_commit", "ring_cycle", list(u16(512)) + list(u16(527)) + list(u16(99)) + ops)
write("frame_commit", "one_chunk_frames",
      list(u16(64)) + list(u16(79)) + list(u16(200)) + frame(0, 1) + [2, 1] + frame(0, 2) + [2, 1])
write("frame_commit", "tiny_frames",
      list(u16(0)) + list(u16(3)) + list(u16(0)) + frame(0, 1) + [2, 1, 4] + frame(0, 2))


# flash_records: flags, custom ID capacity, [table capacity], ID record, header, table.
def id_record(text, length=None):
    r = bytearray(64)
    r[0:7] = b"CAMID:\0"
    r[22:24] = u16(len(text) if length is None else length)
    r[24:24 + len(text)] = text
    return r


def dps_header(address, length):
    r = bytearray(64)
    r[0:5] = b"HPC:\0"
    r[8:12] = u32(address)
    r[12:16] = u32(length)
    return r


table = bytes(range(32))
write("flash_records", "valid_records",
      [0x1F, 16] + list(id_record(b"hello")) + list(dps_header(0x60000, len(table))) + list(table))
write("flash_records", "small_capacity",
      [0x3F, 2] + list(u32(16)) + list(id_record(b"0123456789abcdefghij0123456789abcdefghij"))
      + list(dps_header(0x60000, len(table))) + list(table))
write("flash_records", "long_id_and_far_table",
      [0x1F, 40] + list(id_record(b"x" * 40, length=41)) + list(dps_header(0xFFF00, 0x400))
      + list(table))
write("flash_records", "corrupt_read",
      [0x5F, 16] + list(id_record(b"abc")) + list(dps_header(0x60000, len(table))) + list(table))


# dead_pixels: width, height, then the table image (count, word stream).
def dps_image(count, words):
    return list(u32(count)) + [b for w in words for b in u16(w)]


write("dead_pixels", "written_table",
      list(u16(16)) + list(u16(3)) + dps_image(1, [0xFFFF, 0, 5, 0xFFFF, 1, 0xFFFF, 2, 0xFFFF]))
write("dead_pixels", "unsorted_and_outside",
      list(u16(16)) + list(u16(4)) + dps_image(6, [0xFFFF, 2, 9, 3, 0xFFFF, 0, 7, 0xFFFF, 40, 1,
                                                   0xFFFF, 1, 20, 3, 3, 0xFFFF]))
write("dead_pixels", "large_sensor",
      list(u16(9576)) + list(u16(6388)) + dps_image(3, [0xFFFF, 6387, 9575, 0, 0xFFFF, 6388, 1]))


# descriptor_texts: flags, product index, name length and bytes, serial
# length and bytes, ID record, [custom ID length, bytes, shorten].
def texts(flags, product, name, serial, record, custom=None):
    data = [flags, product] + list(u16(len(name))) + list(name) + [len(serial)] + list(serial)
    data += list(record)
    if custom is not None:
        data += [len(custom)] + list(custom) + [0]
    return data


write("descriptor_texts", "plain",
      texts(0x07, 0, b"Virtual Seed Camera", b"SEED0000000000000001", id_record(b"abcd")))
write("descriptor_texts", "long_texts",
      texts(0x0F, 7, b"x" * 300, bytes(range(1, 41)), id_record(b"y" * 40, length=41),
            custom=b"0123456789abcdefghij"))
write("descriptor_texts", "own_texts", texts(0x0C, 3, b"", b"", id_record(b"q" * 16), custom=b"id"))


# api_sequence: product index, then calls (see Call in api_sequence_target.cpp).
COUNT, OPEN, CLOSE, START, STOP, READ = [0], [1], [3], [4], [5], [6]
INIT = [2, 1]  # then the small window
SIZE_64 = [9, 7, 7]
EXPOSURE_1MS = [7, 11, 1, 0]  # value 1000, CfgExposure, not automatic


def read(how=0, timeout=20):
    return READ + [how, timeout]


basic = [0] + COUNT + OPEN + INIT + SIZE_64 + EXPOSURE_1MS + START + [0] + read() + read()
basic += read(1, 5) + STOP + START + [1] + read() + CLOSE
write("api_sequence", "capture", basic)

faults = [0] + COUNT + OPEN + INIT + SIZE_64 + EXPOSURE_1MS + START + [0]
faults += [15, 0, 0] + read() + [15, 1, 0] + read() + [16, 0, 0] + read() + [17, 0] + read()
faults += COUNT + [18] + COUNT + OPEN + INIT + START + [0] + read() + CLOSE
write("api_sequence", "faults_and_unplug", faults)

odd = [1] + COUNT + OPEN + [2, 0] + [8, 1, 9, 0] + [8, 1, 5, 0] + [9, 200, 0xFF] + [10, 3] + [12, 3]
odd += [11, 18, 2] + [13, 2] + [14, 2] + [20, 4, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0] + [19, 1, 2]
odd += [21, 1] + [22, 5] + list(b"hello") + [23, 1, 2, 1] + START + [0] + read(3) + STOP + CLOSE
write("api_sequence", "odd_values", odd)

long_exposure = [2] + COUNT + OPEN + INIT + SIZE_64 + [7, 17, 1, 0] + START + [0] + read()
long_exposure += [7, 11, 1, 0] + read() + STOP + START + [1] + read() + CLOSE
write("api_sequence", "long_exposure", long_exposure)

# Unplugs mid-frame and at a request, each followed by a plug and a new capture.
exact = [0] + COUNT + OPEN + INIT + EXPOSURE_1MS + START + [0] + [17, 1] + list(u32(5000)) + read()
exact += read() + COUNT + [18] + COUNT + OPEN + INIT + START + [0] + read() + [17, 2, 0] + STOP
exact += read() + COUNT + [18] + COUNT + OPEN + INIT + CLOSE
write("api_sequence", "exact_unplugs", exact)
