// The drawing primitives on GDI, and the pictures and fonts they draw with.
#pragma once

#include <windows.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/canvas.h"
#include "win32/gdi_handles.h"

namespace kestrune::win32 {

struct SpriteBitmap {
  UniqueBitmap handle;  // 32-bit top-down section, premultiplied alpha
  int w = 0;
  int h = 0;
};

// What window mode loads once before the window exists and frees after the
// message loop: the font table, the background bitmap and the sprite table.
class LauncherGraphics {
 public:
  LauncherGraphics() = default;
  LauncherGraphics(const LauncherGraphics&) = delete;
  LauncherGraphics& operator=(const LauncherGraphics&) = delete;
  ~LauncherGraphics() { release(); }

  // Fonts, and bitmaps of the background and the sprites (the six PLAY
  // pictures); the background's bitmap, 0 without.
  BitmapHandle load(const WindowPictures& pictures);
  void release();
  // Makes the font table for text drawn `scale` times the canvas size (1 for
  // the canvas itself); nothing when it already is.
  void setFontScale(double scale);

  HFONT font(int index) const { return index >= 0 && index < 4 ? fonts_[index].get() : nullptr; }
  const SpriteBitmap* sprite(const std::string& name) const;

 private:
  void makeFonts();

  UniqueFont fonts_[4];
  double fontScale_ = 1;
  UniqueBitmap background_;
  std::map<std::string, SpriteBitmap> sprites_;
};

// CreateFontW with the launcher's settings (cell height in canvas pixels).
UniqueFont fontFace(int height, bool bold, const wchar_t* face);
// A 32-bit top-down section bitmap holding these blue, green, red, alpha
// pixels; none on failure.
UniqueBitmap bitmapFromPixels(const std::vector<std::uint8_t>& bgra, int w, int h);

// Draws the 1280 x 720 canvas into `dc` at `width` x `height` pixels: every
// coordinate is scaled, text with fonts made for that size (the graphics'
// font scale must match), pictures stretched with halftone or blending.
class GdiCanvas final : public Canvas {
 public:
  GdiCanvas(HDC dc, const LauncherGraphics& graphics, int width = 1280, int height = 720)
      : dc_(dc), graphics_(graphics), scaleX_(width / 1280.0), scaleY_(height / 720.0) {}

  void fill(int left, int top, int right, int bottom, Colour colour) override;
  void line(int x1, int y1, int x2, int y2, Colour colour) override;
  void textAt(std::string_view text, int left, int top, int right, int bottom, Colour colour, int font,
              unsigned flags) override;
  int textWidth(std::string_view text, int font) override;
  void drawBmp(BitmapHandle bitmap, int x, int y, int width, int height) override;
  void drawSprite(std::string_view name, int x, int y) override;

 private:
  int x(int canvasX) const;
  int y(int canvasY) const;
  bool scaled() const { return scaleX_ != 1 || scaleY_ != 1; }

  HDC dc_;
  const LauncherGraphics& graphics_;
  double scaleX_;
  double scaleY_;
};

}  // namespace kestrune::win32
