/*
 * Mixes whoever is talking into one 16 kHz block at a time. A pushed frame finds or creates its
 * speaker's jitter buffer; a mix takes one block from each buffer, sums them, then scales and
 * limits the sum. A buffer that has ended leaves its target delay and counters behind, so the
 * speaker's next talk starts from the delay already learned. One non-recursive mutex guards these
 * maps, so code holding it must not call the public methods that lock it.
 */
#include "voice/audio/party_mixer.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace kestrune {

namespace {

constexpr double kKnee = 24000;  // about -2.7 dBFS
constexpr double kFull = 32767;

void addTo(SpeakerCounters& total, const SpeakerCounters& c) {
  total.received += c.received;
  total.played += c.played;
  total.dropped += c.dropped;
  total.concealed += c.concealed;
  total.late += c.late;
}

bool loudEnough(const std::array<std::int32_t, kBlockSamples>& block) {
  double sum = 0;
  for (const std::int32_t s : block) sum += static_cast<double>(s) * s;
  return sum / static_cast<double>(kBlockSamples) >= kSpeakingLevel;
}

}  // namespace

std::int64_t sampleTime(std::chrono::steady_clock::time_point t) {
  // Multiplying before dividing keeps fractions of a millisecond: 1500 us gives 1500 * 16 / 1000 =
  // 24 samples, where whole milliseconds would give 16.
  return std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count() * kSamplesPerMs / 1000;
}

std::int16_t softLimit(double x) {
  const double m = std::abs(x);
  if (m <= kKnee) return static_cast<std::int16_t>(std::lround(x));
  // The curve leaves the knee with slope 1, so there is no kink, and never passes kFull, so the
  // cast fits: 32767 in gives 24000 + 8767 * tanh(1), about 30677.
  const double bent = kKnee + (kFull - kKnee) * std::tanh((m - kKnee) / (kFull - kKnee));
  return static_cast<std::int16_t>(std::lround(x < 0 ? -bent : bent));
}

bool PartyMixer::push(std::uint32_t speaker, std::span<const std::int16_t> samples,
                      std::chrono::steady_clock::time_point arrival, FrameStamp stamp, std::string_view name) {
  std::lock_guard lock(mu_);
  // Read before the insertion below, which would make it false for the very frame that has to wake
  // the speaker.
  const bool wasQuiet = buffers_.empty();
  auto it = buffers_.find(speaker);
  if (it == buffers_.end()) {
    // As many members at once as the speaker list keeps: a flood of ids
    // cannot make every block's mix walk without end.
    if (buffers_.size() >= kMaxMixedSpeakers) return false;
    const auto known = lastTargets_.find(speaker);
    const std::int64_t target = known != lastTargets_.end() ? known->second : limits_.firstTarget;
    it = buffers_.try_emplace(speaker, Member{SpeakerBuffer(target, limits_), {}}).first;
  }
  if (!name.empty() && it->second.name != name) it->second.name = std::string(name);
  it->second.buffer.push(samples, sampleTime(arrival), stamp.frame);
  return wasQuiet;
}

void PartyMixer::mix(std::chrono::steady_clock::time_point now, double volume, std::span<std::int16_t> out,
                     std::vector<Heard>* heard) {
  std::array<std::int32_t, kBlockSamples> sum{};
  const std::int64_t t = sampleTime(now);
  {
    std::lock_guard lock(mu_);
    for (auto it = buffers_.begin(); it != buffers_.end();) {
      // take adds to what it is given, so each member starts from zeros; a separate block also
      // lets loudness be judged per member, before the volume.
      std::array<std::int32_t, kBlockSamples> own{};
      const BlockFill fill = it->second.buffer.take(t, own);
      for (std::size_t i = 0; i < kBlockSamples; ++i) sum[i] += own[i];
      if (heard != nullptr && fill == BlockFill::Played && loudEnough(own)) {
        heard->push_back(Heard{it->first, it->second.name});
      }
      if (it->second.buffer.ended(t)) {
        remember(it->first, it->second.buffer);
        it = buffers_.erase(it);
      } else {
        ++it;
      }
    }
  }
  const std::size_t n = std::min(out.size(), sum.size());
  for (std::size_t i = 0; i < n; ++i) out[i] = softLimit(static_cast<double>(sum[i]) * volume);
}

void PartyMixer::clear() {
  std::lock_guard lock(mu_);
  for (auto& [id, m] : buffers_) remember(id, m.buffer);
  buffers_.clear();
}

void PartyMixer::remember(std::uint32_t speaker, const SpeakerBuffer& ended) {
  lastTargets_[speaker] = ended.target();
  addTo(finished_[speaker], ended.counters());
  // Moving a returning speaker to the back keeps each id once, so the trim below cannot drop the
  // entry just updated; with 64 ids held, a new one evicts the front id from both maps.
  if (const auto at = std::find(remembered_.begin(), remembered_.end(), speaker); at != remembered_.end()) {
    remembered_.erase(at);
  }
  remembered_.push_back(speaker);
  while (remembered_.size() > kMaxMixedSpeakers) {
    lastTargets_.erase(remembered_.front());
    finished_.erase(remembered_.front());
    remembered_.pop_front();
  }
}

std::size_t PartyMixer::talking() const {
  std::lock_guard lock(mu_);
  return buffers_.size();
}

std::map<std::uint32_t, SpeakerCounters> PartyMixer::counters() const {
  std::lock_guard lock(mu_);
  auto out = finished_;
  // A running talk's counters reach finished_ only when it ends, so adding them here counts
  // nothing twice.
  for (const auto& [id, m] : buffers_) addTo(out[id], m.buffer.counters());
  return out;
}

std::map<std::uint32_t, std::int64_t> PartyMixer::targets() const {
  std::lock_guard lock(mu_);
  auto out = lastTargets_;
  for (const auto& [id, m] : buffers_) out[id] = m.buffer.target();
  return out;
}

std::map<std::uint32_t, std::int64_t> PartyMixer::delays() const {
  std::lock_guard lock(mu_);
  std::map<std::uint32_t, std::int64_t> out;
  for (const auto& [id, m] : buffers_) out[id] = m.buffer.playedAt();
  return out;
}

}  // namespace kestrune
