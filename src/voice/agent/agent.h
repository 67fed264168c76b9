// The voice agent process.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "base/error.h"
#include "platform/clock.h"
#include "platform/named_mutex.h"
#include "voice/agent/identity.h"
#include "voice/audio/voice_frames.h"
#include "voice/agent/voice_state.h"

namespace kestrune {

struct AgentServices {
  Clock* clock = &systemClock();
  std::function<std::unique_ptr<NamedGuard>(std::string_view)> acquireGuard = acquireNamedMutex;
  IdentityServices identity;
  AudioServices audio;
  // The session loop; by default `run`.
  std::function<Status(voiceState&)> sessionLoop;
  // Started before the session loop and never awaited; none by default.
  std::function<void(voiceState&)> startOverlay;
};

// The agent's whole life for the client whose system folder is given: one
// agent per folder, its log and identity in its local data folder, the
// runtime file in the system folder, then the session loop. Reports nothing
// to its caller: problems go to the agent's log.
void Run(std::string_view systemDir, const AgentServices& services = {});

}  // namespace kestrune
