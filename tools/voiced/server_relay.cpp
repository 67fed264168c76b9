// Sessions at work: heartbeats, party state and voice relayed within the
// party, and the scripted members.
#include "tools/voiced/server.h"
#include "tools/voiced/server_internal.h"

#include <algorithm>
#include <cstdio>
#include <cctype>
#include <sstream>

#include "base/byte_reader.h"
#include "base/byte_writer.h"
#include "base/win_path.h"
#include "crypto/encoding.h"
#include "crypto/random.h"
#include "crypto/rsa.h"
#include "platform/fs.h"
#include "voice/audio/adpcm.h"
#include "voice/link/pairing.h"
#include "voice/link/protocol.h"
#include "voice/link/session.h"

namespace kestrune::voiced {

using namespace detail;

void VoiceServer::onSecure(ByteView d, const std::string& from) {
  if (d.size() < kMinSecurePacket) return drop("too short");
  std::uint64_t id = 0;
  for (std::size_t i = 6; i < 14; ++i) id = id << 8 | d[i];
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return drop("no such session");
  Session& s = it->second;
  auto opened = openPacketInto(plain_, *s.cipher, d, s.id);
  if (!opened) return drop("does not open");  // forged or damaged
  if (!s.received.accept(opened->seq)) return drop("replayed");
  s.lastSeen = std::chrono::steady_clock::now();
  if (from != s.address) {
    if (s.revision >= 2) {
      // The client may have moved (a new NAT mapping): the session follows
      // once the new address shows it holds the session key, so a packet
      // captured on the way and sent from elsewhere moves nothing.
      challengeAddress(s, from);
    } else if (s.lastSeen - s.lastMoved >= kAddressMoveEvery) {
      // A first-revision agent cannot answer a challenge: followed on a
      // packet that opened with a higher sequence, at most once a while.
      s.address = from;
      s.lastMoved = s.lastSeen;
    }
  }
  if (opened->type == kMsgHeartbeat) {
    const ByteView beat = plain_;
    if (beat.size() == 1 + kAddressChallengeSize && beat[0] == kBeatAddressAnswer && !s.challenge.empty() &&
        from == s.challengeAddress && equalConstantTime(beat.subspan(1), s.challenge)) {
      s.address = from;
      s.lastMoved = s.lastSeen;
      s.challenge.clear();
      s.challengeAddress.clear();
      say("session of " + s.name + " moved to a new address");
    }
    sendPartyState(s);
    return;
  }
  // Voice up: codec, samples, block length, block; relayed to the others.
  ByteReader r(plain_);
  const auto codec = r.u8();
  const auto samples = r.u16();
  const auto length = r.u16();
  // A frame as an agent makes it: its block exactly as long as its samples
  // need, within the codec's sizes.
  if (!codec || !samples || !length || *codec != 1 || *samples < 80 || *samples > 960 ||
      *length != *samples / 2 + 4 || *length > r.remaining()) {
    return drop("malformed voice");
  }
  if (!s.voiceBudget.allow(s.lastSeen)) return drop("over the voice budget");
  const ByteView block = *r.bytes(*length);
  // After the block, a revision-2 agent's frame number and capture time,
  // passed on so that listeners play the frames in the order spoken.
  FrameStamp stamp;
  if (options_.revision == 1) {
    // Exactly the first revision's frame; what goes in the eight bytes of
    // voice down is this server's own (a constant and a millisecond time,
    // as servers of that revision put there).
    if (r.remaining() != 0) return drop("not a first-revision datagram");
    stamp = firstRevisionEight();
  } else if (r.remaining() >= 8) {
    stamp = FrameStamp{*r.u32(), *r.u32()};
  }
  if (s.voiceFrames++ == 0) say("voice from " + s.name + " started");
  if (!options_.frameLog.empty()) {
    if (!frameLog_) frameLog_.reset(std::fopen(options_.frameLog.c_str(), "a"));
    if (frameLog_) {
      std::fprintf(frameLog_.get(), "%llu %s %u\n", static_cast<unsigned long long>(unixMillisNow()), s.name.c_str(),
                   static_cast<unsigned>(*samples));
      std::fflush(frameLog_.get());
    }
  }
  s.lastVoice = s.lastSeen;
  voiceDownInto(down_, s.speakerId, s.name, *samples, block, stamp);
  if (s.party.empty()) return;
  // Sealed for each listener, then sent together.
  const auto& members = membersOf(s.party);
  if (relayPackets_.size() < members.size()) relayPackets_.resize(members.size());
  relayBatch_.clear();
  for (Session* other : members) {
    if (other == &s) continue;
    Session& o = *other;
    Bytes& packet = relayPackets_[relayBatch_.size()];
    if (!sealPacketInto(packet, *o.cipher, kMsgVoiceDown, o.id, ++o.sendSeq, down_)) continue;
    relayBatch_.push_back({o.address, packet});
    ++relayed_;
  }
  for (const auto& out : relayBatch_) bytesOut_ += out.data.size();
  socket_.sendMany(relayBatch_);
}

void VoiceServer::challengeAddress(Session& s, const std::string& from) {
  if (from == s.challengeAddress && s.lastSeen - s.challengeSent < kChallengeEvery) return;
  s.challenge = crypto::randomBytes(kAddressChallengeSize);
  s.challengeAddress = from;
  s.challengeSent = s.lastSeen;
  Bytes ask{kControlAddressCheck};
  ask.insert(ask.end(), s.challenge.begin(), s.challenge.end());
  sendSecureTo(s, from, kMsgControl, ask);
}

void VoiceServer::sendSecure(Session& s, std::uint8_t type, ByteView plaintext) {
  sendSecureTo(s, s.address, type, plaintext);
}

void VoiceServer::sendSecureTo(Session& s, const std::string& to, std::uint8_t type, ByteView plaintext) {
  if (sealPacketInto(packet_, *s.cipher, type, s.id, ++s.sendSeq, plaintext)) sendTo(to, packet_);
}

const std::vector<VoiceServer::Session*>& VoiceServer::membersOf(const std::string& party) {
  if (members_.empty()) {
    for (auto& [id, s] : sessions_) {
      if (!s.party.empty()) members_[s.party].push_back(&s);
    }
    members_[""];  // made, even with nobody in a party
  }
  static const std::vector<Session*> none;
  auto it = members_.find(party);
  return it == members_.end() ? none : it->second;
}

void VoiceServer::sendPartyState(Session& s) {
  // Its own party's members, and the scripted member, who speaks to all.
  std::size_t members = scripted_.size();
  for (const auto& [id, other] : sessions_) members += other.id == s.id || samePartyAs(s, other) ? 1 : 0;
  Bytes p;
  putU8(p, kControlPartyState);
  putU8(p, 1);                              // voice enabled for the character
  putU8(p, members >= 2 ? 1 : 0);           // in a party with someone
  putU8(p, static_cast<std::uint8_t>(std::min<std::size_t>(members, 255)));
  putShortString(p, s.name);
  sendSecure(s, kMsgControl, p);
}

void VoiceServer::partyChanged() {
  for (auto& [id, s] : sessions_) sendPartyState(s);
}

void VoiceServer::endSession(std::uint64_t id, const std::string& why) {
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return;
  say("session of " + it->second.name + " ended: " + why);
  sessions_.erase(it);
  membersChanged();
  partyChanged();
}

void VoiceServer::setScriptedVoice(std::string name, std::vector<std::int16_t> samples) {
  // Each scripted member has an id of its own, far above the clients'.
  const auto id = static_cast<std::uint32_t>(0x7FFF0001 + scripted_.size());
  scripted_.push_back(ScriptedVoice{id, std::move(name), std::move(samples), 0, std::chrono::steady_clock::now()});
}

std::chrono::milliseconds VoiceServer::speakScripted() {
  constexpr std::size_t kFrame = 320;  // 20 ms
  constexpr auto kFramePeriod = std::chrono::milliseconds(20);
  if (scripted_.empty() || paused_) return std::chrono::milliseconds(100);
  const auto now = std::chrono::steady_clock::now();
  auto soonest = now + std::chrono::milliseconds(100);
  for (ScriptedVoice& sv : scripted_) {
    // A server that fell behind does not send a burst: it skips ahead.
    if (now - sv.next > std::chrono::milliseconds(200)) sv.next = now;
    const std::size_t track = sv.samples.size() + 16000;
    while (sv.next <= now) {
      if (sv.position < sv.samples.size() && !sessions_.empty()) {
        const std::size_t n = std::min(kFrame, sv.samples.size() - sv.position);
        std::vector<std::int16_t> frame(sv.samples.begin() + static_cast<std::ptrdiff_t>(sv.position),
                                        sv.samples.begin() + static_cast<std::ptrdiff_t>(sv.position + n));
        frame.resize(kFrame, 0);
        const Bytes block = encodeIMA(frame);
        voiceDownInto(down_, sv.speakerId, sv.name, static_cast<std::uint16_t>(kFrame), block,
                      options_.revision == 1 ? firstRevisionEight() : FrameStamp{});
        for (auto& [id, s] : sessions_) sendSecure(s, kMsgVoiceDown, down_);
      }
      sv.position = (sv.position + kFrame) % track;
      sv.next += kFramePeriod;
    }
    soonest = std::min(soonest, sv.next);
  }
  return std::chrono::duration_cast<std::chrono::milliseconds>(soonest - now) + std::chrono::milliseconds(1);
}

}  // namespace kestrune::voiced
