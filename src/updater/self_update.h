// The launcher replaces itself with the build a release ships, before the
// release's game files: it downloads the build like any file, moves itself
// aside into the patch cache folder as the previous launcher, puts the new
// build in its place and starts it with the same arguments. The new launcher
// confirms once its window is up; the old one then ends, and the new one
// removes the previous executable. A build that ends, or does not confirm in
// time, is taken out again, the previous launcher put back, and that build is
// not tried again until a release names another one.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "net/http_client.h"
#include "platform/process_launcher.h"
#include "updater/manifest.h"
#include "updater/patch.h"

namespace kestrune {

// How long a new build has to confirm its start.
inline constexpr std::chrono::seconds kLauncherConfirmWait{30};

struct SelfUpdateServices {
  std::string exePath;                 // the running launcher
  std::string version;                 // its version, for the log
  std::vector<std::string> arguments;  // its command line after the program name
  ProcessLauncher* processes = &systemProcessLauncher();
  std::chrono::milliseconds confirmWait = kLauncherConfirmWait;
  // The wait for the new build: the system's when empty.
  std::shared_ptr<SteadyClock> clock;
  std::function<void(std::chrono::milliseconds)> sleep;
};

// In the client's patch cache folder: the launcher moved aside, the record of
// an update waiting for the new build ("SHA VERSION"; renamed to the
// confirmed record by the new build), and the build that failed ("SHA").
std::string previousLauncherPath(std::string_view clientRoot);
std::string pendingLauncherRecord(std::string_view clientRoot);
std::string confirmedLauncherRecord(std::string_view clientRoot);
std::string refusedLauncherRecord(std::string_view clientRoot);

enum class LauncherStep {
  Kept,       // this launcher goes on (current, refused before, or failed)
  HandedOver  // the new build runs and confirmed: this process ends
};

// The update job's task, after the manifest was verified and found current
// enough. Every failure is logged and keeps this launcher: the release's game
// files are installed all the same.
LauncherStep updateLauncher(const PatchEnv& env, const LauncherBuild& build, const SelfUpdateServices& services);

// The launcher at start, once its window is up: confirms an update that waits
// for it. True when this start confirmed one (then the release is this
// launcher's to install).
bool confirmLauncherStart(std::string_view clientRoot, const std::function<void(std::string_view)>& log);

// Removes the previous launcher once no update waits for a new build, trying
// again (up to `attempts` times, `pause` apart) while the old process still
// runs from it.
void removePreviousLauncher(std::string_view clientRoot, int attempts, std::chrono::milliseconds pause,
                            const std::function<void(std::chrono::milliseconds)>& sleep);

}  // namespace kestrune
