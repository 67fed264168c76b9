// The launcher screen, painted whole from the launcher state onto a canvas.
#pragma once

#include "screen/canvas.h"
#include "core/launcher_state.h"

namespace kestrune {

// Background, top bar, the PLAY picture, the news panel with its cards and
// the status bar with progress. Takes the launcher-state lock to copy the
// news and once per card to draw its thumbnail.
void drawUI(Canvas& c, LauncherState& s);

}  // namespace kestrune
