// A member's frames by their numbers: played in the order spoken whatever
// order they came in, each once, and a frame given up is not played late.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include "voice/jitter_buffer.h"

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

}  // namespace
}  // namespace kestrune
