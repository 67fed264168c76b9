// L2KestruneLauncher.exe: the launcher window, the party-voice watcher and
// the voice agent, chosen by the first argument.
#include <mutex>

#include "version.h"

#include "core/client_layout.h"
#include "core/config.h"
#include "core/launcher_log.h"
#include "core/launcher_state.h"
#include "news/news.h"
#include "app/run_mode.h"
#include "base/text.h"
#include "base/win_path.h"
#include "platform/tasks.h"
#include "screen/window_mode.h"
#include "platform/fs.h"
#include "settings/push_to_talk.h"
#include "settings/settings_chain.h"
#include "settings/shortcut.h"
#include "sessions/game_launch.h"
#include "sessions/watcher.h"
#include "updater/self/self_update.h"
#include "updater/update_job.h"
#include "voice/agent/agent.h"
#include "win32/command_line.h"
#include "win32/crash_report.h"
#include "win32/elevated_shell.h"
#include "win32/gdi_canvas.h"
#include "win32/launcher_window.h"
#include "win32/process_exit.h"

int main() {
  using namespace kestrune;
  // A crash leaves its place and stack in the launcher log (every mode).
  if (const std::string dir = userConfigDir(); !dir.empty() && fs::makeDirs(dir, 0700)) {
    win32::installCrashReport(launcherLogPath(dir));
  } else {
    win32::installCrashReport({});
  }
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
  const std::vector<std::string> arguments = win32::commandLineArguments();
  // The launcher replaces itself only from the client root it updates: never
  // from the second account's folder (nor in the watcher or agent modes,
  // which run no updates).
  const SelfUpdateServices* selfUpdate = nullptr;
  if (const auto exe = fs::executablePath();
      exe && !equalsIgnoreCase(winpath::base(winpath::dir(*exe)), kSecondAccountFolder)) {
    auto* services = new SelfUpdateServices;
    services->exePath = *exe;
    services->version = KESTRUNE_VERSION_TEXT;
    services->arguments = arguments;
    services->launcherWindowShown = [] { return win32::launcherWindowExists(); };
    selfUpdate = services;
  }
  const UpdateJobServices& updates = *new UpdateJobServices(defaultUpdateJobServices(nullptr, selfUpdate));
  NewsServices& news = *new NewsServices;
  news.makeBitmap = [](const std::vector<std::uint8_t>& bgra, int w, int h) {
    return reinterpret_cast<BitmapHandle>(win32::bitmapFromPixels(bgra, w, h).release());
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
  run.window = [&state, &updates, &news, &games, selfUpdate] {
    // A new build started again without confirming puts the previous
    // launcher back and starts it instead.
    // Held while this process runs.
    static std::unique_ptr<NamedGuard> instance;
    if (selfUpdate != nullptr &&
        settleLauncherStart(winpath::dir(selfUpdate->exePath), *selfUpdate, logError, instance)) {
      return;
    }
    WindowModeHooks hooks;
    hooks.startPatchAutomatic = [&state, &updates] { startPatchAutomatic(state, updates); };
    hooks.launcherUpdateWaits = [&state, selfUpdate] {
      const bool waits = selfUpdate != nullptr && markLauncherShown(state.clientRoot, *selfUpdate);
      // The previous launcher goes once the build in place confirmed and
      // the process that ran it has ended.
      if (auto started = startDetached([root = state.clientRoot] {
            removePreviousLauncher(root, 240, std::chrono::milliseconds(250), nullptr);
          });
          !started) {
        logError("the previous launcher is not removed now (" + started.error().message() + "); a later start removes it");
      }
      return waits;
    };
    hooks.loadNewsCache = [&state, &news] { loadNewsCache(state, news); };
    hooks.fetchNews = [&state, &news] { fetchNews(state, news); };
    hooks.startPatch = [&state, &updates] { startPatch(state, updates); };
    hooks.settings = [&state] { settings(state); };
    hooks.initShortcut = [&state] { initShortcut(state.clientRoot); };
    hooks.play = [&state, &games] { play(state, games); };
    hooks.savePushToTalk = [&state](std::uint8_t code) { return savePushToTalkVK(state.clientRoot, code); };
    win32::LauncherWindow window;
    runWindowMode(state, window, fs::executablePath, hooks);
    releaseThumbnails(state, news);
  };
  dispatch(arguments, fs::executablePath, run);
  win32::endProcess(0);
}
