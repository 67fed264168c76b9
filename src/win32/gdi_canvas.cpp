/*
 * Draws the launcher's window with GDI, from coordinates in unscaled canvas pixels.
 * LauncherGraphics owns the fonts, the background and the sprites; load must run before drawing,
 * and release drops them all. GdiCanvas borrows them and converts positions to device pixels by
 * its two scale factors. The font scale is set separately and has to match the canvas scale, or
 * measured text widths come out wrong.
 */
#include "win32/gdi_canvas.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "win32/wide.h"

namespace kestrune::win32 {

namespace {

BITMAPINFO bitmapInfo(int w, int h) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = w;
  info.bmiHeader.biHeight = -h;  // top row first
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  return info;
}

}  // namespace

UniqueFont fontFace(int height, bool bold, const wchar_t* face) {
  return UniqueFont(::CreateFontW(height, 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                                  0, 0, CLEARTYPE_QUALITY, 0, face));
}

UniqueBitmap bitmapFromPixels(const std::vector<std::uint8_t>& bgra, int w, int h) {
  // The copy below trusts this size: four bytes a pixel, so a 2 by 2 picture needs exactly 16.
  if (w <= 0 || h <= 0 || bgra.size() != static_cast<std::size_t>(w) * h * 4) return {};
  BITMAPINFO info = bitmapInfo(w, h);
  void* bits = nullptr;
  // The pixel memory belongs to the bitmap and goes with it, so `bits` is never freed here.
  UniqueBitmap bmp(::CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
  if (!bmp || bits == nullptr) return {};
  std::memcpy(bits, bgra.data(), bgra.size());
  return bmp;
}

// Returns the background as a borrowed handle, 0 when there is none; it is valid until release or
// a later load with a new background.
BitmapHandle LauncherGraphics::load(const WindowPictures& pictures) {
  if (!pictures.background.empty()) background_ = bitmapFromPixels(pictures.background, 1280, 720);
  makeFonts();
  for (const auto& [name, pixels] : pictures.sprites) {
    SpriteBitmap sprite;
    sprite.handle = bitmapFromPixels(pixels.bgra, pixels.w, pixels.h);
    if (sprite.handle) {
      sprite.w = pixels.w;
      sprite.h = pixels.h;
    }
    // A sprite whose bitmap could not be made is still entered, with an empty handle, which
    // drawSprite skips.
    sprites_[name] = std::move(sprite);
  }
  return reinterpret_cast<BitmapHandle>(background_.get());
}

void LauncherGraphics::makeFonts() {
  for (UniqueFont& f : fonts_) f.reset();
  // Rounded down, so that no label outgrows the frame it was measured for.
  const auto height = [this](int canvasHeight) { return static_cast<int>(canvasHeight * fontScale_); };
  fonts_[0] = fontFace(height(25), false, L"Georgia");
  fonts_[1] = fontFace(height(16), true, L"Georgia");
  fonts_[2] = fontFace(height(14), false, L"Segoe UI");
  fonts_[3] = fontFace(height(13), true, L"Segoe UI");
}

void LauncherGraphics::setFontScale(double scale) {
  // Making fonts is costly, so an unchanged scale, as in repeated window events, does nothing.
  if (scale == fontScale_) return;
  fontScale_ = scale;
  makeFonts();
}

void LauncherGraphics::release() {
  for (UniqueFont& f : fonts_) f.reset();
  background_.reset();
  sprites_.clear();
}

// The pointer is borrowed from the map and ends with release.
const SpriteBitmap* LauncherGraphics::sprite(const std::string& name) const {
  auto it = sprites_.find(name);
  return it == sprites_.end() ? nullptr : &it->second;
}

// Edges are rounded, not widths, so neighbouring rectangles that share an edge leave no gap: at
// 1.25, 10 becomes 13 for both.
int GdiCanvas::x(int canvasX) const { return static_cast<int>(std::lround(canvasX * scaleX_)); }
int GdiCanvas::y(int canvasY) const { return static_cast<int>(std::lround(canvasY * scaleY_)); }

void GdiCanvas::fill(int left, int top, int right, int bottom, Colour colour) {
  const UniqueBrush brush(::CreateSolidBrush(colour));
  RECT r{x(left), y(top), x(right), y(bottom)};
  ::FillRect(dc_, &r, brush.get());
}

void GdiCanvas::line(int x1, int y1, int x2, int y2, Colour colour) {
  // Scaled, a straight line becomes the band of canvas pixels it covers, so
  // it keeps its weight; the end point stays left out.
  if (scaled() && (y1 == y2 || x1 == x2)) {
    // Covered pixels from the start towards the end: [a, b) with b = end, or
    // (end, start] when drawn backwards.
    const auto span = [](int from, int to) { return from <= to ? std::pair{from, to} : std::pair{to + 1, from + 1}; };
    if (y1 == y2) {
      const auto [a, b] = span(x1, x2);
      fill(a, y1, b, y1 + 1, colour);
    } else {
      const auto [a, b] = span(y1, y2);
      fill(x1, a, x1 + 1, b, colour);
    }
    return;
  }
  const UniquePen pen(::CreatePen(PS_SOLID, 1, colour));
  // Declared after the pen, so it is undone first: a GDI object must not be deleted while
  // selected.
  const ScopedSelectObject usePen(dc_, pen.get());
  ::MoveToEx(dc_, x(x1), y(y1), nullptr);
  ::LineTo(dc_, x(x2), y(y2));
}

void GdiCanvas::textAt(std::string_view text, int left, int top, int right, int bottom, Colour colour, int font,
                       unsigned flags) {
  ::SetBkMode(dc_, TRANSPARENT);
  ::SetTextColor(dc_, colour);
  const ScopedSelectObject useFont(dc_, graphics_.font(font));
  std::wstring w = wide(text);
  RECT r{x(left), y(top), x(right), y(bottom)};
  // Texts come from news items, file names and the player: an '&' is drawn
  // as it is, never taken as a mnemonic prefix.
  ::DrawTextW(dc_, w.data(), static_cast<int>(w.size()), &r, flags | DT_NOPREFIX);
}

int GdiCanvas::textWidth(std::string_view text, int font) {
  const ScopedSelectObject useFont(dc_, graphics_.font(font));
  const std::wstring w = wide(text);
  SIZE size{};
  if (w.empty() || !::GetTextExtentPoint32W(dc_, w.data(), static_cast<int>(w.size()), &size)) return 0;
  // Fonts are made at the size the canvas is drawn at: back to canvas pixels.
  return static_cast<int>(std::ceil(size.cx / scaleX_));
}

void GdiCanvas::drawBmp(BitmapHandle bitmap, int left, int top, int width, int height) {
  if (bitmap == 0) return;
  const UniqueMemoryDc mem(::CreateCompatibleDC(dc_));
  if (!mem) return;
  const ScopedSelectObject use(mem.get(), reinterpret_cast<HBITMAP>(bitmap));
  if (!scaled()) {
    ::BitBlt(dc_, left, top, width, height, mem.get(), 0, 0, SRCCOPY);
    return;
  }
  // The size is the distance between rounded edges, which matches fill. After HALFTONE is set, GDI
  // requires the brush origin to be set again.
  const int l = x(left), t = y(top);
  ::SetStretchBltMode(dc_, HALFTONE);
  ::SetBrushOrgEx(dc_, 0, 0, nullptr);
  ::StretchBlt(dc_, l, t, x(left + width) - l, y(top + height) - t, mem.get(), 0, 0, width, height, SRCCOPY);
}

void GdiCanvas::drawSprite(std::string_view name, int left, int top) {
  const SpriteBitmap* sprite = graphics_.sprite(std::string(name));
  if (sprite == nullptr || !sprite->handle) return;
  const UniqueMemoryDc mem(::CreateCompatibleDC(dc_));
  if (!mem) return;
  const ScopedSelectObject use(mem.get(), sprite->handle.get());
  // Uses the sprite's own alpha at full overall strength; AlphaBlend expects the colours already
  // multiplied by that alpha.
  BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  const int l = x(left), t = y(top);
  ::AlphaBlend(dc_, l, t, x(left + sprite->w) - l, y(top + sprite->h) - t, mem.get(), 0, 0, sprite->w, sprite->h,
               blend);
}

}  // namespace kestrune::win32
