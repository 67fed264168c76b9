// A session's secure packets: sealed with the session's next number on the
// way out, opened and taken at most once on the way in.
#pragma once

#include <cstdint>
#include <optional>

#include "base/bytes.h"
#include "voice/agent/voice_state.h"
#include "voice/link/protocol.h"

namespace kestrune {

struct SessionTicket {
  std::uint64_t sessionId = 0;  // 0: no session
  std::uint64_t seq = 0;
  Bytes key;
};
// The next sequence number of the session, or no session when not connected.
SessionTicket getSession(voiceState& v);
// Seals and sends one secure packet; nothing without a session. Errors are
// dropped: the next frame or tick sends again.
void sendSecure(voiceState& v, std::uint8_t type, ByteView plaintext);
void sendHeartbeat(voiceState& v);

// A voice down or control datagram of this session, opened, when its number
// is one to take (the session's last response is then now); nothing for
// any other.
std::optional<OpenedPacket> openSecure(voiceState& v, ByteView datagram);

}  // namespace kestrune
