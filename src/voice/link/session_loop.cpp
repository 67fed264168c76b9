#include "voice/link/session_loop.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <thread>

#include "base/win_path.h"
#include "core/client_layout.h"
#include "crypto/encoding.h"
#include "crypto/random.h"
#include "voice/agent/agent_log.h"
#include "voice/agent/identity.h"
#include "voice/agent/options.h"
#include "voice/agent/runtime_status.h"
#include "voice/link/control_messages.h"
#include "voice/link/handshake.h"
#include "voice/link/pairing.h"
#include "voice/link/protocol.h"
#include "voice/link/revision2.h"
#include "voice/link/secure_channel.h"

namespace kestrune {

namespace {

// A voice down or control packet of the session: control messages are
// handled here, voice goes to the audio.
void onSecure(voiceState& v, ByteView datagram, const SessionServices& sv) {
  const std::optional<OpenedPacket> opened = openSecure(v, datagram);
  if (!opened) return;
  if (opened->type == kMsgControl) {
    handleControl(v, opened->plaintext);
  } else if (sv.handleVoice) {
    sv.handleVoice(v, opened->plaintext);
  }
}

}  // namespace

std::string voiceServerAddress(const std::string& host, std::int64_t port) {
  if (host.find(':') != std::string::npos) return "[" + host + "]:" + std::to_string(port);
  return host + ":" + std::to_string(port);
}

void handleRaw(voiceState& v, ByteView d, const SessionServices& sv) {
  if (!hasPacketHeader(d)) return;
  switch (d[5]) {
    case kMsgServerKey: onServerKey(v, d, sv); return;
    case kMsgPairResult: onPairResult(v, d, sv); return;
    case kMsgAuthResult: onAuthResult(v, d, sv); return;
    case kMsgVoiceDown:
    case kMsgControl: onSecure(v, d, sv); return;
    default: return;
  }
}

void networkTick(voiceState& v, const SessionServices& sv) {
  std::optional<crypto::RsaPublicKey> hostKey;
  std::string token, deviceId;
  Bytes pubDER;
  std::chrono::steady_clock::time_point lastResponse;
  bool connected = false;
  bool revision2 = false;
  {
    std::lock_guard lock(v.mu);
    hostKey = v.session.hostKey;
    token = v.session.creds.Token;
    deviceId = v.session.creds.DeviceId;
    pubDER = v.session.pubDER;
    lastResponse = v.session.lastResponse;
    connected = v.session.connected;
    revision2 = v.session.serverRevision2;
  }
  if (!v.conn) return;
  if (!hostKey) {
    sendKeyRequest(v, sv);
  } else if (connected) {
    if (v.clock.now() - lastResponse <= kSessionTimeout) {
      sendHeartbeat(v);
    } else {
      {
        std::lock_guard lock(v.mu);
        v.session.sessionId = 0;
        v.session.sessionKey.clear();
      }
      setStatus(v, "Session timed out; reconnecting", false);
    }
  } else if (!token.empty()) {
    auto bytes = crypto::hexDecode(token);
    if (bytes) {
      auto request = revision2 ? markedAuthRequest(deviceId, pubDER, *bytes, *hostKey)
                               : firstRevisionAuthRequest(deviceId, pubDER, *bytes, *hostKey);
      if (request && v.conn->send(request->datagram)) {
        std::lock_guard lock(v.mu);
        v.session.authAwaited = true;
        v.session.authRequest = std::move(request->datagram);
        v.session.proofRandom = std::move(request->proofRandom);
      }
    } else {
      // A token that is not hexadecimal can never authenticate: a damaged
      // identity, repaired like one the server no longer knows (once the
      // game is in front).
      bool first = false;
      {
        std::lock_guard lock(v.mu);
        first = v.session.accountOfflineResponses == 0;
      }
      if (first) agentLog(v, {"Device token unreadable; the identity will be repaired"});
      (void)recoverUnusableIdentity(v, sv.identity);
    }
  } else {
    // The nonce only for a server that speaks revision 2.
    Bytes request = autoPairMessage(deviceId, pubDER, revision2 ? crypto::randomBytes(kPairNonceSize) : Bytes{});
    if (v.conn->send(request)) {
      std::lock_guard lock(v.mu);
      v.session.pairAwaited = true;
      v.session.pairRequest = std::move(request);
    }
  }
}

void optionsTick(voiceState& v, const SessionServices& sv, bool networkTickDone) {
  options fresh = parseOptionFile(optionIniPath(v.sysDir));
  {
    std::lock_guard lock(v.mu);
    v.opts = std::move(fresh);
  }
  if (sv.synchronizeMicFocus) sv.synchronizeMicFocus(v);
  if (!networkTickDone && v.conn) sendKeyRequest(v, sv);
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
    for (auto waited = std::chrono::seconds(0); waited < wait; waited += kOptionsTick) {
      if (sv.stopRequested()) return {};
      (void)ticker->wait();
    }
    if (sv.stopRequested()) return {};
    wait = std::min(wait * 2, kRedialLongestWait);
  }
  v.conn = conn;
  setStatus(v, "Starting voice service", false);

  std::atomic<bool> stopping = false;
  // The reader: every datagram goes to handleRaw. A read error other than a
  // time-out ends it for good; the session then times out.
  std::jthread reader([&v, &sv, conn, &stopping] {
    while (!stopping) {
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
    if (!ticker->wait()) continue;
    if (++ticks % kOptionsTicksPerNetworkTick == 0) {
      networkTick(v, sv);
      ++networkTicks;
    }
    optionsTick(v, sv, networkTicks > 0);
  }
  stopping = true;
  return {};
}

}  // namespace kestrune
