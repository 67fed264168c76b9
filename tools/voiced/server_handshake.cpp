// The handshake: the server key, pairing and authentication.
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

void VoiceServer::onKeyRequest(ByteView d, const std::string& from) {
  // A first-revision server takes the request as that revision made it.
  if (options_.revision == 1 && d.size() != kHeaderSize) return drop("not a first-revision datagram");
  // A request padded to a third of the answer never gets more than three
  // times what it sent; unpadded ones (agents of the first revision) are
  // answered within a small budget for the whole server.
  if (options_.revision >= 2 && d.size() < paddedKeyRequestSize(publicDer_.size()) &&
      !unpaddedKeyAnswers_.allow("all", std::chrono::steady_clock::now())) {
    return drop("unpadded key request over its budget");
  }
  Bytes m = packetHeader(kMsgServerKey);
  m.insert(m.end(), fingerprint_.begin(), fingerprint_.end());
  putBlock(m, publicDer_);
  // After the block, where an agent of the first revision does not read:
  // this server speaks revision 2, so the agent may send its datagrams.
  if (options_.revision >= 2) m.insert(m.end(), std::begin(kServerKeyMark), std::end(kServerKeyMark));
  sendTo(from, m);
}

bool VoiceServer::sign(Bytes& answer, ByteView request) {
  if (!signWork_.allow("all", std::chrono::steady_clock::now())) {
    drop("over the signing budget");
    return false;
  }
  const crypto::Sha256Digest digest = answerDigest(request, answer);
  auto signature = crypto::signPssSha256(key_, digest, 32);
  if (!signature) return false;
  putOriginBlock(answer, kOriginSignature, *signature);
  return true;
}

void VoiceServer::onAutoPair(ByteView d, const std::string& from) {
  ByteReader r(d, kHeaderSize);
  auto device = readS(r, kMaxDeviceIdOnWire);
  auto label = readS(r, 255);
  auto pub = readB(r, 2048);
  if (!device || !label || !pub || !validDeviceId(*device)) return;
  if (options_.revision == 1 && r.remaining() != 0) return drop("not a first-revision datagram");
  auto parsed = crypto::parsePkixPublicKey(*pub);
  if (!parsed || parsed->algorithm != crypto::KeyAlgorithm::Rsa || parsed->rsa.bits() < 2048) return;
  // A revision-2 agent ends its request with a nonce: the answer is signed
  // over the request, so that nobody else can answer it.
  const bool signs = options_.revision >= 2 && r.remaining() >= kPairNonceSize;

  Bytes reply = packetHeader(kMsgPairResult);
  const auto send = [&] {
    if (!signs || sign(reply, d)) sendTo(from, reply);
  };
  // The device waits for the operator: said once, answered every time.
  const auto waitForOperator = [&](const std::string& what, const std::string& text) {
    if (newlyWaiting(what)) say(text);
    putU8(reply, 0);
    putShortString(reply, "Open Options > Voice in the game and apply to authorize this device");
    putBlock(reply, {});
    putShortString(reply, "");
    send();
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
  if (!record && options_.allowAll && !fs::exists(pathIn("authorized", *device)) &&
      !newDevices_.allow(addressBlock(from), std::chrono::steady_clock::now())) {
    // Every device is welcome, but one machine does not fill the state
    // folder with new ones.
    return drop("too many new devices");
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
  send();
}

void VoiceServer::onAuthenticate(ByteView d, const std::string& from) {
  ByteReader r(d, kHeaderSize);
  auto device = readS(r, kMaxDeviceIdOnWire);
  auto pub = readB(r, 2048);
  auto proof = readB(r, 2048);
  if (!device || !pub || !proof || !validDeviceId(*device)) return;
  auto parsed = crypto::parsePkixPublicKey(*pub);
  if (!parsed || parsed->algorithm != crypto::KeyAlgorithm::Rsa) return;

  // The proof is opened first: only its mark tells whether the agent takes
  // signed refusals. Its cost is counted for the whole server, since nothing
  // yet says whose it is.
  if (!proofWork_.allow("all", std::chrono::steady_clock::now())) return drop("rate limited");
  auto block = crypto::decryptOaepSha256(key_, *proof);
  if (!block || block->size() < 25) return;  // not made for this server
  ByteReader b(*block);
  const std::uint64_t stamp = b.u64().value_or(0);
  const ByteView nonce = b.bytes(16).value_or(ByteView{});
  const std::uint8_t length = b.u8().value_or(0);
  auto token = b.bytes(length);
  if (options_.revision == 1 && (r.remaining() != 0 || b.remaining() != 0)) {
    return drop("not a first-revision datagram");
  }
  const bool marked = options_.revision >= 2 && token && proofMarked(*block, 25 + std::size_t{length});

  const auto refuse = [&](const std::string& why) {
    ++refused_[why];
    Bytes reply = packetHeader(kMsgAuthResult);
    putU8(reply, 0);
    putShortString(reply, why);
    putBlock(reply, {});
    if (!marked || sign(reply, d)) sendTo(from, reply);
  };
  std::optional<DeviceRecord> record;
  if (auto text = fs::readFile(pathIn("devices", *device))) record = parseRecord(*text);
  // A device whose pairing this server does not hold (lost, or made with
  // another key) is told so in the words that make the agent start over with
  // a new identity once the player is in the game.
  if (!record || record->keyHash != hashOf(*pub)) return refuse(kUnknownDevice);
  if (!token || !equalConstantTime(*token, record->token)) return refuse(kUnknownDevice);
  const std::uint64_t now = unixMillisNow();
  const std::uint64_t window = static_cast<std::uint64_t>(std::chrono::milliseconds(kProofWindow).count());
  if (stamp + window < now || stamp > now + window) {
    // The token is right, so this is the device itself (a replay would be
    // older still and is dropped by the nonce memory anyway): its clock is off.
    return refuse(kClockOff);
  }
  // Nonces are remembered for as long as a proof carrying one is taken.
  const auto seen = std::chrono::steady_clock::now();
  while (!nonceOrder_.empty() && seen - nonceOrder_.front().first > 2 * kProofWindow) {
    nonces_.erase(nonceOrder_.front().second);
    nonceOrder_.pop_front();
  }
  Bytes nonceKey(nonce.begin(), nonce.end());
  if (nonces_.contains(nonceKey)) return drop("replayed");  // replayed proof
  if (nonces_.size() >= kMaxRememberedNonces) return refuse("Voice server busy; try again later");
  nonces_.insert(nonceKey);
  nonceOrder_.emplace_back(seen, std::move(nonceKey));
  if (refusal_) return refuse(*refusal_);

  // One session per device. A device that asks again within seconds (its
  // answer was lost) gets the session it has; later, a new one replaces it.
  Session s;
  auto mine = std::find_if(sessions_.begin(), sessions_.end(), [&](const auto& e) { return e.second.device == *device; });
  if (mine != sessions_.end() && seen - mine->second.started < kSessionRetry) {
    // The same session (its id, speaker id and party) under a fresh key:
    // nothing sealed under the old key can be played into it again.
    s = std::move(mine->second);
    sessions_.erase(mine);
    membersChanged();
    s.key = crypto::randomBytes(32);
    s.cipher.reset();
    s.received = ReplayWindow();
    s.sendSeq = 0;
    s.address = from;
    s.revision = marked ? 2 : 1;
  } else {
    if (mine != sessions_.end()) {
      sessions_.erase(mine);
      membersChanged();
    }
    if (sessions_.size() >= kMaxSessions) return refuse("Voice server full; try again later");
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
    s.started = seen;
    s.revision = marked ? 2 : 1;
  }
  s.lastSeen = seen;
  if (!s.cipher) {
    auto cipher = crypto::AesGcm::create(s.key);
    if (!cipher) return;
    s.cipher = std::make_shared<crypto::AesGcm>(std::move(*cipher));
  }
  s.challenge.clear();
  s.challengeAddress.clear();

  Bytes sessionBlock;
  putU64(sessionBlock, s.id);
  sessionBlock.insert(sessionBlock.end(), s.key.begin(), s.key.end());
  putU32(sessionBlock, marked ? kCapabilityFrameStamps | kCapabilityAddressCheck : 0);
  auto sealed = crypto::encryptOaepSha256(parsed->rsa, sessionBlock);
  if (!sealed) return;
  Bytes reply = packetHeader(kMsgAuthResult);
  putU8(reply, 1);
  putShortString(reply, "Connected as " + s.name);
  putBlock(reply, *sealed);
  // Bound to this proof by the token's key: nobody without the token can
  // answer the agent with a session of their choosing.
  if (marked) putOriginBlock(reply, kOriginMac, sessionResultMac(record->token, nonce, reply));
  sendTo(from, reply);
  say("device " + *device + " authenticated: session for " + s.name);
  sessions_.emplace(s.id, std::move(s));
  membersChanged();
  partyChanged();
}

}  // namespace kestrune::voiced
