#include "voice/audio/adpcm.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

namespace kestrune {
namespace {

using Samples = std::vector<std::int16_t>;

TEST(Adpcm, MatchesTheWorkedByteExamples) {
  const struct {
    Samples in;
    Bytes block;
    Samples decoded;
  } cases[] = {
      {{0, 100}, {0x00, 0x00, 0x00, 0x00, 0x07}, {0, 11}},
      {{0, 100, 50}, {0x00, 0x00, 0x00, 0x00, 0x77}, {0, 11, 41}},
      {{-2}, {0xFE, 0xFF, 0x00, 0x00}, {-2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.in));
    EXPECT_EQ(encodeIMA(c.in), c.block);
    EXPECT_EQ(decodeIMA(c.block, static_cast<int>(c.in.size())), c.decoded);
  }
  // The predictor saturates instead of wrapping.
  EXPECT_EQ(decodeIMA(Bytes{0xFF, 0x7F, 0x00, 0x00, 0x07}, 2), (Samples{32767, 32767}));
}

TEST(Adpcm, BlockSizesFollowTheSampleCount) {
  const struct {
    std::size_t n;
    std::size_t bytes;
  } cases[] = {{0, 0}, {1, 4}, {2, 5}, {3, 5}, {320, 164}, {321, 164}, {960, 484}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(encodeIMA(Samples(c.n, 1234)).size(), c.bytes);
  }
  // 321 samples use both nibbles of the last byte; 320 leave its high nibble 0.
  Samples ramp(321);
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<std::int16_t>(i * 97);
  EXPECT_NE(encodeIMA(ramp).back() & 0xF0, 0);
  EXPECT_EQ(encodeIMA(Samples(ramp.begin(), ramp.end() - 1)).back() & 0xF0, 0);
}

TEST(Adpcm, DecodeRefusesShortBlocksAndBadCounts) {
  EXPECT_FALSE(decodeIMA(Bytes(163, 0), 320).has_value());
  EXPECT_TRUE(decodeIMA(Bytes(164, 0), 320).has_value());
  EXPECT_FALSE(decodeIMA(Bytes(3, 0), 1).has_value());
  EXPECT_FALSE(decodeIMA(Bytes(10, 0), 0).has_value());
  EXPECT_FALSE(decodeIMA(Bytes(10, 0), -1).has_value());
  EXPECT_EQ(decodeIMA(Bytes{0x34, 0x12, 0x00, 0x00, 0xFF, 0xFF}, 1), (Samples{0x1234}));
}

TEST(Adpcm, StepIndexAbove88IsReadAs88) {
  Bytes high{0x00, 0x00, 200, 0x00, 0x17, 0x25};
  Bytes capped = high;
  capped[2] = 88;
  EXPECT_EQ(decodeIMA(high, 4), decodeIMA(capped, 4));
  EXPECT_EQ(decodeIMA(high, 2), (Samples{0, 32767}));
}

TEST(Adpcm, DecodingGivesExactlyWhatTheEncoderTracked) {
  std::mt19937 rng(7);
  std::normal_distribution<double> noise(0, 6000);
  Samples speech(960), white(961), extremes(320);
  for (std::size_t i = 0; i < speech.size(); ++i) {
    const double t = static_cast<double>(i) / 16000.0;
    speech[i] = static_cast<std::int16_t>(9000 * std::sin(2 * std::numbers::pi * 180 * t) * std::sin(2 * std::numbers::pi * 3 * t) +
                                          3000 * std::sin(2 * std::numbers::pi * 1250 * t));
  }
  for (auto& s : white) s = static_cast<std::int16_t>(std::clamp(noise(rng), -32768.0, 32767.0));
  for (std::size_t i = 0; i < extremes.size(); ++i) extremes[i] = (i / 7) % 2 ? 32767 : -32768;
  for (const Samples* in : {&speech, &white, &extremes}) {
    Samples tracked;
    const Bytes block = encodeIMA(*in, &tracked);
    auto out = decodeIMA(block, static_cast<int>(in->size()));
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(*out, tracked);
    EXPECT_EQ((*out)[0], (*in)[0]);
  }
}

}  // namespace
}  // namespace kestrune
