// The launcher window's behaviour, independent of the window system: the fade
// in and out and the window's place on the screen. The job queue and the
// requests any task may make of the window live in core/.
#pragma once

#include "core/job_queue.h"
#include "core/launcher_state.h"
#include "core/window_requests.h"
#include "platform/window_system.h"

namespace kestrune {

// Window's thread: one tick of the fade timer.
void fadeStep(LauncherState& s);

// The window on a monitor: 960 x 540 times the monitor's scale (dpi / 96),
// no larger than the work area with the 16:9 shape kept, centred in the work
// area and never above or left of it.
WindowRect launcherWindowRect(const MonitorArea& monitor);
// The same size for a monitor of another scale, kept in place around its
// centre (the window moved to another monitor).
WindowRect rescaledWindowRect(const WindowRect& current, const MonitorArea& monitor);

// The size the canvas is drawn at for a window of this client size: the
// 1280 x 720 canvas itself, shrunk onto smaller windows, or the window's own
// size from 4/3 of 960 x 540 on, so that text is drawn at its final size
// instead of being stretched.
RenderSize canvasRenderSize(int clientWidth, int clientHeight);

}  // namespace kestrune
