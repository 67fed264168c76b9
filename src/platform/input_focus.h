// What the agent asks of the desktop: which program owns the window in
// front, and whether a key is held. Thread-safe; keeps no state.
#pragma once

#include <cstdint>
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
  // The window in front, as a cheap identity (a window handle), so that the
  // owner's image path is asked only when it changes; 0 when there is none
  // or it is not known (the full check is then made every time).
  virtual std::uintptr_t foregroundWindow() { return 0; }
};

// The desktop of this process (natively: no window is ever in front).
InputFocus& systemInputFocus();

}  // namespace kestrune
