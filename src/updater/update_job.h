// An update job: one run of `patch` on a worker task, reported to the window.
#pragma once

#include <functional>
#include <memory>

#include "base/error.h"
#include "platform/tasks.h"
#include "core/launcher_state.h"
#include "net/http_client.h"
#include "platform/processes.h"
#include "updater/install/install.h"

namespace kestrune {

struct UpdateJobServices {
  ProcessList* processes = &systemProcessList();
  // One whole update run for the state's client root with this copy of the
  // configuration (taken on the window's thread when the job starts, so the
  // worker never reads the record the settings dialog may change), in the
  // language the window showed then.
  // It ends with the client holding the release, or with a new launcher
  // build running that installs it.
  std::function<Result<PatchEnd>(LauncherState&, const cfg&, const std::string& language)> runPatch;
  // Starts a worker task; by default a detached thread.
  TaskStarter startTask;
};

// The update run and worker task of the real launcher; `transport` replaces
// the platform's HTTPS transport when given. With `selfUpdate`, the launcher
// replaces itself with the build a release ships.
UpdateJobServices defaultUpdateJobServices(std::shared_ptr<HttpTransport> transport = nullptr,
                                           const SelfUpdateServices* selfUpdate = nullptr);

// Window's thread: refuses while a game of either account runs, lets one job
// run at a time, marks the launcher busy and starts the task. Silent jobs
// (the start-up check) show no error box.
void startPatchImpl(LauncherState& s, bool silent, const UpdateJobServices& services);
inline void startPatchAutomatic(LauncherState& s, const UpdateJobServices& services) {
  startPatchImpl(s, true, services);
}
inline void startPatch(LauncherState& s, const UpdateJobServices& services) { startPatchImpl(s, false, services); }

}  // namespace kestrune
