// What any part of the launcher may ask of its window: a repaint, an error
// box, the close. Each does nothing without a window (other run modes,
// tests), except the error box, which is then ownerless.
#pragma once

#include <string>

#include "core/launcher_state.h"

namespace kestrune {

// The only way the launcher closes itself; refused while an update job runs.
void beginClose(LauncherState& s);
// The close once a new launcher build took over; the job that started it
// is ending.
void closeForNewLauncher(LauncherState& s);
// Repaint request; nothing without a window.
void redraw(LauncherState& s);
// The error box over the launcher window.
void showErr(LauncherState& s, const std::string& title, const std::string& text);

}  // namespace kestrune
