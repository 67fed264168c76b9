#include "launcher/window_logic.h"

#include <algorithm>

#include "launcher/language.h"
#include "launcher/launcher_log.h"
#include "platform/window_system.h"

namespace kestrune {

void push(LauncherState& s, jobMsg m) {
  // The notification is posted under the lock: the window system is detached
  // under the same lock when the window goes away, so a task that outlives
  // the window never reaches a dead object. Posting only queues a message.
  std::lock_guard lock(s.mu);
  s.jobs.push_back(std::move(m));
  if (s.window != nullptr) s.window->postJobsReady();
}

void consumeJobs(LauncherState& s) {
  std::vector<jobMsg> batch;
  {
    std::lock_guard lock(s.mu);
    batch.swap(s.jobs);
  }
  for (const jobMsg& m : batch) {
    if (!m.Text.empty()) s.statusText = m.Text;
    s.percent = m.Percent;
    s.busy = m.Busy;
    if (m.Done) s.clientVerified = m.Err.empty();
    if (!m.Err.empty()) {
      logError(m.Err);
      if (!m.Silent) showErr(s, "Kestrune", m.Err);
    }
    if (m.LaunchComplete) beginClose(s);
  }
  redraw(s);
}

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
  if (s.closing) return;
  s.closing = true;
  if (hasWindow(s)) s.window->setTimer(kFadeTimer, kFadeTimerMs);
}

void redraw(LauncherState& s) {
  if (hasWindow(s)) s.window->redraw();
}

void showErr(LauncherState& s, const std::string& title, const std::string& text) {
  // The window system shows an ownerless box when there is no window yet.
  if (s.window != nullptr) s.window->showError(title, text);
}

WindowPosition centredWindowPosition(int screenWidth, int screenHeight) {
  // Integer division rounds toward zero, as the window system expects.
  return {std::max((screenWidth - kWindowWidth) / 2, 0), std::max((screenHeight - kWindowHeight) / 2, 0)};
}

}  // namespace kestrune
