// The voice server: sessions, the pause switch, housekeeping.
#include "tools/voiced/server.h"
#include "tools/voiced/server_internal.h"

#include <algorithm>
#include <cstdio>
#include <cctype>
#include <sstream>

#include "base/byte_reader.h"
#include "base/byte_writer.h"
#include "base/utc_time.h"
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

void say(const std::string& line) {
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  std::fprintf(stderr, "%s kestrune-voiced: %s\n", formatUtcTime(now.count()).c_str(), line.c_str());
}

bool operatorDeviceId(std::string_view id) {
  return id.size() == 32 && std::all_of(id.begin(), id.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

// Wider than operatorDeviceId, but with no dot or path separator, so that an id stays one plain
// file name inside its folder.
bool validDeviceId(std::string_view id) {
  if (id.size() < 8 || id.size() > kMaxDeviceIdOnWire) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_';
  });
}

VoiceServer::VoiceServer(ServerOptions options, crypto::RsaPrivateKey key, UdpServerSocket& socket)
    : options_(std::move(options)), key_(std::move(key)), socket_(socket) {
  // Read from the member: the parameter `key` has been moved from by now. Both values are made
  // once and kept for the server's life.
  publicDer_ = crypto::encodePkixPublicKey(key_.publicKey());
  fingerprint_ = crypto::sha256(publicDer_);
  for (const char* folder : {"devices", "authorized", "names", "parties"}) {
    (void)fs::makeDirs(winpath::join(options_.stateDir, folder), 0700);
  }
}

std::string VoiceServer::pathIn(std::string_view folder, std::string_view name) const {
  return winpath::join(winpath::join(options_.stateDir, folder), name);
}

std::string VoiceServer::characterName(const std::string& device) const {
  if (auto name = fs::readFile(pathIn("names", device)); name && !name->empty()) {
    std::string n = name->substr(0, name->find_first_of("\r\n"));
    return n.substr(0, 35);
  }
  return "Adventurer-" + device.substr(0, 4);
}

std::string VoiceServer::partyOf(const std::string& device) const {
  if (options_.oneParty) return "all";
  if (auto party = fs::readFile(pathIn("parties", device)); party && !party->empty()) {
    // Without a line break find_first_of gives npos, which min turns into the limit of 64 bytes.
    return party->substr(0, std::min<std::size_t>(party->find_first_of("\r\n"), 64));
  }
  return {};
}

// Counts the bytes first, so that packets ignored during a pause still show in the traffic total.
// The header check has to come before the switch, which reads the type at d[5].
void VoiceServer::handle(ByteView d, const std::string& from) {
  bytesIn_ += d.size();
  if (paused_) return drop("paused");
  if (!hasPacketHeader(d)) return drop("not a voice packet");
  const auto now = std::chrono::steady_clock::now();
  switch (d[5]) {
    case kMsgKeyRequest:
      // The sender's own budget is asked first: a block that has spent its burst of 10 stops there
      // and takes nothing from the budget all senders share.
      if (!keyRequests_.allow(addressBlock(from), now) || !keyAnswers_.allow("all", now)) return drop("rate limited");
      onKeyRequest(d, from);
      return;
    case kMsgAutoPair:
      if (!autoPairs_.allow(addressBlock(from), now)) return drop("rate limited");
      onAutoPair(d, from);
      return;
    case kMsgAuthenticate:
      if (!authentications_.allow(addressBlock(from), now)) return drop("rate limited");
      onAuthenticate(d, from);
      return;
    case kMsgHeartbeat:
    case kMsgVoiceUp: onSecure(d, from); return;
    default: return drop("not a client's message");
  }
}

// True once per `what`, so that the caller logs it once. A repeat does not renew the time: asked
// at minutes 0, 5 and 11, the answers are true, false, true. With kMaxWaiting entries a new one is
// neither kept nor reported.
bool VoiceServer::newlyWaiting(const std::string& what) {
  const auto now = std::chrono::steady_clock::now();
  std::erase_if(waitingLogged_, [&](const auto& e) { return now - e.second > kWaitingKept; });
  if (waitingLogged_.contains(what) || waitingLogged_.size() >= kMaxWaiting) return false;
  waitingLogged_.emplace(what, now);
  return true;
}

void VoiceServer::housekeeping() {
  // The pause switch: silent while it exists; coming back forgets every
  // session, as a restart would.
  const bool paused = fs::exists(winpath::join(options_.stateDir, "paused"));
  // Acts only when the switch file and paused_ differ, so each change is logged once. The member
  // lists are cleared with the sessions because they hold pointers into sessions_.
  if (paused != paused_) {
    paused_ = paused;
    if (!paused_) {
      sessions_.clear();
      membersChanged();
    }
    say(paused_ ? "paused: every packet is ignored" : "resumed; all sessions were dropped");
  }
  const auto now = std::chrono::steady_clock::now();
  std::vector<std::uint64_t> expired;
  for (auto& [id, s] : sessions_) {
    // A second without a frame ends a stretch of voice; the count goes back to 0 so that it is
    // logged once.
    if (s.voiceFrames > 0 && now - s.lastVoice > std::chrono::seconds(1)) {
      say("voice from " + s.name + " ended after " + std::to_string(s.voiceFrames) + " frames");
      s.voiceFrames = 0;
    }
    // Only noted here and ended after the loop: erasing the entry being visited would break the
    // iteration.
    if (now - s.lastSeen > options_.sessionTimeout) expired.push_back(id);
  }
  for (std::uint64_t id : expired) endSession(id, "timed out");
}

}  // namespace kestrune::voiced
