#!/usr/bin/env python3
"""Draws the launcher's icon: a gold ring and a stylised K on a deep blue disc.

Writes kestrune.ico with 16, 24, 32, 48, 64, 128 and 256 pixel images (the
largest PNG-compressed, the others as 32-bit bitmaps with alpha). Uses only
the standard library, so it runs anywhere the build runs.
"""
import math
import struct
import sys
import zlib

SIZES = [16, 24, 32, 48, 64, 128, 256]


def seg_dist(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    cx, cy = ax + t * dx, ay + t * dy
    return math.hypot(px - cx, py - cy)


def shade(x, y):
    """Colour (r, g, b, a) at a point of the unit square, a in 0..1."""
    cx, cy = x - 0.5, y - 0.5
    r = math.hypot(cx, cy)
    if r > 0.48:
        return (0, 0, 0, 0.0)
    # Disc: deep blue, lighter toward the top.
    t = y
    base = (int(20 + 30 * (1 - t)), int(28 + 40 * (1 - t)), int(70 + 80 * (1 - t)))
    col = base
    # Gold ring.
    if 0.40 < r <= 0.48:
        col = (212, 168, 72)
    # The K: one upright and two arms.
    w = 0.055
    d = min(seg_dist(x, y, 0.37, 0.24, 0.37, 0.76),
            seg_dist(x, y, 0.39, 0.52, 0.66, 0.25),
            seg_dist(x, y, 0.45, 0.46, 0.67, 0.76))
    if d < w:
        col = (236, 208, 120)
    return (*col, 1.0)


def render(size):
    ss = 4  # supersampling per axis
    pixels = []
    for j in range(size):
        row = []
        for i in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sj in range(ss):
                for si in range(ss):
                    r, g, b, a = shade((i + (si + 0.5) / ss) / size, (j + (sj + 0.5) / ss) / size)
                    acc[0] += r * a
                    acc[1] += g * a
                    acc[2] += b * a
                    acc[3] += a
            n = ss * ss
            a = acc[3] / n
            if a > 0:
                row.append((int(acc[0] / acc[3]), int(acc[1] / acc[3]), int(acc[2] / acc[3]), int(round(a * 255))))
            else:
                row.append((0, 0, 0, 0))
        pixels.append(row)
    return pixels


def png_bytes(pixels):
    size = len(pixels)
    raw = b"".join(b"\x00" + bytes(c for p in row for c in p) for row in pixels)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def dib_bytes(pixels):
    size = len(pixels)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, size * size * 4, 0, 0, 0, 0)
    xor = b"".join(bytes((b, g, r, a)) for row in reversed(pixels) for (r, g, b, a) in row)
    mask_row = ((size + 31) // 32) * 4
    and_mask = b""
    for row in reversed(pixels):
        bits = bytearray(mask_row)
        for i, (_, _, _, a) in enumerate(row):
            if a == 0:
                bits[i // 8] |= 0x80 >> (i % 8)
        and_mask += bytes(bits)
    return header + xor + and_mask


def main(out):
    images = []
    for s in SIZES:
        px = render(s)
        images.append((s, png_bytes(px) if s >= 256 else dib_bytes(px)))
    data = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for s, blob in images:
        dim = 0 if s >= 256 else s
        data += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(blob), offset)
        offset += len(blob)
    for _, blob in images:
        data += blob
    with open(out, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "kestrune.ico")
