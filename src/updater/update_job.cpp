#include "updater/update_job.h"

#include <thread>

#include "base/win_path.h"
#include "core/language.h"
#include "core/job_queue.h"
#include "core/launcher_log.h"
#include "core/launcher_work.h"
#include "core/running_games.h"
#include "core/window_requests.h"
#include "platform/tasks.h"
#include "updater/install/install.h"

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
  if (!mayStart(s, silent ? Request::StartupUpdate : Request::Repair)) return;
  // A new build that waits to confirm its start verifies the release even
  // while a game runs (the run refuses to install afterwards): a game the
  // player started is no fault of the build.
  const bool handOver = s.work == Work::HandOver;
  if (!handOver && gameOfEitherAccountRuns(s.clientRoot, *services.processes)) {
    s.statusText = tl(s.language, "Cerrá las cuentas para actualizar", "Close game accounts to update");
    if (!silent) showErr(s, "Kestrune", s.statusText);
    redraw(s);
    return;
  }
  {
    std::lock_guard lock(s.mu);
    if (s.updateJob) return;  // the last job's task is still ending
    s.updateJob = true;
  }
  enterWork(s, Work::Updating);
  s.clientVerified = false;
  s.statusText = "Checking signed patch...";
  s.percent = 0;
  redraw(s);
  // The language is fixed for the job's final text when the job starts.
  const std::string language = s.language;
  Status started = services.startTask([&s, silent, language, config = s.config, run = services.runPatch] {
    const Result<PatchEnd> result = run(s, config, language);
    jobMsg end{.Done = true, .EndsWork = true};
    if (result && *result == PatchEnd::LauncherHandedOver) {
      // The new build runs: this launcher closes without a word.
      end.Text = tl(language, "Launcher actualizado", "Launcher updated");
      end.Percent = 100;
      end.HandedOver = true;
    } else if (result && *result == PatchEnd::LauncherUnconfirmed) {
      // This build cannot verify the release: it closes, and the launcher
      // before it is put back (the reason is in the log).
      end.Text = tl(language, "El launcher nuevo no pudo verificar la actualización",
                    "The new launcher cannot verify the update");
      end.HandedOver = true;
    } else if (result && *result == PatchEnd::InstalledLauncherRefused) {
      // The reason and when the build is tried again are in the log.
      end.Text = tl(language, "Cliente verificado; launcher nuevo rechazado", "Client verified; new launcher refused");
      end.Percent = 100;
    } else if (result && *result == PatchEnd::InstalledLauncherKept) {
      end.Text = tl(language, "Cliente verificado; falló la actualización del launcher",
                    "Client verified; the launcher update failed");
      end.Percent = 100;
    } else if (result) {
      end.Text = "Client verified";
      end.Percent = 100;
    } else if (result.error().is(ErrorKind::GameRunning)) {
      // A game was started while the job ran: nothing was changed.
      end.Text = tl(language, "Cerrá las cuentas para actualizar", "Close game accounts to update");
      end.Err = result.error().message();
      end.Silent = silent;
    } else {
      end.Text = silent ? tl(language, "Sin conexión al servidor de parches", "Patch server unavailable")
                        : "Update unavailable";
      end.Err = result.error().message();
      end.Silent = silent;
    }
    push(s, std::move(end));
    std::lock_guard lock(s.mu);
    s.updateJob = false;
  });
  if (!started) {
    // No thread for the job: it ends at once, said like any failed run.
    {
      std::lock_guard lock(s.mu);
      s.updateJob = false;
    }
    push(s, jobMsg{.Text = silent ? tl(language, "Sin conexión al servidor de parches", "Patch server unavailable")
                                  : "Update unavailable",
                   .Done = true,
                   .Err = "update: " + started.error().message(),
                   .Silent = silent,
                   .EndsWork = true});
  }
}

}  // namespace kestrune
