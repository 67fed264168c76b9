/*
 * Puts a downloaded build in place of the running executable, starts it, waits for it to confirm,
 * and undoes the swap if it does not. The old and new processes settle the outcome by renaming one
 * pending record in the patch cache folder: the new build renames it to confirmed, the waiting
 * launcher to abandoned. Only one of those renames can find the file, so both sides agree on who
 * goes on. updateLauncher runs in the old process; confirmLauncherStart and then
 * removePreviousLauncher are the new build's side, and the clean-up holds off while a pending
 * record exists.
 */
#include "updater/self_update.h"

#include <atomic>
#include <thread>

#include "base/text.h"
#include "base/win_path.h"
#include "core/language.h"
#include "platform/fs.h"
#include "updater/install.h"
#include "updater/patch_path.h"

namespace kestrune {

namespace {

// Also the step in which the wait after a kill is counted: 10 s in steps of 100 ms is at most 100
// sleeps.
constexpr auto kPoll = std::chrono::milliseconds(100);
// How long a build that did not confirm is given to end after it was killed.
constexpr auto kEndAfterKill = std::chrono::seconds(10);

std::string abandonedLauncherRecord(std::string_view clientRoot) {
  return winpath::join(patchCacheDir(clientRoot), "launcher-update.abandoned");
}

// A word of a small record file ("SHA VERSION"), or empty.
std::string recordWord(std::string_view path, std::size_t word) {
  const auto text = fs::readFile(path);
  // A missing, unreadable or oversized record reads as an empty word, so it names no build.
  if (!text || text->size() > 256) return {};
  std::string_view rest = trimSpace(*text);
  // With "ab12 1.4.0" and word 1, the first space is at 4 and the rest becomes "1.4.0"; asking for
  // word 2 leaves nothing and returns an empty string.
  for (std::size_t i = 0; i < word && !rest.empty(); ++i) {
    const std::size_t space = rest.find(' ');
    rest = space == std::string_view::npos ? std::string_view() : trimSpace(rest.substr(space + 1));
  }
  return std::string(rest.substr(0, rest.find(' ')));
}

// The started build, and whether and how it ended, watched on a thread of
// its own (waiting and killing may overlap).
struct ChildWatch {
  std::shared_ptr<ChildProcess> process;
  std::atomic<bool> ended{false};
  std::atomic<int> status{0};
};

std::shared_ptr<ChildWatch> watch(std::unique_ptr<ChildProcess> child) {
  auto w = std::make_shared<ChildWatch>();
  w->process = std::move(child);
  // The thread holds its own share of the watch, so the process handle and the flags outlive run()
  // when it returns while the build is still running, as after a hand-over.
  std::thread([w] {
    const auto status = w->process->wait();
    // Stored before `ended` is set, so whoever sees `ended` true also reads the final status; -1
    // means that the wait itself failed.
    w->status = status ? *status : -1;
    w->ended = true;
  }).detach();
  return w;
}

class LauncherSwap {
 public:
  LauncherSwap(const PatchEnv& env, const LauncherBuild& build, const SelfUpdateServices& services)
      : env_(env), build_(build), services_(services), root_(env.clientRoot), previous_(previousLauncherPath(root_)) {
    clock_ = services.clock ? services.clock : std::make_shared<SteadyClock>();
  }

  // Until the first rename a failure leaves the installed executable untouched, so kept() is
  // enough. Once the new build is in place, failures go through putBack(), which reverses the
  // swap.
  LauncherStep run() {
    auto running = fileSha256(services_.exePath);
    if (!running) return kept("cannot read the running launcher: " + running.error().message());
    if (equalsIgnoreCase(*running, build_.Sha)) return LauncherStep::Kept;
    if (recordWord(refusedLauncherRecord(root_), 0) == build_.Sha) return LauncherStep::Kept;  // failed before

    // Describes the executable as one more release file, under its own name, so that the ordinary
    // download fetches it into the store.
    const mfFile entry{winpath::base(services_.exePath), build_.Size, build_.Sha};
    auto stored = fetchOneIntoStore(env_, entry, services_.exePath);
    if (!stored) return kept("cannot download it: " + stored.error().message());

    // A previous launcher still here belongs to an update that ended; it goes.
    if (fs::exists(previous_)) {
      // If it cannot be removed, for instance because a process still runs from it, the update
      // stops before the running executable is touched.
      if (auto gone = fs::removeFile(previous_); !gone) {
        return kept("cannot remove the earlier previous launcher: " + gone.error().message());
      }
    }
    // Windows lets a running executable be renamed but not overwritten, so it has to move aside
    // before the new one can take its name.
    if (auto aside = fs::renameReplace(services_.exePath, previous_); !aside) {
      return kept("cannot move the running launcher aside: " + aside.error().message());
    }
    if (auto placed = fs::renameReplace(*stored, services_.exePath); !placed) {
      (void)fs::renameReplace(previous_, services_.exePath);
      return kept("cannot put it in place: " + placed.error().message());
    }
    (void)fs::removeFile(confirmedLauncherRecord(root_));
    (void)fs::removeFile(abandonedLauncherRecord(root_));
    // Must be written before the build starts: the build confirms by renaming this record, and the
    // wait below takes its absence as a confirmation. Failing to write it is not the build's
    // fault, so the build is not refused.
    if (auto recorded = fs::replaceFile(pendingLauncherRecord(root_), build_.Sha + " " + build_.Version + "\n");
        !recorded) {
      return putBack("cannot record the update: " + recorded.error().message(), false);
    }

    if (env_.push) {
      env_.push(jobMsg{.Text = tl(env_.language, "Iniciando el launcher nuevo...", "Starting the new launcher..."),
                       .Percent = 15,
                       .Busy = true});
    }
    log("launcher " + services_.version + " put " + name() + " in its place and starts it");
    LaunchRequest request;
    request.executable = services_.exePath;
    request.arguments = services_.arguments;
    request.workingDirectory = root_;
    auto started = services_.processes->start(request);
    // Without a process nobody can confirm, so the pending record is withdrawn before the swap is
    // undone, and the build is refused.
    if (!started) {
      (void)fs::removeFile(pendingLauncherRecord(root_));
      return putBack("it cannot be started: " + started.error().error.message(), true);
    }
    const auto child = watch(std::move(*started));
    return waitForConfirmation(*child);
  }

 private:
  std::string name() const { return "the launcher build " + build_.Version + " (" + build_.Sha.substr(0, 12) + ")"; }

  void log(const std::string& line) const {
    if (env_.log) env_.log(line);
  }

  // For failures that leave no new build in place. No refusal is recorded, so a later update may
  // try the same build again.
  LauncherStep kept(const std::string& why) const {
    log(name() + " is not installed: " + why + "; launcher " + services_.version + " goes on");
    return LauncherStep::Kept;
  }

  void sleep(std::chrono::milliseconds d) const {
    if (services_.sleep) {
      services_.sleep(d);
    } else {
      std::this_thread::sleep_for(d);
    }
  }

  // The new build confirmed once its pending record is gone: it renamed the
  // record when its window came up. The old launcher takes the record back
  // the same way before it gives up, so exactly one of them wins.
  LauncherStep waitForConfirmation(ChildWatch& child) {
    // The deadline is read from clock_ while the pauses go through sleep(), so a supplied clock
    // has to advance for the wait to time out.
    const auto deadline = clock_->now() + services_.confirmWait;
    std::string why;
    for (;;) {
      // Read before the record is checked: a build that confirmed and then ended at once still
      // counts as confirmed.
      const bool ended = child.ended;
      if (!fs::exists(pendingLauncherRecord(root_))) return handedOver();
      if (ended) {
        why = "it ended with status " + std::to_string(child.status.load()) + " before it confirmed its start";
        break;
      }
      if (clock_->now() >= deadline) {
        why = "it did not confirm its start within " +
              std::to_string(std::chrono::duration_cast<std::chrono::seconds>(services_.confirmWait).count()) + " s";
        break;
      }
      sleep(kPoll);
    }
    // If the build renamed the record after the last look, this rename finds no source and fails,
    // and the hand-over stands.
    if (!fs::renameReplace(pendingLauncherRecord(root_), abandonedLauncherRecord(root_))) return handedOver();
    // Ours again: the new build goes, whatever it still does.
    if (!child.ended) {
      (void)child.process->kill();
      // The build's file cannot be deleted while its process runs, so its end is awaited before
      // putBack() removes it.
      for (auto waited = std::chrono::milliseconds(0); !child.ended && waited < kEndAfterKill; waited += kPoll) {
        sleep(kPoll);
      }
    }
    (void)fs::removeFile(abandonedLauncherRecord(root_));
    return putBack(why, true);
  }

  // The previous executable stays, because this process still runs from it; the new build removes
  // it later.
  LauncherStep handedOver() const {
    (void)fs::removeFile(refusedLauncherRecord(root_));
    log("launcher " + services_.version + " handed over to " + name() + ", which installs the release's game files");
    return LauncherStep::HandedOver;
  }

  // Takes the new build out, puts this launcher back in its place and, when
  // the build itself failed, never tries it again.
  LauncherStep putBack(const std::string& why, bool refuse) const {
    (void)fs::removeFile(services_.exePath);
    if (auto back = fs::renameReplace(previous_, services_.exePath); !back) {
      log(name() + " failed (" + why + ") and the previous launcher cannot be put back: " + back.error().message());
      return LauncherStep::Kept;
    }
    // Written only once the old launcher is back in place. The record holds a single SHA, so a
    // later refusal replaces an earlier one.
    if (refuse) (void)fs::replaceFile(refusedLauncherRecord(root_), build_.Sha + "\n");
    log(name() + " failed: " + why + "; launcher " + services_.version + " was put back" +
        (refuse ? " and that build will not be tried again" : ""));
    return LauncherStep::Kept;
  }

  // References to the caller's objects: a swap must not outlive the updateLauncher call that made
  // it.
  const PatchEnv& env_;
  const LauncherBuild& build_;
  const SelfUpdateServices& services_;
  // Declared before previous_, which is built from it: members are initialised in the order of
  // their declaration.
  const std::string root_;
  const std::string previous_;
  std::shared_ptr<SteadyClock> clock_;
};

}  // namespace

std::string previousLauncherPath(std::string_view clientRoot) {
  return winpath::join(patchCacheDir(clientRoot), "previous-launcher.exe");
}
std::string pendingLauncherRecord(std::string_view clientRoot) {
  return winpath::join(patchCacheDir(clientRoot), "launcher-update.pending");
}
std::string confirmedLauncherRecord(std::string_view clientRoot) {
  return winpath::join(patchCacheDir(clientRoot), "launcher-update.confirmed");
}
std::string refusedLauncherRecord(std::string_view clientRoot) {
  return winpath::join(patchCacheDir(clientRoot), "launcher-refused");
}

LauncherStep updateLauncher(const PatchEnv& env, const LauncherBuild& build, const SelfUpdateServices& services) {
  return LauncherSwap(env, build, services).run();
}

bool confirmLauncherStart(std::string_view clientRoot, const std::function<void(std::string_view)>& log) {
  const std::string pending = pendingLauncherRecord(clientRoot);
  if (!fs::exists(pending)) return false;
  // Read before the rename, which takes the record away from this path.
  const std::string version = recordWord(pending, 1);
  if (!fs::renameReplace(pending, confirmedLauncherRecord(clientRoot))) return false;  // taken back already
  if (log) log("launcher " + version + " started after the update and confirmed it");
  return true;
}

void removePreviousLauncher(std::string_view clientRoot, int attempts, std::chrono::milliseconds pause,
                            const std::function<void(std::chrono::milliseconds)>& sleep) {
  const std::string previous = previousLauncherPath(clientRoot);
  for (int i = 0; i < attempts; ++i) {
    // Checked again on each try, since the previous executable is the only way back while a build
    // is unconfirmed.
    if (fs::exists(pendingLauncherRecord(clientRoot))) return;  // an update still waits for its new build
    if (!fs::exists(previous) || fs::removeFile(previous)) {
      (void)fs::removeFile(confirmedLauncherRecord(clientRoot));
      return;
    }
    // No pause follows the last try: 3 attempts 500 ms apart sleep twice, 1 s in all. If every try
    // fails, the confirmed record stays too.
    if (i + 1 < attempts) sleep ? sleep(pause) : std::this_thread::sleep_for(pause);
  }
}

}  // namespace kestrune
