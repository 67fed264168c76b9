/*
 * Tests the watcher, which starts a voice agent for one client root and kills it once that root's
 * game is gone. WatcherRun holds the fakes and a timetable of when the game runs and when the
 * agent ends by itself. run() calls the watcher on the test's thread, and ScriptedTicker moves the
 * fake clock on at each wait, so minutes of watching pass at once. The end of the agent is
 * reported by a separate task through wake(), and the ticker waits for it to keep the order of
 * events fixed.
 */
#include "sessions/watcher.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <condition_variable>

#include "base/win_path.h"
#include "support/fake_clock.h"
#include "support/fake_processes.h"
#include "support/launcher_log_lines.h"
#include "support/temp_dir.h"

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using testing::FakeChild;

// Ticks on the test's clock, on the watcher's own thread: each wait moves the
// clock one period on. When the script ends the agent at a tick, the wait
// returns only once the watcher's wait task has reported it.
class ScriptedTicker final : public Ticker {
 public:
  ScriptedTicker(testing::FakeClock& clock, std::chrono::milliseconds period, std::function<void()> atTick,
                 std::function<bool()> agentEnded)
      : clock_(clock), period_(period), atTick_(std::move(atTick)), agentEnded_(std::move(agentEnded)) {}

  // Returns true for a normal tick and false when woken. The clock moves first and the script runs
  // after it, so the script and the watcher both see the time of the new tick.
  bool wait() override {
    if (takeWake()) return false;
    clock_.advance(period_);
    if (atTick_) atTick_();
    if (agentEnded_()) {
      std::unique_lock lock(mu_);
      // The agent has ended, but the report comes from another thread. Returning before it arrives
      // would let the watcher go through one more tick on some runs and not on others.
      cv_.wait(lock, [this] { return woken_; });
      woken_ = false;
      return false;
    }
    return true;
  }
  void wake() override {
    {
      std::lock_guard lock(mu_);
      // The flag keeps a wake that comes while nobody is waiting; the next wait() finds it and
      // returns false without moving the clock.
      woken_ = true;
    }
    cv_.notify_all();
  }

 private:
  bool takeWake() {
    std::lock_guard lock(mu_);
    // Reads and clears the flag in one step under the lock, so one wake ends one wait.
    return std::exchange(woken_, false);
  }
  testing::FakeClock& clock_;
  std::chrono::milliseconds period_;
  std::function<void()> atTick_;
  std::function<bool()> agentEnded_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool woken_ = false;
};

// One watcher run: a client root, the agent it starts, and a game of that
// root running between two times of the test's clock.
class WatcherRun {
 public:
  WatcherRun() {
    // The file is there to create the system folder, without which the watcher refuses to start an
    // agent.
    testing::writeTestFile(root / "system/Option.ini", "");
    s.clientRoot = root.path();
    services.processes = &games;
    services.launcher = &launcher;
    services.clock = &clock;
    services.executablePath = [this] { return Result<std::string>(exe); };
    services.startTicker = [this](std::chrono::milliseconds period) {
      tickerPeriod = period;
      // The agent has to be started before the ticker is asked for, because agent() reads the
      // first child and at(0) throws when there is none.
      agent()->onKill = [this] { killedAt = elapsed(); };
      return std::make_unique<ScriptedTicker>(
          clock, period,
          [this] {
            const auto at = elapsed();
            // Bound every run: an agent still alive after an hour is a failure.
            if (at > 3600s) agent()->exit(99);
            if (agentExit && at >= agentExit->first) agent()->exit(agentExit->second);
          },
          [this] { return agent()->ended(); });
    };
    games.running = [this] {
      std::vector<std::string> out = others;
      const auto at = elapsed();
      // The game runs from gameFrom up to but not including gameUntil. Equal values therefore mean
      // that it never runs, and a game that ends at 600 s is already gone at the tick at 600 s.
      if (at >= gameFrom && at < gameUntil) out.push_back(winpath::join(root.path(), "system\\L2.exe"));
      return out;
    };
  }

  std::chrono::seconds elapsed() { return std::chrono::duration_cast<std::chrono::seconds>(clock.now() - start); }
  std::shared_ptr<FakeChild> agent() { return launcher.children.at(0); }

  void run() {
    runZidazIdiduWatcher(s, services);
    // A refused run has no child, so the check applies only when an agent was started.
    if (!launcher.children.empty()) EXPECT_TRUE(agent()->ended()) << "the watcher ends after its agent";
  }
  std::vector<std::string> logged() { return testing::launcherLogTexts(appData); }

  testing::TempDir appData;
  testing::ScopedEnv env{"AppData", appData.path()};
  testing::TempDir root;
  std::string exe = "C:\\Games\\L2\\L2KestruneLauncher.exe";
  LauncherState s;
  testing::FakeClock clock;
  const std::chrono::steady_clock::time_point start = clock.now();
  testing::FakeGames games;
  testing::FakeLauncher launcher;
  WatcherServices services;
  std::chrono::milliseconds tickerPeriod{0};
  std::chrono::seconds gameFrom{0};
  // Far beyond the one-hour limit on a run, so by default the game outlasts the test.
  std::chrono::seconds gameUntil{1000000};
  std::vector<std::string> others;  // image paths of other games
  // The time at which the agent ends by itself and its exit status; empty when it runs until it is
  // killed.
  std::optional<std::pair<std::chrono::seconds, int>> agentExit;
  std::optional<std::chrono::seconds> killedAt;
};

TEST(Watcher, StartsTheAgentHiddenInTheClientRoot) {
  WatcherRun w;
  // The game never runs, so the agent is killed once the grace period is over and run() can
  // return.
  w.gameUntil = 0s;
  w.run();
  ASSERT_EQ(w.launcher.started.size(), 1u);
  const LaunchRequest& request = w.launcher.started[0];
  EXPECT_EQ(request.executable, w.exe);
  EXPECT_EQ(request.arguments, (std::vector<std::string>{"--kestrune-voice-agent", w.root.path()}));
  EXPECT_EQ(request.workingDirectory, w.root.path());
  EXPECT_TRUE(request.hidden);
  EXPECT_EQ(w.tickerPeriod, 3s);
}

// Ticks come every 3 s, and a missing game counts only from 90 s on. A game closed at 20 s is
// therefore acted on at 90 s. One closed at 601 s is still seen at the 600 s tick and missed at
// the next, 603 s.
TEST(Watcher, KillsTheAgentAtTheFirstTickWithoutTheGameOnceTheGracePeriodIsOver) {
  const struct {
    const char* name;
    std::chrono::seconds from, until;
    bool otherRootRuns;
    std::chrono::seconds killedAt;
  } cases[] = {
      {"game closed after 20 s: kept until the grace period ends", 0s, 20s, false, 90s},
      {"game closed after 10 minutes: killed at the next tick", 0s, 600s, false, 600s},
      {"game closed at 601 s: within one tick", 0s, 601s, false, 603s},
      {"slow start, game up after 60 s: not killed while it comes up", 60s, 300s, false, 300s},
      {"the second account's game keeps running: not this watcher's game", 0s, 20s, true, 90s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WatcherRun w;
    w.gameFrom = c.from;
    w.gameUntil = c.until;
    if (c.otherRootRuns) {
      // This path lies below the watched root and has the same file name, yet it must not keep the
      // agent alive.
      w.others.push_back(winpath::join(w.root.path(), "_Kestrune_Cuenta2\\system\\L2.exe"));
    }
    w.run();
    ASSERT_EQ(w.launcher.children.size(), 1u);
    ASSERT_TRUE(w.killedAt.has_value());
    EXPECT_EQ(*w.killedAt, c.killedAt);
    EXPECT_EQ(w.agent()->kills, 1);
    EXPECT_EQ(w.logged(), (std::vector<std::string>{"Built-in Zidaz Ididu started for " + w.root.path(),
                                                    "Zidaz Ididu stopped because game closed"}));
  }
}

// A killed agent cannot write its own last status, so the watcher does it. Connected and Status
// are rewritten, while DeviceId and the line endings stay as they were.
TEST(Watcher, TheKilledAgentsRuntimeFileSaysItIsDisconnected) {
  WatcherRun w;
  w.gameUntil = 20s;
  const std::string runtime = w.root / "system/ZidazIdiduRuntime.ini";
  testing::writeTestFile(runtime, "[Runtime]\r\nDeviceId=abc123\r\nConnected=True\r\nStatus=Connected as Borin\r\n");
  w.run();
  EXPECT_EQ(testing::readTestFile(runtime),
            "[Runtime]\r\nDeviceId=abc123\r\nConnected=False\r\nStatus=Stopped: game closed\r\n");
  // No agent ever wrote one: none is made.
  std::filesystem::remove(runtime);
  markAgentStopped(w.root.path());
  EXPECT_FALSE(testing::testPathExists(runtime));
}

TEST(Watcher, TheWatcherOfTheSecondAccountWatchesOnlyItsOwnGame) {
  WatcherRun w;
  const std::string second = winpath::join(w.root.path(), "_Kestrune_Cuenta2");
  testing::writeTestFile(second + "/system/Option.ini", "");
  w.s.clientRoot = second;
  // The first account's game runs all along; the second's never came up.
  w.gameUntil = 1000000s;
  // Reports the first account's game at every tick. It sits in the folder above the second root,
  // so this watcher must act as if no game were running and kill its agent at 90 s.
  w.games.running = [&w] {
    return std::vector<std::string>{winpath::join(w.root.path(), "system\\L2.exe")};
  };
  w.run();
  ASSERT_TRUE(w.killedAt.has_value());
  EXPECT_EQ(*w.killedAt, 90s);
  EXPECT_EQ(w.launcher.started.at(0).arguments.at(1), second);
}

// Status 3 is logged and status 0 ends without a further line. In both cases the watcher must not
// kill an agent that has already gone.
TEST(Watcher, AnAgentThatEndsByItselfIsNotKilled) {
  const struct {
    int status;
    std::vector<std::string> after;
  } cases[] = {
      {3, {"Zidaz Ididu ended: exit status 3"}},
      {0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    // Both times are multiples of the 3 s period, so the agent ends exactly on a tick and the
    // elapsed time can be compared for equality.
    for (const auto at : {30s, 300s}) {  // in the grace period and after it
      WatcherRun w;
      w.agentExit = {at, c.status};
      w.run();
      EXPECT_EQ(w.agent()->kills, 0);
      EXPECT_FALSE(w.killedAt.has_value());
      std::vector<std::string> want{"Built-in Zidaz Ididu started for " + w.root.path()};
      want.insert(want.end(), c.after.begin(), c.after.end());
      EXPECT_EQ(w.logged(), want);
      EXPECT_EQ(w.elapsed(), at);
    }
  }
}

// Each refusal must return before a ticker is started and leave a single log line that names the
// step that failed.
TEST(Watcher, RefusalsAreLoggedAndStartNoAgent) {
  const struct {
    const char* name;
    std::function<void(WatcherRun&)> arrange;
    std::string logged;
  } cases[] = {
      {"executable unknown",
       [](WatcherRun& w) { w.services.executablePath = [] { return Result<std::string>(fail("no module")); }; },
       "Zidaz Ididu executable: no module"},
      {"no system folder", [](WatcherRun& w) { w.s.clientRoot = w.root / "elsewhere"; },
       "Zidaz Ididu: system directory is missing"},
      {"system is a file",
       [](WatcherRun& w) {
         // A plain file called system: the name exists, but the watcher needs a directory and
         // reports it as missing.
         testing::writeTestFile(w.root / "other/system", "");
         w.s.clientRoot = w.root / "other";
       },
       "Zidaz Ididu: system directory is missing"},
      {"the agent cannot start",
       [](WatcherRun& w) { w.launcher.failures.push_back({Error("start x: Access is denied.")}); },
       "Zidaz Ididu start: start x: Access is denied."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WatcherRun w;
    c.arrange(w);
    w.run();
    EXPECT_TRUE(w.launcher.children.empty());
    EXPECT_EQ(w.logged(), std::vector<std::string>{c.logged});
  }
}

}  // namespace
}  // namespace kestrune
