// The agent's session loop: two timers on one ticker (the network tick every
// five seconds, the options tick every second) and the reader task, which
// hands every datagram from the server to its handler.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "base/bytes.h"
#include "base/error.h"
#include "voice/agent/voice_state.h"
#include "voice/link/session_services.h"

namespace kestrune {

inline constexpr std::chrono::seconds kOptionsTick{1};
inline constexpr int kOptionsTicksPerNetworkTick = 5;
inline constexpr std::chrono::seconds kSessionTimeout{18};
// A failed dial is tried again after this, doubling up to the longest wait.
inline constexpr std::chrono::seconds kRedialFirstWait{2};
inline constexpr std::chrono::seconds kRedialLongestWait{60};
inline constexpr std::chrono::seconds kReadDeadline{2};

// "host:port", or "[host]:port" for an IPv6 literal.
std::string voiceServerAddress(const std::string& host, std::int64_t port);

// One datagram from the server (the reader task).
void handleRaw(voiceState& v, ByteView datagram, const SessionServices& services);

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
