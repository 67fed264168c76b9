// What a window tells a screen reader, as the window system passes it on:
// the window's name and its elements, each with its role, name, place on the
// canvas and state; and which of them changed since the last look, for the
// events that let a reader announce it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/canvas.h"

namespace kestrune {

enum class AccessibleRole { PushButton, Link, StaticText, ProgressBar };

struct AccessibleElement {
  int id = 0;  // the button's id, or another element's (the status line's, the progress bar's)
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

// What changed between two looks at the tree, as a reader is told of it.
struct AccessibleChanges {
  std::optional<std::size_t> focus;         // the focused element (index), when the focus moved or first showed
  std::optional<std::size_t> statusName;    // the status line's index, when its text changed
  std::optional<std::size_t> progressValue; // the progress bar's index, when its value changed
  bool structure = false;                   // elements came or went (news loaded, the bar shown)
};

}  // namespace kestrune
