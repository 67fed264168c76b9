/*
 * Keeps who spoke recently in v.activeSpeakers, one entry per id, guarded by v.mu. Loud frames
 * enter through recordSpeaker, which cleans the name and stamps the time; snapshotSpeakers drops
 * entries past the expiry and returns the newest. Both test the session and the options under the
 * same lock and do nothing when these rule the list out.
 */
#include "voice/overlay/speakers.h"

#include <algorithm>

#include "base/utf.h"
#include "voice/audio/party_mixer.h"

namespace kestrune {

static_assert(kMaxMixedSpeakers == kMaxTrackedSpeakers, "the mixer keeps as many members as the speaker list");

namespace {

// Tab, line breaks and U+0085 count here too, so validSpeakerName drops them even inside a name,
// before white space is trimmed.
bool isControl(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// Unicode general category Cf.
bool isFormat(char32_t c) {
  static constexpr struct {
    char32_t lo, hi;
  } kRanges[] = {
      {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},
      {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},   {0x200B, 0x200F},   {0x202A, 0x202E},
      {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},
      {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
      {0xE0020, 0xE007F},
  };
  for (const auto& r : kRanges) {
    if (c >= r.lo && c <= r.hi) return true;
  }
  return false;
}

bool isSpace(char32_t c) {
  return c == ' ' || (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

std::string validSpeakerName(std::string_view raw) {
  std::vector<char32_t> kept;
  std::size_t bytes = 0;
  std::size_t i = 0;
  while (i < raw.size()) {
    const char32_t c = decodeUtf8(raw, i);
    if (isControl(c) || isFormat(c)) continue;
    // Tested before the character is added, so no character is split but the limit can be passed:
    // 95 bytes plus a 4-byte character make 99. Dropped characters do not count.
    if (bytes >= kSpeakerNameLimit) break;
    std::string enc;
    appendUtf8(enc, c);
    bytes += enc.size();
    kept.push_back(c);
  }
  // Trimming comes after the limit, so leading spaces have already used up part of it.
  std::size_t first = 0, last = kept.size();
  while (first < last && isSpace(kept[first])) ++first;
  while (last > first && isSpace(kept[last - 1])) --last;
  std::string out;
  for (std::size_t k = first; k < last; ++k) appendUtf8(out, kept[k]);
  return out;
}

void recordSpeaker(voiceState& v, std::uint32_t id, std::string_view name, bool local) {
  std::lock_guard lock(v.mu);
  if (!v.opts.ShowSpeakers || !v.session.connected || !v.session.inParty) return;
  // The player's own row takes the session's name and ignores the argument.
  std::string clean = validSpeakerName(local ? std::string_view(v.session.name) : name);
  if (clean.empty()) return;
  // Bounded whether or not the panel takes snapshots: expired entries go,
  // and past the limit the oldest one.
  const auto now = v.clock.now();
  std::erase_if(v.activeSpeakers, [&](const auto& e) { return e.second.seen < now - kSpeakerExpiry; });
  // A known id is overwritten below and needs no room, so only a new one pushes the oldest out.
  if (v.activeSpeakers.size() >= kMaxTrackedSpeakers && !v.activeSpeakers.contains(id)) {
    auto oldest = std::min_element(v.activeSpeakers.begin(), v.activeSpeakers.end(),
                                   [](const auto& a, const auto& b) { return a.second.seen < b.second.seen; });
    v.activeSpeakers.erase(oldest);
  }
  v.activeSpeakers[id] = speakerActivity{id, std::move(clean), local, now};
}

void clearSpeakers(voiceState& v) {
  std::lock_guard lock(v.mu);
  v.activeSpeakers.clear();
}

std::vector<speakerActivity> snapshotSpeakers(voiceState& v) {
  std::lock_guard lock(v.mu);
  std::vector<speakerActivity> out;
  // These returns come before the pruning, so old entries stay until a later call removes them.
  if (!v.session.connected || !v.session.enabled || !v.session.inParty) return out;
  if (!v.opts.Enabled || !v.opts.ShowSpeakers) return out;
  const auto cutoff = v.clock.now() - kSpeakerExpiry;
  for (auto it = v.activeSpeakers.begin(); it != v.activeSpeakers.end();) {
    if (it->second.seen < cutoff) {
      it = v.activeSpeakers.erase(it);
    } else {
      out.push_back(it->second);
      ++it;
    }
  }
  // Sorted before the cut so that the latest speakers remain, not the first in container order.
  std::sort(out.begin(), out.end(), [](const speakerActivity& a, const speakerActivity& b) { return a.seen > b.seen; });
  if (out.size() > kMaxSnapshotSpeakers) out.resize(kMaxSnapshotSpeakers);
  return out;
}

}  // namespace kestrune
