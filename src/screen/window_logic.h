// The launcher window's behaviour, independent of the window system: the fade
// in and out and the window's place on the screen. The job queue and the
// requests any task may make of the window live in core/.
#pragma once

#include "core/job_queue.h"
#include "core/launcher_state.h"
#include "core/window_requests.h"

namespace kestrune {

// Window's thread: one tick of the fade timer.
void fadeStep(LauncherState& s);

struct WindowPosition {
  int left = 0;
  int top = 0;
};
// Centred on the screen, never at a negative position.
WindowPosition centredWindowPosition(int screenWidth, int screenHeight);

}  // namespace kestrune
