#!/usr/bin/env python3
"""Draws the default banner picture: a blue gradient with a chip, at 192x300 (resources/banner.png)
and at twice that (resources/banner-2x.png), which the wizard shows above 125 %."""
import struct
import sys
import zlib

W, H = 192, 300


def pixel(x, y):
    # Vertical gradient from deep blue to teal.
    t = y / (H - 1)
    r, g, b = int(10 + 10 * t), int(40 + 110 * t), int(110 + 60 * t)
    # A chip: a light square with pins, in the upper half.
    cx, cy, half = W // 2, 110, 38
    if abs(x - cx) <= half and abs(y - cy) <= half:
        if abs(x - cx) <= half - 6 and abs(y - cy) <= half - 6:
            return (230, 236, 244) if (x + y) % 24 else (200, 210, 225)
        return (150, 165, 185)
    pin = (abs(x - cx) <= half - 8 and (x - cx) % 12 < 5 and half < abs(y - cy) <= half + 10) or \
          (abs(y - cy) <= half - 8 and (y - cy) % 12 < 5 and half < abs(x - cx) <= half + 10)
    if pin:
        return (220, 190, 90)
    # Three bars below the chip, like a progress meter.
    for i, filled in enumerate((1.0, 0.7, 0.4)):
        top = 190 + i * 22
        if top <= y < top + 10 and 30 <= x < W - 30:
            return (255, 255, 255) if x < 30 + (W - 60) * filled else (60, 90, 140)
    return (r, g, b)


def sample(x, y, scale):
    """The pixel at (x, y) of the picture drawn `scale` times as large: at 1 the drawing itself, at
    2 the average of 2 x 2 points of it, so edges fall between the pixels of the small picture."""
    if scale == 1:
        return pixel(x, y)
    points = [pixel((x + (i + 0.5) / 2) / scale, (y + (j + 0.5) / 2) / scale) for j in range(2) for i in range(2)]
    return tuple(round(sum(p[c] for p in points) / len(points)) for c in range(3))


def png(path, scale=1):
    width, height = W * scale, H * scale
    raw = b"".join(b"\x00" + b"".join(bytes(sample(x, y, scale)) for x in range(width)) for y in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        f.write(chunk(b"IEND", b""))


if __name__ == "__main__":
    folder = sys.argv[1] if len(sys.argv) > 1 else "resources"
    png(folder + "/banner.png")
    png(folder + "/banner-2x.png", 2)
