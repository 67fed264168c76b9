// The party-voice watcher process: runs the voice agent of one client root
// for as long as a game runs from that root.
#pragma once

#include <chrono>
#include <functional>
#include <string_view>
#include <memory>
#include <string>

#include "base/error.h"
#include "core/launcher_state.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/process_launcher.h"
#include "platform/processes.h"
#include "platform/ticker.h"

namespace kestrune {

inline constexpr std::chrono::seconds kWatcherGracePeriod{90};
inline constexpr std::chrono::seconds kWatcherPollPeriod{3};

struct WatcherServices {
  ProcessList* processes = &systemProcessList();
  ProcessLauncher* launcher = &systemProcessLauncher();
  Clock* clock = &systemClock();
  std::function<std::unique_ptr<Ticker>(std::chrono::milliseconds)> startTicker = startSteadyTicker;
  std::function<Result<std::string>()> executablePath = fs::executablePath;
};

// Starts the agent for the state's client root, gives the game a grace period
// to come up, then polls every few seconds and kills the agent once no game
// runs from the root. Ends when the agent has ended; reports only to the
// launcher log.
void runZidazIdiduWatcher(LauncherState& s, const WatcherServices& services = {});

// Rewrites the runtime file of the client root's agent, if there is one, as
// disconnected (after the watcher ended the agent).
void markAgentStopped(std::string_view clientRoot);

}  // namespace kestrune
