#!/usr/bin/env python3
"""Draws the launcher's built-in pictures, reproducibly (fixed seed):

  Assets/background.png        1280 x 720, no alpha: night sky, mountains in
                               fog and a castle at the right, the KESTRUNE
                               title and a tagline at the left, a plain dark
                               lower area for the news panel and status line
  Assets/play_{en,es}_{normal,hover,pressed}.png
                               359 x 97 with alpha: a framed gold-and-parchment
                               button reading PLAY NOW / JUGAR AHORA; all six
                               share one alpha shape

Needs Debian's python3-pil, python3-numpy and fonts-ebgaramond (EB Garamond,
SIL Open Font License 1.1).
Usage: make_art.py OUT_DIR
"""
import os
import sys

import numpy as np
from PIL import Image, ImageDraw, ImageFilter, ImageFont

SEED = 7102026
W, H = 1280, 720
FONT_DIR = "/usr/share/fonts/opentype/ebgaramond"
BOLD = os.path.join(FONT_DIR, "EBGaramond12-Bold.otf")
REGULAR = os.path.join(FONT_DIR, "EBGaramond12-Regular.otf")
ITALIC = os.path.join(FONT_DIR, "EBGaramond12-Italic.otf")


def lerp(a, b, t):
    return a + (b - a) * t


def ridge(rng, width, base, rough, steps=9):
    """A mountain ridge line by midpoint displacement: heights for each column."""
    n = 2 ** steps + 1
    h = np.zeros(n)
    h[0], h[-1] = base + rng.uniform(-rough, rough), base + rng.uniform(-rough, rough)
    step, scale = n - 1, rough
    while step > 1:
        half = step // 2
        for i in range(half, n - 1, step):
            h[i] = (h[i - half] + h[i + half]) / 2 + rng.uniform(-scale, scale)
        step, scale = half, scale * 0.55
    xs = np.linspace(0, n - 1, width)
    return np.interp(xs, np.arange(n), h)


def fill_below(img, heights, colour):
    """Paints colour (r, g, b, a) below a height line into an RGBA float array."""
    rows = np.arange(img.shape[0])[:, None]
    mask = (rows >= heights[None, :]).astype(np.float32)
    # Soft edge of one pixel.
    mask = np.clip(rows - heights[None, :] + 1, 0, 1)
    a = mask * colour[3]
    for c in range(3):
        img[:, :, c] = img[:, :, c] * (1 - a) + colour[c] * a


def castle(draw, x0, ground):
    """A castle silhouette standing on `ground`, its left edge at x0."""
    ink = (8, 9, 14)

    def tower(x, w, h, spire):
        draw.rectangle([x, ground - h, x + w, ground], fill=ink)
        # Crenellations.
        for cx in range(x, x + w, 8):
            draw.rectangle([cx, ground - h - 6, cx + 4, ground - h], fill=ink)
        if spire:
            draw.polygon([(x - 4, ground - h), (x + w / 2, ground - h - spire), (x + w + 4, ground - h)], fill=ink)
            draw.line([(x + w / 2, ground - h - spire), (x + w / 2, ground - h - spire - 14)], fill=ink, width=2)

    draw.rectangle([x0 + 20, ground - 70, x0 + 290, ground], fill=ink)  # curtain wall
    for cx in range(x0 + 20, x0 + 290, 10):
        draw.rectangle([cx, ground - 78, cx + 5, ground - 70], fill=ink)
    tower(x0, 34, 120, 46)
    tower(x0 + 70, 28, 150, 0)
    tower(x0 + 118, 52, 210, 82)  # the keep
    tower(x0 + 190, 30, 160, 54)
    tower(x0 + 262, 36, 118, 40)
    # Lit windows.
    for wx, wy in [(x0 + 138, ground - 170), (x0 + 150, ground - 130), (x0 + 80, ground - 110),
                   (x0 + 200, ground - 120), (x0 + 272, ground - 90)]:
        draw.rectangle([wx, wy, wx + 3, wy + 7], fill=(226, 170, 90))


def gold_text(canvas, xy, text, font, spacing=0):
    """Draws gold lettering with a dark halo onto an RGB image."""
    x, y = xy
    mask = Image.new("L", canvas.size, 0)
    d = ImageDraw.Draw(mask)
    for ch in text:
        d.text((x, y), ch, font=font, fill=255)
        x += font.getlength(ch) + spacing
    halo = mask.filter(ImageFilter.GaussianBlur(6))
    shadow = Image.new("RGB", canvas.size, (0, 0, 0))
    canvas.paste(shadow, (0, 0), halo.point(lambda v: int(v * 0.85)))
    top, bottom = xy[1], xy[1] + font.size * 1.2
    grad = np.zeros((canvas.size[1], canvas.size[0], 3), dtype=np.float32)
    rows = np.clip((np.arange(canvas.size[1]) - top) / max(bottom - top, 1), 0, 1)[:, None]
    for c, (hi, lo) in enumerate(zip((255, 236, 176), (176, 118, 46))):
        grad[:, :, c] = lerp(hi, lo, rows)
    canvas.paste(Image.fromarray(grad.astype(np.uint8)), (0, 0), mask)
    return x


def background(out):
    rng = np.random.default_rng(SEED)
    img = np.zeros((H, W, 3), dtype=np.float32)
    rows = np.arange(H, dtype=np.float32)[:, None]
    cols = np.arange(W, dtype=np.float32)[None, :]
    # Sky: deep night above, a warm glow behind the castle toward the horizon.
    t = np.clip(rows / 400, 0, 1)
    for c, (top, low) in enumerate(zip((8, 10, 22), (58, 40, 52))):
        img[:, :, c] = lerp(top, low, t ** 1.6)
    glow = np.exp(-(((cols - 980) / 320) ** 2 + ((rows - 300) / 150) ** 2))
    for c, v in enumerate((120, 70, 30)):
        img[:, :, c] += glow * v
    # Moon with its halo.
    d = np.sqrt((cols - 1010) ** 2 + (rows - 120) ** 2)
    halo = np.exp(-(d / 90) ** 2) * 0.5
    disc = np.clip(30 - d, 0, 1)
    for c, v in enumerate((235, 228, 205)):
        img[:, :, c] = img[:, :, c] * (1 - disc) + v * disc + halo * v * 0.35
    # Stars.
    for _ in range(260):
        x, y = rng.integers(0, W), rng.integers(36, 300)
        b = rng.uniform(60, 200) * (1 - y / 330)
        img[y, x] += b
    rgba = np.concatenate([img, np.ones((H, W, 1), np.float32)], axis=2)
    # Far, middle and near ranges, each less lit and less fogged.
    fill_below(rgba, ridge(rng, W, 270, 60), (54, 52, 72, 1))
    fill_below(rgba, ridge(rng, W, 320, 55), (32, 31, 45, 1))
    near = ridge(rng, W, 372, 30)
    xs = np.arange(W, dtype=np.float64)
    near = np.minimum(near, 352 + 70 * ((xs - 1050) / 240) ** 2)  # a shoulder for the castle
    fill_below(rgba, near, (17, 17, 25, 1))
    # Fog drifting in the valleys.
    fog = rng.normal(0, 1, (H // 8, W // 8)).astype(np.float32)
    fog_img = Image.fromarray(((fog - fog.min()) / (fog.max() - fog.min()) * 255).astype(np.uint8))
    fog_img = fog_img.resize((W, H), Image.BICUBIC).filter(ImageFilter.GaussianBlur(18))
    fog = np.asarray(fog_img, dtype=np.float32) / 255
    band = np.exp(-((rows - 345) / 45) ** 2)
    fa = np.clip(fog * band * 0.55, 0, 1)
    for c, v in enumerate((150, 140, 160)):
        rgba[:, :, c] = rgba[:, :, c] * (1 - fa) + v * fa
    pic = Image.fromarray(np.clip(rgba[:, :, :3], 0, 255).astype(np.uint8))
    castle(ImageDraw.Draw(pic), 900, 352)
    # The lower area: fades into the plain dark of the news panel.
    arr = np.asarray(pic, dtype=np.float32)
    fade = np.clip((rows - 360) / 60, 0, 1)[:, :, None]
    dark = np.array([14, 14, 17], np.float32)
    arr = arr * (1 - fade) + dark * fade
    # A faint vignette.
    v = 1 - 0.35 * (((cols - W / 2) / (W / 2)) ** 2)[:, :, None] * (1 - fade)
    arr = arr * v
    pic = Image.fromarray(np.clip(arr, 0, 255).astype(np.uint8))
    # Title and tagline at the left, above the PLAY button.
    title = ImageFont.truetype(BOLD, 104)
    gold_text(pic, (64, 92), "KESTRUNE", title, spacing=10)
    d = ImageDraw.Draw(pic)
    tag = ImageFont.truetype(ITALIC, 30)
    d.text((70, 222), "Lineage II  ·  the northern realm awaits", font=tag, fill=(222, 203, 168))
    d.line([(70, 268), (520, 268)], fill=(150, 118, 70), width=1)
    pic.save(out, optimize=True)


def button_mask():
    """The one alpha shape of every PLAY picture: a soft-edged rounded body."""
    scale = 4
    big = Image.new("L", (359 * scale, 97 * scale), 0)
    ImageDraw.Draw(big).rounded_rectangle([6 * scale, 6 * scale, 353 * scale, 91 * scale], radius=14 * scale, fill=255)
    return big.resize((359, 97), Image.LANCZOS).filter(ImageFilter.GaussianBlur(0.8))


def button(out, label, light):
    w, h = 359, 97
    rows = np.arange(h, dtype=np.float32)[:, None]
    cols = np.arange(w, dtype=np.float32)[None, :]
    # Parchment body, lit from above, with a little grain.
    rng = np.random.default_rng(SEED + 1)
    t = rows / h
    body = np.zeros((h, w, 3), np.float32)
    for c, (top, low) in enumerate(zip((246, 226, 184), (196, 156, 98))):
        body[:, :, c] = lerp(top, low, t)
    body += rng.normal(0, 3.5, (h, w, 1))
    edge = np.minimum(np.minimum(cols - 6, 353 - cols), np.minimum(rows - 6, 91 - rows))
    # Gold frame: an outer band, a dark groove, a thin inner line.
    frame = (edge < 7)
    gold = np.zeros((h, w, 3), np.float32)
    for c, (top, low) in enumerate(zip((255, 222, 140), (150, 98, 32))):
        gold[:, :, c] = lerp(top, low, np.abs(t - 0.35) * 1.4)
    body = np.where(frame[:, :, None], gold, body)
    groove = (edge >= 7) & (edge < 9)
    body[groove] = (92, 58, 22)
    inner = (edge >= 12) & (edge < 13)
    body[inner] = (176, 128, 58)
    pic = Image.fromarray(np.clip(body * light, 0, 255).astype(np.uint8))
    d = ImageDraw.Draw(pic)
    # The largest size up to 40 whose spaced lettering fits inside the frame.
    size = 40
    while True:
        font = ImageFont.truetype(BOLD, size)
        tw = font.getlength(label) + 4 * (len(label) - 1)
        if tw <= 280 or size <= 20:
            break
        size -= 1
    x, y = (w - tw) / 2, 48 - size * 0.62 + (1 if light < 1 else 0)
    for ch in label:
        d.text((x + 1, y + 1), ch, font=font, fill=tuple(int(v * light) for v in (255, 240, 205)))
        d.text((x, y), ch, font=font, fill=tuple(int(v * light) for v in (74, 40, 14)))
        x += font.getlength(ch) + 4
    pic.putalpha(button_mask())
    pic.save(out, optimize=True)


def main():
    if len(sys.argv) != 2:
        print("usage: make_art.py OUT_DIR", file=sys.stderr)
        return 2
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    background(os.path.join(out, "background.png"))
    for lang, label in (("en", "PLAY NOW"), ("es", "JUGAR AHORA")):
        for state, light in (("normal", 1.0), ("hover", 1.12), ("pressed", 0.8)):
            button(os.path.join(out, f"play_{lang}_{state}.png"), label, light)
    return 0


if __name__ == "__main__":
    sys.exit(main())
