#include "core/window_requests.h"

#include "core/language.h"
#include "platform/window_system.h"

namespace kestrune {

void beginClose(LauncherState& s) {
  bool updating = false;
  {
    std::lock_guard lock(s.mu);
    updating = s.updateJob;
  }
  if (updating) {
    showErr(s, "Kestrune",
            tl(s.language, "Esperá que termine la actualización antes de cerrar.",
               "Finish the update before closing the launcher."));
    return;
  }
  closeForNewLauncher(s);
}

void closeForNewLauncher(LauncherState& s) {
  if (s.closing) return;
  s.closing = true;
  if (s.window != nullptr && s.window->hasWindow()) s.window->setTimer(kFadeTimer, kFadeTimerMs);
}

void redraw(LauncherState& s) {
  if (s.window != nullptr && s.window->hasWindow()) s.window->redraw();
}

void showErr(LauncherState& s, const std::string& title, const std::string& text) {
  // The window system shows an ownerless box when there is no window yet.
  if (s.window != nullptr) s.window->showError(title, text);
}

}  // namespace kestrune
