// A member's frames by their numbers: played in the order spoken whatever
// order they came in, each once, and a frame given up is not played late.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include "voice/audio/jitter_buffer.h"

namespace kestrune {
namespace {

constexpr std::int64_t kFrame = 320;

// Frame k is 320 samples of the value 128 * k + 3, so what plays tells which
// frames played and in which order (a faded or blended block is neither).
std::vector<std::int16_t> frameOf(std::uint32_t k) {
  return std::vector<std::int16_t>(kFrame, static_cast<std::int16_t>(128 * k + 3));
}

struct Arrival {
  std::uint32_t frame;
  std::int64_t atMs;
};

struct Played {
  std::vector<int> values;  // the frame each block played whole
  SpeakerCounters counters;
};

// Frames arrive when given (numbered when `stamped`); a block is taken every
// 20 ms for a second.
Played play(const std::vector<Arrival>& arrivals, bool stamped) {
  SpeakerBuffer b(40 * kSamplesPerMs);
  Played p;
  std::size_t next = 0;
  for (std::int64_t t = 0; t <= 1000; t += 20) {
    for (; next < arrivals.size() && arrivals[next].atMs <= t; ++next) {
      b.push(frameOf(arrivals[next].frame), arrivals[next].atMs * kSamplesPerMs, stamped ? arrivals[next].frame : 0);
    }
    std::array<std::int32_t, kBlockSamples> out{};
    if (b.take(t * kSamplesPerMs, out) == BlockFill::Played) {
      for (const std::int32_t v : {out.front(), out.back()}) {
        if (v % 128 == 3 && (p.values.empty() || p.values.back() != v / 128)) p.values.push_back(v / 128);
      }
    }
  }
  p.counters = b.counters();
  return p;
}

TEST(JitterOrder, FramesArePlayedInTheOrderSpokenOnceEach) {
  const struct {
    const char* name;
    std::vector<Arrival> arrivals;  // in arrival order
    std::vector<int> played;        // the frames heard, in order
    std::int64_t late;              // samples that came after their place
  } cases[] = {
      {"in order", {{1, 0}, {2, 20}, {3, 40}, {4, 60}, {5, 80}}, {1, 2, 3, 4, 5}, 0},
      {"two swapped on the way", {{1, 0}, {3, 20}, {2, 25}, {4, 60}, {5, 80}}, {1, 2, 3, 4, 5}, 0},
      {"three overtaken by one", {{1, 0}, {5, 10}, {2, 20}, {3, 40}, {4, 60}}, {1, 2, 3, 4, 5}, 0},
      {"one sent twice", {{1, 0}, {2, 20}, {2, 21}, {3, 40}, {4, 60}}, {1, 2, 3, 4}, kFrame},
      // Frame 3 is given up when the queue runs dry, and its late copy is not played.
      {"one lost, then too late", {{1, 0}, {2, 20}, {4, 60}, {5, 80}, {6, 100}, {3, 400}}, {1, 2, 4, 5, 6}, kFrame},
      // A new session of the sender's: its numbers start again.
      {"the sender counts anew", {{100, 0}, {101, 20}, {102, 40}, {1, 60}, {2, 80}}, {100, 101, 102, 1, 2}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Played p = play(c.arrivals, true);
    EXPECT_EQ(p.values, c.played);
    EXPECT_EQ(p.counters.late, c.late);
  }
}

TEST(JitterOrder, WithoutNumbersFramesPlayAsTheyCame) {
  // What a server of the first revision leaves the buffer to do.
  const Played p = play({{1, 0}, {3, 20}, {2, 25}, {4, 60}}, false);
  EXPECT_EQ(p.values, (std::vector<int>{1, 3, 2, 4}));
}

// A talk that ends plays to its last sample. After a sender's closing frame
// (silence) nothing but silence follows; without one (another agent's
// talk), what was played last fades out within 40 ms; never a repeat of the
// last block at full level.
TEST(JitterEnd, ATalkPlaysToItsLastSampleThenFadesIntoSilence) {
  const struct {
    const char* name;
    std::size_t frameSamples;
    bool closingFrame;
  } cases[] = {
      {"whole blocks, closed", 320, true},
      {"whole blocks, not closed", 320, false},
      {"frames of 300 samples (a remainder at the end), closed", 300, true},
      {"frames of 300 samples, not closed", 300, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SpeakerBuffer b(40 * kSamplesPerMs);
    constexpr int kFrames = 40;
    std::vector<std::int16_t> spoken;
    for (int k = 0; k < kFrames; ++k) {
      for (std::size_t i = 0; i < c.frameSamples; ++i) {
        spoken.push_back(static_cast<std::int16_t>(2000 + (spoken.size() * 37) % 3000));
      }
    }
    int frames = kFrames;
    if (c.closingFrame) {
      // The sender's closing frame: 20 ms of silence, whatever its frames' length.
      spoken.insert(spoken.end(), kBlockSamples, 0);
      ++frames;
    }
    std::vector<std::int32_t> heard;
    int next = 0;
    for (std::int64_t t = 0; t < 3000 * kSamplesPerMs; t += kBlockSamples) {
      for (; next < frames && static_cast<std::int64_t>(next * c.frameSamples) <= t; ++next) {
        const auto at = spoken.begin() + static_cast<std::ptrdiff_t>(next * c.frameSamples);
        const auto length = static_cast<std::ptrdiff_t>(next < kFrames ? c.frameSamples : kBlockSamples);
        b.push(std::vector<std::int16_t>(at, at + length), static_cast<std::int64_t>(next * c.frameSamples));
      }
      std::array<std::int32_t, kBlockSamples> out{};
      (void)b.take(t, out);
      heard.insert(heard.end(), out.begin(), out.end());
    }
    EXPECT_EQ(b.counters().played, b.counters().received) << "every sample received was played";
    // Where the talk's last loud sample was heard, and what came after.
    const std::size_t talk = static_cast<std::size_t>(kFrames) * c.frameSamples;
    const auto first = std::find(heard.begin(), heard.end(), spoken.front());
    ASSERT_NE(first, heard.end());
    const auto start = static_cast<std::size_t>(first - heard.begin());
    ASSERT_LE(start + talk, heard.size());
    EXPECT_EQ(std::vector<std::int32_t>(heard.begin() + static_cast<std::ptrdiff_t>(start),
                                        heard.begin() + static_cast<std::ptrdiff_t>(start + talk)),
              std::vector<std::int32_t>(spoken.begin(), spoken.begin() + static_cast<std::ptrdiff_t>(talk)))
        << "the talk, sample for sample, to its end";
    std::size_t lastSound = start + talk;
    for (std::size_t i = start + talk; i < heard.size(); ++i) {
      if (heard[i] != 0) lastSound = i + 1;
    }
    if (c.closingFrame) {
      EXPECT_EQ(lastSound, start + talk) << "silence after the last sample";
    } else {
      EXPECT_LT(lastSound - (start + talk), static_cast<std::size_t>(40 * kSamplesPerMs)) << "a fade under 40 ms";
      for (std::size_t i = start + talk; i < lastSound; ++i) {
        ASSERT_LE(std::abs(heard[i]), 2500) << "the fade starts at half the level, " << i - start - talk;
      }
    }
  }
}

}  // namespace
}  // namespace kestrune
