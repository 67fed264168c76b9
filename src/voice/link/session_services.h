// What the agent's session with the voice server is given from outside: its
// timer, its socket, the key it pins, and the agent's identity and audio.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string_view>

#include "base/bytes.h"
#include "base/error.h"
#include "net/udp_socket.h"
#include "platform/ticker.h"
#include "voice/agent/identity.h"
#include "voice/agent/voice_state.h"

namespace kestrune {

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

}  // namespace kestrune
