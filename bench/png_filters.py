#!/usr/bin/env python3
"""Prints, for each PNG file, which row filters its writer chose.

    bench/png_filters.py FILE.png...

The IDAT chunks are joined and inflated; the first byte of every row (of every pass when the
image is interlaced) is its filter type: 0 None, 1 Sub, 2 Up, 3 Average, 4 Paeth. One line per
file: size, colour type and bit depth, the zlib header's compression-level hint (FLEVEL: 0
fastest, 1 fast, 2 default, 3 maximum, which zlib writes for levels 7 to 9), and how many rows
carry each filter type. Exit status 1 if a file is not a PNG that this helper can read.
"""
import struct
import sys
import zlib

FILTER_NAMES = ("None", "Sub", "Up", "Average", "Paeth")
CHANNELS = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}
# Adam7 passes: first column, first row, column step, row step.
ADAM7 = ((0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2),
         (0, 1, 1, 2))


def row_filters(path):
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("no PNG signature")
    pos, ihdr, idat = 8, None, bytearray()
    while pos + 8 <= len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if len(body) != length:
            raise ValueError("truncated chunk")
        if kind == b"IHDR":
            ihdr = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            break
        pos += 12 + length
    if ihdr is None or not idat:
        raise ValueError("no IHDR or no IDAT")
    width, height, depth, colour, _, _, interlace = ihdr
    if colour not in CHANNELS:
        raise ValueError(f"colour type {colour}")
    raw = zlib.decompress(bytes(idat))
    bits = CHANNELS[colour] * depth
    passes = ADAM7 if interlace else ((0, 0, 1, 1),)
    counts = [0] * 5
    pos = 0
    for x0, y0, dx, dy in passes:
        w = (width - x0 + dx - 1) // dx if width > x0 else 0
        h = (height - y0 + dy - 1) // dy if height > y0 else 0
        if w == 0 or h == 0:
            continue
        stride = 1 + (w * bits + 7) // 8
        for _ in range(h):
            if pos >= len(raw):
                raise ValueError("image data too short")
            f = raw[pos]
            if f > 4:
                raise ValueError(f"filter type {f}")
            counts[f] += 1
            pos += stride
    flevel = idat[1] >> 6
    return width, height, colour, depth, interlace, flevel, counts


def main(paths):
    status = 0
    for path in paths:
        try:
            w, h, colour, depth, interlace, flevel, counts = row_filters(path)
        except (OSError, ValueError, zlib.error) as e:
            print(f"{path}: {e}")
            status = 1
            continue
        used = ", ".join(f"{FILTER_NAMES[i]} {n}" for i, n in enumerate(counts) if n)
        print(f"{path}: {w}x{h} colour type {colour}, {depth} bit"
              f"{', interlaced' if interlace else ''}; zlib FLEVEL {flevel}; "
              f"rows: {used}")
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
