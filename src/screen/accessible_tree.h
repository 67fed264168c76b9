// What the launcher window tells a screen reader, independent of the window
// system: the window's name and one element per button, news item, status
// line and progress bar, each with its role, name in the player's language,
// place on the canvas and state; and which of them changed since the last
// look, for the events that let a reader announce it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/launcher_state.h"
#include "screen/window_input.h"

namespace kestrune {

enum class AccessibleRole { PushButton, Link, StaticText, ProgressBar };

// The status line's and the progress bar's ids, beside the buttons'.
inline constexpr int kStatusElement = 100;
inline constexpr int kProgressElement = 101;

struct AccessibleElement {
  int id = 0;  // the button's id, or kStatusElement / kProgressElement
  AccessibleRole role = AccessibleRole::PushButton;
  std::string name;
  std::string value;  // the progress bar's percent ("42%")
  ButtonRect rect;    // canvas pixels
  bool focusable = false;
  bool focused = false;
  bool unavailable = false;  // the launcher refuses it now
  bool operator==(const AccessibleElement&) const = default;
};

struct AccessibleTree {
  std::string windowName;
  std::vector<AccessibleElement> elements;  // the buttons in focus order, then the status line and progress bar
};

// Window's thread. Takes the launcher-state lock to copy the news.
AccessibleTree accessibleTree(LauncherState& s);

// What changed between two looks at the tree, as a reader is told of it.
struct AccessibleChanges {
  std::optional<std::size_t> focus;         // the focused element (index), when the focus moved or first showed
  std::optional<std::size_t> statusName;    // the status line's index, when its text changed
  std::optional<std::size_t> progressValue; // the progress bar's index, when its value changed
  bool structure = false;                   // elements came or went (news loaded, the bar shown)
};
AccessibleChanges accessibleChanges(const AccessibleTree& before, const AccessibleTree& now);

}  // namespace kestrune
