// The speaker panel over the game window: who is speaking, newest first.
#pragma once

#include "voice/voice_state.h"

namespace kestrune {

// Owns the panel's window on the calling thread and ticks every 60 ms until
// `stop` is raised. Without a window system it returns at once.
void runSpeakerOverlay(voiceState& v, OneShot& stop);

}  // namespace kestrune
