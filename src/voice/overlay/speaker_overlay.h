// The speaker panel over the game window: who is speaking, newest first.
#pragma once

#include <stop_token>

#include "voice/agent/voice_state.h"

namespace kestrune {

// Owns the panel's window on the calling thread and ticks every 60 ms until
// a stop is requested. Without a window system it returns at once.
void runSpeakerOverlay(voiceState& v, std::stop_token stop);

}  // namespace kestrune
