#include "voice/link/secure_channel.h"

#include <mutex>

#include "voice/link/revision2.h"

namespace kestrune {

SessionTicket getSession(voiceState& v) {
  std::lock_guard lock(v.mu);
  if (!v.session.connected) return {};
  return {v.session.sessionId, ++v.session.sendSeq, v.session.sessionKey};
}

void sendSecure(voiceState& v, std::uint8_t type, ByteView plaintext) {
  const SessionTicket t = getSession(v);
  if (t.sessionId == 0 || !v.conn) return;
  auto packet = securePacket(type, t.sessionId, t.seq, t.key, plaintext);
  if (!packet) return;
  (void)v.conn->send(*packet);
}

void sendHeartbeat(voiceState& v) {
  static constexpr std::uint8_t kBeat[] = {kBeatPlain};
  sendSecure(v, kMsgHeartbeat, kBeat);
}

std::optional<OpenedPacket> openSecure(voiceState& v, ByteView datagram) {
  std::uint64_t sessionId = 0;
  Bytes key;
  {
    std::lock_guard lock(v.mu);
    sessionId = v.session.sessionId;
    key = v.session.sessionKey;
  }
  if (sessionId == 0 || key.size() != 32) return std::nullopt;
  auto opened = decryptPacket(datagram, sessionId, key);
  if (!opened) return std::nullopt;
  {
    std::lock_guard lock(v.mu);
    // Control messages keep the strictly-greater rule: a party state or
    // options push that arrives late never overrides a newer one.
    if (opened->type == kMsgControl && opened->seq <= v.session.receiveSeq.highest()) return std::nullopt;
    // Each number once: voice packets overtaking one another on the way are
    // all taken, replayed and stale ones are not.
    if (!v.session.receiveSeq.accept(opened->seq)) return std::nullopt;
    v.session.lastResponse = v.clock.now();
  }
  return std::move(*opened);
}

}  // namespace kestrune
