// Who is speaking right now, for the overlay.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "voice/agent/voice_state.h"

namespace kestrune {

inline constexpr std::chrono::milliseconds kSpeakerExpiry{850};
inline constexpr std::size_t kMaxSnapshotSpeakers = 4;
// The most speakers remembered at once (a party is far smaller).
inline constexpr std::size_t kMaxTrackedSpeakers = 64;
inline constexpr std::size_t kSpeakerNameLimit = 96;

// Drops control and format characters, stops growing at 96 bytes, trims
// white space. Invalid UTF-8 bytes become U+FFFD.
std::string validSpeakerName(std::string_view raw);

// A loud frame of one speaker (local: the player's own microphone).
void recordSpeaker(voiceState& v, std::uint32_t id, std::string_view name, bool local);
void clearSpeakers(voiceState& v);
// At most four entries, newest first; expired entries are removed.
std::vector<speakerActivity> snapshotSpeakers(voiceState& v);

}  // namespace kestrune
