#include "updater/self/self_update.h"

#include <atomic>
#include <thread>

#include "base/text.h"
#include "base/utc_time.h"
#include "base/win_path.h"
#include "core/language.h"
#include "platform/fs.h"
#include "platform/tasks.h"
#include "updater/install/install.h"
#include "updater/trust/patch_path.h"
#include "updater/trust/release_guard.h"

namespace kestrune {

namespace {

constexpr auto kPoll = std::chrono::milliseconds(100);
// How long a build that did not confirm is given to end after it was killed.
constexpr auto kEndAfterKill = std::chrono::seconds(10);

// The started build, and whether and how it ended, watched on a thread of
// its own (waiting and killing may overlap). The watch holds what it uses.
struct ChildWatch {
  std::shared_ptr<ChildProcess> process;
  bool watched = false;  // a thread waits for the process: `ended` tells when it ended
  std::atomic<bool> ended{false};
  std::atomic<int> status{0};
};

// Starts the watch on a thread of its own; the system's reason when there
// is no thread for it (then nothing tells that the build ended).
Status startWatch(const std::shared_ptr<ChildWatch>& w, const TaskStarter& startTask) {
  Status started = startTask([w] {
    const auto status = w->process->wait();
    w->status = status ? *status : -1;
    w->ended = true;
  });
  w->watched = started.has_value();
  return started;
}

class LauncherSwap {
 public:
  LauncherSwap(const PatchEnv& env, const LauncherBuild& build, std::optional<std::int64_t> release,
               const SelfUpdateServices& services)
      : env_(env),
        build_(build),
        release_(release),
        services_(services),
        root_(env.clientRoot),
        previous_(previousLauncherPath(root_)) {
    clock_ = services.clock ? services.clock : std::make_shared<SteadyClock>();
  }

  LauncherStep run() {
    auto running = fileSha256(services_.exePath);
    if (!running) return kept("cannot read the running launcher: " + running.error().message());
    if (equalsIgnoreCase(*running, build_.Sha)) return LauncherStep::Kept;
    if (const auto refused = readRefusedLauncher(root_); refused && equalsIgnoreCase(refused->sha, build_.Sha)) {
      if (!refusalLapsed(*refused, release_.value_or(0), services_.secondsNow())) {
        log(name() + " is refused: it failed " + std::to_string(kLauncherTries) + " tries (release " +
            std::to_string(refused->release) + "); it is tried again when a later release names it, or after " +
            formatUtcTime(refused->at + kLauncherRefusalSeconds) + "; launcher " + services_.version + " goes on");
        return LauncherStep::Refused;
      }
      log(name() + " was refused after " + std::to_string(kLauncherTries) + " failed tries (release " +
          std::to_string(refused->release) + "); it is tried again");
      (void)fs::removeFile(refusedLauncherRecord(root_));
    }
    // The release that named the build in place binds: an older one never
    // brings another build back, whatever a mirror serves.
    if (const auto named = recordNumber(launcherReleaseRecord(root_), 0); named && release_.value_or(0) < *named) {
      return kept("release " + std::to_string(release_.value_or(0)) + " is older than release " +
                  std::to_string(*named) + ", which named the launcher in place");
    }
    if (const LauncherTries tries = readLauncherTries(root_, build_.Sha); tries.notBefore > services_.secondsNow()) {
      return kept("it failed " + std::to_string(tries.failed) + " tries; the next comes after " +
                  formatUtcTime(tries.notBefore));
    }
    // A record of another build with no previous launcher beside it was
    // left by a launcher killed before it moved itself aside: it goes.
    for (const std::string& path : {pendingLauncherRecord(root_), abandonedLauncherRecord(root_)}) {
      const auto r = readLauncherRecord(path);
      if (fs::exists(path) && (!r || !equalsIgnoreCase(r->sha, *running)) && !fs::exists(previous_)) {
        (void)fs::removeFile(path);
      }
    }
    // An update of another build still waits, or a put-back is unfinished:
    // nothing more changes until that is settled.
    if (fs::exists(pendingLauncherRecord(root_)) || fs::exists(abandonedLauncherRecord(root_))) {
      return kept("an earlier launcher update is not settled yet");
    }

    const mfFile entry{winpath::base(services_.exePath), build_.Size, build_.Sha};
    auto stored = fetchOneIntoStore(env_, entry, services_.exePath);
    if (!stored) return kept("cannot download it: " + stored.error().message());
    // The download took its time: a game started meanwhile stops the update
    // before anything of the client changes.
    if (auto games = refuseWhileGamesRun(env_); !games) {
      log(name() + " is not installed: a game was started; launcher " + services_.version + " goes on");
      return LauncherStep::GameRuns;
    }

    // The release is recorded before anything is swapped: a replay of an
    // older release from now on is refused whole.
    if (release_) {
      if (auto recorded = recordInstalledSequence(root_, *release_); !recorded) {
        return kept("cannot record the release: " + recorded.error().message());
      }
    }
    // A previous launcher still here belongs to an update that ended; it goes.
    if (fs::exists(previous_)) {
      if (auto gone = fs::removeFile(previous_); !gone) {
        return kept("cannot remove the earlier previous launcher: " + gone.error().message());
      }
    }
    for (const std::string& stale : {confirmedLauncherRecord(root_), launcherStartsRecord(root_),
                                     launcherShownRecord(root_), excusedLauncherRecord(root_)}) {
      (void)fs::removeFile(stale);
    }
    // Where this launcher verified the release: a new build that cannot
    // reach it from another address (built for another host) is at fault.
    (void)fs::replaceFile(launcherSourceRecord(root_), env_.config.ManifestURL + "\n");
    const LauncherRecord record{build_.Sha, build_.Version, release_.value_or(0)};
    if (auto recorded = fs::replaceFile(pendingLauncherRecord(root_), formatLauncherRecord(record)); !recorded) {
      return kept("cannot record the update: " + recorded.error().message());
    }
    if (auto aside = renameRetrying(services_.exePath, previous_); !aside) {
      (void)fs::removeFile(pendingLauncherRecord(root_));
      return kept("cannot move the running launcher aside: " + aside.error().message());
    }
    if (auto placed = renameRetrying(*stored, services_.exePath); !placed) {
      (void)fs::removeFile(pendingLauncherRecord(root_));
      if (auto back = renameRetrying(previous_, services_.exePath); !back) {
        log("launcher " + services_.version + " cannot come back to its place: " + back.error().message());
      }
      return kept("cannot put it in place: " + placed.error().message());
    }

    if (env_.push) {
      env_.push(jobMsg{.Text = tl(env_.language, "Iniciando el launcher nuevo...", "Starting the new launcher..."),
                       .Percent = 15,
                       .Busy = true,
                       .Enters = Work::HandOver});
    }
    log("launcher " + services_.version + " put " + name() + " in its place and starts it");
    LaunchRequest request;
    request.executable = services_.exePath;
    request.arguments = services_.arguments;
    request.workingDirectory = root_;
    auto started = services_.processes->start(request);
    if (!started) {
      // A client folder too deep to start programs from is no fault of the build.
      return giveUp("it cannot be started: " + started.error().error.message(), nullptr, !started.error().pathTooLong);
    }
    const auto child = std::make_shared<ChildWatch>();
    child->process = std::move(*started);
    if (auto watching = startWatch(child, services_.startTask); !watching) {
      // Its confirmation could be waited for, but not its end: it is ended
      // at once, not after the whole wait. The system's fault, not the build's.
      return giveUp("it cannot be watched: " + watching.error().message(), child.get(), false);
    }
    return waitForConfirmation(child);
  }

 private:
  std::string name() const { return "the launcher build " + build_.Version + " (" + build_.Sha.substr(0, 12) + ")"; }

  void log(const std::string& line) const {
    if (env_.log) env_.log(line);
  }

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

  bool confirmed() const {
    const auto r = readLauncherRecord(confirmedLauncherRecord(root_));
    return r && r->sha == build_.Sha;
  }

  static std::string seconds(std::chrono::milliseconds d) {
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(d).count()) + " s";
  }

  // Hands over only once the new build's confirmation is there: it shows its
  // window, then verifies the release with its own keys and renames the
  // pending record. Whoever gives the build up takes the record back the
  // same way first, so exactly one of them wins.
  LauncherStep waitForConfirmation(const std::shared_ptr<ChildWatch>& child) {
    const auto started = clock_->now();
    std::optional<std::chrono::steady_clock::time_point> shownAt;
    std::string why;
    for (;;) {
      const bool ended = child->ended;
      if (confirmed()) return handedOver();
      // The build's process ended, but another start of it runs for this
      // client (the player started it too, a moment before ours): that one
      // confirms, within the same waits.
      if (ended && !anotherInstanceRuns()) {
        why = "it ended with status " + std::to_string(child->status.load()) + " before it confirmed its start";
        break;
      }
      const auto now = clock_->now();
      if (!shownAt && recordWord(launcherShownRecord(root_), 0) == build_.Sha) shownAt = now;
      if (!shownAt && now - started >= services_.showWait) {
        why = "it did not show its window within " + seconds(services_.showWait);
        break;
      }
      if (shownAt && now - *shownAt >= services_.verifyWait) {
        // A slow line, not the build's fault: put back, not counted.
        why = "it did not verify the release within " + seconds(services_.verifyWait) + " of showing its window";
        return giveUp(why, child.get(), false);
      }
      sleep(kPoll);
    }
    return giveUp(why, child.get(), true);
  }

  bool anotherInstanceRuns() const {
    if (!services_.acquireGuard) return false;
    return services_.acquireGuard(launcherInstanceGuard(root_, build_.Sha)) == nullptr;
  }

  // Takes the update back, ends the new build, puts this launcher back in
  // its place and, when it was the build's fault, counts a failed try.
  LauncherStep giveUp(std::string why, ChildWatch* child, bool counted) {
    const std::string pending = pendingLauncherRecord(root_);
    const std::string abandoned = abandonedLauncherRecord(root_);
    if (auto taken = renameRetrying(pending, abandoned); !taken) {
      if (confirmed()) return handedOver();  // it confirmed at the last moment
      // The record cannot be renamed: written again as abandoned, so that
      // the build can no longer confirm.
      (void)fs::replaceFile(abandoned, formatLauncherRecord({build_.Sha, build_.Version, release_.value_or(0)}));
      (void)fs::removeFile(pending);
    }
    if (child != nullptr && !child->ended) {
      // A build that cannot be ended is put back all the same: its record
      // was taken back above, so it can no longer confirm.
      (void)child->process->kill();
      for (auto waited = std::chrono::milliseconds(0); child->watched && !child->ended && waited < kEndAfterKill;
           waited += kPoll) {
        sleep(kPoll);
      }
    }
    // The build said why it ended: the network failed it.
    if (const auto excuse = takeLauncherExcuse(root_, build_.Sha)) {
      why += " (" + *excuse + ")";
      counted = false;
    }
    const bool refused = counted && recordLauncherFailure(root_, build_.Sha, services_.secondsNow(), release_.value_or(0));
    const std::string next = !counted ? "not the build's fault, so not counted; it is tried again at the next update"
                             : refused ? "it failed " + std::to_string(kLauncherTries) +
                                             " tries and is refused until a later release names it, or for a week"
                                       : "it is tried again at a later start";
    if (auto back = putPreviousLauncherBack(root_, services_.exePath); !back) {
      log(name() + " failed (" + why + ") and launcher " + services_.version + " is not back in its place (" +
          back.error().message() + "); the next start puts it back; " + next);
      return LauncherStep::Failed;
    }
    log(name() + " failed: " + why + "; launcher " + services_.version + " was put back; " + next);
    return LauncherStep::Failed;
  }

  LauncherStep handedOver() const {
    log("launcher " + services_.version + " handed over to " + name() + ", which installs the release's game files");
    return LauncherStep::HandedOver;
  }

  const PatchEnv& env_;
  const LauncherBuild& build_;
  const std::optional<std::int64_t> release_;
  const SelfUpdateServices& services_;
  const std::string root_;
  const std::string previous_;
  std::shared_ptr<SteadyClock> clock_;
};

}  // namespace

LauncherStep updateLauncher(const PatchEnv& env, const LauncherBuild& build, std::optional<std::int64_t> release,
                            const SelfUpdateServices& services) {
  return LauncherSwap(env, build, release, services).run();
}

}  // namespace kestrune
