#include "core/window_requests.h"

#include "core/launcher_work.h"
#include "platform/window_system.h"

namespace kestrune {

void beginClose(LauncherState& s) {
  if (!mayStart(s, Request::Close)) return;
  closeForNewLauncher(s);
}

void closeForNewLauncher(LauncherState& s) {
  if (s.closing) return;
  enterWork(s, Work::Closing);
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
