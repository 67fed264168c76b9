// The agent's status line and ZidazIdiduRuntime.ini, which publishes it in
// the game's system folder for readers outside the launcher (its lines:
// core/runtime_file.h).
#pragma once

#include <string>
#include <string_view>

#include "voice/agent/voice_state.h"

namespace kestrune {

// Rewrites ZidazIdiduRuntime.ini in the system folder from a snapshot of the
// state; write errors are ignored (the next write tries again).
void runtime(voiceState& v);

// Stores the status; a change (of text or flag) is logged as "Status: ..."
// and written to the runtime file.
void setStatus(voiceState& v, std::string text, bool connected);

}  // namespace kestrune
