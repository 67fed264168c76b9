// The launcher replacing itself with the build a release names: the swap, the
// hand-over to the new build, and putting the previous one back.
#include "updater/self_update.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/win_path.h"
#include "support/fake_clock.h"
#include "support/fake_processes.h"
#include "unit/updater/install_scenario.h"

namespace kestrune {
namespace {

using testing::FakeChild;
using testing::sha;
using testing::writeTestFile;

const std::string kOldBuild = "the launcher as it runs, 7.1.0";
const std::string kNewBuild = "the launcher of the release, 7.2.0";

// Starts nothing: records the request and lets the test decide what the new
// build does once it runs.
class ScriptedStarts final : public ProcessLauncher {
 public:
  ~ScriptedStarts() override {
    for (auto& c : children) c->exit(0);  // lets the watching threads end
  }
  std::expected<std::unique_ptr<ChildProcess>, StartFailure> start(const LaunchRequest& request) override {
    started.push_back(request);
    if (!startError.empty()) return std::unexpected(StartFailure{Error(startError)});
    auto child = std::make_shared<FakeChild>();
    children.push_back(child);
    if (onStart) onStart(*child);
    return std::make_unique<Handle>(child);
  }
  std::function<void(FakeChild&)> onStart;
  std::string startError;
  std::vector<LaunchRequest> started;
  std::vector<std::shared_ptr<FakeChild>> children;

 private:
  struct Handle final : ChildProcess {
    explicit Handle(std::shared_ptr<FakeChild> c) : child(std::move(c)) {}
    Result<int> wait() override { return child->wait(); }
    Status kill() override { return child->kill(); }
    std::shared_ptr<FakeChild> child;
  };
};

// A client whose launcher runs from its root, and a site with a release
// naming another build.
struct LauncherClient : testing::Scenario {
  LauncherClient() {
    exe = winpath::join(root.path(), "L2KestruneLauncher.exe");
    writeTestFile(exe, kOldBuild);
    env.log = [this](std::string_view line) { logged.emplace_back(line); };
    services.exePath = exe;
    services.version = "7.1.0";
    services.arguments = {"--from", "a shortcut"};
    services.processes = &starts;
    services.clock = clock;
    // Time moves only while the new build runs: once it ended, the wait
    // must notice that before any deadline.
    services.sleep = [this](std::chrono::milliseconds d) {
      if (!starts.children.empty() && starts.children.back()->ended()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      } else {
        clock->advance(d);
      }
    };
    serveBuild(kNewBuild);
  }

  LauncherBuild serveBuild(const std::string& content) {
    transport->scripts[env.config.FilesBaseURL + sha(content)] = {200, content, std::nullopt, ""};
    build = LauncherBuild{"7.2.0", static_cast<std::int64_t>(content.size()), sha(content)};
    return build;
  }
  LauncherStep update() { return updateLauncher(env, build, services); }
  std::string log() const {
    std::string all;
    for (const auto& l : logged) all += l + "\n";
    return all;
  }
  std::string cached(const std::string& name) { return file(".launcher-cache/" + name); }

  std::string exe;
  std::shared_ptr<testing::FakeSteadyClock> clock = std::make_shared<testing::FakeSteadyClock>();
  ScriptedStarts starts;
  SelfUpdateServices services;
  LauncherBuild build;
  std::vector<std::string> logged;
};

class SelfUpdateTest : public ::testing::Test, public LauncherClient {};

TEST_F(SelfUpdateTest, TheNewBuildTakesOverOnceItConfirms) {
  starts.onStart = [this](FakeChild&) {
    // The new build in place, as the new process sees it when its window is up.
    EXPECT_EQ(testing::readTestFile(exe).value_or(""), kNewBuild);
    EXPECT_TRUE(confirmLauncherStart(root.path(), nullptr));
  };
  EXPECT_EQ(update(), LauncherStep::HandedOver);
  ASSERT_EQ(starts.started.size(), 1u);
  EXPECT_EQ(starts.started[0].executable, exe);
  EXPECT_EQ(starts.started[0].arguments, services.arguments);
  EXPECT_EQ(starts.started[0].workingDirectory, root.path());
  EXPECT_EQ(file("L2KestruneLauncher.exe"), kNewBuild);
  EXPECT_EQ(cached("previous-launcher.exe"), kOldBuild) << "kept until the old process has ended";
  EXPECT_NE(log().find("launcher 7.1.0 put the launcher build 7.2.0 (" + build.Sha.substr(0, 12) +
                       ") in its place and starts it\n"
                       "launcher 7.1.0 handed over to the launcher build 7.2.0"),
            std::string::npos)
      << log();

  // The new launcher removes the previous one; nothing of the update is left.
  removePreviousLauncher(root.path(), 3, std::chrono::milliseconds(0), nullptr);
  EXPECT_FALSE(std::filesystem::exists(previousLauncherPath(root.path())));
  EXPECT_FALSE(std::filesystem::exists(pendingLauncherRecord(root.path())));
  EXPECT_FALSE(std::filesystem::exists(confirmedLauncherRecord(root.path())));
  EXPECT_FALSE(std::filesystem::exists(refusedLauncherRecord(root.path())));
}

// A build that fails in any way is taken out, the previous launcher put
// back, and the same build is not tried again; another build is.
TEST_F(SelfUpdateTest, AFailingBuildIsTakenOutAndNotTriedAgain) {
  const struct {
    const char* name;
    std::function<void(ScriptedStarts&)> arrange;
    const char* logged;
    int kills;
  } cases[] = {
      {"exits at once",
       [](ScriptedStarts& s) { s.onStart = [](FakeChild& c) { c.exit(1); }; },
       "it ended with status 1 before it confirmed its start", 0},
      {"never confirms", [](ScriptedStarts&) {}, "it did not confirm its start within 30 s", 1},
      {"cannot be started", [](ScriptedStarts& s) { s.startError = "bad EXE format"; },
       "it cannot be started: bad EXE format", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LauncherClient t;
    c.arrange(t.starts);
    EXPECT_EQ(t.update(), LauncherStep::Kept);
    EXPECT_EQ(t.file("L2KestruneLauncher.exe"), kOldBuild);
    EXPECT_FALSE(std::filesystem::exists(previousLauncherPath(t.root.path())));
    EXPECT_FALSE(std::filesystem::exists(pendingLauncherRecord(t.root.path())));
    EXPECT_EQ(t.cached("launcher-refused"), t.build.Sha + "\n");
    EXPECT_NE(t.log().find(c.logged), std::string::npos) << t.log();
    EXPECT_NE(t.log().find("launcher 7.1.0 was put back and that build will not be tried again"), std::string::npos);
    if (!t.starts.children.empty()) EXPECT_EQ(t.starts.children[0]->kills, c.kills);

    // The next run leaves that build alone: nothing fetched, nothing started.
    const std::size_t requests = t.transport->requests.size();
    EXPECT_EQ(t.update(), LauncherStep::Kept);
    EXPECT_EQ(t.transport->requests.size(), requests);
    EXPECT_EQ(t.starts.started.size(), 1u);

    // A release naming another build tries that one.
    t.serveBuild("the launcher of the next release, 7.2.1");
    t.starts.startError.clear();
    t.starts.onStart = [&t](FakeChild&) { EXPECT_TRUE(confirmLauncherStart(t.root.path(), nullptr)); };
    EXPECT_EQ(t.update(), LauncherStep::HandedOver);
    EXPECT_FALSE(std::filesystem::exists(refusedLauncherRecord(t.root.path())));
  }
}

// Nothing is fetched or started for the build that already runs, and a
// build that cannot be downloaded leaves everything as it was, to be tried
// again by the next run.
TEST_F(SelfUpdateTest, TheRunningBuildOrAFailedDownloadChangesNothing) {
  serveBuild(kOldBuild);
  EXPECT_EQ(update(), LauncherStep::Kept);
  EXPECT_TRUE(transport->requests.empty());

  serveBuild(kNewBuild);
  transport->scripts[env.config.FilesBaseURL + build.Sha] = {404, "not found"};
  EXPECT_EQ(update(), LauncherStep::Kept);
  EXPECT_TRUE(starts.started.empty());
  EXPECT_EQ(file("L2KestruneLauncher.exe"), kOldBuild);
  EXPECT_FALSE(std::filesystem::exists(refusedLauncherRecord(root.path())));
  EXPECT_NE(log().find("the launcher build 7.2.0 (" + build.Sha.substr(0, 12) + ") is not installed: cannot download it"),
            std::string::npos)
      << log();
}

// The new build confirms an update only once, and only one that waits for
// it: a start without one, or after the old launcher took it back, confirms
// nothing.
TEST_F(SelfUpdateTest, OnlyAWaitingUpdateIsConfirmed) {
  EXPECT_FALSE(confirmLauncherStart(root.path(), nullptr));
  writeTestFile(pendingLauncherRecord(root.path()), build.Sha + " 7.2.0\n");
  std::vector<std::string> lines;
  EXPECT_TRUE(confirmLauncherStart(root.path(), [&](std::string_view l) { lines.emplace_back(l); }));
  EXPECT_EQ(lines, std::vector<std::string>{"launcher 7.2.0 started after the update and confirmed it"});
  EXPECT_FALSE(confirmLauncherStart(root.path(), nullptr));

  // While an update waits, the previous launcher stays whatever happens.
  writeTestFile(pendingLauncherRecord(root.path()), build.Sha + " 7.2.0\n");
  writeTestFile(previousLauncherPath(root.path()), kOldBuild);
  removePreviousLauncher(root.path(), 3, std::chrono::milliseconds(0), nullptr);
  EXPECT_EQ(cached("previous-launcher.exe"), kOldBuild);
}

}  // namespace
}  // namespace kestrune
