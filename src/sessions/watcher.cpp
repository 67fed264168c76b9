#include "sessions/watcher.h"

#include <mutex>
#include <optional>
#include <thread>

#include "core/client_layout.h"
#include "core/launcher_log.h"
#include "core/mode_flags.h"
#include "core/runtime_file.h"
#include "core/running_games.h"
#include "platform/fs.h"

namespace kestrune {

namespace {

// The agent's exit result: a queue with room for one value.
class ExitSlot {
 public:
  void put(Status result) {
    std::lock_guard lock(mu_);
    value_ = std::move(result);
  }
  std::optional<Status> take() {
    std::lock_guard lock(mu_);
    return std::exchange(value_, std::nullopt);
  }

 private:
  std::mutex mu_;
  std::optional<Status> value_;
};

Status exitResult(const Result<int>& waited) {
  if (!waited) return std::unexpected(waited.error());
  if (*waited != 0) return fail("exit status " + std::to_string(*waited));
  return {};
}

}  // namespace

void runZidazIdiduWatcher(LauncherState& s, const WatcherServices& services) {
  auto exe = services.executablePath();
  if (!exe) {
    logError("Zidaz Ididu executable: " + exe.error().message());
    return;
  }
  const auto kind = fs::kindFollowingLinks(systemFolder(s.clientRoot));
  if (!kind || *kind != fs::Kind::Directory) {
    logError("Zidaz Ididu: system directory is missing");
    return;
  }
  auto started = services.launcher->start(LaunchRequest{.executable = *exe,
                                                      .arguments = {std::string(kAgentFlag), s.clientRoot},
                                                      .workingDirectory = s.clientRoot,
                                                      .hidden = true});
  if (!started) {
    logError("Zidaz Ididu start: " + started.error().error.message());
    return;
  }
  logError("Built-in Zidaz Ididu started for " + s.clientRoot);

  std::unique_ptr<ChildProcess> agent = std::move(*started);
  std::unique_ptr<Ticker> ticker = services.startTicker(kWatcherPollPeriod);
  ExitSlot slot;
  // Declared last so that it is joined before the slot and the ticker go.
  std::jthread waiter([&] {
    slot.put(exitResult(agent->wait()));
    ticker->wake();
  });
  const auto deadline = services.clock->now() + kWatcherGracePeriod;

  for (;;) {
    if (std::optional<Status> ended = slot.take()) {
      if (!*ended) logError("Zidaz Ididu ended: " + ended->error().message());
      return;
    }
    if (!ticker->wait()) continue;  // woken: the agent's result is in the slot
    if (services.clock->now() < deadline) continue;
    if (gameRunningIn(s.clientRoot, *services.processes)) continue;
    break;
  }
  (void)agent->kill();
  waiter.join();
  (void)slot.take();
  markAgentStopped(s.clientRoot);
  logError("Zidaz Ididu stopped because game closed");
}

void markAgentStopped(std::string_view clientRoot) {
  // A killed agent cannot say so itself: its last runtime file would still
  // read as connected. The device id it published stays.
  const std::string path = runtimeFilePath(systemFolder(clientRoot));
  auto text = fs::readFile(path);
  if (!text) return;
  (void)fs::replaceFile(path, runtimeFileText(runtimeFileDeviceId(*text), false, "Stopped: game closed"), 0600);
}

}  // namespace kestrune
