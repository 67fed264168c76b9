// The launcher's drawing primitives, on the virtual 1280 x 720 canvas, and
// the pictures they draw. The Win32 version draws with GDI into a device
// context; tests record calls.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune {

// A platform bitmap (an HBITMAP on Windows); 0 for none.
using BitmapHandle = std::uintptr_t;

// A colour as the platform takes it: red in bits 0-7, green 8-15, blue 16-23.
using Colour = std::uint32_t;
constexpr Colour color(int r, int g, int b) {
  return static_cast<Colour>(r & 0xFF) | (static_cast<Colour>(g & 0xFF) << 8) | (static_cast<Colour>(b & 0xFF) << 16);
}

// Text placement: one line, vertically centred; centred and/or cut with an
// ellipsis.
inline constexpr unsigned kTextLeft = 0x24;
inline constexpr unsigned kTextCentred = 0x25;
inline constexpr unsigned kTextRight = 0x26;
inline constexpr unsigned kTextLeftCut = 0x8024;
inline constexpr unsigned kTextCentredCut = 0x8025;

// A rectangle on the canvas (a button's, an element's): left..right-1,
// top..bottom-1.
struct ButtonRect {
  int left = 0, top = 0, right = 0, bottom = 0;
  bool contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
  bool operator==(const ButtonRect&) const = default;
};

// A picture ready for alpha blending: w x h pixels top row first, 4 bytes
// each (blue, green, red, alpha) premultiplied, and the alpha of each pixel.
// The zero sprite (w and h 0, no bytes) stands for a picture that failed.
struct SpritePixels {
  int w = 0;
  int h = 0;
  std::vector<std::uint8_t> bgra;
  std::vector<std::uint8_t> alpha;
  bool empty() const { return w == 0 || h == 0; }
};

// The pictures the window draws with, decoded, for the window system to
// make bitmaps of: the 1280 x 720 background (blue, green, red, alpha bytes;
// none when it failed) and the sprite table by name.
struct WindowPictures {
  std::vector<std::uint8_t> background;
  std::map<std::string, SpritePixels> sprites;
};

// The window's thread only. Each call makes and frees its own brush, pen or
// memory context; nothing is cached between calls.
class Canvas {
 public:
  virtual ~Canvas() = default;
  // Fills left..right-1, top..bottom-1.
  virtual void fill(int left, int top, int right, int bottom, Colour colour) = 0;
  // One pixel wide, the end point left out.
  virtual void line(int x1, int y1, int x2, int y2, Colour colour) = 0;
  // UTF-8 text in font 0 to 3 of the font table, with placement flags.
  virtual void textAt(std::string_view text, int left, int top, int right, int bottom, Colour colour, int font,
                      unsigned flags) = 0;
  // The width in canvas pixels that one line of UTF-8 text takes in font 0
  // to 3, as textAt would draw it.
  virtual int textWidth(std::string_view text, int font) = 0;
  // Opaque copy of the bitmap's top-left width x height pixels; nothing for 0.
  virtual void drawBmp(BitmapHandle bitmap, int x, int y, int width, int height) = 0;
  // Alpha-blends the named sprite of the sprite table at its own size;
  // nothing when it is missing or failed to load.
  virtual void drawSprite(std::string_view name, int x, int y) = 0;
};

}  // namespace kestrune
