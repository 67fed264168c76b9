#!/usr/bin/env python3
"""Draws the launcher's icon to match its artwork: a gold serif K (EB Garamond,
as the title) on a night-blue disc inside a gold ring.

Writes kestrune.ico with 16, 24, 32, 48, 64, 128 and 256 pixel images (the
largest PNG-compressed, the others as 32-bit bitmaps with alpha). Needs
Debian's python3-pil, python3-numpy and fonts-ebgaramond.
Usage: make_icon.py [OUT.ico]
"""
import struct
import sys
import zlib

import numpy as np
from PIL import Image, ImageDraw, ImageFont

SIZES = [16, 24, 32, 48, 64, 128, 256]
BOLD = "/usr/share/fonts/opentype/ebgaramond/EBGaramond12-Bold.otf"
BIG = 1024


def master():
    """The icon at 1024 pixels."""
    rows = np.arange(BIG, dtype=np.float32)[:, None]
    cols = np.arange(BIG, dtype=np.float32)[None, :]
    d = np.sqrt((cols - BIG / 2) ** 2 + (rows - BIG / 2) ** 2) / (BIG / 2)
    rgb = np.zeros((BIG, BIG, 3), np.float32)
    # Night-blue disc, lighter toward the top, as the sky of the background.
    t = rows / BIG
    for c, (top, low) in enumerate(zip((44, 40, 70), (10, 12, 26))):
        rgb[:, :, c] = top + (low - top) * t
    ring = (d > 0.80) & (d <= 0.96)
    for c, (hi, lo) in enumerate(zip((255, 226, 150), (150, 96, 34))):
        rgb[:, :, c] = np.where(ring, hi + (lo - hi) * np.clip(t * 1.2, 0, 1), rgb[:, :, c])
    edge = (d > 0.78) & (d <= 0.80)
    rgb[edge] = (60, 38, 14)
    alpha = np.clip((0.985 - d) * BIG / 4, 0, 1) * 255
    img = Image.fromarray(np.dstack([rgb, alpha]).astype(np.uint8), "RGBA")
    # The K in gold, centred on the disc.
    mask = Image.new("L", (BIG, BIG), 0)
    font = ImageFont.truetype(BOLD, 700)
    box = ImageDraw.Draw(mask).textbbox((0, 0), "K", font=font)
    x = (BIG - (box[2] - box[0])) / 2 - box[0]
    y = (BIG - (box[3] - box[1])) / 2 - box[1]
    ImageDraw.Draw(mask).text((x, y), "K", font=font, fill=255)
    gold = np.zeros((BIG, BIG, 3), np.float32)
    for c, (hi, lo) in enumerate(zip((255, 236, 176), (190, 128, 50))):
        gold[:, :, c] = hi + (lo - hi) * t
    img.paste(Image.fromarray(gold.astype(np.uint8)), (0, 0), mask)
    return img


def render(image, size):
    """Pixel rows of (r, g, b, a) at one size."""
    small = image.resize((size, size), Image.LANCZOS)
    data = list(small.getdata())
    return [data[j * size:(j + 1) * size] for j in range(size)]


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
    big = master()
    for s in SIZES:
        px = render(big, s)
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
