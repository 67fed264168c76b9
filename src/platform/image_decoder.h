// PNG and JPEG decoding: WIC on Windows, libpng and libjpeg-turbo natively.
#pragma once

#include <cstdint>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"

namespace kestrune {

// A decoded picture: width x height pixels, row by row from the top, each as
// red, green, blue and alpha bytes with straight (not premultiplied) colour.
// Pictures without alpha have alpha 255 everywhere.
struct DecodedImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};

// Decodes a PNG or JPEG file held in memory. Thread-safe.
Result<DecodedImage> decodeImage(ByteView data);

}  // namespace kestrune
