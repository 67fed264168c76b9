#include "voice/audio/audio_devices.h"

#include <gtest/gtest.h>

#include "support/scripted_wave.h"

namespace kestrune {
namespace {

std::vector<std::int16_t> ramp(std::size_t n) {
  std::vector<std::int16_t> s(n);
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<std::int16_t>(i * 37 - 5000);
  return s;
}

TEST(Microphone, FinishedBuffersOfEightySamplesOrMoreAreHandedOnAndEveryOneGoesBack) {
  testing::ScriptedWave wave;
  auto mic = openMic(wave);
  ASSERT_TRUE(mic.has_value()) << mic.error().message();
  EXPECT_TRUE(wave.started);
  EXPECT_EQ(wave.queue.size(), 6u);
  const struct {
    std::size_t recorded;
    std::size_t handed;  // 0: none
  } cases[] = {{320, 320}, {79, 0}, {80, 80}, {200, 200}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.recorded);
    ASSERT_TRUE(wave.capture(ramp(c.recorded)));
    std::vector<std::vector<std::int16_t>> frames;
    (*mic)->read([&frames](std::vector<std::int16_t>& s) { frames.push_back(s); });
    if (c.handed == 0) {
      EXPECT_TRUE(frames.empty());
    } else {
      ASSERT_EQ(frames.size(), 1u);
      EXPECT_EQ(frames[0], ramp(c.handed));
    }
    EXPECT_EQ(wave.queue.size(), 6u) << "the buffer went back to the device";
  }
  (*mic)->close();
  EXPECT_TRUE(wave.prepared.empty());
  EXPECT_EQ(wave.closed, 1);
  (*mic)->close();
  EXPECT_EQ(wave.closed, 1) << "closing twice is harmless";
}

TEST(Microphone, AFailedOpenReleasesWhatItHadAndSaysWhy) {
  const struct {
    const char* name;
    std::function<void(testing::ScriptedWave&)> arrange;
    std::string error;
    int closed;
  } cases[] = {
      {"no device", [](testing::ScriptedWave& w) { w.failing.insert("inOpen"); }, "waveInOpen: microphone unavailable", 0},
      {"third prepare", [](testing::ScriptedWave& w) { w.failInPrepareAt = 3; }, "waveInPrepareHeader failed", 1},
      {"fourth add", [](testing::ScriptedWave& w) { w.failInAddAt = 4; }, "waveInAddBuffer failed", 1},
      {"start", [](testing::ScriptedWave& w) { w.failing.insert("inStart"); }, "waveInStart failed", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ScriptedWave wave;
    c.arrange(wave);
    auto mic = openMic(wave);
    ASSERT_FALSE(mic.has_value());
    EXPECT_EQ(mic.error().message(), c.error);
    EXPECT_TRUE(wave.prepared.empty()) << "every prepared buffer is released";
    EXPECT_EQ(wave.closed, c.closed);
  }
}

TEST(Speaker, PlaybackScalesWithHalvesAwayFromZero) {
  const struct {
    std::int16_t in;
    double scale;
    std::int16_t out;
  } cases[] = {{5, 0.5, 3}, {-5, 0.5, -3}, {3, 0.8, 2}, {1000, 0.8, 800}, {20000, 2.0, 32767}, {-20000, 2.0, -32768},
               {7, 0.0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.in) + " x " + std::to_string(c.scale));
    EXPECT_EQ(scaledSample(c.in, c.scale), c.out);
  }
}

TEST(Speaker, ThreeBlocksStayQueuedAndEachOneGivenBackIsFilledAgainInOrder) {
  testing::ScriptedWave wave;
  auto speaker = openSpeaker(wave);
  ASSERT_TRUE(speaker.has_value()) << speaker.error().message();
  ASSERT_EQ(wave.played.size(), 3u) << "it starts with three blocks of silence";
  for (const auto& block : wave.played) EXPECT_EQ(block, std::vector<std::int16_t>(320, 0));
  std::int16_t next = 0;
  const BlockSource numbered = [&next](std::span<std::int16_t> block) {
    ++next;
    std::fill(block.begin(), block.end(), next);
  };
  EXPECT_EQ((*speaker)->refill(numbered), 0) << "nothing played yet";
  wave.finishOne();
  wave.finishOne();
  EXPECT_EQ((*speaker)->refill(numbered), 2);
  ASSERT_EQ(wave.played.size(), 5u);
  EXPECT_EQ(wave.played[3], std::vector<std::int16_t>(320, 1));
  EXPECT_EQ(wave.played[4], std::vector<std::int16_t>(320, 2));
  EXPECT_EQ((*speaker)->pending(), 3u);
  speaker->reset();
  EXPECT_TRUE(wave.prepared.empty()) << "closing releases every buffer";
}

TEST(Speaker, ABlockTheDeviceRefusedIsQueuedAtTheNextRefill) {
  testing::ScriptedWave wave;
  wave.failing.insert("outWrite");
  auto speaker = openSpeaker(wave);
  ASSERT_TRUE(speaker.has_value());
  EXPECT_EQ((*speaker)->pending(), 0u);
  wave.failing.erase("outWrite");
  EXPECT_EQ((*speaker)->refill([](std::span<std::int16_t> b) { std::fill(b.begin(), b.end(), 7); }), 3);
  EXPECT_EQ((*speaker)->pending(), 3u);
  wave.failing.insert("outOpen");
  auto none = openSpeaker(wave);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().message(), "waveOutOpen failed");
}

TEST(Microphone, BuffersAreReadInTheOrderTheDeviceFilledThem) {
  testing::ScriptedWave wave;
  auto mic = openMic(wave);
  ASSERT_TRUE(mic.has_value());
  std::vector<std::int16_t> order;
  const FrameHandler note = [&order](std::vector<std::int16_t>& s) { order.push_back(s[0]); };
  // Five frames, then two more: the sixth buffer, and then the first again.
  for (std::int16_t i = 1; i <= 5; ++i) ASSERT_TRUE(wave.capture(std::vector<std::int16_t>(320, i)));
  (*mic)->read(note);
  for (std::int16_t i = 6; i <= 7; ++i) ASSERT_TRUE(wave.capture(std::vector<std::int16_t>(320, i)));
  (*mic)->read(note);
  EXPECT_EQ(order, (std::vector<std::int16_t>{1, 2, 3, 4, 5, 6, 7}));
}

}  // namespace
}  // namespace kestrune
