#include "updater/update_job.h"

#include <thread>

#include "base/win_path.h"
#include "core/language.h"
#include "core/job_queue.h"
#include "core/launcher_log.h"
#include "core/window_requests.h"
#include "sessions/running_games.h"
#include "platform/tasks.h"
#include "updater/install.h"

namespace kestrune {

UpdateJobServices defaultUpdateJobServices(std::shared_ptr<HttpTransport> transport,
                                           const SelfUpdateServices* selfUpdate) {
  UpdateJobServices services;
  services.runPatch = [transport, selfUpdate](LauncherState& s, const cfg& config, const std::string& language) {
    PatchEnv env;
    env.transport = transport;
    env.clientRoot = s.clientRoot;
    env.config = config;
    env.push = [&s](jobMsg m) { push(s, std::move(m)); };
    env.log = [](std::string_view line) { logError(line); };
    env.language = language;
    env.selfUpdate = selfUpdate;
    return patch(env);
  };
  services.startTask = startDetached;
  return services;
}

void startPatchImpl(LauncherState& s, bool silent, const UpdateJobServices& services) {
  const std::set<std::string> running = runningGameRoots(*services.processes);
  if (running.contains(normalizedRoot(s.clientRoot)) ||
      running.contains(normalizedRoot(winpath::join(s.clientRoot, kSecondAccountFolder)))) {
    s.statusText = tl(s.language, "Cerrá las cuentas para actualizar", "Close game accounts to update");
    if (!silent) showErr(s, "Kestrune", s.statusText);
    redraw(s);
    return;
  }
  {
    std::lock_guard lock(s.mu);
    if (s.updateJob) return;  // the running job goes on
    s.updateJob = true;
  }
  s.clientVerified = false;
  s.busy = true;
  s.statusText = "Checking signed patch...";
  s.percent = 0;
  redraw(s);
  // The language is fixed for the job's final text when the job starts.
  const std::string language = s.language;
  services.startTask([&s, silent, language, config = s.config, run = services.runPatch] {
    const Result<PatchEnd> result = run(s, config, language);
    if (result && *result == PatchEnd::LauncherHandedOver) {
      // The new build runs: this launcher closes without a word.
      push(s, jobMsg{.Text = tl(language, "Launcher actualizado", "Launcher updated"), .Percent = 100, .Done = true,
                     .HandedOver = true});
    } else if (result && *result == PatchEnd::LauncherUnconfirmed) {
      // This build cannot verify the release: it closes, and the launcher
      // before it is put back (the reason is in the log).
      push(s, jobMsg{.Text = tl(language, "El launcher nuevo no pudo verificar la actualización",
                                "The new launcher cannot verify the update"),
                     .Percent = 0, .Done = true, .HandedOver = true});
    } else if (result && *result == PatchEnd::InstalledLauncherKept) {
      push(s, jobMsg{.Text = tl(language, "Cliente verificado; falló la actualización del launcher",
                                "Client verified; the launcher update failed"),
                     .Percent = 100, .Done = true});
    } else if (result) {
      push(s, jobMsg{.Text = "Client verified", .Percent = 100, .Done = true});
    } else {
      const char* status = silent ? tl(language, "Sin conexión al servidor de parches", "Patch server unavailable")
                                  : "Update unavailable";
      push(s, jobMsg{.Text = status, .Percent = 0, .Done = true, .Err = result.error().message(), .Silent = silent});
    }
    std::lock_guard lock(s.mu);
    s.updateJob = false;
  });
}

}  // namespace kestrune
