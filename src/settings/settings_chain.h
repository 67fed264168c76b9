// The SETTINGS button's chain of two yes/no boxes: bind a new push-to-talk
// key, or else choose whether updates are checked when the launcher opens.
#pragma once

#include "core/launcher_state.h"

namespace kestrune {

// The window's thread only.
void settings(LauncherState& s);

}  // namespace kestrune
