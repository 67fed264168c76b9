// L2KestruneLauncher.exe: the launcher window, the party-voice watcher and
// the voice agent, chosen by the first argument.
#include <mutex>

#include "core/config.h"
#include "core/launcher_state.h"
#include "news/news.h"
#include "app/run_mode.h"
#include "screen/window_mode.h"
#include "platform/fs.h"
#include "settings/settings_chain.h"
#include "settings/shortcut.h"
#include "sessions/game_launch.h"
#include "sessions/watcher.h"
#include "updater/update_job.h"
#include "voice/agent.h"
#include "win32/command_line.h"
#include "win32/elevated_shell.h"
#include "win32/gdi_canvas.h"
#include "win32/launcher_window.h"

int main() {
  using namespace kestrune;
  // The launcher state and the services below are never destroyed: detached
  // tasks (news, the second account, the shortcut) may still use them after
  // main returns, until the process ends under them.
  LauncherState& state = *new LauncherState;
  ModeRunners run;
  run.agent = [](const std::string& systemDir) { Run(systemDir); };
  run.watcher = [&state](const std::string& clientRoot, const std::string& configDir) {
    state.clientRoot = clientRoot;
    state.config = loadConfig(configDir);
    runZidazIdiduWatcher(state);
  };
  const UpdateJobServices& updates = *new UpdateJobServices(defaultUpdateJobServices());
  NewsServices& news = *new NewsServices;
  news.makeBitmap = [](const std::vector<std::uint8_t>& bgra, int w, int h) {
    return reinterpret_cast<BitmapHandle>(win32::bitmapFromPixels(bgra, w, h));
  };
  news.freeBitmap = [](BitmapHandle b) { ::DeleteObject(reinterpret_cast<HBITMAP>(b)); };
  // A second-account task may still be using these while the window goes away.
  win32::ShellElevation& elevation = *new win32::ShellElevation([&state]() -> HWND {
    // The window system is attached and detached under the state's lock.
    std::lock_guard lock(state.mu);
    auto* w = dynamic_cast<win32::LauncherWindow*>(state.window);
    return w != nullptr ? w->windowHandle() : nullptr;
  });
  GameLaunchServices& games = *new GameLaunchServices;
  games.shell = &elevation;
  run.window = [&state, &updates, &news, &games] {
    WindowModeHooks hooks;
    hooks.startPatchAutomatic = [&state, &updates] { startPatchAutomatic(state, updates); };
    hooks.loadNewsCache = [&state, &news] { loadNewsCache(state, news); };
    hooks.fetchNews = [&state, &news] { fetchNews(state, news); };
    hooks.startPatch = [&state, &updates] { startPatch(state, updates); };
    hooks.settings = [&state] { settings(state); };
    hooks.initShortcut = [&state] { initShortcut(state.clientRoot); };
    hooks.play = [&state, &games] { play(state, games); };
    win32::LauncherWindow window(state, hooks);
    runWindowMode(state, window, fs::executablePath, hooks);
    releaseThumbnails(state, news);
  };
  dispatch(win32::commandLineArguments(), fs::executablePath, run);
  return 0;
}
