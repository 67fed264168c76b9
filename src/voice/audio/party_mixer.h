// The party as the speaker plays it: one jitter buffer per member, and one
// block of output at a time with every member who is talking in it, summed,
// at the volume, through a soft limiter. Frames come from the reader task,
// blocks are asked for by the playback task.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "voice/audio/jitter_buffer.h"
#include "voice/link/revision2.h"

namespace kestrune {

// Samples of a steady clock at 16 kHz.
std::int64_t sampleTime(std::chrono::steady_clock::time_point t);

// Louder than about -3 dBFS is bent smoothly towards full scale instead of
// wrapping or clipping.
std::int16_t softLimit(double x);

// A voice this loud (mean square; RMS about 346) lights its speaker in the
// panel.
inline constexpr double kSpeakingLevel = 120000;

// Members mixed at once, and members whose last talk is remembered: as many
// as the speaker list keeps.
inline constexpr std::size_t kMaxMixedSpeakers = 64;

class PartyMixer {
 public:
  explicit PartyMixer(const JitterLimits& limits = {}) : limits_(limits) {}

  // A frame of `speaker`'s (called `name`), with its order stamp when the
  // server gave one. True when it starts a talk: nobody of the party was
  // being played before, and the speaker should be fed again.
  bool push(std::uint32_t speaker, std::span<const std::int16_t> samples, std::chrono::steady_clock::time_point arrival,
            FrameStamp stamp = {}, std::string_view name = {});
  // A member whose voice was played in a block, loud enough to be shown.
  struct Heard {
    std::uint32_t speaker = 0;
    std::string name;
  };
  // The next 320 samples of output, due at `now`; the members heard in it
  // are added to `heard` when given.
  void mix(std::chrono::steady_clock::time_point now, double volume, std::span<std::int16_t> out,
           std::vector<Heard>* heard = nullptr);
  // Forgets everything queued (the party muted).
  void clear();

  std::size_t talking() const;
  // What each member's buffers did, over the mixer's life.
  std::map<std::uint32_t, SpeakerCounters> counters() const;
  // The delay each member should be played at, against the fastest path.
  std::map<std::uint32_t, std::int64_t> targets() const;
  // The delay each member talking was played at in the last block.
  std::map<std::uint32_t, std::int64_t> delays() const;

 private:
  // With the lock held: what a talk that ended leaves, for the members heard
  // most recently (as many as the speaker list keeps; older ones are
  // forgotten, as every session of the reference server has a new id).
  void remember(std::uint32_t speaker, const SpeakerBuffer& ended);

  JitterLimits limits_;
  mutable std::mutex mu_;
  struct Member {
    SpeakerBuffer buffer;
    std::string name;
  };
  std::map<std::uint32_t, Member> buffers_;            // members talking now, at most kMaxMixedSpeakers
  std::map<std::uint32_t, std::int64_t> lastTargets_;  // kept between one talk and the next
  std::map<std::uint32_t, SpeakerCounters> finished_;  // of talks that have ended
  std::deque<std::uint32_t> remembered_;               // whose talks ended, oldest first
};

}  // namespace kestrune
