// What the launcher window tells a screen reader, independent of the window
// system: the window's name and one element per button, news item, status
// line and progress bar (platform/accessibility.h), each with its role, name
// in the player's language, place on the canvas and state; and which of them
// changed since the last look.
#pragma once

#include "core/launcher_state.h"
#include "platform/accessibility.h"
#include "screen/window_input.h"

namespace kestrune {

// The status line's and the progress bar's ids, beside the buttons'.
inline constexpr int kStatusElement = 100;
inline constexpr int kProgressElement = 101;

// Window's thread. Takes the launcher-state lock to copy the news.
AccessibleTree accessibleTree(LauncherState& s);

// What changed between two looks at the tree, as a reader is told of it.
AccessibleChanges accessibleChanges(const AccessibleTree& before, const AccessibleTree& now);

}  // namespace kestrune
