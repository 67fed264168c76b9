// The party-voice watcher process.
#pragma once

#include "launcher/launcher_state.h"

namespace kestrune {

// Supervises the voice agent of the state's client root for as long as its
// game runs.
void runZidazIdiduWatcher(LauncherState& s);

}  // namespace kestrune
