// News pictures scaled to fill a card's picture area: the largest centred
// window of the picture with the area's aspect ratio, resampled with a
// separable Lanczos filter (window 3, horizontal pass first), transparency
// flattened onto the card's background (20, 26, 33).
#pragma once

#include <cstdint>
#include <vector>

#include "platform/image_decoder.h"

namespace kestrune {

struct resampleTap {
  int i = 0;          // source index, clamped into the source
  double weight = 0;  // normalised so that the weights of a list sum to 1
};

double lanczosKernel(double x);

struct LanczosTaps {
  std::vector<std::vector<resampleTap>> taps;  // one list per output index
  double support = 0;
};
// The taps of m outputs over a window of `length` source pixels starting at
// `offset` of a source n pixels long.
LanczosTaps lanczosTaps(int n, int m, double offset, double length);

// The picture as an opaque width x height image: blue, green, red, 255 per
// pixel, top row first. Empty when a size is 0 or less.
std::vector<std::uint8_t> newsThumbnailPixels(const DecodedImage& picture, int width, int height);

}  // namespace kestrune
