#include "tools/voiced/server.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "base/byte_reader.h"
#include "base/byte_writer.h"
#include "base/win_path.h"
#include "crypto/encoding.h"
#include "crypto/random.h"
#include "crypto/rsa.h"
#include "platform/fs.h"
#include "voice/adpcm.h"
#include "voice/pairing.h"
#include "voice/protocol.h"
#include "voice/session.h"

namespace kestrune::voiced {

namespace {

void say(const std::string& line) { std::fprintf(stderr, "kestrune-voiced: %s\n", line.c_str()); }

bool equalConstantTime(ByteView a, ByteView b) {
  if (a.size() != b.size()) return false;
  std::uint8_t diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<std::uint8_t>(a[i] ^ b[i]);
  return diff == 0;
}

std::uint64_t unixMillisNow() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

// A device's stored pairing: its token and the SHA-256 of its public key.
struct DeviceRecord {
  Bytes token;
  Bytes keyHash;
};

std::optional<DeviceRecord> parseRecord(const std::string& text) {
  DeviceRecord r;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    auto value = crypto::hexDecode(line.substr(eq + 1));
    if (!value) return std::nullopt;
    if (line.compare(0, eq, "token") == 0) r.token = std::move(*value);
    if (line.compare(0, eq, "key") == 0) r.keyHash = std::move(*value);
  }
  if (r.token.size() != kTokenSize || r.keyHash.size() != 32) return std::nullopt;
  return r;
}

// Text from the network as it may be printed: control characters become '?'.
std::string printable(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  }
  return out;
}

constexpr const char* kClockOff =
    "Your computer's clock is off; set the date and time automatically in Windows and try again";
constexpr const char* kUnknownDevice =
    "Device not authorized here. Enter the game and open Options > Voice to authorize it";

// A voice down plaintext: who speaks, then the IMA ADPCM frame.
Bytes voiceDown(std::uint32_t speakerId, std::string_view name, std::uint16_t samples, ByteView block) {
  Bytes down;
  putU32(down, speakerId);
  putShortString(down, name);
  putU64(down, 0);
  putU8(down, 1);  // IMA ADPCM
  putU16(down, samples);
  putU16(down, static_cast<std::uint16_t>(block.size()));
  down.insert(down.end(), block.begin(), block.end());
  return down;
}

Bytes hashOf(ByteView b) {
  const auto d = crypto::sha256(b);
  return Bytes(d.begin(), d.end());
}

}  // namespace

bool validDeviceId(std::string_view id) {
  if (id.size() < 8 || id.size() > kMaxDeviceIdOnWire) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_';
  });
}

VoiceServer::VoiceServer(ServerOptions options, crypto::RsaPrivateKey key, UdpServerSocket& socket)
    : options_(std::move(options)), key_(std::move(key)), socket_(socket) {
  publicDer_ = crypto::encodePkixPublicKey(key_.publicKey());
  fingerprint_ = crypto::sha256(publicDer_);
  for (const char* folder : {"devices", "authorized", "names", "commands", "parties"}) {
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
    return party->substr(0, std::min<std::size_t>(party->find_first_of("\r\n"), 64));
  }
  return {};
}

void VoiceServer::handle(ByteView d, const std::string& from) {
  if (paused_) return;
  if (!hasPacketHeader(d)) return;
  const auto now = std::chrono::steady_clock::now();
  switch (d[5]) {
    case kMsgKeyRequest:
      if (keyRequests_.allow(sourceHost(from), now)) onKeyRequest(from);
      return;
    case kMsgAutoPair:
      if (autoPairs_.allow(sourceHost(from), now)) onAutoPair(d, from);
      return;
    case kMsgAuthenticate:
      if (authentications_.allow(sourceHost(from), now)) onAuthenticate(d, from);
      return;
    case kMsgHeartbeat:
    case kMsgVoiceUp: onSecure(d, from); return;
    default: return;  // not something a client sends
  }
}

void VoiceServer::onKeyRequest(const std::string& from) {
  Bytes m = packetHeader(kMsgServerKey);
  m.insert(m.end(), fingerprint_.begin(), fingerprint_.end());
  putBlock(m, publicDer_);
  (void)socket_.sendTo(from, m);
}

void VoiceServer::onAutoPair(ByteView d, const std::string& from) {
  ByteReader r(d, kHeaderSize);
  auto device = readS(r, kMaxDeviceIdOnWire);
  auto label = readS(r, 255);
  auto pub = readB(r, 2048);
  if (!device || !label || !pub || !validDeviceId(*device)) return;
  auto parsed = crypto::parsePkixPublicKey(*pub);
  if (!parsed || parsed->algorithm != crypto::KeyAlgorithm::Rsa || parsed->rsa.bits() < 2048) return;

  Bytes reply = packetHeader(kMsgPairResult);
  // The device waits for the operator: said once, answered every time.
  const auto waitForOperator = [&](const std::string& what, const std::string& text) {
    if (newlyWaiting(what)) say(text);
    putU8(reply, 0);
    putShortString(reply, "Open Options > Voice in the game and apply to authorize this device");
    putBlock(reply, {});
    putShortString(reply, "");
    (void)socket_.sendTo(from, reply);
  };
  const bool authorized = options_.allowAll || fs::exists(pathIn("authorized", *device));
  if (!authorized) {
    return waitForOperator(*device, "device " + *device + " (" + printable(*label) +
                                        ") asks to pair; authorize it with: kestrune-voiced authorize --state " +
                                        options_.stateDir + " " + *device);
  }
  // A device that asks again (its answer was lost) gets the same token.
  std::optional<DeviceRecord> record;
  if (auto text = fs::readFile(pathIn("devices", *device))) record = parseRecord(*text);
  const Bytes keyHash = hashOf(*pub);
  // Device ids are public (they travel in clear): a known id asking with
  // another key keeps its key until the operator allows the change, or
  // anyone who learnt the id would take over that character's voice.
  const std::string rekey = pathIn("rekey", *device);
  if (record && record->keyHash != keyHash && !options_.allowRekey && !fs::exists(rekey)) {
    return waitForOperator("rekey " + *device,
                           "device " + *device + " asks to pair with another key; if the player reinstalled, allow it "
                           "with: kestrune-voiced rekey --state " + options_.stateDir + " " + *device);
  }
  if (!record || record->keyHash != keyHash) {
    record = DeviceRecord{crypto::randomBytes(kTokenSize), keyHash};
    const std::string text = "token=" + crypto::hexEncode(record->token) + "\nkey=" + crypto::hexEncode(keyHash) + "\n";
    if (!fs::replaceFile(pathIn("devices", *device), text, 0600)) {
      say("device " + *device + ": its pairing could not be stored");
      return;
    }
    (void)fs::removeFile(rekey);  // the operator's permission is used once
    say("device " + *device + " paired");
  }
  auto sealed = crypto::encryptOaepSha256(parsed->rsa, record->token);
  if (!sealed) return;
  putU8(reply, 1);
  putShortString(reply, "Device paired");
  putBlock(reply, *sealed);
  putShortString(reply, "");
  (void)socket_.sendTo(from, reply);
}

void VoiceServer::onAuthenticate(ByteView d, const std::string& from) {
  ByteReader r(d, kHeaderSize);
  auto device = readS(r, kMaxDeviceIdOnWire);
  auto pub = readB(r, 2048);
  auto proof = readB(r, 2048);
  if (!device || !pub || !proof || !validDeviceId(*device)) return;
  auto parsed = crypto::parsePkixPublicKey(*pub);
  if (!parsed || parsed->algorithm != crypto::KeyAlgorithm::Rsa) return;

  const auto refuse = [&](const std::string& why) {
    Bytes reply = packetHeader(kMsgAuthResult);
    putU8(reply, 0);
    putShortString(reply, why);
    putBlock(reply, {});
    (void)socket_.sendTo(from, reply);
  };
  std::optional<DeviceRecord> record;
  if (auto text = fs::readFile(pathIn("devices", *device))) record = parseRecord(*text);
  // A device whose pairing this server does not hold (lost, or made with
  // another key) is told so in the words that make the agent start over with
  // a new identity once the player is in the game.
  if (!record || record->keyHash != hashOf(*pub)) return refuse(kUnknownDevice);

  if (!proofsPerDevice_.allow(*device, std::chrono::steady_clock::now())) return;
  auto block = crypto::decryptOaepSha256(key_, *proof);
  if (!block || block->size() < 25) return;  // not made for this server
  ByteReader b(*block);
  const std::uint64_t stamp = b.u64().value_or(0);
  const ByteView nonce = b.bytes(16).value_or(ByteView{});
  const std::uint8_t length = b.u8().value_or(0);
  auto token = b.bytes(length);
  if (!token || !equalConstantTime(*token, record->token)) return refuse(kUnknownDevice);
  const std::uint64_t now = unixMillisNow();
  const std::uint64_t window = static_cast<std::uint64_t>(std::chrono::milliseconds(kProofWindow).count());
  if (stamp + window < now || stamp > now + window) {
    // The token is right, so this is the device itself (a replay would be
    // older still and is dropped by the nonce memory anyway): its clock is off.
    return refuse(kClockOff);
  }
  Bytes nonceKey(nonce.begin(), nonce.end());
  if (nonces_.contains(nonceKey)) return;  // replayed proof
  nonces_.insert(nonceKey);
  nonceOrder_.push_back(std::move(nonceKey));
  if (nonceOrder_.size() > kMaxRememberedNonces) {
    nonces_.erase(nonceOrder_.front());
    nonceOrder_.pop_front();
  }
  if (refusal_) return refuse(*refusal_);

  // One session per device: a new authentication replaces the old one.
  for (auto it = sessions_.begin(); it != sessions_.end();) {
    it = it->second.device == *device ? sessions_.erase(it) : std::next(it);
  }
  if (sessions_.size() >= kMaxSessions) return refuse("Voice server full; try again later");
  Session s;
  do {
    const Bytes id = crypto::randomBytes(8);
    for (std::uint8_t byte : id) s.id = s.id << 8 | byte;
  } while (s.id == 0 || sessions_.contains(s.id));
  s.key = crypto::randomBytes(32);
  s.device = *device;
  s.name = characterName(*device);
  s.address = from;
  s.party = partyOf(*device);
  s.speakerId = nextSpeakerId_++;
  s.lastSeen = std::chrono::steady_clock::now();

  Bytes sessionBlock;
  putU64(sessionBlock, s.id);
  sessionBlock.insert(sessionBlock.end(), s.key.begin(), s.key.end());
  putU32(sessionBlock, 0);
  auto sealed = crypto::encryptOaepSha256(parsed->rsa, sessionBlock);
  if (!sealed) return;
  Bytes reply = packetHeader(kMsgAuthResult);
  putU8(reply, 1);
  putShortString(reply, "Connected as " + s.name);
  putBlock(reply, *sealed);
  (void)socket_.sendTo(from, reply);
  say("device " + *device + " authenticated: session for " + s.name);
  sessions_.emplace(s.id, std::move(s));
  partyChanged();
}

void VoiceServer::onSecure(ByteView d, const std::string& from) {
  if (d.size() < kMinSecurePacket) return;
  std::uint64_t id = 0;
  for (std::size_t i = 6; i < 14; ++i) id = id << 8 | d[i];
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return;
  Session& s = it->second;
  auto opened = decryptPacket(d, s.id, s.key);
  if (!opened || opened->seq <= s.receiveSeq) return;  // forged, damaged or replayed
  s.receiveSeq = opened->seq;
  s.lastSeen = std::chrono::steady_clock::now();
  // The client may have moved (a new NAT mapping): followed on a packet that
  // opened with a higher sequence, at most once a while, so that one
  // captured and re-sent packet cannot pull the session's voice elsewhere
  // for good.
  if (from != s.address && s.lastSeen - s.lastMoved >= kAddressMoveEvery) {
    s.address = from;
    s.lastMoved = s.lastSeen;
  }
  if (opened->type == kMsgHeartbeat) {
    sendPartyState(s);
    return;
  }
  // Voice up: codec, samples, block length, block; relayed to the others.
  ByteReader r(opened->plaintext);
  const auto codec = r.u8();
  const auto samples = r.u16();
  const auto length = r.u16();
  if (!codec || !samples || !length || *codec != 1 || *samples < 80 || *samples > 960 || *length > r.remaining()) {
    return;
  }
  const ByteView block = *r.bytes(*length);
  if (s.voiceFrames++ == 0) say("voice from " + s.name + " started");
  s.lastVoice = s.lastSeen;
  const Bytes down = voiceDown(s.speakerId, s.name, *samples, block);
  for (auto& [otherId, other] : sessions_) {
    if (otherId != s.id && samePartyAs(s, other)) sendSecure(other, kMsgVoiceDown, down);
  }
}

void VoiceServer::sendSecure(Session& s, std::uint8_t type, ByteView plaintext) {
  auto packet = securePacket(type, s.id, ++s.sendSeq, s.key, plaintext);
  if (packet) (void)socket_.sendTo(s.address, *packet);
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
  partyChanged();
}

void VoiceServer::runCommand(const std::string& line) {
  std::istringstream in(line);
  std::string verb, device;
  in >> verb;
  if (verb == "refuse") {
    std::string text;
    std::getline(in >> std::ws, text);
    refusal_ = text.substr(0, 120);
    say("authentications are refused with: " + *refusal_);
    return;
  }
  if (verb == "accept") {
    refusal_.reset();
    say("authentications are accepted again");
    return;
  }
  if (verb == "parties") {
    // The party files changed: every session takes its device's party anew.
    for (auto& [id, session] : sessions_) session.party = partyOf(session.device);
    say("parties reloaded");
    partyChanged();
    return;
  }
  in >> device;
  auto session = std::find_if(sessions_.begin(), sessions_.end(), [&](const auto& e) { return e.second.device == device; });
  if (session == sessions_.end()) {
    say(verb + ": no session for device " + device);
    return;
  }
  if (verb == "disconnect") {
    std::string reason;
    std::getline(in >> std::ws, reason);
    Bytes p;
    putU8(p, kControlDisconnect);
    putShortString(p, reason.substr(0, 120));
    sendSecure(session->second, kMsgControl, p);
    endSession(session->first, "disconnected by the operator");
  } else if (verb == "options") {
    std::string flags, key;
    unsigned gain = 0, volume = 0;
    in >> flags >> gain >> volume >> key;
    Bytes p;
    putU8(p, kControlOptionsPush);
    for (std::size_t i = 0; i < 5; ++i) putU8(p, i < flags.size() && flags[i] == '1' ? 1 : 0);
    putU16(p, static_cast<std::uint16_t>(std::min(gain, 65535u)));
    putU16(p, static_cast<std::uint16_t>(std::min(volume, 65535u)));
    putShortString(p, key.substr(0, 8));
    sendSecure(session->second, kMsgControl, p);
    say("options pushed to " + session->second.name);
  }
}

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
  if (paused != paused_) {
    paused_ = paused;
    if (!paused_) sessions_.clear();
    say(paused_ ? "paused: every packet is ignored" : "resumed; all sessions were dropped");
  }
  if (auto entries = fs::listDir(winpath::join(options_.stateDir, "commands"))) {
    std::vector<std::string> names;
    for (const auto& e : *entries) {
      if (e.regular && e.name.ends_with(".cmd")) names.push_back(e.name);
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      const std::string path = pathIn("commands", name);
      auto text = fs::readFile(path);
      (void)fs::removeFile(path);
      if (text && !paused_) runCommand(text->substr(0, text->find('\n')));
    }
  }
  const auto now = std::chrono::steady_clock::now();
  std::vector<std::uint64_t> expired;
  for (auto& [id, s] : sessions_) {
    if (s.voiceFrames > 0 && now - s.lastVoice > std::chrono::seconds(1)) {
      say("voice from " + s.name + " ended after " + std::to_string(s.voiceFrames) + " frames");
      s.voiceFrames = 0;
    }
    if (now - s.lastSeen > options_.sessionTimeout) expired.push_back(id);
  }
  for (std::uint64_t id : expired) endSession(id, "timed out");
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
        const Bytes down = voiceDown(sv.speakerId, sv.name, static_cast<std::uint16_t>(kFrame), block);
        for (auto& [id, s] : sessions_) sendSecure(s, kMsgVoiceDown, down);
      }
      sv.position = (sv.position + kFrame) % track;
      sv.next += kFramePeriod;
    }
    soonest = std::min(soonest, sv.next);
  }
  return std::chrono::duration_cast<std::chrono::milliseconds>(soonest - now) + std::chrono::milliseconds(1);
}

}  // namespace kestrune::voiced
