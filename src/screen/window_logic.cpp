#include "screen/window_logic.h"

#include <algorithm>

#include "platform/window_system.h"

namespace kestrune {

namespace {
bool hasWindow(const LauncherState& s) { return s.window != nullptr && s.window->hasWindow(); }
}  // namespace

void fadeStep(LauncherState& s) {
  if (!hasWindow(s)) return;
  const int old = s.alpha;
  if (s.closing) {
    s.alpha = old - 16;
    if (s.alpha <= 0) {
      s.window->killTimer(kFadeTimer);
      s.window->destroyWindow();
      return;
    }
  } else if (old < 255) {
    s.alpha = std::min(old + 16, 255);
  }
  if (s.alpha != old) s.window->setAlpha(s.alpha);
  if (!s.closing && s.alpha == 255) s.window->killTimer(kFadeTimer);
}

WindowPosition centredWindowPosition(int screenWidth, int screenHeight) {
  // Integer division rounds toward zero, as the window system expects.
  return {std::max((screenWidth - kWindowWidth) / 2, 0), std::max((screenHeight - kWindowHeight) / 2, 0)};
}

}  // namespace kestrune
