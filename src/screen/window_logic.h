// The launcher window's behaviour, independent of the window system: the job
// queue, the fade in and out, the close rule.
#pragma once

#include <string>

#include "launcher/launcher_state.h"

namespace kestrune {

// Any task: appends under the lock, then posts one notification.
void push(LauncherState& s, jobMsg m);
// Window's thread: takes the whole queue over into the state, then repaints.
void consumeJobs(LauncherState& s);

// Window's thread: one tick of the fade timer.
void fadeStep(LauncherState& s);
// The only way the launcher closes itself; refused while an update job runs.
void beginClose(LauncherState& s);
// Repaint request; nothing without a window.
void redraw(LauncherState& s);
// The error box over the launcher window.
void showErr(LauncherState& s, const std::string& title, const std::string& text);

struct WindowPosition {
  int left = 0;
  int top = 0;
};
// Centred on the screen, never at a negative position.
WindowPosition centredWindowPosition(int screenWidth, int screenHeight);

}  // namespace kestrune
