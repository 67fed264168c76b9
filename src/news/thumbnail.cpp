/*
 * Scales a picture in two passes that meet in one buffer of W columns by source height. The crop
 * window is settled first; lanczosTaps then lists, per output column and row, the source pixels to
 * read and their weights. The horizontal pass fills the buffer and the vertical pass reads it.
 * Sums stay in doubles until q turns them into bytes at the end, so nothing is rounded to 8 bits
 * between the passes.
 */
#include "news/thumbnail.h"

#include <cmath>

namespace kestrune {

namespace {

struct rgb {
  double r = 0, g = 0, b = 0;
};

// Rounded to nearest, halves away from zero, then clamped to 0..255.
std::uint8_t q(double s) {
  // The kernel has negative lobes, so near a sharp edge a sum can land below 0 or above 255; the
  // cast needs it back in range.
  double v = std::round(s);
  if (v > 255) v = 255;
  if (v < 0) v = 0;
  return static_cast<std::uint8_t>(v);
}

}  // namespace

double lanczosKernel(double x) {
  const double t = std::fabs(x);
  if (t >= 3) return 0;
  // The formula below would divide 0 by 0 here; its limit is 1.
  if (t < 1e-9) return 1;
  const double p = 3.141592653589793 * t;
  return std::sin(p / 3) * (3 * std::sin(p)) / (t * (9.869604401089358 * t));
}

LanczosTaps lanczosTaps(int n, int m, double offset, double length) {
  LanczosTaps out;
  const double scale = length / m;
  // Shrinking widens the kernel so that every source pixel in the window counts: 800 to 200 gives
  // support 4. Enlarging keeps it at 1.
  out.support = std::max(1.0, scale);
  out.taps.resize(static_cast<std::size_t>(m));
  for (int k = 0; k < m; ++k) {
    // Pixel centres lie at half positions: with scale 2 and offset 0, output 0 gets c = 0.5,
    // midway between source pixels 0 and 1.
    const double c = scale * (k + 0.5) + offset - 0.5;
    const auto first = static_cast<long long>(std::floor(c - 3 * out.support + 1));
    const auto last = static_cast<long long>(std::floor(c + 3 * out.support));
    std::vector<resampleTap>& list = out.taps[static_cast<std::size_t>(k)];
    double sum = 0;
    for (long long j = first; j <= last; ++j) {
      const double w = lanczosKernel((c - static_cast<double>(j)) / out.support);
      if (w == 0) continue;
      // Taps beyond an edge reuse the edge pixel, so one index can occur several times in a list.
      const long long i = j < 0 ? 0 : (j > n - 1 ? n - 1 : j);
      list.push_back({static_cast<int>(i), w});
      sum += w;
    }
    // Dividing by the sum keeps a flat colour flat.
    if (std::fabs(sum) > 1e-12) {
      for (resampleTap& t : list) t.weight /= sum;
    }
  }
  return out;
}

std::vector<std::uint8_t> newsThumbnailPixels(const DecodedImage& picture, int W, int H) {
  const int sw = picture.width, sh = picture.height;
  if (W <= 0 || H <= 0 || sw <= 0 || sh <= 0) return {};
  double cw, ch, x0, y0;
  // A picture wider than the area loses its sides: 1000 x 500 into 200 x 200 gives cw 500 and x0
  // 250. Otherwise top and bottom are cut.
  if (static_cast<double>(sw) / sh > static_cast<double>(W) / H) {
    cw = static_cast<double>(W) * sh / H;
    ch = sh;
    x0 = 0.5 * (sw - cw);
    y0 = 0;
  } else {
    ch = static_cast<double>(H) * sw / W;
    cw = sw;
    y0 = (sh - ch) * 0.5;
    x0 = 0;
  }
  const LanczosTaps across = lanczosTaps(sw, W, x0, cw);
  const LanczosTaps down = lanczosTaps(sh, H, y0, ch);

  // The horizontal pass, for the source rows that some output row reads.
  // Each source pixel is taken as the 16-bit premultiplied values the
  // platform's decoders give and composited over the card's background on
  // the 0..255 scale before it is filtered.
  std::vector<char> rowUsed(static_cast<std::size_t>(sh), 0);
  for (const auto& list : down.taps) {
    for (const resampleTap& t : list) rowUsed[static_cast<std::size_t>(t.i)] = 1;
  }
  std::vector<rgb> mid(static_cast<std::size_t>(W) * sh);
  std::vector<rgb> row(static_cast<std::size_t>(sw));
  for (int y = 0; y < sh; ++y) {
    if (!rowUsed[static_cast<std::size_t>(y)]) continue;
    const std::uint8_t* src = &picture.rgba[static_cast<std::size_t>(y) * sw * 4];
    for (int x = 0; x < sw; ++x) {
      const std::uint8_t* p = src + static_cast<std::size_t>(x) * 4;
      const std::uint32_t a = p[3];
      // The background's share: alpha 0 yields exactly 20, 26, 33, and alpha 255 yields the
      // pixel's own colour.
      const double v = 1 - static_cast<double>(a * 257) / 65535;
      const auto channel = [&](std::uint8_t c) { return static_cast<double>((c * 257u * a) / 255u) / 257; };
      row[static_cast<std::size_t>(x)] = {20 * v + channel(p[0]), 26 * v + channel(p[1]), 33 * v + channel(p[2])};
    }
    for (int x = 0; x < W; ++x) {
      rgb acc;
      for (const resampleTap& t : across.taps[static_cast<std::size_t>(x)]) {
        const rgb& c = row[static_cast<std::size_t>(t.i)];
        acc.r += c.r * t.weight;
        acc.g += c.g * t.weight;
        acc.b += c.b * t.weight;
      }
      mid[static_cast<std::size_t>(x) + static_cast<std::size_t>(W) * y] = acc;
    }
  }
  std::vector<std::uint8_t> out(static_cast<std::size_t>(W) * H * 4);
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) {
      rgb acc;
      for (const resampleTap& t : down.taps[static_cast<std::size_t>(y)]) {
        // t.i is always a row marked in rowUsed, so the rows left at zero are not read.
        const rgb& s = mid[static_cast<std::size_t>(x) + static_cast<std::size_t>(W) * t.i];
        acc.r += s.r * t.weight;
        acc.g += s.g * t.weight;
        acc.b += s.b * t.weight;
      }
      std::uint8_t* o = &out[4 * (static_cast<std::size_t>(x) + static_cast<std::size_t>(W) * y)];
      o[0] = q(acc.b);
      o[1] = q(acc.g);
      o[2] = q(acc.r);
      o[3] = 255;
    }
  }
  return out;
}

}  // namespace kestrune
