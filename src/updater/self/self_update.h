// The launcher replaces itself with the build a release ships, before the
// release's game files: it downloads the build like any file, records the
// release (so that an older one can never bring another build back), moves
// itself aside into the patch cache folder as the previous launcher, puts
// the new build in its place and starts it with the same arguments. The new
// build confirms only once it has fetched the release's manifest over its
// own transport and verified it with its own keys; the old launcher then
// ends, and the new one removes the previous executable. A build that does
// not confirm is taken out again and the previous launcher put back. Only
// the build's own faults count as a failed try (it ended, did not show its
// window in time, or could not verify a release that arrived); a build
// that failed three tries is refused until a later release names it or a
// week has passed. A network failure or a slow line is not counted.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/http_client.h"
#include "platform/named_mutex.h"
#include "platform/process_launcher.h"
#include "platform/tasks.h"
#include "updater/self/launcher_records.h"
#include "updater/trust/manifest.h"
#include "updater/patch.h"

namespace kestrune {

// How long a new build has to show its window, and then to verify the
// release (fetching a manifest may take its whole time-out).
inline constexpr std::chrono::seconds kLauncherShowWait{30};
inline constexpr std::chrono::seconds kLauncherVerifyWait{60};

struct SelfUpdateServices {
  std::string exePath;                 // the running launcher
  std::string version;                 // its version, for the log
  std::vector<std::string> arguments;  // its command line after the program name
  ProcessLauncher* processes = &systemProcessLauncher();
  // Starts the thread that watches the new build.
  TaskStarter startTask = startDetached;
  std::chrono::milliseconds showWait = kLauncherShowWait;
  std::chrono::milliseconds verifyWait = kLauncherVerifyWait;
  // The wait for the new build: the system's when empty.
  std::shared_ptr<SteadyClock> clock;
  std::function<void(std::chrono::milliseconds)> sleep;
  // Seconds since 1970, for the wait between tries; the system's when empty.
  std::function<std::int64_t()> now;
  // The guard that tells a second start of a build from its first.
  std::function<std::unique_ptr<NamedGuard>(std::string_view)> acquireGuard = acquireNamedMutex;
  // Whether a launcher window is up (a second start of a confirmed build
  // defers only to a first start that shows one, never to a process that is
  // still going away); none: taken as up.
  std::function<bool()> launcherWindowShown;

  std::int64_t secondsNow() const {
    if (now) return now();
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
};

enum class LauncherStep {
  Kept,        // this launcher goes on: current, or the build waits for its next try
  Refused,     // this launcher goes on: the build failed every try (the player is told)
  Failed,      // this launcher goes on: the build was tried now and failed (the player is told)
  GameRuns,    // a game was started meanwhile: nothing was changed, the update stops
  HandedOver   // the new build runs and confirmed: this process ends
};

// The update job's task, after the manifest was verified and found current
// enough (`release`: its number). Every failure is logged and keeps this
// launcher: the release's game files are installed all the same.
LauncherStep updateLauncher(const PatchEnv& env, const LauncherBuild& build, std::optional<std::int64_t> release,
                            const SelfUpdateServices& services);

// The new build's side. At the start of window mode, before the window:
// counts a start of a build that an update waits for; on its second start
// without confirming (or when a put-back was left unfinished), the build
// puts the previous launcher back itself and starts it. A second start
// while the first instance of the build still runs for this client (a
// double-click during the hand-over, or any time) changes nothing: it ends
// at once, and the first goes on.
// True when this process ends at once. `instance` keeps this build's guard
// for the life of the process.
bool settleLauncherStart(std::string_view clientRoot, const SelfUpdateServices& services,
                         const std::function<void(std::string_view)>& log, std::unique_ptr<NamedGuard>& instance);

// The name of the guard a window of this build holds for this client.
std::string launcherInstanceGuard(std::string_view clientRoot, std::string_view sha);

// Once the window is up: true when an update waits for this build to
// confirm (the release is then checked at once, whatever the settings).
bool markLauncherShown(std::string_view clientRoot, const SelfUpdateServices& services);

// The new build ends without confirming for a reason that is not its own
// fault (the network failed it): the launcher that waits for it puts the
// previous one back without counting a failed try.
void excuseLauncherStart(std::string_view clientRoot, const SelfUpdateServices& services, const std::string& reason);

// Whether an update waits for this build (it runs unconfirmed).
bool launcherUnconfirmed(std::string_view clientRoot, const SelfUpdateServices& services);

// After this build verified the release's manifest with its own keys:
// confirms the update that waits for it, recording the release that named
// it. True when this call confirmed one.
bool confirmLauncherStart(std::string_view clientRoot, const SelfUpdateServices& services,
                          std::optional<std::int64_t> release, const std::function<void(std::string_view)>& log);

// Removes the previous launcher once the build in place confirmed, trying
// again (up to `attempts` times, `pause` apart) while the old process still
// runs from it; never while a record says the build in place is unconfirmed.
void removePreviousLauncher(std::string_view clientRoot, int attempts, std::chrono::milliseconds pause,
                            const std::function<void(std::chrono::milliseconds)>& sleep);

}  // namespace kestrune
