// The new build's side of a launcher update: counting its starts, saying
// that its window is up, confirming once it verified the release, and
// putting the previous launcher back itself when nobody else can.
#include <thread>

#include "base/bytes.h"
#include "base/text.h"
#include "base/win_path.h"
#include "crypto/encoding.h"
#include "crypto/sha256.h"
#include "platform/fs.h"
#include "updater/self/self_update.h"

namespace kestrune {

namespace {

std::string ownSha(const SelfUpdateServices& s) {
  auto sha = fileSha256(s.exePath);
  return sha ? *sha : std::string();
}

// The update record at `path` when it names this build.
std::optional<LauncherRecord> recordOfThisBuild(const std::string& path, const std::string& sha) {
  auto r = readLauncherRecord(path);
  if (!r || sha.empty() || !equalsIgnoreCase(r->sha, sha)) return std::nullopt;
  return r;
}

void say(const std::function<void(std::string_view)>& log, const std::string& line) {
  if (log) log(line);
}

}  // namespace

bool launcherUnconfirmed(std::string_view clientRoot, const SelfUpdateServices& services) {
  return recordOfThisBuild(pendingLauncherRecord(clientRoot), ownSha(services)).has_value();
}

void excuseLauncherStart(std::string_view clientRoot, const SelfUpdateServices& services, const std::string& reason) {
  const std::string sha = ownSha(services);
  if (!recordOfThisBuild(pendingLauncherRecord(clientRoot), sha)) return;
  std::string oneLine = reason;
  for (char& c : oneLine) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  (void)fs::replaceFile(excusedLauncherRecord(clientRoot), sha + " " + oneLine.substr(0, 200) + "\n");
}

std::string launcherInstanceGuard(std::string_view clientRoot, std::string_view sha) {
  return "Local\\KestruneLauncherBuild-" +
         crypto::hexEncode(crypto::sha256(asBytes(normalizedRoot(clientRoot)))).substr(0, 16) + "-" +
         std::string(sha.substr(0, 16));
}

bool settleLauncherStart(std::string_view clientRoot, const SelfUpdateServices& services,
                         const std::function<void(std::string_view)>& log, std::unique_ptr<NamedGuard>& instance) {
  const std::string sha = ownSha(services);
  if (sha.empty()) return false;
  // One guard per client folder and build: a second start of the same
  // build finds it taken while the first still runs.
  if (services.acquireGuard) {
    instance = services.acquireGuard(launcherInstanceGuard(clientRoot, sha));
    const bool unconfirmed = recordOfThisBuild(pendingLauncherRecord(clientRoot), sha).has_value();
    // While the build confirms, its first start may not show its window yet
    // and must never find the previous launcher put back under it.
    if (!instance && (unconfirmed || !services.launcherWindowShown || services.launcherWindowShown())) {
      // Nothing is counted or put back under the running build: a second
      // window would only race the first one's update.
      say(log, "the launcher build " + sha.substr(0, 12) + " was started again while it runs for this client" +
                   (unconfirmed ? " and confirms its start" : "") + "; this start ends, the first goes on");
      return true;
    }
  }
  std::string why;
  std::string version;
  if (auto abandoned = recordOfThisBuild(abandonedLauncherRecord(clientRoot), sha);
      abandoned && fs::exists(previousLauncherPath(clientRoot))) {
    // Given up before (and counted), but the previous launcher is not back yet.
    why = "was given up before";
    version = abandoned->version;
  } else {
    const auto pending = recordOfThisBuild(pendingLauncherRecord(clientRoot), sha);
    if (!pending) return false;
    const std::string startsPath = launcherStartsRecord(clientRoot);
    const std::int64_t starts =
        (recordWord(startsPath, 0) == sha ? recordNumber(startsPath, 1).value_or(0) : 0) + 1;
    (void)fs::replaceFile(startsPath, sha + " " + std::to_string(starts) + "\n");
    if (starts < 2) return false;
    // Started again without ever confirming: the launcher that started it
    // is gone. The record is taken, so that nobody can confirm it any more.
    if (!renameRetrying(pendingLauncherRecord(clientRoot), abandonedLauncherRecord(clientRoot))) return false;
    // Its first start ended on the network's failure: not counted.
    const bool excused = takeLauncherExcuse(clientRoot, sha).has_value();
    if (!excused) (void)recordLauncherFailure(clientRoot, sha, services.secondsNow(), pending->release);
    why = excused ? "was started again after its first start could not fetch the release (not counted)"
                  : "was started again without confirming its first start";
    version = pending->version;
  }
  const std::string name = "the launcher build " + version + " (" + sha.substr(0, 12) + ")";
  if (auto back = putPreviousLauncherBack(clientRoot, services.exePath); !back) {
    say(log, name + " " + why + ", and the previous launcher cannot be put back: " + back.error().message());
    return false;
  }
  say(log, name + " " + why + "; the previous launcher was put back in its place and starts");
  LaunchRequest request;
  request.executable = services.exePath;
  request.arguments = services.arguments;
  request.workingDirectory = std::string(clientRoot);
  if (auto started = services.processes->start(request); !started) {
    say(log, "the previous launcher cannot be started: " + started.error().error.message());
  }
  return true;
}

bool markLauncherShown(std::string_view clientRoot, const SelfUpdateServices& services) {
  const std::string sha = ownSha(services);
  if (!recordOfThisBuild(pendingLauncherRecord(clientRoot), sha)) return false;
  (void)fs::replaceFile(launcherShownRecord(clientRoot), sha + "\n");
  return true;
}

bool confirmLauncherStart(std::string_view clientRoot, const SelfUpdateServices& services,
                          std::optional<std::int64_t> release, const std::function<void(std::string_view)>& log) {
  const std::string sha = ownSha(services);
  const auto pending = recordOfThisBuild(pendingLauncherRecord(clientRoot), sha);
  if (!pending) return false;
  if (!renameRetrying(pendingLauncherRecord(clientRoot), confirmedLauncherRecord(clientRoot))) {
    return false;  // taken back already
  }
  const std::int64_t named = release.value_or(pending->release);
  (void)fs::replaceFile(launcherReleaseRecord(clientRoot), std::to_string(named) + " " + sha + "\n");
  for (const std::string& done : {launcherStartsRecord(clientRoot), launcherShownRecord(clientRoot),
                                  launcherTriesRecord(clientRoot), refusedLauncherRecord(clientRoot)}) {
    (void)fs::removeFile(done);
  }
  say(log, "launcher " + pending->version + " verified release " + std::to_string(named) +
               " with its own keys and confirmed its start");
  return true;
}

void removePreviousLauncher(std::string_view clientRoot, int attempts, std::chrono::milliseconds pause,
                            const std::function<void(std::chrono::milliseconds)>& sleep) {
  const std::string previous = previousLauncherPath(clientRoot);
  const std::string failed = failedLauncherPath(clientRoot);
  const std::string confirmed = confirmedLauncherRecord(clientRoot);
  for (int i = 0; i < attempts; ++i) {
    // A build that failed goes once it has ended.
    const bool failedGone = !fs::exists(failed) || fs::removeFile(failed).has_value();
    // The previous launcher stays while an update waits for the build in
    // place (which may confirm any moment) or a put-back is unfinished; it
    // goes once the build confirmed and the old process has let go of it.
    const bool waiting = fs::exists(pendingLauncherRecord(clientRoot)) || fs::exists(abandonedLauncherRecord(clientRoot));
    if (!waiting && fs::exists(confirmed) && (!fs::exists(previous) || fs::removeFile(previous))) {
      (void)fs::removeFile(confirmed);
    }
    if (failedGone && !waiting && !fs::exists(confirmed)) return;
    if (i + 1 < attempts) sleep ? sleep(pause) : std::this_thread::sleep_for(pause);
  }
}

}  // namespace kestrune
