// The launcher's drawing primitives, on the virtual 1280 x 720 canvas. The
// Win32 version draws with GDI into a device context; tests record calls.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/launcher_state.h"

namespace kestrune {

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

// A framed text button whose look follows the hovered and pressed button.
void drawButtonV7(Canvas& c, const LauncherState& s, int id, std::string_view label, int left, int top, int right,
                  int bottom, bool active);

}  // namespace kestrune
