#include "updater/update_job.h"

#include <gtest/gtest.h>

#include "screen/window_logic.h"
#include "support/fake_window_system.h"
#include "support/temp_dir.h"

namespace kestrune {
namespace {

class Games : public ProcessList {
 public:
  std::optional<std::vector<ProcessEntry>> snapshot() override {
    if (path.empty()) return std::vector<ProcessEntry>{};
    return std::vector<ProcessEntry>{{1, "L2.exe"}};
  }
  std::optional<std::string> imagePath(std::uint32_t) override { return path; }
  std::string path;
};

class UpdateJobTest : public ::testing::Test {
 protected:
  UpdateJobTest() {
    ws.window = true;
    s.window = &ws;
    s.clientRoot = "C:\\Games\\L2";
    services.processes = &games;
    services.runPatch = [this](LauncherState& st, const cfg&, const std::string&) -> Result<PatchEnd> {
      ++runs;
      push(st, jobMsg{.Text = "Checking 1/1 files...", .Percent = 15, .Busy = true});
      return result;
    };
    services.startTask = [this](std::function<void()> task) {
      pending.push_back(std::move(task));
      return Status{};
    };
  }
  void runPending() {
    auto tasks = std::move(pending);
    pending.clear();
    for (auto& t : tasks) t();
    consumeJobs(s);
  }

  testing::TempDir appData;
  testing::ScopedEnv env{"AppData", appData.path()};
  testing::FakeWindowSystem ws;
  LauncherState s;
  Games games;
  UpdateJobServices services;
  std::vector<std::function<void()>> pending;
  Result<PatchEnd> result = PatchEnd::Installed;
  int runs = 0;
};

TEST_F(UpdateJobTest, ASuccessfulRunVerifiesTheClient) {
  startPatch(s, services);
  EXPECT_TRUE(s.busy);
  EXPECT_EQ(s.statusText, "Checking signed patch...");
  EXPECT_TRUE(s.updateJob);
  runPending();
  EXPECT_EQ(s.statusText, "Client verified");
  EXPECT_EQ(s.percent, 100);
  EXPECT_FALSE(s.busy);
  EXPECT_TRUE(s.clientVerified);
  EXPECT_FALSE(s.updateJob);
  EXPECT_TRUE(ws.errorBoxes.empty());
}

// How a run that touched the launcher ends: one that handed over to a new
// build, or a new build that cannot verify the release, closes the window at
// once (though the job still counts as running when the message arrives)
// and never claims the client was verified; one whose launcher build failed
// its try says so in both languages, with the client verified.
TEST_F(UpdateJobTest, RunsThatTouchedTheLauncherEndAsTheySay) {
  const struct {
    PatchEnd end;
    const char* language;
    const char* status;
    bool closes;
  } cases[] = {
      {PatchEnd::LauncherHandedOver, "en", "Launcher updated", true},
      {PatchEnd::LauncherUnconfirmed, "en", "The new launcher cannot verify the update", true},
      {PatchEnd::LauncherUnconfirmed, "es", "El launcher nuevo no pudo verificar la actualización", true},
      {PatchEnd::InstalledLauncherKept, "en", "Client verified; the launcher update failed", false},
      {PatchEnd::InstalledLauncherKept, "es", "Cliente verificado; falló la actualización del launcher", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    s.closing = false;
    s.work = Work::Idle;
    s.work = Work::Idle;
    s.language = c.language;
    result = c.end;
    startPatch(s, services);
    pending.front()();
    pending.clear();
    s.updateJob = true;  // the message may come before the job's end is recorded
    consumeJobs(s);
    s.updateJob = false;
    EXPECT_EQ(s.closing, c.closes);
    EXPECT_EQ(s.clientVerified, !c.closes);
    EXPECT_EQ(s.statusText, c.status);
    EXPECT_TRUE(ws.errorBoxes.empty());
  }
}

TEST_F(UpdateJobTest, ASecondPressWhileRunningDoesNothing) {
  startPatch(s, services);
  startPatch(s, services);
  EXPECT_EQ(pending.size(), 1u);
  runPending();
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(ws.errorBoxes.empty());
}

TEST_F(UpdateJobTest, FailuresAreLoggedAndShownOnlyForManualRuns) {
  result = fail("manifest: Get \"https://x\": connection refused");
  const struct {
    bool silent;
    const char* language;
    const char* status;
    bool box;
  } cases[] = {
      {true, "en", "Patch server unavailable", false},
      {true, "es", "Sin conexión al servidor de parches", false},
      {false, "en", "Update unavailable", true},
      {false, "es", "Update unavailable", true},  // translated when drawn
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.silent ? "silent " : "manual ") + c.language);
    ws.errorBoxes.clear();
    s.language = c.language;
    startPatchImpl(s, c.silent, services);
    runPending();
    EXPECT_EQ(s.statusText, c.status);
    EXPECT_FALSE(s.clientVerified);
    EXPECT_FALSE(s.busy);
    EXPECT_EQ(s.percent, 0);
    EXPECT_EQ(ws.errorBoxes.size(), c.box ? 1u : 0u);
    if (c.box) {
      EXPECT_EQ(ws.errorBoxes[0].second, "manifest: Get \"https://x\": connection refused");
    }
  }
  const auto log = testing::readTestFile(appData / "L2Kestrune/launcher.log");
  ASSERT_TRUE(log.has_value());
  EXPECT_EQ(std::count(log->begin(), log->end(), '\n'), 4);
}

TEST_F(UpdateJobTest, ARunningGameOfEitherAccountRefusesTheJob) {
  const struct {
    const char* exe;
    bool silent;
    const char* language;
    const char* status;
  } cases[] = {
      {"C:\\Games\\L2\\system\\L2.exe", false, "en", "Close game accounts to update"},
      {"C:\\Games\\L2\\_Kestrune_Cuenta2\\system\\L2.exe", false, "es", "Cerrá las cuentas para actualizar"},
      {"C:\\Games\\L2\\system\\L2.exe", true, "en", "Close game accounts to update"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.exe);
    ws.errorBoxes.clear();
    games.path = c.exe;
    s.language = c.language;
    s.busy = false;
    s.clientVerified = true;
    startPatchImpl(s, c.silent, services);
    EXPECT_TRUE(pending.empty());
    EXPECT_EQ(s.statusText, c.status);
    EXPECT_FALSE(s.busy);
    EXPECT_TRUE(s.clientVerified);
    EXPECT_EQ(ws.errorBoxes.size(), c.silent ? 0u : 1u);
  }
}

// REPAIR while the second account is prepared would install files the
// clone is linking: refused, said in the player's language, nothing starts.
TEST_F(UpdateJobTest, RepairIsRefusedWhileTheSecondAccountIsPrepared) {
  for (const char* language : {"en", "es"}) {
    SCOPED_TRACE(language);
    ws.errorBoxes.clear();
    s.language = language;
    s.work = Work::Idle;
    enterWork(s, Work::SecondAccount);
    startPatch(s, services);
    startPatchAutomatic(s, services);
    EXPECT_TRUE(pending.empty());
    const std::string text = s.language == "es" ? "Esperá a que la cuenta 2 esté lista" : "Wait until account 2 is ready";
    EXPECT_EQ(s.statusText, text);
    EXPECT_EQ(ws.errorBoxes, (std::vector<std::pair<std::string, std::string>>{{"Kestrune", text}}));
    EXPECT_EQ(s.work, Work::SecondAccount);
    EXPECT_TRUE(s.busy);
  }
}

// A new build that waits to confirm starts its check even while a game
// runs (the run verifies the release, then refuses to install); PLAY is
// refused until that check has ended.
TEST_F(UpdateJobTest, ANewBuildChecksTheReleaseWhileAGameRunsAndStartsNoGameUntilItEnded) {
  games.path = "C:\\Games\\L2\\system\\L2.exe";
  enterWork(s, Work::HandOver);
  EXPECT_FALSE(mayStart(s, Request::Play));
  result = fail(ErrorKind::GameRunning, kCloseGamesToUpdate);
  startPatchAutomatic(s, services);
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(s.work, Work::Updating);
  EXPECT_FALSE(mayStart(s, Request::Play));
  ws.errorBoxes.clear();
  runPending();
  EXPECT_EQ(s.work, Work::Idle);
  EXPECT_EQ(s.statusText, "Close game accounts to update") << "not 'Patch server unavailable'";
  EXPECT_TRUE(ws.errorBoxes.empty()) << "the start-up check shows no box";
}

// What the status line says of a failed run is asked of the error's kind:
// a game that runs, however deep in the error, asks to close the games;
// anything else (another update holding the store, a text that only reads
// like the refusal) is an unavailable update. The error's text is logged as
// it is.
TEST_F(UpdateJobTest, OnlyAGameThatRunsAsksToCloseTheGames) {
  const struct {
    const char* name;
    Error error;
    const char* status;
  } cases[] = {
      {"a game runs", Error(ErrorKind::GameRunning, kCloseGamesToUpdate), "Close game accounts to update"},
      {"a game runs, under context", Error::wrap("update: ", Error(ErrorKind::GameRunning, kCloseGamesToUpdate)),
       "Close game accounts to update"},
      {"another update holds the store",
       Error(ErrorKind::Busy, "another update is running in this client folder"), "Update unavailable"},
      {"the refusal's text alone", Error(kCloseGamesToUpdate), "Update unavailable"},
      {"the network", Error(ErrorKind::Network, "manifest: Get \"https://x\": connection refused"), "Update unavailable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ws.errorBoxes.clear();
    result = std::unexpected(c.error);
    startPatch(s, services);
    runPending();
    EXPECT_EQ(s.statusText, c.status);
    ASSERT_EQ(ws.errorBoxes.size(), 1u);
    EXPECT_EQ(ws.errorBoxes[0].second, c.error.message());
  }
}

TEST_F(UpdateJobTest, ARefusedLauncherBuildIsSaidInBothLanguages) {
  result = PatchEnd::InstalledLauncherRefused;
  for (const char* language : {"en", "es"}) {
    SCOPED_TRACE(language);
    s.language = language;
    startPatch(s, services);
    runPending();
    EXPECT_EQ(s.statusText, s.language == "es" ? "Cliente verificado; launcher nuevo rechazado"
                                               : "Client verified; new launcher refused");
    EXPECT_TRUE(s.clientVerified);
  }
}

// The system makes no thread for the job: it is never run on the window's
// thread (which it would block); the job ends at once as a failed run,
// logged, and the launcher is idle again (it can update later and close).
TEST_F(UpdateJobTest, AJobThatGetsNoThreadEndsAsAFailedRun) {
  services.startTask = [](std::function<void()>) -> Status { return fail("start a thread: Not enough memory."); };
  startPatch(s, services);
  consumeJobs(s);
  EXPECT_EQ(runs, 0);
  EXPECT_EQ(s.work, Work::Idle);
  EXPECT_FALSE(s.busy);
  EXPECT_EQ(s.statusText, "Update unavailable");
  ASSERT_EQ(ws.errorBoxes.size(), 1u);
  EXPECT_EQ(ws.errorBoxes[0].second, "update: start a thread: Not enough memory.");
  {
    std::lock_guard lock(s.mu);
    EXPECT_FALSE(s.updateJob);
  }
  EXPECT_TRUE(mayStart(s, Request::Close));
}

}  // namespace
}  // namespace kestrune
