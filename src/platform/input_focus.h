// What the agent asks of the desktop: which program owns the window in
// front, and whether a key is held. Thread-safe; keeps no state.
#pragma once

#include <optional>
#include <string>

namespace kestrune {

struct ScreenRect {
  int left = 0, top = 0, right = 0, bottom = 0;
};

class InputFocus {
 public:
  virtual ~InputFocus() = default;
  // The full image path of the process that owns the foreground window, or
  // nullopt when there is none or it cannot be read.
  virtual std::optional<std::string> foregroundImagePath() = 0;
  // The screen rectangle (outer frame included) of the foreground window's
  // root ancestor, or nullopt.
  virtual std::optional<ScreenRect> foregroundRootRect() = 0;
  // Whether the key (a Windows virtual-key code) is down right now.
  virtual bool keyDown(int virtualKey) = 0;
};

// The desktop of this process (natively: no window is ever in front).
InputFocus& systemInputFocus();

}  // namespace kestrune
