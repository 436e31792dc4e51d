#!/usr/bin/env python3
"""Writes the program icon: a blue rounded square with a white arrow pointing
down into a tray. Drawn here so the build needs no image tools and the bytes
are the same on every run.

    make_icon.py OUTPUT.ico
"""
import struct
import sys
import zlib

SIZES = (16, 24, 32, 48, 256)
BLUE = (0x1F, 0x6F, 0xD1)
WHITE = (0xFF, 0xFF, 0xFF)


def shape(x, y):
    """What covers the point (x, y) of the unit square: None, 'tile' or 'mark'."""
    r, lo, hi = 0.18, 0.04, 0.96
    cx, cy = min(max(x, lo + r), hi - r), min(max(y, lo + r), hi - r)
    if not (lo <= x <= hi and lo <= y <= hi) or (x - cx) ** 2 + (y - cy) ** 2 > r * r:
        return None
    if 0.44 <= x <= 0.56 and 0.18 <= y <= 0.52:  # arrow shaft
        return "mark"
    if 0.42 <= y <= 0.66 and abs(x - 0.5) <= 0.66 - y:  # arrow head
        return "mark"
    if 0.72 <= y <= 0.80 and 0.22 <= x <= 0.78:  # tray floor
        return "mark"
    if 0.60 <= y <= 0.80 and (0.22 <= x <= 0.30 or 0.70 <= x <= 0.78):  # tray sides
        return "mark"
    return "tile"


def pixels(size, grid=4):
    """Rows top to bottom of (r, g, b, a), each pixel averaged over grid x grid samples."""
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            acc, alpha = [0, 0, 0], 0
            for sy in range(grid):
                for sx in range(grid):
                    what = shape((px + (sx + 0.5) / grid) / size, (py + (sy + 0.5) / grid) / size)
                    if what:
                        colour = WHITE if what == "mark" else BLUE
                        acc = [a + c for a, c in zip(acc, colour)]
                        alpha += 1
            n = grid * grid
            row.append(tuple(a // alpha for a in acc) + (255 * alpha // n,) if alpha else (0, 0, 0, 0))
        rows.append(row)
    return rows


def png(size):
    raw = b"".join(b"\0" + bytes(v for p in row for v in p) for row in pixels(size))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def bmp(size):
    # A DIB without file header, twice the height (colour then mask), rows bottom up.
    rows = pixels(size)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    colour = b"".join(bytes((b, g, r, a)) for row in reversed(rows) for (r, g, b, a) in row)
    stride = ((size + 31) // 32) * 4
    mask = bytes(stride * size)  # the alpha channel decides; the AND mask stays clear
    return header + colour + mask


def main():
    images = [png(s) if s >= 256 else bmp(s) for s in SIZES]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in zip(SIZES, images):
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    with open(sys.argv[1], "wb") as f:
        f.write(out + b"".join(images))


if __name__ == "__main__":
    main()
