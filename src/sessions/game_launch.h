// PLAY: starting the game of the client root, or of the second account when
// the first one runs, and the party-voice watcher beside it.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "base/error.h"
#include "core/launcher_state.h"
#include "platform/fs.h"
#include "platform/process_launcher.h"
#include "platform/processes.h"
#include "platform/tasks.h"
#include "sessions/second_account.h"

namespace kestrune {

struct GameLaunchServices {
  ProcessList* processes = &systemProcessList();
  ProcessLauncher* launcher = &systemProcessLauncher();
  // The elevation prompt for a game that demands administrator rights;
  // without one such a game fails to start like any other.
  ElevatedShell* shell = nullptr;
  std::function<Result<std::string>()> executablePath = fs::executablePath;
  // Waits between tries to start the watcher.
  std::function<void(std::chrono::milliseconds)> pause = [](std::chrono::milliseconds d) {
    std::this_thread::sleep_for(d);
  };
  // Starts a worker task; by default a detached thread.
  TaskStarter startTask = startDetached;
  // Refreshes the second-account folder.
  std::function<Status(std::string_view source, std::string_view destination,
                       const std::function<void(int, int)>& progress)>
      cloneSecondAccount = [](std::string_view source, std::string_view destination,
                              const std::function<void(int, int)>& progress) {
        return kestrune::cloneSecondAccount(source, destination, progress);
      };
};

// Window's thread: the PLAY action.
void play(LauncherState& s, const GameLaunchServices& services);

// Starts the game of one client root (the window's thread or the
// second-account task) and, with voice auto-start on, its watcher. The game
// is waited for by a task of its own; a watcher that cannot start is logged
// and reported on the status line, and the launch still succeeds.
Status launchGameRoot(LauncherState& s, std::string_view root, const GameLaunchServices& services);

// Starts the watcher process for a client root and lets it go. The watcher
// is this launcher's own file, which a self-update may have written moments
// ago (a virus scanner can still hold it) and which the system can fail to
// start now and then: a start that fails is tried again, kWatcherStartTries
// in all, kWatcherStartPause apart, each failure logged.
inline constexpr int kWatcherStartTries = 3;
inline constexpr std::chrono::milliseconds kWatcherStartPause{500};
Status startZidazIdiduWatcherForRoot(std::string_view root, const GameLaunchServices& services);

}  // namespace kestrune
