#include "voice/jitter_buffer.h"

#include <algorithm>
#include <cmath>

namespace kestrune {

namespace {

// A block shorter than this by at most a tenth is stretched rather than
// concealed: speed changes leave the queue a few samples off whole blocks.
constexpr std::size_t kShortestStretch = kBlockSamples - kBlockSamples / 10;
// How many blocks fade before the member is silent: 6 dB each, gone by 60 ms.
constexpr int kFadeBlocks = 3;
// Speed changes: none within 5 ms of the target, then one sample per block
// for every 4 ms off it, at most 16 (5 %).
constexpr std::int64_t kDeadBand = 5 * kSamplesPerMs;
constexpr std::int64_t kSamplesPerStep = 4 * kSamplesPerMs;
constexpr std::int64_t kMostPerBlock = 16;
// A quiet block is skipped whole when the output is this much too late.
constexpr std::int64_t kSkipQuietAbove = 60 * kSamplesPerMs;
constexpr double kQuietLevel = 30000;  // mean square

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

void SpeakerBuffer::push(std::span<const std::int16_t> samples, std::int64_t arrival) {
  if (samples.empty()) return;
  counters_.received += static_cast<std::int64_t>(samples.size());
  if (!any_) {
    any_ = true;
    base_ = arrival;
  } else if (started_ && fades_ >= kFadeBlocks && queue_.size() < kShortestStretch) {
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
    if (queue_.empty() || delay(now) < target_) return BlockFill::Waiting;
    started_ = true;
  }
  const std::int64_t late = delay(now) - target_;
  // Far behind: a quiet block costs nothing to skip.
  while (late > kSkipQuietAbove && queue_.size() >= 2 * kBlockSamples) {
    double sum = 0;
    for (std::size_t i = 0; i < kBlockSamples; ++i) sum += static_cast<double>(queue_[i]) * queue_[i];
    if (sum / kBlockSamples >= kQuietLevel) break;
    queue_.erase(queue_.begin(), queue_.begin() + kBlockSamples);
    mediaOut_ += static_cast<std::int64_t>(kBlockSamples);
    if (delay(now) - target_ <= kSkipQuietAbove) break;
  }
  playedAt_ = delay(now);
  const std::int64_t off = playedAt_ - target_;
  std::int64_t step = 0;
  if (off > kDeadBand || off < -kDeadBand) step = std::clamp(off / kSamplesPerStep, -kMostPerBlock, kMostPerBlock);
  std::size_t need = kBlockSamples + static_cast<std::size_t>(step);
  if (queue_.size() < need && queue_.size() >= kShortestStretch) need = queue_.size();
  if (queue_.size() < need) {
    // Nothing (or too little) to play: the last block again, 6 dB quieter
    // each time, then silence.
    if (fades_ >= kFadeBlocks || last_.empty()) {
      fades_ = kFadeBlocks;
      return BlockFill::Silent;
    }
    ++fades_;
    const double gain = std::ldexp(1.0, -fades_);
    for (std::size_t i = 0; i < kBlockSamples; ++i) out[i] += static_cast<std::int32_t>(std::lround(last_[i] * gain));
    ++counters_.concealed;
    return BlockFill::Concealed;
  }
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
  fades_ = 0;
  return BlockFill::Played;
}

bool SpeakerBuffer::ended(std::int64_t now) const {
  return any_ && now - lastArrival_ >= limits_.endAfter && queue_.size() < kShortestStretch;
}

}  // namespace kestrune
