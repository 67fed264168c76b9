// The launcher window by keyboard, independent of the window system: a focus
// that Tab and Shift+Tab move through every button in reading order, Enter
// and Space pressing the focused button as a click does, the arrow keys
// moving between the news items, and the ring that shows the focus from
// the first key press until a mouse click.
#pragma once

#include <vector>

#include "core/launcher_state.h"
#include "platform/window_events.h"
#include "screen/window_input.h"

namespace kestrune {

// Every button in reading order: PLAY, the news items shown and VIEW ALL,
// REPAIR, SETTINGS, WEB, ES, EN, the settings gear, refresh, minimise and
// close. Takes the launcher-state lock to read the number of news items.
std::vector<int> focusOrder(LauncherState& s);

// The focused button, PLAY when the one focused is gone (a news item the
// last refresh did not bring back).
int focusedButton(LauncherState& s);

// One key (NavKey, platform/window_events.h); true when it was taken. A
// button pressed by the keyboard acts through the same requests as a click,
// so a busy launcher refuses the same.
bool keyStep(LauncherState& s, NavKey key, const ButtonActions& actions);

}  // namespace kestrune
