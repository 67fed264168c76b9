// The launcher screen, painted whole from the launcher state onto a canvas.
#pragma once

#include "launcher/canvas.h"
#include "launcher/launcher_state.h"

namespace kestrune {

// Background, top bar, the PLAY picture and the status bar with progress.
void drawUI(Canvas& c, const LauncherState& s);

}  // namespace kestrune
