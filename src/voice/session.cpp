/*
 * Carries the voice session over one UDP socket. run dials the server and starts a reader thread
 * that passes each datagram to handleRaw, while its own loop drives networkTick and optionsTick. A
 * networkTick takes the one step the state calls for: ask for the server key, pair, authenticate
 * or send a heartbeat. The answers arrive on the reader thread and change voiceState, which the
 * next tick reads. Both threads share that state, so session fields are copied in or out under mu
 * and slow work runs on the copies.
 */
#include "voice/session.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include "base/byte_reader.h"
#include "base/text.h"
#include "base/win_path.h"
#include "build_settings.h"
#include "crypto/encoding.h"
#include "voice/agent_log.h"
#include "voice/options.h"
#include "voice/pairing.h"
#include "voice/protocol.h"
#include "voice/runtime_status.h"
#include "voice/speakers.h"

namespace kestrune {

namespace {

void onServerKey(voiceState& v, ByteView datagram, const SessionServices& sv) {
  auto key = decodeServerKey(datagram, sv.pinnedKey);
  if (!key) {
    setStatus(v, "Server key verification failed", false);
    return;
  }
  {
    std::lock_guard lock(v.mu);
    // Once a key is held, networkTick stops asking for one and goes on to pairing or
    // authentication.
    v.hostKey = std::move(*key);
  }
  setStatus(v, "Waiting for game authorization", false);
}

// Whether a result may be worked on: its request is outstanding, and (with
// the lock held) the private-key operations of the last second leave room.
// Anything else is dropped before any private-key work, so forged results
// cannot burn the player's processor during a game.
bool mayOpen(voiceState& v, bool& awaited) {
  if (!awaited) return false;
  const auto now = v.clock.now();
  // An operation leaves the window after a full second: one at 10.0 s still counts at 10.9 s and
  // is gone at 11.0 s.
  while (!v.privateKeyTimes.empty() && v.privateKeyTimes.front() <= now - std::chrono::seconds(1)) {
    v.privateKeyTimes.pop_front();
  }
  // Returning here leaves awaited set, so a later result for the same request can still be opened.
  if (v.privateKeyTimes.size() >= kPrivateKeyOpsPerSecond) return false;
  v.privateKeyTimes.push_back(now);
  ++v.privateKeyOps;
  awaited = false;  // one result per request
  return true;
}

void onPairResult(voiceState& v, ByteView datagram) {
  crypto::RsaPrivateKey key;
  {
    std::lock_guard lock(v.mu);
    // A token already held is not replaced by another pair result.
    if (!v.creds.Token.empty()) return;
    if (!mayOpen(v, v.pairAwaited)) return;
    key = v.privateKey;
  }
  auto token = parsePair(datagram, key);
  if (!token) return;
  {
    std::lock_guard lock(v.mu);
    // Kept as hexadecimal text, which networkTick decodes before sendAuth. It must be in the state
    // before saveCreds, which is given nothing but v.
    v.creds.Token = crypto::hexEncode(*token);
  }
  if (!saveCreds(v)) {
    setStatus(v, "Cannot save device authorization", false);
    return;
  }
  setStatus(v, "Device paired; authenticating", false);
  agentLog(v, {"Device authorized; no account secrets logged"});
}

void onAuthResult(voiceState& v, ByteView datagram, const SessionServices& sv) {
  crypto::RsaPrivateKey key;
  {
    std::lock_guard lock(v.mu);
    if (!mayOpen(v, v.authAwaited)) return;
    key = v.privateKey;
  }
  auto grant = parseAuth(datagram, key);
  if (!grant) {
    const std::string& reason = grant.error().message();
    const bool offline = reason.find("Enter the game") != std::string::npos;
    // An offline refusal goes to identity recovery first; when that returns true, the reason is
    // not shown.
    if (offline && recoverUnusableIdentity(v, sv.identity)) return;
    // Shown: a disabled character, an offline account, and a clock too far
    // off for the server to take the proof.
    if (offline || reason.find("disabled") != std::string::npos || reason.find("clock") != std::string::npos) {
      setStatus(v, reason, false);
    }
    return;
  }
  {
    std::lock_guard lock(v.mu);
    v.sessionId = grant->sessionId;
    v.sessionKey = std::move(grant->sessionKey);
    // A new session numbers its packets afresh: getSession adds one before use, so the first
    // packet carries 1. Renewing lastResponse keeps networkTick from measuring the time-out from
    // an earlier session.
    v.sendSeq = 0;
    v.receiveSeq.reset();
    v.lastResponse = v.clock.now();
    v.enabled = true;
    v.accountOfflineResponses = 0;
  }
  setStatus(v, grant->message, true);
  if (sv.ensureAudio) sv.ensureAudio(v);
}

void onSecure(voiceState& v, ByteView datagram, const SessionServices& sv) {
  std::uint64_t sessionId = 0;
  Bytes key;
  {
    std::lock_guard lock(v.mu);
    sessionId = v.sessionId;
    key = v.sessionKey;
  }
  // Id 0 means no session; the disconnect and time-out paths set it and clear the key.
  if (sessionId == 0 || key.size() != 32) return;
  auto opened = decryptPacket(datagram, sessionId, key);
  if (!opened) return;
  {
    // Reached only after decryption succeeded, so a packet that cannot be decrypted neither uses
    // up a number nor puts off the time-out.
    std::lock_guard lock(v.mu);
    // Each number once: packets overtaking one another on the way are all
    // taken, replayed and stale ones are not.
    if (!v.receiveSeq.accept(opened->seq)) return;
    v.lastResponse = v.clock.now();
  }
  if (opened->type == kMsgControl) {
    handleControl(v, opened->plaintext);
  } else if (sv.handleVoice) {
    sv.handleVoice(v, opened->plaintext);
  }
}

}  // namespace

Bytes buildPinnedVoiceKey() { return Bytes(std::begin(build::kVoiceKeyDer), std::end(build::kVoiceKeyDer)); }

std::string voiceServerAddress(const std::string& host, std::int64_t port) {
  // Brackets keep the colons of an IPv6 literal apart from the one before the port: ::1 and 5000
  // give [::1]:5000.
  if (host.find(':') != std::string::npos) return "[" + host + "]:" + std::to_string(port);
  return host + ":" + std::to_string(port);
}

// Hands out the session and its next send number in one locked step, so two threads sending at
// once do not get the same number. Without a connection the ticket is empty, and sendSecure then
// sends nothing.
SessionTicket getSession(voiceState& v) {
  std::lock_guard lock(v.mu);
  if (!v.connected) return {};
  return {v.sessionId, ++v.sendSeq, v.sessionKey};
}

void sendSecure(voiceState& v, std::uint8_t type, ByteView plaintext) {
  const SessionTicket t = getSession(v);
  if (t.sessionId == 0 || !v.conn) return;
  auto packet = securePacket(type, t.sessionId, t.seq, t.key, plaintext);
  if (!packet) return;
  (void)v.conn->send(*packet);
}

void sendHeartbeat(voiceState& v) {
  static constexpr std::uint8_t kBeat[] = {0x01};
  sendSecure(v, kMsgHeartbeat, kBeat);
}

void handleRaw(voiceState& v, ByteView d, const SessionServices& sv) {
  // This check must come before d[5], the type byte, is read.
  if (!hasPacketHeader(d)) return;
  switch (d[5]) {
    case kMsgServerKey: onServerKey(v, d, sv); return;
    case kMsgPairResult: onPairResult(v, d); return;
    case kMsgAuthResult: onAuthResult(v, d, sv); return;
    case kMsgVoiceDown:
    case kMsgControl: onSecure(v, d, sv); return;
    default: return;
  }
}

// Applies one decrypted control message: byte 0 selects the kind and the reader starts at byte 1.
// Fields missing from a short message fall back to zero or an empty string. Values are read before
// mu is taken, so the state changes in one step.
void handleControl(voiceState& v, ByteView plaintext) {
  if (plaintext.empty()) return;
  ByteReader r(plaintext, 1);
  switch (plaintext[0]) {
    case kControlPartyState: {
      const std::uint8_t enabled = r.u8().value_or(0);
      const std::uint8_t inParty = r.u8().value_or(0);
      const std::uint8_t count = r.u8().value_or(0);
      std::string name = withoutControlChars(readS(r, 35).value_or(""));
      std::lock_guard lock(v.mu);
      v.enabled = enabled != 0;
      v.inParty = inParty != 0;
      v.partyCount = count;
      v.name = std::move(name);
      return;
    }
    case kControlDisconnect: {
      const std::string reason = readS(r, 120).value_or("");
      {
        // Only the session is dropped. The server key and the device token stay, so reconnecting
        // needs no new pairing.
        std::lock_guard lock(v.mu);
        v.sessionId = 0;
        v.sessionKey.clear();
      }
      clearSpeakers(v);
      setStatus(v, "Disconnected: " + reason, false);
      return;
    }
    case kControlOptionsPush: {
      // At least one byte must follow the kind; beyond that, missing flags are off and a missing
      // gain or volume is 0.
      if (plaintext.size() < 2) return;
      bool flags[5] = {};
      for (bool& f : flags) f = r.u8().value_or(0) != 0;
      const std::uint16_t gain = r.u16().value_or(0);
      const std::uint16_t volume = r.u16().value_or(0);
      std::string key = readS(r, 8).value_or("");
      std::lock_guard lock(v.mu);
      v.opts.Enabled = flags[0];
      v.opts.PTT = flags[1];
      v.opts.ShowSpeakers = flags[2];
      v.opts.MuteMic = flags[3];
      v.opts.MuteParty = flags[4];
      // Within the ranges Option.ini's values are held to.
      v.opts.Gain = std::min<int>(gain, 200);
      v.opts.Volume = std::min<int>(volume, 100);
      // An empty key name leaves the current talk key in place.
      if (!key.empty()) v.opts.Key = std::move(key);
      return;
    }
    default: return;
  }
}

// Decides from one snapshot of the state, since the reader thread may change it meanwhile. The
// order of the branches is the order of the handshake: no key, then connected, then a token to
// authenticate with, and pairing last.
void networkTick(voiceState& v, const SessionServices& sv) {
  std::optional<crypto::RsaPublicKey> hostKey;
  std::string token, deviceId;
  Bytes pubDER;
  std::chrono::steady_clock::time_point lastResponse;
  bool connected = false;
  {
    std::lock_guard lock(v.mu);
    hostKey = v.hostKey;
    token = v.creds.Token;
    deviceId = v.creds.DeviceId;
    pubDER = v.pubDER;
    lastResponse = v.lastResponse;
    connected = v.connected;
  }
  if (!v.conn) return;
  if (!hostKey) {
    (void)requestKey(*v.conn);
  } else if (connected) {
    if (v.clock.now() - lastResponse <= kSessionTimeout) {
      sendHeartbeat(v);
    } else {
      {
        std::lock_guard lock(v.mu);
        v.sessionId = 0;
        v.sessionKey.clear();
      }
      setStatus(v, "Session timed out; reconnecting", false);
    }
  } else if (!token.empty()) {
    auto bytes = crypto::hexDecode(token);
    if (bytes) {
      if (sendAuth(*v.conn, deviceId, pubDER, *bytes, *hostKey)) {
        std::lock_guard lock(v.mu);
        // Lets mayOpen pass one result. It is set only when the send succeeded, so a result
        // without a request is dropped.
        v.authAwaited = true;
      }
    } else {
      // A token that is not hexadecimal can never authenticate: a damaged
      // identity, repaired like one the server no longer knows (once the
      // game is in front).
      bool first = false;
      {
        std::lock_guard lock(v.mu);
        first = v.accountOfflineResponses == 0;
      }
      if (first) agentLog(v, {"Device token unreadable; the identity will be repaired"});
      (void)recoverUnusableIdentity(v, sv.identity);
    }
  } else if (sendAutoPair(*v.conn, deviceId, pubDER)) {
    std::lock_guard lock(v.mu);
    v.pairAwaited = true;
  }
}

// The file is read before the lock is taken and then replaces v.opts whole, pushed values
// included. Until the first network tick is done this also asks for the server key, so the key
// need not wait for that slower tick.
void optionsTick(voiceState& v, const SessionServices& sv, bool networkTickDone) {
  options fresh = parseOptionFile(winpath::join(v.sysDir, "Option.ini"));
  {
    std::lock_guard lock(v.mu);
    v.opts = std::move(fresh);
  }
  if (sv.synchronizeMicFocus) sv.synchronizeMicFocus(v);
  if (!networkTickDone && v.conn) (void)requestKey(*v.conn);
  runtime(v);
}

Status run(voiceState& v, const SessionServices& sv) {
  const configuration c = baseConfig(v.sysDir);
  if (!c.Enabled) return {};
  std::unique_ptr<Ticker> ticker = sv.startTicker(kOptionsTick);
  // A name that does not resolve (no network yet, a DNS hiccup) does not end
  // voice for the game session: dialled again, resolving the name anew each
  // time, after 2 s, then twice as long each time up to a minute.
  std::shared_ptr<UdpSocket> conn;
  std::chrono::seconds wait = kRedialFirstWait;
  for (;;) {
    auto socket = sv.dial(voiceServerAddress(c.Host, c.Port));
    if (socket) {
      conn = std::move(*socket);
      break;
    }
    setStatus(v, "Voice server unreachable: " + socket.error().message(), false);
    agentLog(v, {"voice server dial:", socket.error().message(), "- again in",
                 std::to_string(wait.count()), "s"});
    // The wait is spent in option ticks, so a stop request is noticed between ticks and not only
    // after the whole wait.
    for (auto waited = std::chrono::seconds(0); waited < wait; waited += kOptionsTick) {
      if (sv.stopRequested()) return {};
      (void)ticker->wait();
    }
    if (sv.stopRequested()) return {};
    // The waits run 2, 4, 8, 16, 32 and then 60 s, since 64 is cut to the longest wait.
    wait = std::min(wait * 2, kRedialLongestWait);
  }
  v.conn = conn;
  setStatus(v, "Starting voice service", false);

  // Declared before the reader, whose destructor joins the thread: the flag has to outlive it.
  std::atomic<bool> stopping = false;
  // The reader: every datagram goes to handleRaw. A read error other than a
  // time-out ends it for good; the session then times out.
  std::jthread reader([&v, &sv, conn, &stopping] {
    while (!stopping) {
      // The deadline lets the loop look at stopping even when nothing arrives; a time-out comes
      // back as an empty value, not as an error.
      auto got = conn->receive(kReadDeadline);
      if (!got) {
        agentLog(v, {"voice server read:", got.error().message()});
        return;
      }
      if (*got) handleRaw(v, **got, sv);
    }
  });

  int ticks = 0;
  int networkTicks = 0;
  while (!sv.stopRequested()) {
    // A wait that returns false is not counted as a tick, but the stop request is asked again.
    if (!ticker->wait()) continue;
    if (++ticks % kOptionsTicksPerNetworkTick == 0) {
      networkTick(v, sv);
      ++networkTicks;
    }
    optionsTick(v, sv, networkTicks > 0);
  }
  // Must be set before returning, or the join in the reader's destructor would wait for a loop
  // that goes on.
  stopping = true;
  return {};
}

}  // namespace kestrune
