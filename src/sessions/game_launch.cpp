/*
 * Picks the account whose game to start, starts it and, with voice auto-start on, starts a watcher
 * process for the same root. When only the first root's game runs, play hands the second folder's
 * refresh and launch to a task; when neither runs, or only the second, it launches the first root
 * directly and then begins closing the launcher. The task reports through messages pushed to the
 * shared state, and its last one ends the work that play entered.
 */
#include "sessions/game_launch.h"

#include <thread>

#include "base/win_path.h"
#include "core/client_layout.h"
#include "core/job_queue.h"
#include "core/language.h"
#include "core/launcher_log.h"
#include "core/launcher_work.h"
#include "core/mode_flags.h"
#include "core/running_games.h"
#include "core/window_requests.h"
#include "platform/fs.h"
#include "sessions/second_account.h"

namespace kestrune {

namespace {

// The second account could not be prepared or started: logged, shown, and
// the preparation is over.
void reportSecondAccountFailure(LauncherState& s, const std::string& language, const Error& e) {
  logError("Dual account launch: " + e.message());
  push(s, jobMsg{.Err = tl(language, "No se pudo abrir la segunda cuenta: ", "Could not launch second account: ") +
                        e.message(),
                 .EndsWork = true});
}

// The second account's preparation and launch, on its own task.
void secondAccountTask(LauncherState& s, const GameLaunchServices& sv, const std::string& first,
                       const std::string& second, const std::string& language) {
  // With 200 files, the call for file 41 gives 41 * 100 / 200 = 20.5 percent; the cast comes
  // first, so the fraction is kept. The check on total prevents a division by zero.
  const auto progress = [&s, &language](int done, int total) {
    if (total < 1) return;
    push(s, jobMsg{.Text = tl(language, "Preparando cuenta 2: archivos del cliente", "Preparing account 2: client files"),
                   .Percent = static_cast<double>(done) * 100 / total,
                   .Busy = true});
  };
  Status st = sv.cloneSecondAccount(first, second, progress);
  // The launch is tried only after a good refresh, so st holds the first failure and one check
  // covers both steps.
  if (st) st = launchGameRoot(s, second, sv);
  if (!st) {
    reportSecondAccountFailure(s, language, st.error());
    return;
  }
  push(s, jobMsg{.Text = tl(language, "Cuenta 2 iniciada", "Account 2 started"),
                 .Percent = 100,
                 .LaunchComplete = true,
                 .EndsWork = true});
}

}  // namespace

void play(LauncherState& s, const GameLaunchServices& services) {
  if (!mayStart(s, Request::Play)) return;
  // One reading of the process list serves both lookups below. Its entries are normalized, so the
  // roots must be too.
  const std::set<std::string> running = runningGameRoots(*services.processes);
  const std::string first = s.clientRoot;
  const std::string second = secondAccountRoot(s.clientRoot);
  const bool firstRuns = running.contains(normalizedRoot(first));
  const bool secondRuns = running.contains(normalizedRoot(second));
  if (firstRuns && secondRuns) {
    showErr(s, "Kestrune",
            tl(s.language, "Ya hay dos cuentas de Lineage II abiertas en esta PC. Cerrá una para iniciar otra.",
               "Two Lineage II accounts are already open on this PC. Close one before launching another."));
    return;
  }
  if (firstRuns) {
    // Work is entered before the task exists, so the task's closing message cannot come ahead of
    // it.
    enterWork(s, Work::SecondAccount);
    s.statusText = tl(s.language, "Preparando segunda cuenta...", "Preparing second account...");
    s.percent = 0;
    redraw(s);
    // The task gets its own copies: it outlives this call, and the language
    // may change on the window's thread meanwhile.
    const Status started = services.startTask([&s, services, first, second, language = s.language] {
      secondAccountTask(s, services, first, second, language);
    });
    // A task that never started sends no message, so the work is ended from here.
    if (!started) reportSecondAccountFailure(s, s.language, started.error());
    return;
  }
  if (Status st = launchGameRoot(s, first, services); !st) {
    logError(st.error().message());
    showErr(s, "Kestrune", st.error().message());
    return;
  }
  // Reached only when the first root's game was launched; the other paths have returned by now.
  beginClose(s);
}

Status launchGameRoot(LauncherState& s, std::string_view root, const GameLaunchServices& services) {
  std::string relative = s.config.GameExecutable;
  // A configured system/L2.exe becomes system\L2.exe before it is joined to the root.
  for (char& c : relative) {
    if (c == '/') c = '\\';
  }
  const std::string exe = winpath::join(root, relative);
  const auto kind = fs::kindFollowingLinks(exe);
  if (!kind || *kind != fs::Kind::Other) return fail("Missing game executable: " + exe);

  const std::string dir = winpath::dir(exe);
  auto game = services.launcher->start(LaunchRequest{.executable = exe, .workingDirectory = dir});
  if (game) {
    // Nothing is done with the game's end; the wait only keeps the process
    // handle until then.
    // Without a thread the handle is let go now: the game runs all the same.
    (void)services.startTask([child = std::shared_ptr<ChildProcess>(std::move(*game))] { (void)child->wait(); });
  } else if (game.error().elevationRequired) {
    logError("Game requires UAC elevation (740): " + exe);
    // With no shell to ask for elevation, the original start error goes back to the caller.
    if (services.shell == nullptr) return failWrap("Game launch: ", std::move(game.error().error));
    const ShellRunResult r = services.shell->runAs(exe, dir);
    // ShellExecute signals success with a value above 32: 5 (access denied) is a failure, 42 a
    // success.
    if (r.value <= 32) {
      return fail("Windows canceled/failed L2.exe elevation (ShellExecute=" + std::to_string(r.value) +
                  "): " + r.lastError);
    }
  } else {
    return failWrap("Game launch: ", std::move(game.error().error));
  }

  // Direct and elevated starts both lead here, while a failed start has already returned, so no
  // watcher is started for a game that did not launch.
  if (s.config.VoiceAutoStart) {
    if (Status st = startZidazIdiduWatcherForRoot(root, services); !st) {
      logError("Zidaz Ididu auto-start: " + st.error().message());
      push(s, jobMsg{.Text = "Zidaz Ididu no pudo iniciarse: " + st.error().message()});
    }
  }
  return {};
}

Status startZidazIdiduWatcherForRoot(std::string_view root, const GameLaunchServices& services) {
  const auto kind = fs::kindFollowingLinks(systemFolder(root));
  if (!kind || *kind != fs::Kind::Directory) return fail("game system folder missing");
  auto exe = KESTRUNE_TRY(services.executablePath());
  const LaunchRequest request{.executable = exe,
                              .arguments = {std::string(kWatcherFlag), std::string(root)},
                              .workingDirectory = winpath::dir(exe),
                              .hidden = true};
  // With 3 tries, failures 1 and 2 are logged and followed by a 500 ms pause, which holds up the
  // calling thread for one second in all; failure 3 is returned at once for the caller to log.
  for (int attempt = 1;; ++attempt) {
    auto watcher = services.launcher->start(request);
    if (watcher) return {};  // released: the watcher lives on after the launcher
    if (attempt == kWatcherStartTries) return std::unexpected(std::move(watcher.error().error));
    logError("Zidaz Ididu auto-start: try " + std::to_string(attempt) + " of " + std::to_string(kWatcherStartTries) +
             " failed (" + watcher.error().error.message() + "); trying again");
    services.pause(kWatcherStartPause);
  }
}

}  // namespace kestrune
