/*
 * Pins the exact bytes produced when pictures are turned into sprites and backgrounds. `solid`
 * makes uniform RGBA images for the arithmetic and size tests, while the other tests start from
 * built-in pictures looked up by name. One digest then covers the whole sprite table plus the
 * background, so a change in decoding, premultiplying or channel order shows up as a different
 * hash.
 */
#include "launcher/sprites.h"

#include <gtest/gtest.h>

#include "crypto/encoding.h"
#include "crypto/sha256.h"
#include "launcher/builtin_pictures.h"

namespace kestrune {
namespace {

DecodedImage solid(int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
  DecodedImage image{w, h, {}};
  image.rgba.reserve(static_cast<std::size_t>(w) * h * 4);
  for (int i = 0; i < w * h; ++i) image.rgba.insert(image.rgba.end(), {r, g, b, a});
  return image;
}

// The row 200 at alpha 1 shows the rounding: 200 * 1 / 255 is about 0.78 and must give 0, so
// fractions are cut off. Likewise 128 * 128 / 255 is about 64.25 and gives 64.
TEST(SpritesTest, StraightColourIsPremultipliedAsThe16BitDecodersDo) {
  struct Case {
    std::uint8_t c, a, want;
  };
  const Case cases[] = {{255, 128, 128}, {255, 255, 255}, {0, 255, 0},   {255, 0, 0},
                        {200, 1, 0},     {128, 128, 64},  {255, 254, 254}, {1, 255, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.c) << " at alpha " << int(c.a));
    EXPECT_EQ(premultiply(c.c, c.a), c.want);
  }
  const SpritePixels s = spriteFromImage(solid(1, 1, 255, 0, 0, 128));
  // Bytes are stored blue, green, red, alpha, so the red 255, premultiplied to 128, lands in the
  // third place. The alpha is also kept as a plane of its own.
  EXPECT_EQ(s.bgra, (std::vector<std::uint8_t>{0, 0, 128, 128}));
  EXPECT_EQ(s.alpha, std::vector<std::uint8_t>{128});
}

TEST(SpritesTest, SpritesAreBoundedTo2000By1000) {
  const struct {
    int w, h;
    // 2001 x 97 breaks just the width limit and 359 x 1001 just the height limit, so neither check
    // can hide the loss of the other. A refused size gives an empty sprite, not an error.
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

TEST(SpritesTest, TheSixPlayPicturesShareOneAlphaShape) {
  const auto table = loadAllSprites("C:\\Games\\Kestrune");
  ASSERT_EQ(table.size(), 6u);
  // A reference into `table`, so the table has to outlive it.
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
  // Row 48 and column 179, the centre pixel: 48 * 359 + 179 = 17411.
  EXPECT_EQ(first.alpha[97 / 2 * 359 + 359 / 2], 255);
  int soft = 0;
  for (std::uint8_t a : first.alpha) soft += (a > 0 && a < 255) ? 1 : 0;
  EXPECT_GT(soft, 359);
}

// One recorded digest of every prepared picture: the native decoders and the
// Windows ones must give the same bytes.
TEST(SpritesTest, PreparedPicturesAreTheSameBytesInEveryBuild) {
  // The digest depends on the order of the table and on the names as well as on the pixels, so
  // adding or renaming a sprite changes it too.
  crypto::Sha256 all;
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
  all.update(ByteView(scaledOpaque(*decoded, 1280, 720)));
  EXPECT_EQ(crypto::hexEncode(all.finish()), "436d85a39ab1c67e7755c952b6006e2c8b2615a9d5a538548b5c1de2c1667969");
}

TEST(SpritesTest, ScalingIsNearestNeighbourAndOpaque) {
  DecodedImage image{2, 1, {10, 20, 30, 255, 200, 100, 50, 128}};
  // Doubling the width makes target columns 0 and 1 read source pixel 0, and columns 2 and 3 read
  // pixel 1. The second pixel has alpha 128, yet its colour comes out undimmed with alpha 255.
  EXPECT_EQ(scaledOpaque(image, 4, 1),
            (std::vector<std::uint8_t>{30, 20, 10, 255, 30, 20, 10, 255, 25, 50, 100, 255, 25, 50, 100, 255}));
  EXPECT_TRUE(scaledOpaque(image, 0, 1).empty());
}

TEST(ImageDecoderTest, RefusesWhatIsNotAPicture) {
  EXPECT_EQ(decodeImage(asBytes("GIF89a...")).error().message(), "not a PNG or JPEG picture");
  const auto png = builtinPicture("Assets/play_en_normal.png");
  ASSERT_TRUE(png.has_value());
  // Half of the file still has the PNG signature, so the format check passes and the decoder
  // itself has to report the missing data.
  auto cut = decodeImage(png->first(png->size() / 2));
  ASSERT_FALSE(cut.has_value());
  EXPECT_FALSE(cut.error().message().empty());
}

}  // namespace
}  // namespace kestrune
