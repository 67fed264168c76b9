// The control messages the server sends inside a session: the party state,
// a disconnect, pushed options, and an address check (the revision-2
// kControlAddressCheck).
#pragma once

#include <cstdint>

#include "base/bytes.h"
#include "voice/agent/voice_state.h"

namespace kestrune {

inline constexpr std::uint8_t kControlPartyState = 16;
inline constexpr std::uint8_t kControlDisconnect = 19;
inline constexpr std::uint8_t kControlOptionsPush = 20;

// One control message's plaintext.
void handleControl(voiceState& v, ByteView plaintext);

}  // namespace kestrune
