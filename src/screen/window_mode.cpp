#include "screen/window_mode.h"

#include <utility>

#include "base/win_path.h"
#include "core/language.h"
#include "core/launcher_work.h"
#include "screen/sprites.h"
#include "screen/window_events.h"
#include "screen/window_logic.h"

namespace kestrune {

namespace {

void call(const std::function<void()>& f) {
  if (f) f();
}

// Detaches the window system from the state when window mode ends, so that
// tasks still running afterwards find no window to notify.
class AttachedWindow {
 public:
  AttachedWindow(LauncherState& s, WindowSystem& ws) : s_(s) {
    std::lock_guard lock(s_.mu);
    s_.window = &ws;
  }
  ~AttachedWindow() {
    std::lock_guard lock(s_.mu);
    s_.window = nullptr;
  }
  AttachedWindow(const AttachedWindow&) = delete;
  AttachedWindow& operator=(const AttachedWindow&) = delete;

 private:
  LauncherState& s_;
};

}  // namespace

void runWindowMode(LauncherState& s, WindowSystem& ws, const std::function<Result<std::string>()>& executablePath,
                   const WindowModeHooks& hooks) {
  // The window, its device contexts and its message queue belong to this
  // thread: everything below runs on it.
  ws.setDpiAware();
  const auto exe = executablePath();
  if (!exe) return;
  s.clientRoot = winpath::dir(*exe);
  s.language = readLanguage();
  s.alpha = 0;
  s.statusText.clear();
  s.config = loadConfig(s.clientRoot);
  const AttachedWindow attached(s, ws);
  WindowPictures pictures = launcherPictures(s.clientRoot);
  s.backgroundBitmap = ws.loadGraphics(pictures);
  LauncherWindowEvents events(s, ws, hooks, std::move(pictures.sprites["play_en_normal"]));
  if (!ws.registerWindowClass()) return;
  const WindowRect place = launcherWindowRect(ws.monitorAtCursor());
  if (!ws.createWindow(place.left, place.top, place.width, place.height, events)) return;
  ws.showTransparent();
  ws.setTimer(kFadeTimer, kFadeTimerMs);
  ws.setTimer(kNewsTimer, kNewsTimerMs);
  const bool launcherUpdated = hooks.launcherUpdateWaits && hooks.launcherUpdateWaits();
  // Until its start-up update has ended, a build that confirms its start
  // starts no game.
  if (launcherUpdated) enterWork(s, Work::HandOver);
  call(hooks.initShortcut);
  call(hooks.loadNewsCache);
  call(hooks.fetchNews);
  if (s.config.Auto || launcherUpdated) call(hooks.startPatchAutomatic);
  ws.runMessageLoop();
  // Fonts, background and sprites.
  s.backgroundBitmap = 0;
  ws.releaseGraphics();
}

}  // namespace kestrune
