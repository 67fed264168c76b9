#include "voice/audio/jitter_buffer.h"

#include <algorithm>
#include <cmath>

namespace kestrune {

namespace {

// A block short by a few samples is stretched rather than concealed: speed
// changes leave the queue a few samples off whole blocks.
constexpr std::size_t kShortestStretch = kBlockSamples - 6;
// A gap between frames numbered apart is bridged by the last block again,
// 6 dB quieter each time, for at most this many blocks.
constexpr int kFadeBlocks = 3;
// When the queue runs dry, what was played last goes on, fading from half
// its level to nothing over 30 ms: a late or lost frame inside a talk is
// bridged, and the end of a talk (after the sender's last frame, which is
// silence) stays silent.
constexpr std::int64_t kDryFadeSamples = 30 * kSamplesPerMs;
// Dry for this many blocks, the member has paused: the next frame waits for
// the delay to build up again.
constexpr int kPauseBlocks = 3;
// Speed changes: none within 5 ms of the target, then one sample per block
// for every 4 ms off it, at most 3 (under 1 %, which nobody hears as pitch).
constexpr std::int64_t kDeadBand = 5 * kSamplesPerMs;
constexpr std::int64_t kSamplesPerStep = 4 * kSamplesPerMs;
constexpr std::int64_t kMostPerBlock = 3;
// Further behind than this, a whole block is left out, crossfaded over 4 ms.
constexpr std::int64_t kSkipAbove = 30 * kSamplesPerMs;
constexpr std::size_t kCrossfade = 4 * kSamplesPerMs;
// Frames further ahead of the missing one than this mean it is lost.
constexpr std::int32_t kMostAhead = 25;

std::int64_t percentile(std::vector<std::int64_t> v, double p) {
  if (v.empty()) return 0;
  const auto at = static_cast<std::size_t>(std::ceil(p * static_cast<double>(v.size()))) - 1;
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(at), v.end());
  return v[at];
}

}  // namespace

SpeakerBuffer::SpeakerBuffer(std::int64_t target, const JitterLimits& limits)
    : limits_(limits), target_(std::clamp(target, limits.minTarget, limits.maxTarget)) {}

void SpeakerBuffer::retarget() {
  base_ = *std::min_element(offsets_.begin(), offsets_.end());
  std::vector<std::int64_t> late;
  late.reserve(offsets_.size());
  for (const std::int64_t o : offsets_) late.push_back(o - base_);
  const std::int64_t p95 = percentile(std::move(late), 0.95);
  target_ = std::clamp(p95 + static_cast<std::int64_t>(kBlockSamples), limits_.minTarget, limits_.maxTarget);
}

void SpeakerBuffer::push(std::span<const std::int16_t> samples, std::int64_t arrival, std::uint32_t frame) {
  if (samples.empty()) return;
  counters_.received += static_cast<std::int64_t>(samples.size());
  if (frame == 0) return append(samples, arrival);
  if (nextFrame_ == 0) nextFrame_ = frame;
  // Numbers wrap: the difference is read as a signed distance.
  if (static_cast<std::int32_t>(frame - nextFrame_) < -kMostAhead) {
    // Far behind what a path reorders: the sender counts anew (a new
    // session), so the numbers go on from this frame.
    while (!ahead_.empty()) skipGap();
    nextFrame_ = frame;
  }
  const auto ahead = static_cast<std::int32_t>(frame - nextFrame_);
  if (ahead < 0 || (ahead > 0 && ahead_.contains(frame))) {
    // Its place has been played or given up, or it came twice.
    counters_.late += static_cast<std::int64_t>(samples.size());
    return;
  }
  if (ahead > kMostAhead) {
    // Far beyond what a path reorders: what was missing is gone.
    while (!ahead_.empty()) skipGap();
    nextFrame_ = frame;
  }
  if (frame != nextFrame_) {
    ahead_.emplace(frame, Early{std::vector<std::int16_t>(samples.begin(), samples.end()), arrival});
    return;
  }
  append(samples, arrival);
  ++nextFrame_;
  releaseInOrder();
}

void SpeakerBuffer::releaseInOrder() {
  while (!ahead_.empty() && ahead_.begin()->first == nextFrame_) {
    Early e = std::move(ahead_.begin()->second);
    ahead_.erase(ahead_.begin());
    append(e.samples, e.arrival);
    ++nextFrame_;
  }
}

void SpeakerBuffer::skipGap() {
  if (ahead_.empty()) return;
  const std::uint32_t first = ahead_.begin()->first;
  const auto missing = static_cast<std::int64_t>(static_cast<std::uint32_t>(first - nextFrame_));
  const auto frameSize = static_cast<std::int64_t>(ahead_.begin()->second.samples.size());
  // The missing frames' place, up to a fade's length, is the last block
  // again, 6 dB quieter each time; a longer loss is left out.
  const std::int64_t bridge = std::min(missing * frameSize, kFadeBlocks * static_cast<std::int64_t>(kBlockSamples));
  if (!last_.empty()) {
    for (std::int64_t i = 0; i < bridge; ++i) {
      const double gain = std::ldexp(1.0, -static_cast<int>(1 + i / static_cast<std::int64_t>(kBlockSamples)));
      queue_.push_back(static_cast<std::int16_t>(std::lround(last_[static_cast<std::size_t>(i) % kBlockSamples] * gain)));
    }
    mediaIn_ += bridge;
  }
  nextFrame_ = first;
  releaseInOrder();
}

void SpeakerBuffer::append(std::span<const std::int16_t> samples, std::int64_t arrival) {
  if (!any_) {
    any_ = true;
    base_ = arrival;
  } else if (started_ && dryBlocks_ >= kPauseBlocks && queue_.empty()) {
    // The member paused, or the path stalled for longer than a fade covers:
    // the gap counts as silence received, typically late, and the delay
    // builds up again before the new words play.
    std::vector<std::int64_t> late;
    for (const std::int64_t o : offsets_) late.push_back(o - base_);
    const std::int64_t typical = percentile(std::move(late), 0.5);
    mediaIn_ = std::max(mediaIn_, arrival - base_ - typical);
    mediaOut_ = mediaIn_ - static_cast<std::int64_t>(queue_.size());
    started_ = false;
  }
  offsets_.push_back(arrival - mediaIn_);
  if (offsets_.size() > limits_.history) offsets_.pop_front();
  mediaIn_ += static_cast<std::int64_t>(samples.size());
  lastArrival_ = arrival;
  queue_.insert(queue_.end(), samples.begin(), samples.end());
  if (static_cast<std::int64_t>(queue_.size()) > limits_.cap) {
    const std::int64_t drop = static_cast<std::int64_t>(queue_.size()) - limits_.cap;
    queue_.erase(queue_.begin(), queue_.begin() + drop);
    mediaOut_ += drop;
    counters_.dropped += drop;
  }
  retarget();
}

BlockFill SpeakerBuffer::take(std::int64_t now, std::span<std::int32_t> out) {
  if (!any_) return BlockFill::Waiting;
  if (!started_) {
    // Blocks come every 20 ms: the first starts within half a block of the
    // target rather than up to a whole block after it.
    if (queue_.empty() || delay(now) + static_cast<std::int64_t>(kBlockSamples / 2) < target_) {
      return BlockFill::Waiting;
    }
    started_ = true;
  }
  playedAt_ = delay(now);
  const std::int64_t off = playedAt_ - target_;
  if (off > kSkipAbove && queue_.size() >= 2 * kBlockSamples) {
    // Far behind (a burst, a flood, bridged losses): this block leaves out
    // the next 20 ms, fading from them into what follows.
    last_.resize(kBlockSamples);
    for (std::size_t i = 0; i < kBlockSamples; ++i) {
      const double after = queue_[kBlockSamples + i];
      if (i < kCrossfade) {
        const double t = (static_cast<double>(i) + 0.5) / kCrossfade;
        last_[i] = static_cast<std::int16_t>(std::lround(queue_[i] * (1 - t) + after * t));
      } else {
        last_[i] = static_cast<std::int16_t>(after);
      }
      out[i] += last_[i];
    }
    queue_.erase(queue_.begin(), queue_.begin() + 2 * kBlockSamples);
    mediaOut_ += 2 * static_cast<std::int64_t>(kBlockSamples);
    counters_.played += 2 * static_cast<std::int64_t>(kBlockSamples);
    playedWhole();
    return BlockFill::Played;
  }
  std::int64_t step = 0;
  if (off > kDeadBand || off < -kDeadBand) step = std::clamp(off / kSamplesPerStep, -kMostPerBlock, kMostPerBlock);
  std::size_t need = kBlockSamples + static_cast<std::size_t>(step);
  // Waiting any longer for a missing frame would leave this block short.
  while (queue_.size() < need && !ahead_.empty()) skipGap();
  if (queue_.size() < need && queue_.size() >= kShortestStretch) need = queue_.size();
  if (queue_.size() < need) return takeDry(out);
  last_.resize(kBlockSamples);
  if (need == kBlockSamples) {
    std::copy_n(queue_.begin(), kBlockSamples, last_.begin());
  } else {
    // Slightly faster or slower: the block read across `need` samples.
    const double ratio = static_cast<double>(need - 1) / static_cast<double>(kBlockSamples - 1);
    for (std::size_t i = 0; i < kBlockSamples; ++i) {
      const double pos = static_cast<double>(i) * ratio;
      const auto i0 = static_cast<std::size_t>(pos);
      const double frac = pos - static_cast<double>(i0);
      const double a = queue_[i0];
      const double b = i0 + 1 < need ? queue_[i0 + 1] : a;
      last_[i] = static_cast<std::int16_t>(std::lround(a + (b - a) * frac));
    }
  }
  for (std::size_t i = 0; i < kBlockSamples; ++i) out[i] += last_[i];
  queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(need));
  mediaOut_ += static_cast<std::int64_t>(need);
  counters_.played += static_cast<std::int64_t>(need);
  playedWhole();
  return BlockFill::Played;
}

void SpeakerBuffer::playedWhole() {
  dryBlocks_ = 0;
  fadeLeft_ = kDryFadeSamples;
  fadePhase_ = 0;
}

BlockFill SpeakerBuffer::takeDry(std::span<std::int32_t> out) {
  // What is left plays whole (the last milliseconds of a talk are not lost),
  // and becomes the end of the last 20 ms played.
  const std::size_t left = queue_.size();
  if (left > 0) {
    if (last_.size() < kBlockSamples) last_.assign(kBlockSamples, 0);
    for (std::size_t i = 0; i < left; ++i) out[i] += queue_[i];
    std::rotate(last_.begin(), last_.begin() + static_cast<std::ptrdiff_t>(left), last_.end());
    std::copy(queue_.begin(), queue_.end(), last_.end() - static_cast<std::ptrdiff_t>(left));
    queue_.clear();
    mediaOut_ += static_cast<std::int64_t>(left);
    counters_.played += static_cast<std::int64_t>(left);
    fadePhase_ = 0;
  }
  // The rest of the block carries on from the last 20 ms played, fading out.
  bool faded = false;
  for (std::size_t i = left; i < kBlockSamples && fadeLeft_ > 0 && !last_.empty(); ++i) {
    const double gain = 0.5 * static_cast<double>(fadeLeft_) / static_cast<double>(kDryFadeSamples);
    out[i] += static_cast<std::int32_t>(std::lround(last_[fadePhase_ % kBlockSamples] * gain));
    ++fadePhase_;
    --fadeLeft_;
    faded = true;
  }
  ++dryBlocks_;
  if (faded) ++counters_.concealed;
  if (left > 0) return BlockFill::Played;
  return faded ? BlockFill::Concealed : BlockFill::Silent;
}

bool SpeakerBuffer::ended(std::int64_t now) const {
  return any_ && now - lastArrival_ >= limits_.endAfter && queue_.empty() && ahead_.empty();
}

}  // namespace kestrune
