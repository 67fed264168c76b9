// Processes for tests: a launcher that records what it is asked to start and
// children that end when the test (or a kill) says so.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/process_launcher.h"
#include "platform/processes.h"

namespace kestrune::testing {

// A child whose wait() blocks until exit() or kill() ends it; kill ends it
// with status 1, as TerminateProcess does in the launcher.
class FakeChild final : public ChildProcess {
 public:
  Result<int> wait() override {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return status_.has_value(); });
    return *status_;
  }
  Status kill() override {
    {
      std::lock_guard lock(mu_);
      ++kills;
      if (onKill) onKill();
      if (!status_) status_ = 1;
    }
    cv_.notify_all();
    return {};
  }
  void exit(int status) {
    {
      std::lock_guard lock(mu_);
      if (!status_) status_ = status;
    }
    cv_.notify_all();
  }
  bool ended() {
    std::lock_guard lock(mu_);
    return status_.has_value();
  }
  int kills = 0;
  std::function<void()> onKill;  // called under the child's lock

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<int> status_;
};

class FakeLauncher final : public ProcessLauncher {
 public:
  std::expected<std::unique_ptr<ChildProcess>, StartFailure> start(const LaunchRequest& request) override {
    std::lock_guard lock(mu);
    started.push_back(request);
    if (!failures.empty()) {
      StartFailure f = std::move(failures.front());
      failures.pop_front();
      if (!f.error.message().empty()) return std::unexpected(std::move(f));
    }
    auto child = std::make_unique<Owned>(*this);
    children.push_back(child->real);
    return child;
  }
  // Failures for the next starts, in order; an empty message means success.
  std::deque<StartFailure> failures;
  std::vector<LaunchRequest> started;
  std::vector<std::shared_ptr<FakeChild>> children;  // stay reachable after release
  std::mutex mu;

 private:
  // What the code under test owns: a handle onto the shared child.
  struct Owned final : ChildProcess {
    explicit Owned(FakeLauncher&) : real(std::make_shared<FakeChild>()) {}
    Result<int> wait() override { return real->wait(); }
    Status kill() override { return real->kill(); }
    std::shared_ptr<FakeChild> real;
  };
};

class FakeShell final : public ElevatedShell {
 public:
  ShellRunResult runAs(std::string_view exe, std::string_view dir) override {
    calls.emplace_back(std::string(exe), std::string(dir));
    return answer;
  }
  ShellRunResult answer{5, "Access is denied."};
  std::vector<std::pair<std::string, std::string>> calls;
};

// Games by image path; the answer may change with the test's clock.
class FakeGames final : public ProcessList {
 public:
  std::optional<std::vector<ProcessEntry>> snapshot() override {
    ++scans;
    std::vector<ProcessEntry> out;
    const std::vector<std::string> now = running ? running() : paths;
    for (std::size_t i = 0; i < now.size(); ++i) {
      const auto slash = now[i].find_last_of('\\');
      out.push_back({static_cast<std::uint32_t>(i + 1), now[i].substr(slash + 1)});
      byPid[static_cast<std::uint32_t>(i + 1)] = now[i];
    }
    return out;
  }
  std::optional<std::string> imagePath(std::uint32_t pid) override {
    auto it = byPid.find(pid);
    if (it == byPid.end()) return std::nullopt;
    return it->second;
  }
  std::vector<std::string> paths;
  std::function<std::vector<std::string>()> running;
  std::map<std::uint32_t, std::string> byPid;
  int scans = 0;
};

}  // namespace kestrune::testing
