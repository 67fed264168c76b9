// Whether the game of this agent's client has the input focus.
#pragma once

#include <optional>
#include <string_view>

#include "platform/input_focus.h"

namespace kestrune {

// True when the foreground window belongs to L2.exe or L2.bin running from
// this system folder (not a game of another client folder).
bool gameHasFocus(std::string_view sysDir, InputFocus& desktop = systemInputFocus());

// The game window's screen rectangle while it is the foreground window of
// this system folder's game; nothing otherwise (or when it is empty).
std::optional<ScreenRect> foregroundGameRect(std::string_view sysDir, InputFocus& desktop = systemInputFocus());

}  // namespace kestrune
