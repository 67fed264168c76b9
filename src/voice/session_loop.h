// The agent's session loop: keeps the voice options and the runtime file
// current once a second for as long as the agent runs.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "base/error.h"
#include "platform/ticker.h"
#include "voice/voice_state.h"

namespace kestrune {

inline constexpr std::chrono::seconds kOptionsTick{1};

struct SessionServices {
  std::function<std::unique_ptr<Ticker>(std::chrono::milliseconds)> startTicker = startSteadyTicker;
  // Asked after every tick; the real agent never stops by itself.
  std::function<bool()> stopRequested = [] { return false; };
};

// "host:port", or "[host]:port" for an IPv6 literal.
std::string voiceServerAddress(const std::string& host, std::int64_t port);

// One options tick: Option.ini re-read into the state, runtime file rewritten.
void optionsTick(voiceState& v);

// Returns at once, without an error, when the client's voice configuration
// is disabled; otherwise runs until stopped.
Status run(voiceState& v, const SessionServices& services = {});

}  // namespace kestrune
