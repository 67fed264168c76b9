#include "tools/voiced/server.h"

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
#include "voice/adpcm.h"
#include "voice/pairing.h"
#include "voice/protocol.h"
#include "updater/release_guard.h"
#include "voice/session.h"

namespace kestrune::voiced {

namespace {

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

void say(const std::string& line) {
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  std::fprintf(stderr, "%s kestrune-voiced: %s\n", formatUtcTime(now.count()).c_str(), line.c_str());
}

bool operatorDeviceId(std::string_view id) {
  return id.size() == 32 && std::all_of(id.begin(), id.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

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
    return party->substr(0, std::min<std::size_t>(party->find_first_of("\r\n"), 64));
  }
  return {};
}

void VoiceServer::handle(ByteView d, const std::string& from) {
  if (paused_) return drop("paused");
  if (!hasPacketHeader(d)) return drop("not a voice packet");
  const auto now = std::chrono::steady_clock::now();
  switch (d[5]) {
    case kMsgKeyRequest:
      if (!keyRequests_.allow(sourceHost(from), now)) return drop("rate limited");
      onKeyRequest(from);
      return;
    case kMsgAutoPair:
      if (!autoPairs_.allow(sourceHost(from), now)) return drop("rate limited");
      onAutoPair(d, from);
      return;
    case kMsgAuthenticate:
      if (!authentications_.allow(sourceHost(from), now)) return drop("rate limited");
      onAuthenticate(d, from);
      return;
    case kMsgHeartbeat:
    case kMsgVoiceUp: onSecure(d, from); return;
    default: return drop("not a client's message");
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
  if (d.size() < kMinSecurePacket) return drop("too short");
  std::uint64_t id = 0;
  for (std::size_t i = 6; i < 14; ++i) id = id << 8 | d[i];
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return drop("no such session");
  Session& s = it->second;
  auto opened = decryptPacket(d, s.id, s.key);
  if (!opened) return drop("does not open");  // forged or damaged
  if (!s.received.accept(opened->seq)) return drop("replayed");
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
    if (otherId != s.id && samePartyAs(s, other)) {
      sendSecure(other, kMsgVoiceDown, down);
      ++relayed_;
    }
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

std::string VoiceServer::sessionCommand(const std::string& verb, std::istringstream& in) {
  std::string device;
  in >> device;
  auto session = std::find_if(sessions_.begin(), sessions_.end(), [&](const auto& e) { return e.second.device == device; });
  if (session == sessions_.end()) return "error no session for device " + device;
  if (verb == "disconnect") {
    std::string reason;
    std::getline(in >> std::ws, reason);
    Bytes p;
    putU8(p, kControlDisconnect);
    putShortString(p, reason.substr(0, 120));
    sendSecure(session->second, kMsgControl, p);
    const std::string name = session->second.name;
    endSession(session->first, "disconnected by the operator");
    return "ok " + name + " disconnected";
  }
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
  return "ok options pushed to " + session->second.name;
}

std::string VoiceServer::control(const std::string& line) {
  std::istringstream in(line);
  std::string verb;
  in >> verb;
  const auto rest = [&in] {
    std::string text;
    std::getline(in >> std::ws, text);
    return text;
  };
  const auto device = [&in]() -> std::optional<std::string> {
    std::string id;
    in >> id;
    if (!operatorDeviceId(id)) return std::nullopt;
    std::transform(id.begin(), id.end(), id.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return id;
  };
  const auto store = [this](const char* folder, const std::string& name, const std::string& text) -> std::optional<std::string> {
    if (auto st = fs::makeDirs(winpath::join(options_.stateDir, folder), 0700); !st) return st.error().message();
    if (auto st = fs::writeFile(pathIn(folder, name), text, 0600); !st) return st.error().message();
    return std::nullopt;
  };
  if (verb == "status") return "ok " + status();
  if (verb == "refuse") {
    refusal_ = rest().substr(0, 120);
    say("authentications are refused with: " + *refusal_);
    return "ok authentications are refused";
  }
  if (verb == "accept") {
    refusal_.reset();
    say("authentications are accepted again");
    return "ok authentications are accepted";
  }
  if (verb == "pause" || verb == "resume") {
    // The switch is a file too, so that a restarted server stays paused.
    const std::string flag = winpath::join(options_.stateDir, "paused");
    if (verb == "pause") {
      if (auto st = fs::writeFile(flag, "", 0600); !st) return "error " + st.error().message();
    } else if (fs::exists(flag)) {
      if (auto st = fs::removeFile(flag); !st) return "error " + st.error().message();
    }
    housekeeping();
    return paused_ ? "ok paused" : "ok accepting";
  }
  if (verb == "authorize" || verb == "rekey") {
    const auto id = device();
    if (!id) return "error not a device id (32 hex digits)";
    if (auto why = store(verb == "authorize" ? "authorized" : "rekey", *id, "")) return "error " + *why;
    say(verb == "authorize" ? "device " + *id + " may pair" : "device " + *id + " may pair once with a new key");
    return "ok device " + *id + (verb == "authorize" ? " may pair" : " may pair once with a new key");
  }
  if (verb == "name") {
    const auto id = device();
    if (!id) return "error not a device id (32 hex digits)";
    const std::string name = rest();
    if (name.empty() || name.size() > 35) return "error a character name is 1 to 35 bytes";
    if (auto why = store("names", *id, name)) return "error " + *why;
    for (auto& [sid, s] : sessions_) {
      if (s.device == *id) s.name = name;
    }
    partyChanged();
    return "ok device " + *id + " is " + name;
  }
  if (verb == "party") {
    std::string party;
    in >> party;
    std::vector<std::string> ids;
    for (std::string id; in >> id;) {
      if (!operatorDeviceId(id)) return "error not a device id (32 hex digits): " + id;
      std::transform(id.begin(), id.end(), id.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      ids.push_back(id);
    }
    if (party.empty() || ids.empty()) return "error party needs a PARTY and one or more device ids";
    const bool none = party == "none" || party == "NONE";
    for (const std::string& id : ids) {
      if (none) {
        (void)fs::removeFile(pathIn("parties", id));
      } else if (auto why = store("parties", id, party)) {
        return "error " + *why;
      }
    }
    return control("reload").starts_with("ok") ? "ok " + std::to_string(ids.size()) + " devices " +
                                                     (none ? "in no party" : "in party " + party)
                                               : "error the parties were not reloaded";
  }
  if (verb == "disband") {
    std::string party;
    in >> party;
    if (party.empty()) return "error disband needs a PARTY";
    std::size_t n = 0;
    if (auto entries = fs::listDir(winpath::join(options_.stateDir, "parties"))) {
      for (const auto& e : *entries) {
        auto text = fs::readFile(pathIn("parties", e.name));
        if (e.regular && text && text->substr(0, text->find_first_of("\r\n")) == party) {
          (void)fs::removeFile(pathIn("parties", e.name));
          ++n;
        }
      }
    }
    (void)control("reload");
    return "ok " + std::to_string(n) + " devices left party " + party;
  }
  if (verb == "reload") {
    // Names and parties from the state folder, for every session.
    for (auto& [id, session] : sessions_) {
      session.party = partyOf(session.device);
      session.name = characterName(session.device);
    }
    say("names and parties reloaded");
    partyChanged();
    return "ok names and parties reloaded";
  }
  if (verb == "disconnect" || verb == "options") return sessionCommand(verb, in);
  return "error unknown command " + verb;
}

std::string VoiceServer::metrics() const {
  const auto up = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started_).count();
  std::string m =
      "# HELP kestrune_voiced_sessions Sessions open now.\n# TYPE kestrune_voiced_sessions gauge\n"
      "kestrune_voiced_sessions " + std::to_string(sessions_.size()) +
      "\n# HELP kestrune_voiced_waiting Devices waiting for the operator.\n# TYPE kestrune_voiced_waiting gauge\n"
      "kestrune_voiced_waiting " + std::to_string(waitingLogged_.size()) +
      "\n# HELP kestrune_voiced_paused Whether the server ignores every packet.\n# TYPE kestrune_voiced_paused gauge\n"
      "kestrune_voiced_paused " + std::string(paused_ ? "1" : "0") +
      "\n# HELP kestrune_voiced_frames_relayed_total Voice frames sent on to party members.\n"
      "# TYPE kestrune_voiced_frames_relayed_total counter\n"
      "kestrune_voiced_frames_relayed_total " + std::to_string(relayed_) +
      "\n# HELP kestrune_voiced_packets_dropped_total Packets dropped, by reason.\n"
      "# TYPE kestrune_voiced_packets_dropped_total counter\n";
  for (const auto& [why, n] : dropped_) {
    m += "kestrune_voiced_packets_dropped_total{reason=\"" + why + "\"} " + std::to_string(n) + "\n";
  }
  m += "# HELP kestrune_voiced_uptime_seconds Seconds since the server started.\n"
       "# TYPE kestrune_voiced_uptime_seconds gauge\nkestrune_voiced_uptime_seconds " + std::to_string(up) + "\n";
  return m;
}

std::string VoiceServer::fingerprint() const { return crypto::hexEncode(fingerprint_); }

std::string VoiceServer::status() const {
  const auto quote = [](const std::string& s) {
    std::string out = "\"";
    for (char c : printable(s)) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    return out + "\"";
  };
  std::map<std::string, std::vector<const Session*>> parties;
  for (const auto& [id, s] : sessions_) {
    if (!s.party.empty()) parties[s.party].push_back(&s);
  }
  std::string j = "{\"listen\":" + quote(options_.listen) + ",\"fingerprint\":\"" + fingerprint() + "\",\"state\":\"" +
                  (paused_ ? "paused" : refusal_ ? "refusing" : "accepting") + "\",\"sessions\":" +
                  std::to_string(sessions_.size()) + ",\"waiting\":" + std::to_string(waitingLogged_.size()) + ",\"parties\":{";
  bool first = true;
  for (const auto& [party, members] : parties) {
    j += std::string(first ? "" : ",") + quote(party) + ":[";
    for (std::size_t i = 0; i < members.size(); ++i) j += (i ? "," : "") + quote(members[i]->device);
    j += "]";
    first = false;
  }
  j += "},\"devices\":[";
  first = true;
  for (const auto& [id, s] : sessions_) {
    j += std::string(first ? "" : ",") + "{\"device\":" + quote(s.device) + ",\"name\":" + quote(s.name) + "}";
    first = false;
  }
  j += "],\"counters\":{\"relayed\":" + std::to_string(relayed_) + ",\"dropped\":{";
  first = true;
  for (const auto& [why, n] : dropped_) {
    j += std::string(first ? "" : ",") + quote(why) + ":" + std::to_string(n);
    first = false;
  }
  const auto up = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started_).count();
  return j + "}},\"uptime_s\":" + std::to_string(up) + "}";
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
