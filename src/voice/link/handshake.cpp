#include "voice/link/handshake.h"

#include <algorithm>
#include <optional>
#include <string>

#include "base/win_path.h"
#include "build_settings.h"
#include "crypto/encoding.h"
#include "crypto/sha256.h"
#include "voice/agent/agent_log.h"
#include "voice/agent/identity.h"
#include "voice/agent/runtime_status.h"
#include "voice/link/pairing.h"
#include "voice/link/protocol.h"
#include "voice/link/revision2.h"

namespace kestrune {

namespace {

// While a session is up, a server-key message is no reason to end it: an
// unauthenticated datagram (anyone who can forge the server's address can
// send one) must not end an authenticated session. Only a failed heartbeat
// exchange or the server's own authenticated word does.
void onServerKeyDuringSession(voiceState& v, ByteView datagram, const SessionServices& sv) {
  const auto key = decodeServerKey(datagram, sv.pinnedKey);
  std::uint64_t count = 0;
  {
    std::lock_guard lock(v.mu);
    const crypto::Sha256Digest& fingerprint = v.session.hostFingerprint;
    const bool same = key && std::equal(fingerprint.begin(), fingerprint.end(), datagram.begin() + 6);
    if (same) return;  // a late or repeated answer to a key request
    count = ++v.session.strayServerKeys;
    const auto now = v.clock.now();
    if (v.session.strayServerKeyLogged && now - *v.session.strayServerKeyLogged < std::chrono::minutes(1)) return;
    v.session.strayServerKeyLogged = now;
  }
  agentLog(v, {"server key message that does not carry the server's key dropped during a session (",
               std::to_string(count), " so far); the session goes on"});
}

// The pin file, read once.
void loadPins(voiceState& v) {
  {
    std::lock_guard lock(v.mu);
    if (v.session.pins) return;
  }
  VoicePins pins = loadVoicePins(v.configDir);
  std::lock_guard lock(v.mu);
  if (!v.session.pins) v.session.pins = std::move(pins);
}

// Whether the server's key must prove every answer (with the lock held): the
// build requires it, or this key has spoken revision 2 before.
bool revision2Required(const voiceState& v, const SessionServices& sv) {
  return sv.requireRevision2 || (v.session.pins && v.session.pins->has(v.session.hostFingerprint));
}

// A verified revision-2 answer pins its server's key: from then on nothing
// less is taken from it.
void pinRevision2(voiceState& v) {
  VoicePins pins;
  {
    std::lock_guard lock(v.mu);
    if (!v.session.pins || v.session.pins->has(v.session.hostFingerprint)) return;
    v.session.pins->revision2.push_back(v.session.hostFingerprint);
    pins = *v.session.pins;
  }
  if (Status st = saveVoicePins(v.configDir, pins); !st) {
    agentLog(v, {"voice server pin not saved:", st.error().message()});
    return;
  }
  agentLog(v, {"Voice server proves its answers (protocol revision 2); less is no longer taken from its key"});
}

// With the lock held: whether the private-key operations of the last second
// leave room for one more (counted when taken), so forged results cannot
// burn the player's processor during a game.
bool privateKeyRoom(voiceState& v) {
  const auto now = v.clock.now();
  while (!v.session.privateKeyTimes.empty() && v.session.privateKeyTimes.front() <= now - std::chrono::seconds(1)) {
    v.session.privateKeyTimes.pop_front();
  }
  if (v.session.privateKeyTimes.size() >= kPrivateKeyOpsPerSecond) return false;
  v.session.privateKeyTimes.push_back(now);
  ++v.session.privateKeyOps;
  return true;
}

// A result is worked on only while its request is outstanding, and only an
// answer that passes every check clears the request: a forged one arriving
// first does not use up the real one's place. An answer whose origin block
// does not verify is dropped; one without the block is dropped too once the
// server's key has spoken revision 2 (or the build requires it). Both cost
// no private-key operation.
bool originAccepted(Origin origin, bool required) {
  return origin == Origin::Verified || (origin == Origin::Absent && !required);
}

void onRefusal(voiceState& v, const std::string& reason, const SessionServices& sv) {
  const bool offline = reason.find("Enter the game") != std::string::npos;
  if (offline && recoverUnusableIdentity(v, sv.identity)) return;
  // Shown: a disabled character, an offline account, and a clock too far
  // off for the server to take the proof.
  if (offline || reason.find("disabled") != std::string::npos || reason.find("clock") != std::string::npos) {
    setStatus(v, reason, false);
  }
}

}  // namespace

Bytes buildPinnedVoiceKey() { return Bytes(std::begin(build::kVoiceKeyDer), std::end(build::kVoiceKeyDer)); }

void sendKeyRequest(voiceState& v, const SessionServices& sv) {
  // The first revision's 6 bytes, until a server of these keys has shown
  // that it speaks revision 2 (or the build requires it); then padded to a
  // third of the answer, so that the server never answers anyone with much
  // more than was sent to it.
  loadPins(v);
  bool revision2 = sv.requireRevision2;
  std::size_t largest = 294;  // a 2048-bit key at least
  {
    std::lock_guard lock(v.mu);
    revision2 = revision2 || v.session.serverRevision2;
    for (ByteView k : pinnedVoiceKeys(sv.pinnedKey)) {
      largest = std::max(largest, k.size());
      revision2 = revision2 || (v.session.pins && v.session.pins->has(crypto::sha256(k)));
    }
  }
  (void)v.conn->send(revision2 ? paddedKeyRequest(largest) : packetHeader(kMsgKeyRequest));
}

void onServerKey(voiceState& v, ByteView datagram, const SessionServices& sv) {
  bool live = false;
  {
    std::lock_guard lock(v.mu);
    live = v.session.connected;
  }
  if (live) {
    onServerKeyDuringSession(v, datagram, sv);
    return;
  }
  auto key = decodeServerKey(datagram, sv.pinnedKey);
  if (!key) {
    setStatus(v, "Server key verification failed", false);
    return;
  }
  // Checked against the pinned key's SHA-256 by decodeServerKey.
  crypto::Sha256Digest fingerprint;
  std::copy_n(datagram.begin() + 6, fingerprint.size(), fingerprint.begin());
  loadPins(v);
  const bool marked = serverKeyMarked(datagram);
  bool refused = false, firstRefusal = false;
  {
    std::lock_guard lock(v.mu);
    const bool pinned = v.session.pins && v.session.pins->has(fingerprint);
    if ((pinned || sv.requireRevision2) && !marked) {
      // A server whose key proved revision 2 before (or a build that
      // requires it) now answers without it: nothing is taken from it.
      refused = true;
      firstRefusal = !v.session.downgradeRefused;
      v.session.downgradeRefused = true;
    } else {
      v.session.hostKey = std::move(*key);
      v.session.hostFingerprint = fingerprint;
      v.session.serverRevision2 = marked || pinned || sv.requireRevision2;
      v.session.downgradeRefused = false;
    }
  }
  if (refused) {
    setStatus(v, kVoiceDowngradeStatus, false);
    if (firstRefusal) {
      agentLog(v, {"the voice server answers without protocol revision 2, which its key spoke before (or this build "
                   "requires); nothing is sent to it. If its operator really went back to the first revision, "
                   "delete",
                   winpath::join(v.configDir, kVoicePinFile), "to take it again"});
    }
    return;
  }
  setStatus(v, "Waiting for game authorization", false);
}

void onPairResult(voiceState& v, ByteView datagram, const SessionServices& sv) {
  loadPins(v);
  auto answer = readPairResult(datagram);
  if (!answer) return;
  Bytes request;
  std::optional<crypto::RsaPublicKey> hostKey;
  bool required = false;
  {
    std::lock_guard lock(v.mu);
    if (!v.session.creds.Token.empty() || !v.session.pairAwaited) return;
    request = v.session.pairRequest;
    hostKey = v.session.hostKey;
    required = revision2Required(v, sv);
  }
  if (!hostKey) return;
  const Origin origin = checkSignedAnswer(answer->origin, datagram.first(answer->fieldsEnd), request, *hostKey);
  if (!originAccepted(origin, required)) return;
  if (answer->status != 1) {
    // The device waits for the operator: nothing to open.
    {
      std::lock_guard lock(v.mu);
      v.session.pairAwaited = false;
    }
    if (origin == Origin::Verified) pinRevision2(v);
    return;
  }
  crypto::RsaPrivateKey key;
  {
    std::lock_guard lock(v.mu);
    if (!v.session.pairAwaited || !privateKeyRoom(v)) return;
    key = v.session.privateKey;
  }
  auto token = openPairToken(*answer, key);
  if (!token) return;
  {
    std::lock_guard lock(v.mu);
    if (!v.session.pairAwaited || !v.session.creds.Token.empty()) return;
    v.session.pairAwaited = false;
    v.session.creds.Token = crypto::hexEncode(*token);
  }
  if (origin == Origin::Verified) pinRevision2(v);
  if (!saveCreds(v)) {
    setStatus(v, "Cannot save device authorization", false);
    return;
  }
  setStatus(v, "Device paired; authenticating", false);
  agentLog(v, {"Device authorized; no account secrets logged"});
}

void onAuthResult(voiceState& v, ByteView datagram, const SessionServices& sv) {
  loadPins(v);
  auto answer = readAuthResult(datagram);
  if (!answer) return;
  Bytes request, proofRandom;
  std::string token;
  std::optional<crypto::RsaPublicKey> hostKey;
  bool required = false;
  {
    std::lock_guard lock(v.mu);
    if (!v.session.authAwaited) return;
    request = v.session.authRequest;
    proofRandom = v.session.proofRandom;
    token = v.session.creds.Token;
    hostKey = v.session.hostKey;
    required = revision2Required(v, sv);
  }
  if (!hostKey) return;
  const ByteView fields = datagram.first(answer->fieldsEnd);
  Origin origin = Origin::Absent;
  if (answer->status == 1) {
    const Bytes tokenBytes = crypto::hexDecode(token).value_or(Bytes{});
    origin = checkSessionResult(answer->origin, fields, tokenBytes, proofRandom);
  } else {
    origin = checkSignedAnswer(answer->origin, fields, request, *hostKey);
  }
  if (!originAccepted(origin, required)) return;
  if (answer->status != 1) {
    {
      std::lock_guard lock(v.mu);
      if (!v.session.authAwaited) return;
      v.session.authAwaited = false;
    }
    if (origin == Origin::Verified) pinRevision2(v);
    onRefusal(v, answer->message, sv);
    return;
  }
  crypto::RsaPrivateKey key;
  {
    std::lock_guard lock(v.mu);
    if (!v.session.authAwaited || !privateKeyRoom(v)) return;
    key = v.session.privateKey;
  }
  auto grant = openSession(*answer, key);
  if (!grant) return;  // not sealed to this device: the real answer may still come
  {
    std::lock_guard lock(v.mu);
    if (!v.session.authAwaited) return;
    v.session.authAwaited = false;
    v.session.sessionId = grant->sessionId;
    v.session.sessionKey = std::move(grant->sessionKey);
    v.session.serverCapabilities = origin == Origin::Verified ? grant->capabilities : 0;
    v.capture.framesSent = 0;
    v.session.sendSeq = 0;
    v.session.receiveSeq.reset();
    v.session.lastResponse = v.clock.now();
    v.session.enabled = true;
    v.session.accountOfflineResponses = 0;
  }
  if (origin == Origin::Verified) pinRevision2(v);
  setStatus(v, grant->message, true);
  if (sv.ensureAudio) sv.ensureAudio(v);
}

}  // namespace kestrune
