// PLAY: starting the game of the client root, or of the second account when
// the first one runs, and the party-voice watcher beside it.
#pragma once

#include <functional>
#include <string>
#include <string_view>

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
  // Starts a worker task; by default a detached thread.
  std::function<void(std::function<void()>)> startTask = startDetached;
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

// Starts the watcher process for a client root and lets it go.
Status startZidazIdiduWatcherForRoot(std::string_view root, const GameLaunchServices& services);

}  // namespace kestrune
