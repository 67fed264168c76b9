// The agent's session with the voice server: the loop that drives pairing,
// authentication and heartbeats, the reader that dispatches every datagram,
// secure sending and the server's control messages.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/error.h"
#include "net/udp_socket.h"
#include "platform/ticker.h"
#include "voice/agent/identity.h"
#include "voice/agent/voice_state.h"

namespace kestrune {

// The status while a server that spoke revision 2 answers without it.
inline constexpr char kVoiceDowngradeStatus[] = "Voice server changed its security; see the launcher log";

inline constexpr std::chrono::seconds kOptionsTick{1};
inline constexpr int kOptionsTicksPerNetworkTick = 5;
inline constexpr std::chrono::seconds kSessionTimeout{18};
// A failed dial is tried again after this, doubling up to the longest wait.
inline constexpr std::chrono::seconds kRedialFirstWait{2};
inline constexpr std::chrono::seconds kRedialLongestWait{60};
// Private-key operations on pair and auth results allowed in one second.
inline constexpr std::size_t kPrivateKeyOpsPerSecond = 3;
inline constexpr std::chrono::seconds kReadDeadline{2};

inline constexpr std::uint8_t kControlPartyState = 16;
inline constexpr std::uint8_t kControlDisconnect = 19;
inline constexpr std::uint8_t kControlOptionsPush = 20;

struct SessionServices {
  // One ticker of one second drives both timers: every tick is an options
  // tick, every fifth also a network tick (served first).
  std::function<std::unique_ptr<Ticker>(std::chrono::milliseconds)> startTicker = startSteadyTicker;
  // Asked after every tick; the real agent never stops by itself.
  std::function<bool()> stopRequested = [] { return false; };
  std::function<Result<std::unique_ptr<UdpSocket>>(std::string_view address)> dial = dialUdp;
  // The voice server's key as the build pins it (DER SubjectPublicKeyInfo).
  Bytes pinnedKey;
  // Every answer must prove its origin (protocol revision 2) from the first
  // contact, not only once the server's key has shown it speaks it.
  bool requireRevision2 = false;
  // Key generation and the game-focus test, for the identity repair.
  IdentityServices identity;
  // Audio: played voice, the speaker at session start, the microphone
  // following focus. None by default.
  std::function<void(voiceState&, ByteView plaintext)> handleVoice;
  std::function<void(voiceState&)> ensureAudio;
  std::function<void(voiceState&)> synchronizeMicFocus;
};

// The pinned key of this build.
Bytes buildPinnedVoiceKey();

// "host:port", or "[host]:port" for an IPv6 literal.
std::string voiceServerAddress(const std::string& host, std::int64_t port);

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
// A key request, padded to a third of the answer it asks for.
void sendKeyRequest(voiceState& v, const SessionServices& sv);

// One datagram from the server (the reader task).
void handleRaw(voiceState& v, ByteView datagram, const SessionServices& services);
// One control message's plaintext.
void handleControl(voiceState& v, ByteView plaintext);

// What every five seconds calls for: key request, auto-pair, authenticate or
// heartbeat, and the session time-out.
void networkTick(voiceState& v, const SessionServices& sv = {});
// Every second: options re-read, microphone kept in step, a key request
// while no network tick has run yet, runtime file rewritten.
void optionsTick(voiceState& v, const SessionServices& services, bool networkTickDone);

// Returns at once, without an error, when the client's voice configuration is
// disabled; an error when the server cannot be resolved or the socket opened;
// otherwise runs until stopped.
Status run(voiceState& v, const SessionServices& services);

}  // namespace kestrune
