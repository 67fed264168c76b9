// The drawing primitives on GDI, and the pictures and fonts they draw with.
#pragma once

#include <windows.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "screen/canvas.h"
#include "core/launcher_state.h"
#include "screen/sprites.h"

namespace kestrune::win32 {

struct SpriteBitmap {
  HBITMAP handle = nullptr;  // 32-bit top-down section, premultiplied alpha
  int w = 0;
  int h = 0;
  std::vector<std::uint8_t> alpha;  // for the PLAY hit test
};

// What window mode loads once before the window exists and frees after the
// message loop: the font table, the background bitmap and the sprite table.
class LauncherGraphics {
 public:
  LauncherGraphics() = default;
  LauncherGraphics(const LauncherGraphics&) = delete;
  LauncherGraphics& operator=(const LauncherGraphics&) = delete;
  ~LauncherGraphics() { release(); }

  // Fonts, background (also handed to the state) and the six PLAY sprites.
  void load(LauncherState& s);
  void release();

  HFONT font(int index) const { return index >= 0 && index < 4 ? fonts_[index] : nullptr; }
  const SpriteBitmap* sprite(const std::string& name) const;

 private:
  HFONT fonts_[4] = {};
  HBITMAP background_ = nullptr;
  std::map<std::string, SpriteBitmap> sprites_;
};

// CreateFontW with the launcher's settings (cell height in canvas pixels).
HFONT fontFace(int height, bool bold, const wchar_t* face);
// A 32-bit top-down section bitmap holding these blue, green, red, alpha
// pixels; nullptr on failure.
HBITMAP bitmapFromPixels(const std::vector<std::uint8_t>& bgra, int w, int h);

class GdiCanvas final : public Canvas {
 public:
  GdiCanvas(HDC dc, const LauncherGraphics& graphics) : dc_(dc), graphics_(graphics) {}

  void fill(int left, int top, int right, int bottom, Colour colour) override;
  void line(int x1, int y1, int x2, int y2, Colour colour) override;
  void textAt(std::string_view text, int left, int top, int right, int bottom, Colour colour, int font,
              unsigned flags) override;
  void drawBmp(BitmapHandle bitmap, int x, int y, int width, int height) override;
  void drawSprite(std::string_view name, int x, int y) override;

 private:
  HDC dc_;
  const LauncherGraphics& graphics_;
};

}  // namespace kestrune::win32
