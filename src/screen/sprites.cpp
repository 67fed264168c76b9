/*
 * Turns the built-in pictures into pixels for the window: the PLAY button in two languages and
 * three states, and the background scaled to 1280 by 720. Colours change from RGBA to BGRA order
 * and are multiplied by their alpha. A picture that is missing or cannot be decoded leaves an
 * empty result instead of an error.
 */
#include "screen/sprites.h"

#include "base/win_path.h"
#include "core/client_layout.h"
#include "screen/builtin_pictures.h"

namespace kestrune {

SpritePixels spriteFromImage(const DecodedImage& image) {
  const int w = image.width;
  const int h = image.height;
  if (w <= 0 || h <= 0 || w > kMaxSpriteWidth || h > kMaxSpriteHeight) return {};
  // The loop below reads four bytes for each pixel, so a buffer of any other size is turned away
  // first.
  if (image.rgba.size() != static_cast<std::size_t>(w) * h * 4) return {};
  SpritePixels s;
  s.w = w;
  s.h = h;
  s.bgra.resize(image.rgba.size());
  s.alpha.resize(static_cast<std::size_t>(w) * h);
  for (std::size_t i = 0; i < s.alpha.size(); ++i) {
    const std::uint8_t* p = &image.rgba[i * 4];
    const std::uint8_t a = p[3];
    s.bgra[i * 4 + 0] = premultiply(p[2], a);
    s.bgra[i * 4 + 1] = premultiply(p[1], a);
    s.bgra[i * 4 + 2] = premultiply(p[0], a);
    s.bgra[i * 4 + 3] = a;
    s.alpha[i] = a;
  }
  return s;
}

SpritePixels spriteFromPNG(std::string_view path) {
  // The folder part of path is dropped, so the client's folder does not decide which picture is
  // found.
  const auto bytes = builtinPicture("Assets/" + winpath::base(path));
  if (!bytes) return {};
  auto image = decodeImage(*bytes);
  if (!image) return {};
  return spriteFromImage(*image);
}

std::map<std::string, SpritePixels> loadAllSprites(std::string_view clientRoot) {
  std::map<std::string, SpritePixels> table;
  for (const char* language : {"en", "es"}) {
    for (const char* state : {"normal", "hover", "pressed"}) {
      const std::string name = std::string("play_") + language + "_" + state;
      // A picture that fails still gets its key, with empty pixels, so the table has six entries
      // in any case.
      table[name] = spriteFromPNG(winpath::join(assetsFolder(clientRoot), name + ".png"));
    }
  }
  return table;
}

std::vector<std::uint8_t> scaledOpaque(const DecodedImage& image, int width, int height) {
  if (width <= 0 || height <= 0 || image.width <= 0 || image.height <= 0) return {};
  std::vector<std::uint8_t> out(static_cast<std::size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    const int sy = static_cast<int>(static_cast<std::int64_t>(image.height) * y / height);
    for (int x = 0; x < width; ++x) {
      // Takes the nearest source pixel, rounding down, so the index stays inside the image: from
      // 1920 to 1280 wide, x 1279 reads column 1918. The product is formed in 64 bits so that it
      // cannot overflow an int.
      const int sx = static_cast<int>(static_cast<std::int64_t>(image.width) * x / width);
      const std::uint8_t* p = &image.rgba[(static_cast<std::size_t>(sy) * image.width + sx) * 4];
      std::uint8_t* q = &out[(static_cast<std::size_t>(y) * width + x) * 4];
      q[0] = premultiply(p[2], p[3]);
      q[1] = premultiply(p[1], p[3]);
      q[2] = premultiply(p[0], p[3]);
      // With the colours already multiplied by alpha, full opacity gives the picture as it would
      // look over black.
      q[3] = 255;
    }
  }
  return out;
}

WindowPictures launcherPictures(std::string_view clientRoot) {
  WindowPictures pictures;
  if (const auto png = builtinPicture("Assets/background.png")) {
    if (auto picture = decodeImage(*png)) pictures.background = scaledOpaque(*picture, 1280, 720);
  }
  pictures.sprites = loadAllSprites(clientRoot);
  return pictures;
}

}  // namespace kestrune
