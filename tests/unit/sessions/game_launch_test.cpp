/*
 * Tests what play() does with a launch request: start the first account, prepare and start the
 * second, or refuse. The fixture hands play() a launcher state and a set of services made of fakes
 * over a temporary client root, so starts are recorded instead of carried out. Background tasks go
 * into a queue rather than onto a thread, and a test runs them by hand. Their results come back as
 * messages in s.jobs, which consumeJobs() applies to the state. The tests then compare the
 * recorded starts, error boxes, state flags and log lines.
 */
#include "sessions/game_launch.h"

#include <gtest/gtest.h>

#include "base/win_path.h"
#include "screen/window_logic.h"
#include "support/fake_processes.h"
#include "support/fake_window_system.h"
#include "support/launcher_log_lines.h"
#include "support/temp_dir.h"

namespace kestrune {
namespace {

// Member order matters here: members are built from top to bottom and destroyed in reverse.
// appData has to exist before env points AppData at it, and ws has to outlive s, which keeps a
// pointer to it.
class GameLaunchTest : public ::testing::Test {
 public:
  GameLaunchTest() {
    testing::writeTestFile(root / "system/L2.exe", "game");
    testing::writeTestFile(root / "system/Option.ini", "[ZidazIdidu]\n");
    ws.window = true;
    s.window = &ws;
    s.clientRoot = root.path();
    s.config.GameExecutable = "system/L2.exe";
    s.config.VoiceAutoStart = true;
    services.processes = &games;
    services.launcher = &launcher;
    services.shell = &shell;
    services.executablePath = [this] { return Result<std::string>(launcherExe()); };
    // Queues the task and reports success, so nothing runs until the test asks for it. That lets a
    // test look at the state between play() returning and the worker doing its part.
    services.startTask = [this](std::function<void()> task) {
      pending.push_back(std::move(task));
      return Status{};
    };
  }
  ~GameLaunchTest() override {
    // Lets go of every waiting task: the games end.
    for (auto& c : launcher.children) c->exit(0);
    // The children have to end before this call. The tasks run on the test's own thread, and a
    // wait for a game that is still running would never return.
    runPending();
  }
  std::string launcherExe() const { return winpath::join(root.path(), "L2KestruneLauncher.exe"); }
  std::string first() const { return root.path(); }
  // The second account's folder lies inside the first account's root. Its game path therefore also
  // begins with the first root, and telling the accounts apart takes more than a prefix check.
  std::string second() const { return winpath::join(root.path(), "_Kestrune_Cuenta2"); }
  std::string gameIn(const std::string& r) const { return winpath::join(r, "system\\L2.exe"); }
  // Runs queued tasks until none is left, including those that the tasks themselves queue. Each
  // round works on a batch moved out of the queue, because a task that calls startTask would
  // otherwise grow the vector while the loop walks it.
  void runPending() {
    while (!pending.empty()) {
      auto tasks = std::move(pending);
      // A moved-from vector is valid but has no guaranteed content, so clear() makes sure the
      // batch is not run twice.
      pending.clear();
      for (auto& t : tasks) t();
    }
  }
  // Runs the worker tasks except the waits for started games, then lets the
  // window take the messages over.
  void runWorkers() {
    auto tasks = std::move(pending);
    pending.clear();
    // A game's wait task blocks until the game ends: the second-account task
    // is the first one queued, the waits come after.
    if (!tasks.empty()) tasks.front()();
    for (std::size_t i = 1; i < tasks.size(); ++i) waits.push_back(std::move(tasks[i]));
    // Whatever is in the queue now was added by the task that just ran, such as the wait for the
    // second account's game. It is set aside too, because running it would block.
    for (auto& t : pending) waits.push_back(std::move(t));
    pending.clear();
    // The messages are copied before the window handles them, so a test can check the whole
    // sequence afterwards as well as the state it leads to.
    jobsSeen = takeJobs();
    consumeAll();
  }
  // Returns a copy made under the state's lock and leaves the queue as it is; consumeAll() is the
  // step that applies the messages.
  std::vector<jobMsg> takeJobs() {
    std::lock_guard lock(s.mu);
    return s.jobs;
  }
  void consumeAll() { consumeJobs(s); }
  std::vector<std::string> logged() { return testing::launcherLogTexts(appData); }

  testing::TempDir appData;
  testing::ScopedEnv env{"AppData", appData.path()};
  testing::TempDir root;
  testing::FakeWindowSystem ws;
  LauncherState s;
  testing::FakeGames games;
  testing::FakeLauncher launcher;
  testing::FakeShell shell;
  GameLaunchServices services;
  std::vector<std::function<void()>> pending;
  // Tasks held back by runWorkers(). They are destroyed with the fixture without being run.
  std::vector<std::function<void()>> waits;
  std::vector<jobMsg> jobsSeen;
};

// The order of the starts is part of the check: the game is entry 0 and its watcher entry 1. The
// game runs visibly in its own system folder, while the watcher is the launcher's own executable,
// started hidden from the launcher's folder with the client root as its argument.
TEST_F(GameLaunchTest, WithNoGameRunningPlayStartsTheGameAndItsWatcherAndCloses) {
  play(s, services);
  ASSERT_EQ(launcher.started.size(), 2u);
  const LaunchRequest& game = launcher.started[0];
  EXPECT_EQ(game.executable, gameIn(first()));
  EXPECT_TRUE(game.arguments.empty());
  EXPECT_EQ(game.workingDirectory, winpath::join(first(), "system"));
  EXPECT_FALSE(game.hidden);
  const LaunchRequest& watcher = launcher.started[1];
  EXPECT_EQ(watcher.executable, launcherExe());
  EXPECT_EQ(watcher.arguments, (std::vector<std::string>{"--kestrune-party-voice-watcher", first()}));
  EXPECT_EQ(watcher.workingDirectory, winpath::dir(launcherExe()));
  EXPECT_TRUE(watcher.hidden);
  EXPECT_EQ(pending.size(), 1u) << "one task waits for the game, none for the watcher";
  EXPECT_TRUE(s.closing);
  EXPECT_TRUE(ws.errorBoxes.empty());
}

TEST_F(GameLaunchTest, WithoutVoiceAutoStartOnlyTheGameStarts) {
  s.config.VoiceAutoStart = false;
  play(s, services);
  ASSERT_EQ(launcher.started.size(), 1u);
  EXPECT_EQ(launcher.started[0].executable, gameIn(first()));
  EXPECT_TRUE(s.closing);
}

// A running game counts for the account whose folder holds it. The second account's game lies
// below the first root and still must not make the first account look busy.
TEST_F(GameLaunchTest, WithOnlyTheSecondAccountRunningTheFirstOneStarts) {
  games.paths = {gameIn(second())};
  play(s, services);
  ASSERT_FALSE(launcher.started.empty());
  EXPECT_EQ(launcher.started[0].executable, gameIn(first()));
  EXPECT_TRUE(s.closing);
}

// Every refusal has to happen before anything is started or queued, and it leaves the launcher
// open. The exact comparison of errorBoxes also proves that one box is shown, not several.
TEST_F(GameLaunchTest, RefusalsShowABoxAndStartNothing) {
  const struct {
    const char* name;
    bool busy;
    bool firstRuns, secondRuns;
    std::string language;
    std::string box;
  } cases[] = {
      {"busy", true, false, false, "en", "An update or client preparation is running."},
      {"busy, Spanish", true, false, false, "es", "Hay una actualización o preparación del cliente en curso."},
      {"both running", false, true, true, "en",
       "Two Lineage II accounts are already open on this PC. Close one before launching another."},
      {"both running, Spanish", false, true, true, "es",
       "Ya hay dos cuentas de Lineage II abiertas en esta PC. Cerrá una para iniciar otra."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ws.errorBoxes.clear();
    // Work and the list of running games are set afresh in each pass, so a busy case cannot be the
    // reason for a later refusal.
    s.work = c.busy ? Work::Updating : Work::Idle;
    s.language = c.language;
    games.paths.clear();
    if (c.firstRuns) games.paths.push_back(gameIn(first()));
    if (c.secondRuns) games.paths.push_back(gameIn(second()));
    play(s, services);
    EXPECT_TRUE(launcher.started.empty());
    EXPECT_TRUE(pending.empty());
    EXPECT_FALSE(s.closing);
    EXPECT_EQ(ws.errorBoxes, (std::vector<std::pair<std::string, std::string>>{{"Kestrune", c.box}}));
  }
}

// play() only announces the work: it sets the busy state and queues one task. That task refreshes
// the second client, starts its game and watcher, and reports through messages. The Spanish pass
// meets the folder left by the English one, so it also covers refreshing an account that already
// exists.
TEST_F(GameLaunchTest, WithTheFirstAccountRunningTheSecondIsPreparedAndStarted) {
  for (const std::string language : {"en", "es"}) {
    SCOPED_TRACE(language);
    const bool es = language == "es";
    s.language = language;
    // The pass before ends with closing set, so the flag is put back; otherwise the check at the
    // end would pass without a launch.
    s.closing = false;
    s.work = Work::Idle;
    launcher.started.clear();
    games.paths = {gameIn(first())};
    play(s, services);
    EXPECT_TRUE(s.busy);
    EXPECT_EQ(s.statusText, es ? "Preparando segunda cuenta..." : "Preparing second account...");
    EXPECT_EQ(s.percent, 0);
    EXPECT_TRUE(launcher.started.empty()) << "nothing starts on the window's thread";
    runWorkers();

    // At least two progress messages and the final one. This also keeps the index size() - 2 below
    // within range.
    ASSERT_GE(jobsSeen.size(), 3u);
    // Written as i + 1 < size() to leave out the last message without subtracting from an unsigned
    // size.
    for (std::size_t i = 0; i + 1 < jobsSeen.size(); ++i) {
      EXPECT_EQ(jobsSeen[i].Text, es ? "Preparando cuenta 2: archivos del cliente" : "Preparing account 2: client files");
      EXPECT_TRUE(jobsSeen[i].Busy);
    }
    EXPECT_EQ(jobsSeen[jobsSeen.size() - 2].Percent, 100);
    const jobMsg& last = jobsSeen.back();
    EXPECT_EQ(last.Text, es ? "Cuenta 2 iniciada" : "Account 2 started");
    EXPECT_EQ(last.Percent, 100);
    EXPECT_TRUE(last.LaunchComplete);
    EXPECT_FALSE(last.Busy);

    ASSERT_EQ(launcher.started.size(), 2u);
    EXPECT_EQ(launcher.started[0].executable, gameIn(second()));
    EXPECT_EQ(launcher.started[0].workingDirectory, winpath::join(second(), "system"));
    EXPECT_EQ(launcher.started[1].arguments, (std::vector<std::string>{"--kestrune-party-voice-watcher", second()}));
    EXPECT_TRUE(testing::readTestFile(second() + "/system/L2.exe").has_value());
    EXPECT_FALSE(s.busy);
    EXPECT_TRUE(s.closing);
    EXPECT_TRUE(ws.errorBoxes.empty());
  }
}

// The two cases fail at different stages: the first while the client is refreshed, the second
// after that, when the game is started. Both must leave the launcher open and no longer busy, with
// the bare cause logged first and the text of the box after it.
TEST_F(GameLaunchTest, ASecondAccountThatCannotBePreparedOrStartedIsReported) {
  const struct {
    const char* name;
    std::string language;
    std::function<void(GameLaunchTest&)> arrange;
    std::string cause;
    std::string box;
  } cases[] = {
      {"refresh failed", "en",
       [](GameLaunchTest& t) {
         t.services.cloneSecondAccount = [](std::string_view, std::string_view, const std::function<void(int, int)>&) {
           return Status(fail("Second client missing system/L2.exe"));
         };
       },
       "Second client missing system/L2.exe", "Could not launch second account: Second client missing system/L2.exe"},
      {"start failed, Spanish", "es",
       [](GameLaunchTest& t) { t.launcher.failures.push_back({Error("start x: Access is denied.")}); },
       "Game launch: start x: Access is denied.",
       "No se pudo abrir la segunda cuenta: Game launch: start x: Access is denied."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GameLaunchTest& t = *this;
    // The first case replaces this function with one that fails. It is put back at the end of the
    // pass, since the second case needs a working refresh to get as far as starting the game.
    const auto realClone = services.cloneSecondAccount;
    c.arrange(t);
    s.language = c.language;
    ws.errorBoxes.clear();
    games.paths = {gameIn(first())};
    play(s, services);
    runWorkers();
    EXPECT_FALSE(s.busy);
    EXPECT_FALSE(s.closing);
    EXPECT_EQ(ws.errorBoxes, (std::vector<std::pair<std::string, std::string>>{{"Kestrune", c.box}}));
    const auto lines = logged();
    ASSERT_GE(lines.size(), 2u);
    // The log keeps growing from case to case, so the lines are counted from its end.
    EXPECT_EQ(lines[lines.size() - 2], "Dual account launch: " + c.cause);
    EXPECT_EQ(lines.back(), c.box);
    services.cloneSecondAccount = realClone;
  }
}

TEST_F(GameLaunchTest, FirstAccountFailuresAreLoggedAndShownAndTheLauncherStaysOpen) {
  const struct {
    const char* name;
    std::function<void(GameLaunchTest&)> arrange;
    std::string text;
  } cases[] = {
      {"missing executable", [](GameLaunchTest& t) { t.s.config.GameExecutable = "system/L2.bin"; },
       "Missing game executable: " + winpath::join(root.path(), "system\\L2.bin")},
      {"executable is a folder",
       [](GameLaunchTest& t) {
         // Writing a file below Folder.exe creates a directory of that name. The path then exists
         // but is no file, and it must be reported just like a missing one.
         testing::writeTestFile(t.root / "system/Folder.exe/x", "");
         t.s.config.GameExecutable = "system/Folder.exe";
       },
       "Missing game executable: " + winpath::join(root.path(), "system\\Folder.exe")},
      {"start failed", [](GameLaunchTest& t) { t.launcher.failures.push_back({Error("start y: bad exe format")}); },
       "Game launch: start y: bad exe format"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ws.errorBoxes.clear();
    // Undoes the previous case's path before arrange() runs. The last case needs a valid
    // executable, or it would stop at the missing file and never reach the failing start.
    s.config.GameExecutable = "system/L2.exe";
    c.arrange(*this);
    play(s, services);
    EXPECT_FALSE(s.closing);
    EXPECT_EQ(ws.errorBoxes, (std::vector<std::pair<std::string, std::string>>{{"Kestrune", c.text}}));
    EXPECT_EQ(logged().back(), c.text);
  }
}

// When the normal start fails because it needs elevation, play() logs that and turns to the shell.
// ShellExecute reports success with a value above 32, so 32 is the highest failure and 42 counts
// as started. The accepted case has to come last: closing is not reset between the passes, and the
// two others expect it to be false.
TEST_F(GameLaunchTest, AGameThatDemandsElevationGoesThroughThePrompt) {
  const std::string exe = gameIn(first());
  const struct {
    const char* name;
    ShellRunResult answer;
    std::string box;  // empty: started, the launcher closes
  } cases[] = {
      {"declined", {5, "The operation was canceled by the user."},
       "Windows canceled/failed L2.exe elevation (ShellExecute=5): The operation was canceled by the user."},
      {"failed", {32, "Access is denied."}, "Windows canceled/failed L2.exe elevation (ShellExecute=32): Access is denied."},
      {"accepted", {42, ""}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ws.errorBoxes.clear();
    shell.calls.clear();
    launcher.started.clear();
    pending.clear();
    // The second field marks the failure as a demand for elevation; the failures in the other
    // tests leave it out and never reach the shell.
    launcher.failures.push_back({Error("start: The requested operation requires elevation."), true});
    shell.answer = c.answer;
    play(s, services);
    EXPECT_EQ(shell.calls, (std::vector<std::pair<std::string, std::string>>{{exe, winpath::join(first(), "system")}}));
    const auto lines = logged();
    if (c.box.empty()) {
      EXPECT_TRUE(ws.errorBoxes.empty());
      EXPECT_TRUE(s.closing);
      EXPECT_EQ(lines.back(), "Game requires UAC elevation (740): " + exe);
      ASSERT_EQ(launcher.started.size(), 2u) << "the game's try, then the watcher";
      EXPECT_EQ(launcher.started[1].arguments.at(0), "--kestrune-party-voice-watcher");
      EXPECT_TRUE(pending.empty()) << "no wait for an elevated game";
    } else {
      EXPECT_FALSE(s.closing);
      EXPECT_EQ(ws.errorBoxes, (std::vector<std::pair<std::string, std::string>>{{"Kestrune", c.box}}));
      ASSERT_GE(lines.size(), 2u);
      EXPECT_EQ(lines[lines.size() - 2], "Game requires UAC elevation (740): " + exe);
      EXPECT_EQ(lines.back(), c.box);
      // The fake records a start even when it fails, so this single entry is the game's refused
      // try. No watcher follows it.
      EXPECT_EQ(launcher.started.size(), 1u);
    }
  }
}

// The game starts from bin, but the watcher needs a system folder in the client root. That is
// found out before a watcher start is tried, so there is one recorded start and one log line, with
// no further tries. The message reaches the status text, not an error box.
TEST_F(GameLaunchTest, AWatcherThatCannotStartIsShownButTheLaunchStillCounts) {
  // A game outside any system folder, in a root without one.
  testing::TempDir bare;
  testing::writeTestFile(bare / "bin/game.exe", "game");
  s.clientRoot = bare.path();
  s.config.GameExecutable = "bin/game.exe";
  play(s, services);
  ASSERT_EQ(launcher.started.size(), 1u);
  EXPECT_EQ(launcher.started[0].workingDirectory, winpath::join(bare.path(), "bin"));
  // The watcher's failure travels as a message, so the status text changes only once the messages
  // have been applied.
  consumeAll();
  EXPECT_EQ(s.statusText, "Zidaz Ididu no pudo iniciarse: game system folder missing");
  EXPECT_TRUE(s.closing);
  EXPECT_TRUE(ws.errorBoxes.empty());
  EXPECT_EQ(logged(), std::vector<std::string>{"Zidaz Ididu auto-start: game system folder missing"});
}

// A failing watcher start is repeated up to three times with a pause between the tries. With two
// failures there are three tries, two pauses and two log lines; with three failures the numbers
// stay the same, and a final line gives the fault.
TEST_F(GameLaunchTest, AWatcherThatFailsToStartIsTriedAgainAFewTimes) {
  const std::string fault = "start " + launcherExe() + ": Internal error.";
  const struct {
    const char* name;
    int failures;  // of the watcher's starts
    bool started;
  } cases[] = {
      {"first try", 0, true},
      {"third try", 2, true},
      {"never", 3, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case from a launcher that runs no game yet.
    for (auto& child : launcher.children) child->exit(0);
    runPending();
    launcher.started.clear();
    s.closing = false;
    s.work = Work::Idle;
    s.statusText.clear();
    const std::size_t logBefore = logged().size();
    std::vector<std::chrono::milliseconds> pauses;
    // Records the pause instead of sleeping. It is set in each pass because it refers to that
    // pass's own vector.
    services.pause = [&pauses](std::chrono::milliseconds d) { pauses.push_back(d); };
    // The fake uses up one entry per start, and an empty message lets the start succeed. This
    // entry covers the game, so that the faults queued next hit the watcher.
    launcher.failures.push_back({Error("")});  // the game starts
    for (int i = 0; i < c.failures; ++i) launcher.failures.push_back({Error(fault)});
    play(s, services);
    // For three failures this is min(4, 3) = 3: the limit on tries decides, not the number of
    // faults.
    const int tries = std::min(c.failures + 1, kWatcherStartTries);
    ASSERT_EQ(launcher.started.size(), static_cast<std::size_t>(1 + tries));
    for (std::size_t i = 1; i < launcher.started.size(); ++i) {
      EXPECT_EQ(launcher.started[i].arguments.at(0), "--kestrune-party-voice-watcher");
    }
    EXPECT_EQ(pauses, std::vector<std::chrono::milliseconds>(static_cast<std::size_t>(tries - 1), kWatcherStartPause));
    std::vector<std::string> logs;
    for (int i = 1; i < tries; ++i) {
      logs.push_back("Zidaz Ididu auto-start: try " + std::to_string(i) + " of 3 failed (" + fault + "); trying again");
    }
    if (!c.started) logs.push_back("Zidaz Ididu auto-start: " + fault);
    const auto all = logged();
    // Compares only the lines added in this pass, since the log file is shared by all three.
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(logBefore), all.end()), logs);
    consumeAll();
    EXPECT_TRUE(s.closing) << "the game runs either way";
    EXPECT_EQ(s.statusText.starts_with("Zidaz Ididu no pudo iniciarse"), !c.started) << s.statusText;
  }
}

}  // namespace
}  // namespace kestrune
