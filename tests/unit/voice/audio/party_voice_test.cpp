// A party heard through the agent's real receive path on a simulated clock:
// members send a 20 ms frame every 20 ms of their own clock, the way to the
// agent delays each packet by 25 ms plus jitter and loses some, the server
// seals each with the session's next sequence number as it relays it, and
// the agent takes them in the order they arrive (handleRaw). A fake output
// device gives back one 20 ms buffer every 20 ms, refilled by playParty.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <random>

#include "base/byte_writer.h"
#include "support/fake_clock.h"
#include "support/scripted_wave.h"
#include "support/temp_dir.h"
#include "voice/audio/adpcm.h"
#include "voice/agent/agent_log.h"
#include "voice/audio/audio_devices.h"
#include "voice/link/protocol.h"
#include "voice/link/session.h"
#include "voice/link/revision2.h"
#include "voice/audio/voice_frames.h"

namespace kestrune {
namespace {

using std::chrono::microseconds;

constexpr std::uint64_t kSession = 77;
constexpr std::int64_t kTickUs = 20000;

struct Member {
  std::uint32_t id;
  double hertz;          // each member's own tone
  int talkFromMs = 0;    // when the member starts talking
  int talkMs = 3000;     // and for how long
  double ppm = 0;        // how fast the member's clock runs against ours
  int copies = 1;        // each frame sent this many times over (a flooding member)
  std::size_t frameSamples = 320;
};

struct Path {
  int delayMs = 25;
  int jitterMs = 0;  // each packet a further 0 ... jitterMs late
  double loss = 0;
  // The server passes on each frame's number and capture time (a server of
  // the first revision does not: frames then play as they come).
  bool stamped = true;
};

struct Heard {
  std::map<std::uint32_t, int> sent;  // frames per member
  std::map<std::uint32_t, std::vector<std::vector<std::int16_t>>> decoded;  // what each sent, decoded
  std::map<std::uint32_t, SpeakerCounters> counters;
  std::vector<std::vector<std::int16_t>> blocks;  // what the device played
  // Per member, per device tick while talking: delay minus target, in samples.
  std::map<std::uint32_t, std::vector<std::int64_t>> offTarget;
};

// An agent in a session, its speaker open on a device the test drives.
class PartyAgent {
 public:
  PartyAgent() {
    v.session.connected = v.session.enabled = v.session.inParty = true;
    v.session.sessionId = kSession;
    v.session.sessionKey = Bytes(32, 7);
    // A session whose server stamps the frames it passes on.
    v.session.serverCapabilities = kCapabilityFrameStamps;
    v.opts.Volume = 100;
    audio.wave = &wave;
    audio.startTask = [](std::function<void()>) { return Status{}; };  // the test drives the device
    sv.handleVoice = [](voiceState& st, ByteView p) { handleVoice(st, p); };
    ensureAudio(v, audio);
  }

  Heard listen(std::vector<Member> members, Path path, int totalMs, unsigned seed = 7) {
    struct Packet {
      std::int64_t sentUs, arrivalUs;
      Bytes plaintext;
    };
    std::vector<Packet> packets;
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> jitter(0, path.jitterMs * 1000);
    std::bernoulli_distribution lost(path.loss);
    Heard heard;
    for (const Member& m : members) {
      const double frameUs = 1e6 * static_cast<double>(m.frameSamples) / 16000.0 / (1.0 + m.ppm * 1e-6);
      const int frames = m.talkMs * 16 / static_cast<int>(m.frameSamples);
      double phase = 0;
      for (int f = 0; f < frames; ++f) {
        std::vector<std::int16_t> pcm(m.frameSamples);
        for (auto& s : pcm) {
          s = static_cast<std::int16_t>(std::lround(6000 * std::sin(phase)));
          phase += 2 * std::numbers::pi * m.hertz / 16000.0;
        }
        const Bytes block = encodeIMA(pcm);
        heard.decoded[m.id].push_back(*decodeIMA(block, static_cast<int>(pcm.size())));
        Bytes p;
        putU32(p, m.id);
        putShortString(p, "member" + std::to_string(m.id));
        putU32(p, path.stamped ? static_cast<std::uint32_t>(f + 1) : 0);
        putU32(p, path.stamped ? static_cast<std::uint32_t>((m.talkFromMs * 1000.0 + f * frameUs) / 1000) : 0);
        putU8(p, 1);
        putU16(p, static_cast<std::uint16_t>(pcm.size()));
        putU16(p, static_cast<std::uint16_t>(block.size()));
        p.insert(p.end(), block.begin(), block.end());
        const auto sentUs = static_cast<std::int64_t>(m.talkFromMs * 1000.0 + f * frameUs);
        ++heard.sent[m.id];
        for (int c = 0; c < m.copies; ++c) {
          if (lost(rng)) continue;
          packets.push_back({sentUs, sentUs + path.delayMs * 1000 + jitter(rng), p});
        }
      }
    }
    // The server relays in the order it was sent to: that is the order of
    // its sequence numbers.
    std::stable_sort(packets.begin(), packets.end(), [](const Packet& a, const Packet& b) { return a.sentUs < b.sentUs; });
    std::vector<std::pair<std::int64_t, Bytes>> arrivals;
    std::uint64_t seq = 0;
    for (const Packet& p : packets) {
      arrivals.emplace_back(p.arrivalUs, *securePacket(kMsgVoiceDown, kSession, ++seq, Bytes(32, 7), p.plaintext));
    }
    std::stable_sort(arrivals.begin(), arrivals.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

    const auto start = clock.steady;
    const auto at = [&](std::int64_t us) { clock.steady = start + microseconds(us); };
    const std::size_t primed = wave.played.size();
    std::size_t next = 0;
    for (std::int64_t tick = kTickUs; tick <= totalMs * 1000LL; tick += kTickUs) {
      for (; next < arrivals.size() && arrivals[next].first <= tick; ++next) {
        at(arrivals[next].first);
        handleRaw(v, arrivals[next].second, sv);
      }
      at(tick);
      wave.finishOne();
      (void)v.playback.speaker->refill([this](std::span<std::int16_t> b) { playParty(v, b); });
      const auto delays = v.mixer->delays();
      const auto targets = v.mixer->targets();
      for (const auto& [id, d] : delays) heard.offTarget[id].push_back(d - targets.at(id));
    }
    heard.blocks.assign(wave.played.begin() + static_cast<std::ptrdiff_t>(primed), wave.played.end());
    heard.counters = v.mixer->counters();
    return heard;
  }

  testing::TempDir local;
  testing::FakeClock clock;
  AgentLog log{clock, local / "agent.log"};
  testing::ScriptedWave wave;
  voiceState v{clock, &log};
  AudioServices audio;
  SessionServices sv;
};

Heard run(std::vector<Member> members, Path path, int totalMs) {
  PartyAgent agent;
  return agent.listen(std::move(members), path, totalMs);
}

bool silent(const std::vector<std::int16_t>& block) {
  return std::all_of(block.begin(), block.end(), [](std::int16_t s) { return std::abs(s) < 64; });
}

// The longest run of silent blocks between the first and the last sound.
int longestGap(const std::vector<std::vector<std::int16_t>>& blocks) {
  int first = -1, last = -1;
  for (int i = 0; i < static_cast<int>(blocks.size()); ++i) {
    if (!silent(blocks[static_cast<std::size_t>(i)])) {
      if (first < 0) first = i;
      last = i;
    }
  }
  int longest = 0, run = 0;
  for (int i = first; i >= 0 && i <= last; ++i) {
    run = silent(blocks[static_cast<std::size_t>(i)]) ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  return longest;
}

int soundingBlocks(const std::vector<std::vector<std::int16_t>>& blocks) {
  return static_cast<int>(std::count_if(blocks.begin(), blocks.end(), [](const auto& b) { return !silent(b); }));
}

TEST(PartyVoice, EveryMemberIsHeardThroughOverlapJitterLossDriftAndFlooding) {
  const struct {
    const char* name;
    std::vector<Member> members;
    Path path;
    int totalMs;
    double leastPlayed;      // of each member's samples that arrived
    double mostConcealed;    // blocks filled by the fade, per block of talk
    int longestSilentGap;    // blocks inside speech
    bool steady;             // after the first second, within a frame of the target
  } cases[] = {
      {"two at once", {{1, 440}, {2, 660}}, {}, 4000, 0.99, 0.01, 0, true},
      {"three at once", {{1, 440}, {2, 660}, {3, 880}}, {}, 4000, 0.99, 0.01, 0, true},
      {"three at once on Wi-Fi", {{1, 440}, {2, 660}, {3, 880}}, {25, 40, 0.0}, 4000, 0.995, 0.01, 0, true},
      {"three at once on Wi-Fi, frames unnumbered", {{1, 440}, {2, 660}, {3, 880}}, {25, 40, 0.0, false}, 4000, 0.995,
       0.01, 0, true},
      // A lost frame is bridged by the fade, then made up by playing a little faster.
      {"one over a path losing 5 %", {{1, 440}}, {25, 10, 0.05}, 4000, 0.99, 0.06, 1, false},
      {"frames of 60 ms", {{1, 440, 0, 3000, 0, 1, 960}, {2, 660, 0, 3000, 0, 1, 960}}, {25, 40, 0.0}, 4000, 0.99,
       0.02, 0, true},
      {"one floods, the other is still heard", {{1, 440}, {2, 660, 0, 3000, 0, 5}}, {}, 4000, 0.99, 0.01, 0, true},
      {"one floods unnumbered, the other is still heard", {{1, 440}, {2, 660, 0, 3000, 0, 5}}, {25, 0, 0.0, false},
       4000, 0.99, 0.01, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Heard h = run(c.members, c.path, c.totalMs);
    for (const Member& m : c.members) {
      SCOPED_TRACE("member " + std::to_string(m.id));
      const SpeakerCounters& got = h.counters.at(m.id);
      const std::int64_t spoken = h.sent.at(m.id) * static_cast<std::int64_t>(m.frameSamples);
      if (m.copies == 1) {
        // Everything sent arrives unless the path loses it: nothing is
        // dropped for coming out of order.
        if (c.path.loss == 0) {
          EXPECT_EQ(got.received, spoken);
        }
        EXPECT_GE(static_cast<double>(got.played), c.leastPlayed * static_cast<double>(got.received))
            << "sent " << spoken << ", dropped " << got.dropped;
        EXPECT_EQ(got.dropped, 0);
      } else if (c.path.stamped) {
        EXPECT_EQ(got.late, (m.copies - 1) * spoken) << "every copy after the first is known by its number";
        EXPECT_EQ(got.dropped, 0);
      } else {
        EXPECT_GT(got.dropped, 0) << "the flood costs only its own oldest samples";
      }
      const double talkBlocks = m.talkMs / 20.0;
      EXPECT_LE(static_cast<double>(got.concealed), 3 + c.mostConcealed * talkBlocks);
      // After the first second the output keeps within a frame of its target.
      const auto& off = h.offTarget.at(m.id);
      for (std::size_t i = 50; i + 15 < off.size() && m.copies == 1 && c.steady; ++i) {
        ASSERT_LE(std::abs(off[i]), 320) << "tick " << i;
      }
    }
    EXPECT_LE(longestGap(h.blocks), c.longestSilentGap);
    // The talk lasts as long as it was spoken (3 s), give or take the delay
    // and the fade at its end; a flood lasts as long as its cap allows.
    const bool flood = std::any_of(c.members.begin(), c.members.end(), [](const Member& m) { return m.copies > 1; });
    EXPECT_GE(soundingBlocks(h.blocks), 3000 / 20 - 6);
    if (!flood) {
      EXPECT_LE(soundingBlocks(h.blocks), 3000 / 20 + 8);
    }
  }
}

// The reference server gives every session a new speaker id: 1,000
// speakers coming and going, and a flood of 1,000 at once, leave the
// mixer's state within the speaker list's cap, and a buffer that ends is
// gone with its speaker.
TEST(PartyVoice, SpeakersComingAndGoingLeaveTheMixersStateAtTheCap) {
  PartyMixer mixer;
  auto t = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  const std::vector<std::int16_t> frame(320, 1000);
  std::vector<std::int16_t> out(kBlockSamples);
  for (std::uint32_t speaker = 1; speaker <= 1000; ++speaker) {
    mixer.push(speaker, frame, t);
    for (int block = 0; block < 30; ++block) {  // 600 ms: played, then ended
      t += std::chrono::milliseconds(20);
      mixer.mix(t, 1.0, out);
    }
    ASSERT_EQ(mixer.talking(), 0u) << speaker;
  }
  EXPECT_EQ(mixer.counters().size(), kMaxMixedSpeakers);
  EXPECT_EQ(mixer.targets().size(), kMaxMixedSpeakers);
  EXPECT_TRUE(mixer.counters().contains(1000)) << "the most recent are kept";
  EXPECT_FALSE(mixer.counters().contains(1)) << "the oldest forgotten";

  for (std::uint32_t speaker = 2000; speaker < 3000; ++speaker) mixer.push(speaker, frame, t);
  EXPECT_EQ(mixer.talking(), kMaxMixedSpeakers) << "a flood of ids is held to the cap";
  for (int block = 0; block < 60; ++block) {
    t += std::chrono::milliseconds(20);
    mixer.mix(t, 1.0, out);
  }
  EXPECT_EQ(mixer.talking(), 0u);
  EXPECT_EQ(mixer.counters().size(), kMaxMixedSpeakers);
}

// A speaker is shown for what is played: from the block its voice is heard
// in (after the jitter delay), never for a frame dropped as a repeat, and
// not for a quiet one.
TEST(PartyVoice, MembersAreHeardWhenTheirFramesPlayNotWhenTheyArrive) {
  PartyMixer mixer;
  auto t = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  const std::vector<std::int16_t> loud(320, 3000), quiet(320, 100);
  std::vector<std::int16_t> out(kBlockSamples);
  const auto mixNext = [&] {
    t += std::chrono::milliseconds(20);
    std::vector<PartyMixer::Heard> heard;
    mixer.mix(t, 1.0, out, &heard);
    return heard;
  };
  EXPECT_TRUE(mixer.push(7, loud, t, {1, 0}, "Borin")) << "the first frame of a talk";
  EXPECT_FALSE(mixer.push(8, quiet, t, {1, 0}, "Cael"));
  int firstHeard = -1;
  for (int block = 0; block < 10 && firstHeard < 0; ++block) {
    const auto heard = mixNext();
    if (!heard.empty()) {
      firstHeard = block;
      ASSERT_EQ(heard.size(), 1u) << "the quiet member is not shown";
      EXPECT_EQ(heard[0].speaker, 7u);
      EXPECT_EQ(heard[0].name, "Borin");
    }
  }
  EXPECT_GE(firstHeard, 1) << "not before the jitter delay";
  (void)mixer.push(7, loud, t, {1, 0}, "Borin");  // the same frame again: dropped
  for (int block = 0; block < 10; ++block) EXPECT_TRUE(mixNext().empty()) << block;
  EXPECT_EQ(mixer.counters()[7].late, 320);
}

TEST(PartyVoice, AMixedBlockIsTheSumOfTheMembersDecodedFrames) {
  const Heard h = run({{1, 440}, {2, 660}}, {}, 4000);
  std::vector<std::int16_t> a, b;
  for (const auto& f : h.decoded.at(1)) a.insert(a.end(), f.begin(), f.end());
  for (const auto& f : h.decoded.at(2)) b.insert(b.end(), f.begin(), f.end());
  const auto& block = h.blocks.at(100);  // two seconds in, settled
  bool found = false;
  for (std::size_t o = 0; o + block.size() <= a.size() && !found; ++o) {
    found = std::equal(block.begin(), block.end(), a.begin() + static_cast<std::ptrdiff_t>(o),
                       [&, i = std::size_t{0}](std::int16_t got, std::int16_t) mutable {
                         const std::size_t k = o + i++;
                         return got == a[k] + b[k];
                       });
  }
  EXPECT_TRUE(found) << "the block is both members' samples added";
}

TEST(PartyVoice, ASenderWhoseClockDriftsIsKeptWithinAFrameOfTheTarget) {
  for (const double ppm : {200.0, -200.0}) {
    SCOPED_TRACE(ppm);
    const Heard h = run({{1, 440, 0, 180000, ppm}}, {25, 20, 0.0}, 181000);
    const auto& off = h.offTarget.at(1);
    ASSERT_GT(off.size(), 8000u);
    for (std::size_t i = 50; i + 15 < off.size(); ++i) ASSERT_LE(std::abs(off[i]), 320) << "tick " << i;
    EXPECT_GE(h.counters.at(1).played, h.sent.at(1) * 320 * 99 / 100);
  }
}

TEST(PartyVoice, ALoudPartyIsLimitedSmoothlyNotWrappedOrClipped) {
  const struct {
    double in;
    std::int16_t out;
  } cases[] = {{0, 0}, {1000, 1000}, {-24000, -24000}, {32767, 0}, {40000, 0}, {-40000, 0}, {65534, 0}, {1e9, 32767}};
  std::int16_t previous = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    const std::int16_t got = softLimit(c.in);
    if (c.out != 0 || c.in == 0) {
      EXPECT_EQ(got, c.out);
    }
    if (std::abs(c.in) > 24000 && std::abs(c.in) <= 40000) {
      EXPECT_GT(std::abs(got), 24000);
      EXPECT_LT(std::abs(got), 32767) << "bent towards full scale, not clipped";
      EXPECT_EQ(got > 0, c.in > 0) << "no wrap-around";
    }
    if (c.in > 0) {
      EXPECT_GE(got, previous) << "louder stays louder";
      previous = got;
    }
  }
}

}  // namespace
}  // namespace kestrune
