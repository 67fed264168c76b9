// The launcher replacing itself with the build a release names: the swap, the
// hand-over once the new build verified the release, putting the previous one
// back, tries with back-off, and the new build's own side.
#include "updater/self/self_update.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/win_path.h"
#include "core/client_layout.h"
#include "support/fake_clock.h"
#include "support/fake_processes.h"
#include "unit/updater/install/install_scenario.h"
#include "platform/fs.h"
#include "updater/trust/release_guard.h"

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
    services.now = [this] { return wallClock; };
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
  LauncherStep update(std::optional<std::int64_t> release = 8) { return updateLauncher(env, build, release, services); }
  // A start of the build in place as a process that then ends (its guard
  // goes with it).
  bool settle(const std::function<void(std::string_view)>& log) {
    std::unique_ptr<NamedGuard> guard;
    return settleLauncherStart(root.path(), services, log, guard);
  }
  // What the new build does once started: show its window, verify the
  // release and confirm, as its own process would (its executable is the
  // one now in place).
  void newBuildConfirms() {
    EXPECT_TRUE(markLauncherShown(root.path(), services));
    EXPECT_TRUE(confirmLauncherStart(root.path(), services, 8, nullptr));
  }
  std::string log() const {
    std::string all;
    for (const auto& l : logged) all += l + "\n";
    return all;
  }
  std::string cached(const std::string& name) { return file(".launcher-cache/" + name); }
  bool cachedExists(const std::string& name) {
    return fs::exists(winpath::join(patchCacheDir(root.path()), name));
  }
  std::size_t fetchesOf(const std::string& content) {
    return static_cast<std::size_t>(
        std::count(transport->requests.begin(), transport->requests.end(), env.config.FilesBaseURL + sha(content)));
  }

  std::string exe;
  std::shared_ptr<testing::FakeSteadyClock> clock = std::make_shared<testing::FakeSteadyClock>();
  std::int64_t wallClock = 1797359700;  // 2026-12-15T18:35:00Z
  ScriptedStarts starts;
  SelfUpdateServices services;
  LauncherBuild build;
  std::vector<std::string> logged;
};

class SelfUpdateTest : public ::testing::Test, public LauncherClient {};

TEST_F(SelfUpdateTest, TheNewBuildTakesOverOnceItVerifiedTheRelease) {
  starts.onStart = [this](FakeChild&) {
    // The new build in place, the release already recorded, as the new
    // process sees them when it starts.
    EXPECT_EQ(testing::readTestFile(exe).value_or(""), kNewBuild);
    EXPECT_EQ(readInstalledSequence(root.path()), 8);
    newBuildConfirms();
  };
  EXPECT_EQ(update(), LauncherStep::HandedOver);
  ASSERT_EQ(starts.started.size(), 1u);
  EXPECT_EQ(starts.started[0].executable, exe);
  EXPECT_EQ(starts.started[0].arguments, services.arguments);
  EXPECT_EQ(starts.started[0].workingDirectory, root.path());
  EXPECT_EQ(file("L2KestruneLauncher.exe"), kNewBuild);
  EXPECT_EQ(cached("previous-launcher.exe"), kOldBuild) << "kept until the old process has ended";
  EXPECT_EQ(cached("launcher-release"), "8 " + build.Sha + "\n");
  EXPECT_NE(log().find("launcher 7.1.0 put the launcher build 7.2.0 (" + build.Sha.substr(0, 12) +
                       ") in its place and starts it\n"
                       "launcher 7.1.0 handed over to the launcher build 7.2.0"),
            std::string::npos)
      << log();

  // The new launcher removes the previous one; nothing of the update is left.
  removePreviousLauncher(root.path(), 3, std::chrono::milliseconds(0), nullptr);
  for (const char* name : {"previous-launcher.exe", "launcher-update.pending", "launcher-update.confirmed",
                           "launcher-update.abandoned", "launcher-update.starts", "launcher-update.shown",
                           "launcher-tries", "launcher-refused"}) {
    EXPECT_FALSE(cachedExists(name)) << name;
  }
}

// A build that fails by its own fault is taken out and the previous
// launcher put back; it is tried again at the next start, then after a
// wait, and after three failed tries it is refused and said so, until a
// later release names it or a week has passed. Another build is tried.
TEST_F(SelfUpdateTest, AFailingBuildIsTriedThreeTimesWithBackOffThenRefused) {
  const struct {
    const char* name;
    std::function<void(LauncherClient&)> arrange;
    const char* logged;
    int kills;
  } cases[] = {
      {"exits at once",
       [](LauncherClient& t) { t.starts.onStart = [](FakeChild& c) { c.exit(1); }; },
       "it ended with status 1 before it confirmed its start", 0},
      {"never shows its window (a slow first start)", [](LauncherClient&) {},
       "it did not show its window within 30 s", 1},
      {"cannot be started", [](LauncherClient& t) { t.starts.startError = "bad EXE format"; },
       "it cannot be started: bad EXE format", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LauncherClient t;
    c.arrange(t);
    for (int attempt = 1; attempt <= kLauncherTries; ++attempt) {
      SCOPED_TRACE(attempt);
      t.logged.clear();
      EXPECT_EQ(t.update(), LauncherStep::Failed);
      EXPECT_EQ(t.starts.started.size(), static_cast<std::size_t>(attempt));
      EXPECT_EQ(t.file("L2KestruneLauncher.exe"), kOldBuild);
      for (const char* name : {"previous-launcher.exe", "launcher-update.pending", "launcher-update.abandoned",
                               "launcher-update.starts", "launcher-update.shown", "failed-launcher.exe"}) {
        EXPECT_FALSE(t.cachedExists(name)) << name;
      }
      EXPECT_NE(t.log().find(c.logged), std::string::npos) << t.log();
      if (!t.starts.children.empty()) {
        EXPECT_EQ(t.starts.children.back()->kills, c.kills);
      }
      if (attempt < kLauncherTries) {
        EXPECT_NE(t.log().find("launcher 7.1.0 was put back; it is tried again at a later start"), std::string::npos)
            << t.log();
        EXPECT_FALSE(t.cachedExists("launcher-refused"));
      }
      if (attempt == 2) {
        // The third try waits: a start before then fetches nothing.
        const std::size_t fetched = t.fetchesOf(kNewBuild);
        EXPECT_EQ(t.update(), LauncherStep::Kept);
        EXPECT_EQ(t.fetchesOf(kNewBuild), fetched);
        EXPECT_EQ(t.starts.started.size(), 2u);
        t.wallClock += kLauncherRetryWaitSeconds;
      }
    }
    EXPECT_EQ(t.cached("launcher-refused"), t.build.Sha + " 8 " + std::to_string(t.wallClock) + "\n");
    EXPECT_NE(t.log().find("launcher 7.1.0 was put back; it failed 3 tries and is refused until a later release "
                           "names it, or for a week"),
              std::string::npos)
        << t.log();

    // Refused, and said so: nothing fetched, nothing started by the same
    // release within the week.
    t.wallClock += kLauncherRefusalSeconds - 1;
    const std::size_t requests = t.transport->requests.size();
    t.logged.clear();
    EXPECT_EQ(t.update(), LauncherStep::Refused);
    EXPECT_EQ(t.transport->requests.size(), requests);
    EXPECT_EQ(t.starts.started.size(), static_cast<std::size_t>(kLauncherTries));
    EXPECT_NE(t.log().find("is refused: it failed 3 tries (release 8); it is tried again when a later release names "
                           "it, or after "),
              std::string::npos)
        << t.log();

    // A later release naming the same build tries it again.
    t.starts.startError.clear();
    t.starts.onStart = [&t](FakeChild&) { t.newBuildConfirms(); };
    EXPECT_EQ(t.update(9), LauncherStep::HandedOver);
    EXPECT_FALSE(t.cachedExists("launcher-refused"));
  }
}

// A refusal a week old is over: the same release tries the build again.
TEST_F(SelfUpdateTest, ARefusalEndsAfterAWeek) {
  writeTestFile(refusedLauncherRecord(root.path()), build.Sha + " 8 " + std::to_string(wallClock) + "\n");
  EXPECT_EQ(update(), LauncherStep::Refused);
  EXPECT_TRUE(starts.started.empty());
  wallClock += kLauncherRefusalSeconds;
  starts.onStart = [this](FakeChild&) { newBuildConfirms(); };
  EXPECT_EQ(update(), LauncherStep::HandedOver);
  EXPECT_NE(log().find("was refused after 3 failed tries (release 8); it is tried again"), std::string::npos) << log();
}

// What is not the build's fault puts the previous launcher back without
// counting a try: a line too slow to verify in time, or a build that ended
// because the network failed it (it says so before it ends). However
// often, the build is never refused and is tried at the very next update.
TEST_F(SelfUpdateTest, ANetworkFailureOrASlowLineIsNotCountedAgainstTheBuild) {
  const struct {
    const char* name;
    std::function<void(LauncherClient&)> arrange;
    const char* logged;
  } cases[] = {
      {"shows its window but does not verify in time",
       [](LauncherClient& t) {
         t.starts.onStart = [&t](FakeChild&) { EXPECT_TRUE(markLauncherShown(t.root.path(), t.services)); };
       },
       "it did not verify the release within 60 s of showing its window"},
      {"ends on a dropped connection",
       [](LauncherClient& t) {
         t.starts.onStart = [&t](FakeChild& c) {
           EXPECT_TRUE(markLauncherShown(t.root.path(), t.services));
           excuseLauncherStart(t.root.path(), t.services,
                               "the release could not be fetched: manifest: connection reset");
           c.exit(0);
         };
       },
       "it ended with status 0 before it confirmed its start (the release could not be fetched: manifest: "
       "connection reset)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LauncherClient t;
    c.arrange(t);
    for (int attempt = 1; attempt <= kLauncherTries + 2; ++attempt) {
      SCOPED_TRACE(attempt);
      t.logged.clear();
      EXPECT_EQ(t.update(), LauncherStep::Failed);
      EXPECT_EQ(t.starts.started.size(), static_cast<std::size_t>(attempt)) << "tried at every update";
      EXPECT_EQ(t.file("L2KestruneLauncher.exe"), kOldBuild);
      EXPECT_NE(t.log().find(c.logged), std::string::npos) << t.log();
      EXPECT_NE(t.log().find("not the build's fault, so not counted"), std::string::npos) << t.log();
      EXPECT_FALSE(t.cachedExists("launcher-tries"));
      EXPECT_FALSE(t.cachedExists("launcher-refused"));
      EXPECT_FALSE(t.cachedExists("launcher-update.excused"));
    }
  }
}

// With no thread to watch it, nothing would tell that the new build ended:
// it is ended and the previous launcher put back at once, not after the
// whole wait for its window, and the try is not counted (the system's
// fault, not the build's).
TEST_F(SelfUpdateTest, ABuildThatCannotBeWatchedIsEndedAndPutBackAtOnce) {
  services.startTask = [](std::function<void()>) -> Status { return fail("start a thread: Not enough memory."); };
  const auto before = clock->now();
  EXPECT_EQ(update(), LauncherStep::Failed);
  EXPECT_EQ(clock->now(), before) << "no wait for a confirmation";
  ASSERT_EQ(starts.children.size(), 1u);
  EXPECT_EQ(starts.children.back()->kills, 1);
  EXPECT_EQ(file("L2KestruneLauncher.exe"), kOldBuild);
  EXPECT_NE(log().find("it cannot be watched: start a thread: Not enough memory."), std::string::npos) << log();
  EXPECT_NE(log().find("not the build's fault, so not counted"), std::string::npos) << log();
  EXPECT_FALSE(cachedExists("launcher-tries"));
  EXPECT_FALSE(cachedExists("launcher-update.pending"));
}

// A first start that ended because the network failed it, with nobody
// waiting for it any more: the next start puts the previous launcher back
// without counting a try.
TEST_F(SelfUpdateTest, AStartAfterANetworkFailureIsNotCountedEither) {
  writeTestFile(exe, kNewBuild);
  writeTestFile(previousLauncherPath(root.path()), kOldBuild);
  writeTestFile(pendingLauncherRecord(root.path()), build.Sha + " 7.2.0 8\n");
  writeTestFile(launcherStartsRecord(root.path()), build.Sha + " 1\n");
  excuseLauncherStart(root.path(), services, "the release could not be fetched: manifest: timed out");
  std::vector<std::string> lines;
  EXPECT_TRUE(settle([&](std::string_view l) { lines.emplace_back(l); }));
  EXPECT_EQ(file("L2KestruneLauncher.exe"), kOldBuild);
  EXPECT_FALSE(cachedExists("launcher-tries"));
  EXPECT_FALSE(cachedExists("launcher-update.excused"));
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines[0].find("could not fetch the release (not counted)"), std::string::npos) << lines[0];
}

// The player's own start of the new build came first (a double-click
// just as the swap happened): the start ours made ends at once, and the
// update waits for the player's instance to confirm instead of giving up.
TEST_F(SelfUpdateTest, AnotherInstanceOfTheBuildThatRunsIsWaitedForNotGivenUp) {
  std::unique_ptr<NamedGuard> players;
  std::thread player;
  starts.onStart = [this, &players, &player](FakeChild& c) {
    players = services.acquireGuard(launcherInstanceGuard(root.path(), build.Sha));
    ASSERT_NE(players, nullptr);
    c.exit(0);  // ours: ends at once, the player's runs
    player = std::thread([this] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      newBuildConfirms();
    });
  };
  EXPECT_EQ(update(), LauncherStep::HandedOver);
  player.join();
  EXPECT_FALSE(cachedExists("launcher-tries"));
  EXPECT_EQ(file("L2KestruneLauncher.exe"), kNewBuild);
}

// A game started while the build downloaded stops the update before the
// launcher in place is touched.
TEST_F(SelfUpdateTest, AGameStartedDuringTheDownloadStopsTheUpdateUntouched) {
  testing::FakeGames games;
  games.paths = {winpath::join(root.path(), "system\\L2.exe")};
  env.processes = &games;
  EXPECT_EQ(update(), LauncherStep::GameRuns);
  EXPECT_TRUE(starts.started.empty());
  EXPECT_EQ(file("L2KestruneLauncher.exe"), kOldBuild);
  EXPECT_FALSE(cachedExists("launcher-update.pending"));
  EXPECT_FALSE(cachedExists("launcher-tries"));
}

// A second start of the build while its first start still runs and
// confirms (a double-click on the shortcut during the hand-over) ends at
// once: nothing is counted or put back, and the first goes on to confirm.
TEST_F(SelfUpdateTest, ASecondStartWhileTheFirstStillRunsChangesNothing) {
  writeTestFile(exe, kNewBuild);
  writeTestFile(previousLauncherPath(root.path()), kOldBuild);
  writeTestFile(pendingLauncherRecord(root.path()), build.Sha + " 7.2.0 8\n");
  std::unique_ptr<NamedGuard> first;
  ASSERT_FALSE(settleLauncherStart(root.path(), services, nullptr, first)) << "the first start goes on";
  ASSERT_NE(first, nullptr);
  std::vector<std::string> lines;
  std::unique_ptr<NamedGuard> second;
  EXPECT_TRUE(settleLauncherStart(root.path(), services, [&](std::string_view l) { lines.emplace_back(l); }, second));
  EXPECT_EQ(second, nullptr);
  EXPECT_EQ(file("L2KestruneLauncher.exe"), kNewBuild) << "nothing put back under the running build";
  EXPECT_EQ(cached("previous-launcher.exe"), kOldBuild);
  EXPECT_EQ(cached("launcher-update.starts"), build.Sha + " 1\n");
  EXPECT_FALSE(cachedExists("launcher-tries"));
  EXPECT_TRUE(starts.started.empty());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("was started again while it runs for this client and confirms its start; this start ends"),
            std::string::npos)
      << lines[0];
  EXPECT_TRUE(confirmLauncherStart(root.path(), services, 8, nullptr)) << "the first confirms";
  EXPECT_EQ(cached("launcher-update.confirmed").substr(0, 64), build.Sha);
  // Confirmed: a later double-click still ends at once while the first
  // shows its window, but not for a first start that is only going away.
  bool windowShown = true;
  services.launcherWindowShown = [&windowShown] { return windowShown; };
  EXPECT_TRUE(settleLauncherStart(root.path(), services, nullptr, second));
  windowShown = false;
  EXPECT_FALSE(settleLauncherStart(root.path(), services, nullptr, second)) << "a process without a window";
  second.reset();
  first.reset();  // the first window closed
  windowShown = false;
  EXPECT_FALSE(settleLauncherStart(root.path(), services, nullptr, second));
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
  EXPECT_FALSE(cachedExists("launcher-refused"));
  EXPECT_FALSE(cachedExists("launcher-tries"));
  EXPECT_NE(log().find("the launcher build 7.2.0 (" + build.Sha.substr(0, 12) + ") is not installed: cannot download it"),
            std::string::npos)
      << log();
}

// A launcher killed after it recorded an update but before it moved itself
// aside leaves a record and nothing else: the next run clears it and goes on.
TEST_F(SelfUpdateTest, ARecordLeftWithoutAPreviousLauncherIsCleared) {
  writeTestFile(pendingLauncherRecord(root.path()), build.Sha + " 7.2.0 8\n");
  starts.onStart = [this](FakeChild&) { newBuildConfirms(); };
  EXPECT_EQ(update(), LauncherStep::HandedOver);
  // An unfinished put-back (a previous launcher beside it) is left alone.
  serveBuild("the launcher of the next release, 7.2.1");
  writeTestFile(abandonedLauncherRecord(root.path()), build.Sha + " 7.2.1 9\n");
  writeTestFile(previousLauncherPath(root.path()), kOldBuild);
  EXPECT_EQ(update(9), LauncherStep::Kept);
  EXPECT_NE(log().find("an earlier launcher update is not settled yet"), std::string::npos) << log();
}

// A release numbered below the one that named the launcher in place never
// brings another build back, and neither does one without a number.
TEST_F(SelfUpdateTest, AnOlderReleaseNeverBringsBackAnotherBuild) {
  writeTestFile(launcherReleaseRecord(root.path()), "9 " + sha(kOldBuild) + "\n");
  for (std::optional<std::int64_t> release : {std::optional<std::int64_t>(8), std::optional<std::int64_t>()}) {
    EXPECT_EQ(update(release), LauncherStep::Kept);
  }
  EXPECT_TRUE(transport->requests.empty());
  EXPECT_TRUE(starts.started.empty());
  EXPECT_NE(log().find("release 8 is older than release 9, which named the launcher in place"), std::string::npos)
      << log();
  starts.onStart = [this](FakeChild&) { newBuildConfirms(); };
  EXPECT_EQ(update(9), LauncherStep::HandedOver) << "the same release may";
}

// The new build's own side: it confirms only an update that waits for this
// very build, once; it counts its starts, and a second start without
// confirming (its starter killed meanwhile, itself crashed before its
// window) puts the previous launcher back and starts it.
TEST_F(SelfUpdateTest, TheNewBuildConfirmsOnceOrPutsThePreviousLauncherBackItself) {
  // The state a swap leaves: the new build in place, the previous aside.
  const auto swapped = [this] {
    writeTestFile(exe, kNewBuild);
    writeTestFile(previousLauncherPath(root.path()), kOldBuild);
    writeTestFile(pendingLauncherRecord(root.path()), build.Sha + " 7.2.0 8\n");
  };
  EXPECT_FALSE(confirmLauncherStart(root.path(), services, 8, nullptr)) << "nothing waits";
  swapped();
  writeTestFile(exe, "yet another build");
  EXPECT_FALSE(markLauncherShown(root.path(), services)) << "the update waits for another build";
  EXPECT_FALSE(confirmLauncherStart(root.path(), services, 8, nullptr));

  // While an update waits, the previous launcher stays whatever happens.
  swapped();
  removePreviousLauncher(root.path(), 3, std::chrono::milliseconds(0), nullptr);
  EXPECT_EQ(cached("previous-launcher.exe"), kOldBuild);

  // First start: counted, goes on. Second start without confirming: the
  // previous launcher comes back and is started with the same arguments.
  EXPECT_FALSE(settle(nullptr));
  EXPECT_EQ(cached("launcher-update.starts"), build.Sha + " 1\n");
  EXPECT_TRUE(starts.started.empty());
  std::vector<std::string> lines;
  EXPECT_TRUE(settle([&](std::string_view l) { lines.emplace_back(l); }));
  EXPECT_EQ(file("L2KestruneLauncher.exe"), kOldBuild);
  ASSERT_EQ(starts.started.size(), 1u);
  EXPECT_EQ(starts.started[0].executable, exe);
  EXPECT_EQ(starts.started[0].arguments, services.arguments);
  EXPECT_EQ(cached("launcher-tries"), build.Sha + " 1 0\n") << "a failed try";
  for (const char* name : {"previous-launcher.exe", "launcher-update.pending", "launcher-update.abandoned",
                           "launcher-update.starts"}) {
    EXPECT_FALSE(cachedExists(name)) << name;
  }
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "the launcher build 7.2.0 (" + build.Sha.substr(0, 12) +
                          ") was started again without confirming its first start; the previous launcher was put back "
                          "in its place and starts");
  EXPECT_FALSE(settle(nullptr)) << "the previous launcher starts as usual";

  // A put-back left unfinished (the record taken, the previous launcher not
  // yet back) is finished by the next start of the build in place.
  swapped();
  ASSERT_TRUE(fs::renameReplace(pendingLauncherRecord(root.path()), abandonedLauncherRecord(root.path())));
  EXPECT_TRUE(settle(nullptr));
  EXPECT_EQ(file("L2KestruneLauncher.exe"), kOldBuild);
  EXPECT_FALSE(cachedExists("launcher-update.abandoned"));

  // Confirmed once, and only once.
  swapped();
  std::vector<std::string> confirmed;
  EXPECT_TRUE(confirmLauncherStart(root.path(), services, 8, [&](std::string_view l) { confirmed.emplace_back(l); }));
  EXPECT_EQ(confirmed, std::vector<std::string>{"launcher 7.2.0 verified release 8 with its own keys and confirmed its start"});
  EXPECT_FALSE(confirmLauncherStart(root.path(), services, 8, nullptr));
  EXPECT_FALSE(settle(nullptr)) << "a confirmed build starts as usual";
}

}  // namespace
}  // namespace kestrune
