#!/usr/bin/env python3
"""Draws the application icon: 64 x 64 RGBA, a dark rounded tile with three
strands of kelp swaying in it. Writes a PNG with zlib only.

    tools/draw_icon.py assets/icon.png
"""
import math
import struct
import sys
import zlib

SIZE = 64


def tile_alpha(x, y):
    """Coverage of the rounded tile at pixel centre (x, y)."""
    radius, inset = 12.0, 2.0
    cx = min(max(x + 0.5, inset + radius), SIZE - inset - radius)
    cy = min(max(y + 0.5, inset + radius), SIZE - inset - radius)
    distance = math.hypot(x + 0.5 - cx, y + 0.5 - cy)
    return max(0.0, min(1.0, radius - distance + 0.5))


def strand_cover(x, y, base_x, phase):
    """Coverage of one kelp strand: a wavy band narrowing to the top."""
    top, bottom = 10.0, 56.0
    py = y + 0.5
    if py < top or py > bottom:
        return 0.0
    t = (bottom - py) / (bottom - top)
    centre = base_x + 5.0 * t * math.sin(phase + t * 5.0)
    half_width = 3.2 - 2.0 * t
    return max(0.0, min(1.0, half_width - abs(x + 0.5 - centre) + 0.5))


def pixel(x, y):
    alpha = tile_alpha(x, y)
    if alpha == 0.0:
        return (0, 0, 0, 0)
    # Sea: dark blue, lighter towards the top.
    depth = y / SIZE
    colour = [18 + 20 * (1 - depth), 40 + 50 * (1 - depth), 70 + 60 * (1 - depth)]
    for base_x, phase, green in ((20.0, 0.0, 190), (33.0, 1.7, 220), (45.0, 3.1, 170)):
        cover = strand_cover(x, y, base_x, phase)
        strand = (40, green, 90)
        colour = [c * (1 - cover) + s * cover for c, s in zip(colour, strand)]
    return tuple(int(round(c)) for c in colour) + (int(round(255 * alpha)),)


def png(width, height, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + bytes(v for p in row for v in p) for row in rows)
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: draw_icon.py OUT.png")
    rows = [[pixel(x, y) for x in range(SIZE)] for y in range(SIZE)]
    with open(sys.argv[1], "wb") as out:
        out.write(png(SIZE, SIZE, rows))


if __name__ == "__main__":
    main()
