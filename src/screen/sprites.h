// The launcher's pictures prepared for drawing, independent of the window
// system: sprites with premultiplied alpha for alpha blending (and their
// alpha list for the PLAY hit test), and opaque pictures scaled to a size.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/canvas.h"
#include "platform/image_decoder.h"

namespace kestrune {

// A channel of straight colour c under alpha a, premultiplied the way the
// platform's 16-bit decoders do it and cut to 8 bits:
// floor(floor(c * 257 * a / 255) / 256).
constexpr std::uint8_t premultiply(std::uint8_t c, std::uint8_t a) {
  return static_cast<std::uint8_t>((static_cast<std::uint32_t>(c) * 257u * a / 255u) / 256u);
}

inline constexpr int kMaxSpriteWidth = 2000;
inline constexpr int kMaxSpriteHeight = 1000;

// The sprite of a decoded picture; the zero sprite beyond 2000 x 1000.
SpritePixels spriteFromImage(const DecodedImage& image);

// The built-in picture named by the last element of `path` (its folder is
// ignored: nothing is read from disk), decoded and prepared.
SpritePixels spriteFromPNG(std::string_view path);

// The six PLAY sprites, "play_" + language + "_" + state, each possibly the
// zero sprite, all stored under their names.
std::map<std::string, SpritePixels> loadAllSprites(std::string_view clientRoot);

// A nearest-neighbour copy of a decoded picture at width x height, as
// blue, green, red bytes (premultiplied) and alpha 255.
std::vector<std::uint8_t> scaledOpaque(const DecodedImage& image, int width, int height);

// What the window draws with: the built-in background at 1280 x 720 and the
// sprite table (loadAllSprites).
WindowPictures launcherPictures(std::string_view clientRoot);

}  // namespace kestrune
