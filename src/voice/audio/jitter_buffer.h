// One party member's voice on its way to the speaker: frames queued in the
// order they were spoken (by their frame numbers where the server passes
// them on, else as they arrived) and played out a little later than the fastest of them
// came, so that the late ones are still on time. The delay follows how late
// recent frames were; a gap is bridged by the last block fading out (the
// end of a talk plays its last sample, then fades what was played last
// within 30 ms, which after the sender's closing frame is silence); a
// member whose clock runs fast or slow is played a little faster or slower.
// Time is counted in samples at 16 kHz, so frames of any length fit.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <span>
#include <vector>

namespace kestrune {

inline constexpr std::int64_t kSamplesPerMs = 16;
inline constexpr std::size_t kBlockSamples = 320;  // one 20 ms block of output

struct JitterLimits {
  std::int64_t minTarget = 40 * kSamplesPerMs;
  std::int64_t maxTarget = 120 * kSamplesPerMs;
  std::int64_t firstTarget = 60 * kSamplesPerMs;
  std::int64_t cap = 400 * kSamplesPerMs;      // a flooding member loses its own oldest samples
  std::int64_t endAfter = 200 * kSamplesPerMs;  // no frames for this long: the member has stopped
  std::size_t history = 128;                    // frames whose lateness sets the delay
};

// What one member's buffer gave to one block.
enum class BlockFill { Waiting, Played, Concealed, Silent };

struct SpeakerCounters {
  std::int64_t received = 0;   // samples that arrived
  std::int64_t played = 0;     // samples played (before any change of speed)
  std::int64_t dropped = 0;    // samples dropped by the cap
  std::int64_t concealed = 0;  // blocks filled by the fading repeat
  std::int64_t late = 0;       // samples whose place had been played (or given up) when they came
};

class SpeakerBuffer {
 public:
  explicit SpeakerBuffer(std::int64_t target, const JitterLimits& limits = {});

  // A frame that arrived at `arrival` (in samples of a steady clock), with
  // its frame number (0: none; then frames are played as they come).
  void push(std::span<const std::int16_t> samples, std::int64_t arrival, std::uint32_t frame = 0);
  // Adds this member's next block of output, due at `now`, to `out`.
  BlockFill take(std::int64_t now, std::span<std::int32_t> out);
  // Nothing left to play and no frame for a while.
  bool ended(std::int64_t now) const;

  // How long after the fastest path the next block would play at `now`,
  // the last block did play, and blocks should play.
  std::int64_t delay(std::int64_t now) const { return now - base_ - mediaOut_; }
  std::int64_t playedAt() const { return playedAt_; }
  std::int64_t target() const { return target_; }
  std::size_t queued() const { return queue_.size(); }
  // Frames that came before one still missing.
  std::size_t waitingForGap() const { return ahead_.size(); }
  const SpeakerCounters& counters() const { return counters_; }

 private:
  struct Early {
    std::vector<std::int16_t> samples;
    std::int64_t arrival = 0;
  };
  void retarget();
  void append(std::span<const std::int16_t> samples, std::int64_t arrival);
  // Frames waiting behind the next number, queued while they follow on.
  void releaseInOrder();
  // The missing frames are given up: their place is bridged by the last
  // block fading, and the frames after them are queued.
  void skipGap();
  // The queue holds less than a block: what is left, then the fade.
  BlockFill takeDry(std::span<std::int32_t> out);
  // A whole block played: a later run-out fades from it again.
  void playedWhole();

  JitterLimits limits_;
  std::deque<std::int16_t> queue_;
  // Arrival minus the samples that came before, per recent frame: the
  // smallest is the fastest path, the others how late each was.
  std::deque<std::int64_t> offsets_;
  std::int64_t base_ = 0;
  std::int64_t target_;
  std::int64_t mediaIn_ = 0;   // samples received (and silences bridged)
  std::int64_t mediaOut_ = 0;  // samples taken from the queue
  std::int64_t lastArrival_ = 0;
  std::int64_t playedAt_ = 0;
  bool started_ = false;  // playing, not waiting for the delay to build up
  bool any_ = false;      // a frame has arrived
  int dryBlocks_ = 0;            // blocks since the queue ran dry
  std::int64_t fadeLeft_ = 0;    // samples of the fade still to play
  std::size_t fadePhase_ = 0;    // where in `last_` the fade goes on
  std::vector<std::int16_t> last_;  // the last 20 ms played
  SpeakerCounters counters_;
  std::uint32_t nextFrame_ = 0;  // the frame number the queue goes on with (0: none seen)
  std::map<std::uint32_t, Early> ahead_;
};

}  // namespace kestrune
