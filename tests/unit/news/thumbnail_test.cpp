/*
 * Checks how a decoded picture becomes the bytes of a news card: the filter's weights, the cut to
 * the centre, the flattening of alpha and the clamping. The tests build RGBA pictures in code,
 * pass them through newsThumbnailPixels, mostly at 279 x 101, and read the BGRA result. The last
 * test also runs two built-in pictures through the decoder and pins the resulting bytes with one
 * digest.
 */
#include "news/thumbnail.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "crypto/encoding.h"
#include "crypto/sha256.h"
#include "screen/builtin_pictures.h"

namespace kestrune {
namespace {

DecodedImage picture(int w, int h, const std::function<std::array<std::uint8_t, 4>(int, int)>& at) {
  DecodedImage p{w, h, {}};
  p.rgba.reserve(static_cast<std::size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const auto c = at(x, y);
      p.rgba.insert(p.rgba.end(), c.begin(), c.end());
    }
  }
  return p;
}

std::array<int, 3> pixelAt(const std::vector<std::uint8_t>& bgra, int w, int x, int y) {
  const std::uint8_t* p = &bgra[4 * (static_cast<std::size_t>(y) * w + x)];
  return {p[2], p[1], p[0]};
}

TEST(ThumbnailTest, TheKernelIsLanczosThree) {
  EXPECT_EQ(lanczosKernel(0), 1);
  // At 3 the filter's reach ends and the weight is exactly 0. At 1 it comes from the sine of pi,
  // which double arithmetic leaves slightly off 0, hence the tolerance further down.
  EXPECT_EQ(lanczosKernel(3), 0);
  EXPECT_EQ(lanczosKernel(-3.5), 0);
  for (double x : {0.25, 0.5, 1.0, 1.7, 2.9}) {
    SCOPED_TRACE(x);
    EXPECT_EQ(lanczosKernel(x), lanczosKernel(-x));
  }
  EXPECT_NEAR(lanczosKernel(1), 0, 1e-15);
  EXPECT_LT(lanczosKernel(1.5), 0);
}

TEST(ThumbnailTest, APictureOfTheCardsSizeIsReproduced) {
  std::mt19937 rng(5);
  // At equal sizes each output pixel falls on one source pixel: that weight is 1 and those at
  // whole distances are 0. Alpha 255 keeps the card background out, so random colours come back
  // changed only in byte order.
  const DecodedImage p = picture(279, 101, [&](int, int) {
    return std::array<std::uint8_t, 4>{static_cast<std::uint8_t>(rng()), static_cast<std::uint8_t>(rng()),
                                       static_cast<std::uint8_t>(rng()), 255};
  });
  const auto out = newsThumbnailPixels(p, 279, 101);
  ASSERT_EQ(out.size(), 279u * 101 * 4);
  for (std::size_t i = 0; i < 279u * 101; ++i) {
    ASSERT_EQ(out[i * 4 + 0], p.rgba[i * 4 + 2]) << i;
    ASSERT_EQ(out[i * 4 + 1], p.rgba[i * 4 + 1]) << i;
    ASSERT_EQ(out[i * 4 + 2], p.rgba[i * 4 + 0]) << i;
    ASSERT_EQ(out[i * 4 + 3], 255);
  }
}

// Green inside the window the card shows, red outside it: the middle of the
// card is pure green.
TEST(ThumbnailTest, WideAndTallPicturesAreCutToTheirCentre) {
  // The window has the card's shape. For 1000 x 500 it keeps the full width and 1000 * 101 / 279 =
  // 362 rows, from (500 - 362) / 2 = 69 up to 431. For 2000 x 200 it keeps the height and 200 *
  // 279 / 101 = 552 columns, from 724 up to 1276.
  const struct {
    int w, h;
    int first, last;  // the window along the cut direction
    bool rows;
  } cases[] = {{1000, 500, 69, 431, true}, {2000, 200, 724, 1276, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
    const DecodedImage p = picture(c.w, c.h, [&](int x, int y) {
      const int v = c.rows ? y : x;
      return v >= c.first && v < c.last ? std::array<std::uint8_t, 4>{0, 200, 0, 255}
                                        : std::array<std::uint8_t, 4>{255, 0, 0, 255};
    });
    const auto out = newsThumbnailPixels(p, 279, 101);
    EXPECT_EQ(pixelAt(out, 279, 139, 50), (std::array<int, 3>{0, 200, 0}));
    // Near the window's edges only a trace of red can leak in.
    EXPECT_LT(pixelAt(out, 279, c.rows ? 139 : 0, c.rows ? 0 : 50)[0], 40);
  }
}

TEST(ThumbnailTest, TransparencyIsFlattenedOntoTheCardBackground) {
  const auto clear = newsThumbnailPixels(picture(50, 50, [](int, int) { return std::array<std::uint8_t, 4>{255, 255, 255, 0}; }), 279, 101);
  EXPECT_EQ(pixelAt(clear, 279, 0, 0), (std::array<int, 3>{20, 26, 33}));
  EXPECT_EQ(pixelAt(clear, 279, 278, 100), (std::array<int, 3>{20, 26, 33}));
  // Half alpha mixes with the background: red is 255 * 128 / 255 + 20 * 127 / 255 = 137.96,
  // rounded to 138.
  const auto half = newsThumbnailPixels(picture(50, 50, [](int, int) { return std::array<std::uint8_t, 4>{255, 255, 255, 128}; }), 279, 101);
  EXPECT_EQ(pixelAt(half, 279, 100, 50), (std::array<int, 3>{138, 141, 144}));
  const auto one = newsThumbnailPixels(picture(1, 1, [](int, int) { return std::array<std::uint8_t, 4>{10, 120, 230, 255}; }), 279, 101);
  EXPECT_EQ(pixelAt(one, 279, 0, 0), (std::array<int, 3>{10, 120, 230}));
  EXPECT_EQ(pixelAt(one, 279, 278, 100), (std::array<int, 3>{10, 120, 230}));
  EXPECT_TRUE(newsThumbnailPixels(picture(1, 1, [](int, int) { return std::array<std::uint8_t, 4>{}; }), 0, 101).empty());
}

TEST(ThumbnailTest, OvershootAtSharpEdgesIsClamped) {
  // Halving the size puts the black band, columns 200 to 219, at 100 to 109. The filter's negative
  // lobes push past 0 and 255 at such edges, so the bytes must stop at both ends.
  const DecodedImage p = picture(558, 202, [](int x, int) {
    return x >= 200 && x < 220 ? std::array<std::uint8_t, 4>{0, 0, 0, 255} : std::array<std::uint8_t, 4>{255, 255, 255, 255};
  });
  const auto out = newsThumbnailPixels(p, 279, 101);
  int lo = 255, hi = 0;
  for (int x = 90; x < 115; ++x) {
    const int v = pixelAt(out, 279, x, 50)[0];
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  EXPECT_EQ(lo, 0);
  EXPECT_EQ(hi, 255);
}

// One recorded digest for PNG input: the same thumbnail bytes in every build.
TEST(ThumbnailTest, PngThumbnailsAreTheSameBytesInEveryBuild) {
  crypto::Sha256 all;
  for (const char* name : {"Assets/background.png", "Assets/play_es_hover.png"}) {
    auto bytes = builtinPicture(name);
    ASSERT_TRUE(bytes.has_value());
    auto decoded = decodeImage(*bytes);
    ASSERT_TRUE(decoded.has_value());
    const auto out = newsThumbnailPixels(*decoded, 279, 101);
    all.update(ByteView(out));
  }
  EXPECT_EQ(crypto::hexEncode(all.finish()), "3ada6b978854e70024e26a549d0f4f06a19e5acba3cf2094bba4dccffb504b95");
}

}  // namespace
}  // namespace kestrune
