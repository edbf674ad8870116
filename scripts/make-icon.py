#!/usr/bin/env python3
"""Draws the application icon (resources/BiosUpgrade.ico) from the banner's artwork: the chip and
its pins on the banner's gradient, in a rounded square, at every size Windows asks for."""
import importlib.util
import math
import os
import struct
import sys
import zlib

SIZES = (16, 20, 24, 32, 40, 48, 64, 256)

_here = os.path.dirname(os.path.abspath(__file__))
_spec = importlib.util.spec_from_file_location("make_banner", os.path.join(_here, "make-banner.py"))
banner = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(banner)

# The square of the banner that holds the chip with its pins and a margin of gradient.
CX, CY, HALF = banner.W // 2, 110, 56


def coverage(u, v):
    """How much of the rounded square covers the point (0..1 across the icon)."""
    radius = 0.2
    dx = max(radius - u, 0, u - (1 - radius))
    dy = max(radius - v, 0, v - (1 - radius))
    return 1.0 if math.hypot(dx, dy) <= radius else 0.0


def render(size):
    """BGRA rows, top first: each pixel the average of k x k samples of the banner's drawing."""
    k = max(2, math.ceil(4 * 2 * HALF / size))
    rows = []
    for py in range(size):
        row = bytearray()
        for px in range(size):
            r = g = b = a = 0.0
            for sy in range(k):
                for sx in range(k):
                    u = (px + (sx + 0.5) / k) / size
                    v = (py + (sy + 0.5) / k) / size
                    cover = coverage(u, v)
                    if cover == 0:
                        continue
                    pr, pg, pb = banner.pixel(CX - HALF + u * 2 * HALF, CY - HALF + v * 2 * HALF)
                    r, g, b, a = r + pr * cover, g + pg * cover, b + pb * cover, a + cover
            n = k * k
            if a == 0:
                row += bytes(4)
            else:
                row += bytes((round(b / a), round(g / a), round(r / a), round(255 * a / n)))
        rows.append(bytes(row))
    return rows


def dib(size, rows):
    """An icon image as Windows keeps it: a 32-bit bitmap, bottom row first, then its AND mask."""
    header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, 32, 0, 0, 0, 0, 0, 0)
    mask_stride = ((size + 31) // 32) * 4
    mask = b""
    for row in reversed(rows):
        bits = bytearray(mask_stride)
        for x in range(size):
            if row[4 * x + 3] == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bytes(bits)
    return header + b"".join(reversed(rows)) + mask


def png(size, rows):
    """The large image compressed, as Windows Vista and later take it."""
    raw = b""
    for row in rows:
        rgba = bytearray(row)
        rgba[0::4], rgba[2::4] = row[2::4], row[0::4]
        raw += b"\x00" + bytes(rgba)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def ico(path):
    images = []
    for size in SIZES:
        rows = render(size)
        images.append((size, png(size, rows) if size >= 256 else dib(size, rows)))
    offset = 6 + 16 * len(images)
    directory = struct.pack("<HHH", 0, 1, len(images))
    for size, data in images:
        side = 0 if size >= 256 else size
        directory += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    with open(path, "wb") as f:
        f.write(directory + b"".join(data for _, data in images))


if __name__ == "__main__":
    ico(sys.argv[1] if len(sys.argv) > 1 else "resources/BiosUpgrade.ico")
