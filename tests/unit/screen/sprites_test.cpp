/*
 * Checks the way from picture bytes to pixels ready for drawing: decoding PNG and JPEG,
 * multiplying colour by alpha, the size limits for sprites and the scaling of opaque pictures.
 * Small pictures made in code show the arithmetic, and the built-in ones are compared by size,
 * alpha and one digest. Decoded images are RGBA with straight colour, while prepared ones are
 * BGRA, and sprites also carry their alpha as a separate plane.
 */
#include "screen/sprites.h"

#include <gtest/gtest.h>

#include "crypto/encoding.h"
#include "crypto/sha256.h"
#include "screen/builtin_pictures.h"

namespace kestrune {
namespace {

// A width or height of 0 gives an image without pixel bytes, which the size test uses.
DecodedImage solid(int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
  DecodedImage image{w, h, {}};
  image.rgba.reserve(static_cast<std::size_t>(w) * h * 4);
  for (int i = 0; i < w * h; ++i) image.rgba.insert(image.rgba.end(), {r, g, b, a});
  return image;
}

TEST(SpritesTest, StraightColourIsPremultipliedAsThe16BitDecodersDo) {
  struct Case {
    std::uint8_t c, a, want;
  };
  // The result is cut down and not rounded: 200 at alpha 1 is 0.78 and becomes 0, 128 at alpha 128
  // is 64.25 and becomes 64. Full alpha keeps the colour and alpha 0 clears it.
  const Case cases[] = {{255, 128, 128}, {255, 255, 255}, {0, 255, 0},   {255, 0, 0},
                        {200, 1, 0},     {128, 128, 64},  {255, 254, 254}, {1, 255, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.c) << " at alpha " << int(c.a));
    EXPECT_EQ(premultiply(c.c, c.a), c.want);
  }
  const SpritePixels s = spriteFromImage(solid(1, 1, 255, 0, 0, 128));
  // Red at half alpha lands in the third byte, as the order is blue, green, red, alpha.
  EXPECT_EQ(s.bgra, (std::vector<std::uint8_t>{0, 0, 128, 128}));
  EXPECT_EQ(s.alpha, std::vector<std::uint8_t>{128});
}

TEST(SpritesTest, SpritesAreBoundedTo2000By1000) {
  const struct {
    int w, h;
    bool accepted;
  } cases[] = {{2000, 1000, true}, {2001, 97, false}, {359, 1001, false}, {1, 1, true}, {0, 5, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
    const SpritePixels s = spriteFromImage(solid(c.w, c.h, 1, 2, 3, 4));
    EXPECT_EQ(!s.empty(), c.accepted);
    if (c.accepted) {
      EXPECT_EQ(s.w, c.w);
      EXPECT_EQ(s.alpha.size(), static_cast<std::size_t>(c.w) * c.h);
    } else {
      // A refused picture leaves no half-filled buffers behind.
      EXPECT_TRUE(s.bgra.empty() && s.alpha.empty());
    }
  }
}

TEST(SpritesTest, OnlyTheBaseNameCountsAndNothingIsReadFromDisk) {
  const SpritePixels fromNowhere = spriteFromPNG("C:\\no\\such\\folder\\Assets\\play_en_normal.png");
  EXPECT_EQ(fromNowhere.w, 359);
  EXPECT_EQ(fromNowhere.h, 97);
  EXPECT_TRUE(spriteFromPNG("Assets/play_en_unknown.png").empty());
  EXPECT_TRUE(spriteFromPNG("").empty());
}

// With one shared alpha, changing between the normal, hovered and pressed picture alters colours
// but never the outline.
TEST(SpritesTest, TheSixPlayPicturesShareOneAlphaShape) {
  const auto table = loadAllSprites("C:\\Games\\Kestrune");
  ASSERT_EQ(table.size(), 6u);
  const SpritePixels& first = table.at("play_en_normal");
  ASSERT_EQ(first.w, 359);
  ASSERT_EQ(first.h, 97);
  for (const auto& [name, sprite] : table) {
    SCOPED_TRACE(name);
    EXPECT_EQ(sprite.w, 359);
    EXPECT_EQ(sprite.h, 97);
    EXPECT_EQ(sprite.alpha, first.alpha);
  }
  // Transparent corners and margins, an opaque body, soft edges between.
  EXPECT_EQ(first.alpha[0], 0);
  // The middle pixel: 97 / 2 is 48 in whole numbers, so this is row 48, column 179. The division
  // must come before the multiplication by the row length.
  EXPECT_EQ(first.alpha[97 / 2 * 359 + 359 / 2], 255);
  int soft = 0;
  for (std::uint8_t a : first.alpha) soft += (a > 0 && a < 255) ? 1 : 0;
  // More than one row's worth of half-transparent pixels, so the edges are truly soft and not a
  // few stray values.
  EXPECT_GT(soft, 359);
}

// One recorded digest of every prepared picture: the native decoders and the
// Windows ones must give the same bytes.
TEST(SpritesTest, PreparedPicturesAreTheSameBytesInEveryBuild) {
  crypto::Sha256 all;
  // The digest takes in names and pixels one after the other, so it depends on the order in which
  // the table is walked. Renaming a sprite changes it as much as changing a pixel does.
  for (const auto& [name, sprite] : loadAllSprites("")) {
    all.update(asBytes(name));
    all.update(ByteView(sprite.bgra));
  }
  const auto background = builtinPicture("Assets/background.png");
  ASSERT_TRUE(background.has_value());
  auto decoded = decodeImage(*background);
  ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
  EXPECT_EQ(decoded->width, 1280);
  EXPECT_EQ(decoded->height, 720);
  // The picture already has this size, so scaling moves no pixels here and what counts is the
  // change to opaque BGRA. The view refers to a temporary, which lives until update returns.
  all.update(ByteView(scaledOpaque(*decoded, 1280, 720)));
  EXPECT_EQ(crypto::hexEncode(all.finish()), "436d85a39ab1c67e7755c952b6006e2c8b2615a9d5a538548b5c1de2c1667969");
}

TEST(SpritesTest, ScalingIsNearestNeighbourAndOpaque) {
  DecodedImage image{2, 1, {10, 20, 30, 255, 200, 100, 50, 128}};
  // Output columns 0 and 1 take the first source pixel, 2 and 3 the second. That one has alpha
  // 128, so its colour is multiplied down, 200 to 100, 100 to 50 and 50 to 25, and its alpha is
  // then set to 255.
  EXPECT_EQ(scaledOpaque(image, 4, 1),
            (std::vector<std::uint8_t>{30, 20, 10, 255, 30, 20, 10, 255, 25, 50, 100, 255, 25, 50, 100, 255}));
  EXPECT_TRUE(scaledOpaque(image, 0, 1).empty());
}

// A 32 x 8 JPEG, left half (220, 40, 30), right half (30, 60, 200), made
// with ImageMagick at quality 95 without chroma subsampling.
const std::uint8_t kTwoColourJpeg[] = {
    0xff, 0xd8, 0xff, 0xe0, 0x00, 0x10, 0x4a, 0x46, 0x49, 0x46, 0x00, 0x01, 0x01, 0x00, 0x00, 0x01,
    0x00, 0x01, 0x00, 0x00, 0xff, 0xdb, 0x00, 0x43, 0x00, 0x02, 0x01, 0x01, 0x01, 0x01, 0x01, 0x02,
    0x01, 0x01, 0x01, 0x02, 0x02, 0x02, 0x02, 0x02, 0x04, 0x03, 0x02, 0x02, 0x02, 0x02, 0x05, 0x04,
    0x04, 0x03, 0x04, 0x06, 0x05, 0x06, 0x06, 0x06, 0x05, 0x06, 0x06, 0x06, 0x07, 0x09, 0x08, 0x06,
    0x07, 0x09, 0x07, 0x06, 0x06, 0x08, 0x0b, 0x08, 0x09, 0x0a, 0x0a, 0x0a, 0x0a, 0x0a, 0x06, 0x08,
    0x0b, 0x0c, 0x0b, 0x0a, 0x0c, 0x09, 0x0a, 0x0a, 0x0a, 0xff, 0xdb, 0x00, 0x43, 0x01, 0x02, 0x02,
    0x02, 0x02, 0x02, 0x02, 0x05, 0x03, 0x03, 0x05, 0x0a, 0x07, 0x06, 0x07, 0x0a, 0x0a, 0x0a, 0x0a,
    0x0a, 0x0a, 0x0a, 0x0a, 0x0a, 0x0a, 0x0a, 0x0a, 0x0a, 0x0a, 0x0a, 0x0a, 0x0a, 0x0a, 0x0a, 0x0a,
    0x0a, 0x0a, 0x0a, 0x0a, 0x0a, 0x0a, 0x0a, 0x0a, 0x0a, 0x0a, 0x0a, 0x0a, 0x0a, 0x0a, 0x0a, 0x0a,
    0x0a, 0x0a, 0x0a, 0x0a, 0x0a, 0x0a, 0x0a, 0x0a, 0x0a, 0x0a, 0x0a, 0x0a, 0x0a, 0x0a, 0xff, 0xc0,
    0x00, 0x11, 0x08, 0x00, 0x08, 0x00, 0x20, 0x03, 0x01, 0x11, 0x00, 0x02, 0x11, 0x01, 0x03, 0x11,
    0x01, 0xff, 0xc4, 0x00, 0x16, 0x00, 0x01, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x07, 0x08, 0xff, 0xc4, 0x00, 0x14, 0x10, 0x01, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xff,
    0xc4, 0x00, 0x16, 0x01, 0x01, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x09, 0x08, 0xff, 0xc4, 0x00, 0x14, 0x11, 0x01, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xff, 0xda, 0x00,
    0x0c, 0x03, 0x01, 0x00, 0x02, 0x11, 0x03, 0x11, 0x00, 0x3f, 0x00, 0xce, 0x6c, 0xe6, 0xad, 0x80,
    0x22, 0xeb, 0x70, 0x85, 0x60, 0x3f, 0xff, 0xd9,
};

TEST(ImageDecoderTest, JpegPicturesDecodeToTheirColoursWithAlpha255) {
  auto image = decodeImage(ByteView(kTwoColourJpeg, sizeof kTwoColourJpeg));
  ASSERT_TRUE(image.has_value()) << image.error().message();
  // The size is asserted first because the lookup below has the row length 32 built in and would
  // read the wrong pixels, or past the end, for another size.
  ASSERT_EQ(image->width, 32);
  ASSERT_EQ(image->height, 8);
  // JPEG is lossy and decoders may round differently: colours within a few steps.
  const auto pixel = [&](int x, int y) { return &image->rgba[(static_cast<std::size_t>(y) * 32 + x) * 4]; };
  // Two points in each half. The colours meet at column 16, the border between two 8 px blocks, so
  // neither half bleeds into the other's blocks.
  const struct {
    int x, y, r, g, b;
  } probes[] = {{2, 2, 220, 40, 30}, {12, 6, 220, 40, 30}, {20, 1, 30, 60, 200}, {30, 7, 30, 60, 200}};
  for (const auto& p : probes) {
    SCOPED_TRACE(testing::Message() << p.x << "," << p.y);
    EXPECT_NEAR(pixel(p.x, p.y)[0], p.r, 6);
    EXPECT_NEAR(pixel(p.x, p.y)[1], p.g, 6);
    EXPECT_NEAR(pixel(p.x, p.y)[2], p.b, 6);
    EXPECT_EQ(pixel(p.x, p.y)[3], 255);
  }
}

TEST(ImageDecoderTest, RefusesWhatIsNotAPicture) {
  EXPECT_EQ(decodeImage(asBytes("GIF89a...")).error().message(), "not a PNG or JPEG picture");
  const auto png = builtinPicture("Assets/play_en_normal.png");
  ASSERT_TRUE(png.has_value());
  // The first half still begins with the PNG signature, so it is taken for a PNG and has to fail
  // later, in the decoding. Its message is only required to be there, as the wording may depend on
  // the decoder.
  auto cut = decodeImage(png->first(png->size() / 2));
  ASSERT_FALSE(cut.has_value());
  EXPECT_FALSE(cut.error().message().empty());
}

}  // namespace
}  // namespace kestrune
