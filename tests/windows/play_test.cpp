// PLAY with the real executable and the test game, in a client root whose
// path has spaces: the first account, the second account, the refusal with
// both running, and the watcher stopping the first agent once its game is
// closed (after the real 90-second grace period).
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "base/win_path.h"
#include "support/launcher_log_lines.h"
#include "support/temp_dir.h"
#include "windows/launcher_window_reader.h"
#include "windows/process_helpers.h"

namespace kestrune {
namespace {

using testing::processesOf;
using testing::waitFor;

// Window pixels from canvas pixels.
LPARAM at(int canvasX, int canvasY) { return MAKELPARAM(canvasX * 960 / 1280, canvasY * 540 / 720); }
constexpr int kPlayX = 332, kPlayY = 335;

// A field of the report the test game writes beside itself.
std::string reported(const std::string& systemDir, const std::string& key) {
  const std::string text = testing::readTestFile(winpath::join(systemDir, "test-game-report.txt")).value_or("");
  const auto start = text.find(key + "=");
  if (start == std::string::npos) return {};
  const auto from = start + key.size() + 1;
  return text.substr(from, text.find("\r\n", from) - from);
}
std::string reportedCwd(const std::string& systemDir) { return reported(systemDir, "cwd"); }

class PlayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string launcher = testing::builtProgram("KESTRUNE_LAUNCHER_EXE");
    const std::string game = testing::builtProgram("KESTRUNE_TEST_GAME_EXE");
    ASSERT_FALSE(launcher.empty());
    ASSERT_FALSE(game.empty());
    root = base / "Client Root With Spaces";
    exe = winpath::join(root, "L2KestruneLauncher.exe");
    testing::writeTestFile(winpath::join(root, "launcher-settings.json"), "{\"checkUpdatesOnStart\": false}");
    testing::writeTestFile(winpath::join(root, "system\\Option.ini"), "[ZidazIdidu]\r\nPushToTalkKey=V\r\n");
    ASSERT_TRUE(::CopyFileW(win32::wide(launcher).c_str(), win32::wide(exe).c_str(), FALSE));
    ASSERT_TRUE(::CopyFileW(win32::wide(game).c_str(), win32::wide(gameIn(root)).c_str(), FALSE));
  }
  void TearDown() override {
    testing::killAll(gameIn(root));
    testing::killAll(gameIn(second()));
    testing::killAll(exe);
  }
  std::string second() const { return winpath::join(root, "_Kestrune_Cuenta2"); }
  static std::string gameIn(const std::string& r) { return winpath::join(r, "system\\L2.exe"); }

  // Starts the launcher window and presses PLAY; the launcher's process.
  win32::UniqueHandle startAndPlay() {
    std::wstring cmd = L"\"" + win32::wide(exe) + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    EXPECT_TRUE(::CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, win32::wide(root).c_str(),
                                 &si, &pi));
    ::CloseHandle(pi.hThread);
    win32::UniqueHandle process(pi.hProcess);
    HWND hwnd = nullptr;
    EXPECT_TRUE(waitFor([&] { return (hwnd = ::FindWindowW(L"KestruneLauncherV71Stable", nullptr)) != nullptr; }, 20000));
    EXPECT_TRUE(testing::waitUntilOpaque(hwnd)) << "the window did not fade in";
    ::PostMessageW(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, at(kPlayX, kPlayY));
    ::PostMessageW(hwnd, WM_LBUTTONUP, 0, at(kPlayX, kPlayY));
    return process;
  }
  std::string logText() {
    std::string all;
    for (const std::string& line : testing::launcherLogTexts(appData)) all += line + "\n";
    return all;
  }
  static DWORD exitStatus(const win32::UniqueHandle& p, DWORD ms) {
    if (::WaitForSingleObject(p.get(), ms) != WAIT_OBJECT_0) return STILL_ACTIVE;
    DWORD code = 0;
    ::GetExitCodeProcess(p.get(), &code);
    return code;
  }

  testing::TempDir base;
  testing::TempDir appData;
  testing::TempDir local;
  testing::ScopedEnv appEnv{"AppData", appData.path()};
  testing::ScopedEnv localEnv{"LOCALAPPDATA", local.path()};
  std::string root, exe;
};

TEST_F(PlayTest, FirstAccountSecondAccountRefusalAndTheWatcherStoppingItsAgent) {
  // 1. No game running: the first account's game, its watcher and agent.
  {
    win32::UniqueHandle launcher = startAndPlay();
    EXPECT_EQ(exitStatus(launcher, 20000), 0u) << "the launcher closes after the launch";
  }
  const auto firstStarted = std::chrono::steady_clock::now();
  ASSERT_TRUE(waitFor([&] { return processesOf(gameIn(root)).size() == 1; }, 10000)) << "the game did not start";
  ASSERT_TRUE(waitFor([&] { return processesOf(exe).size() == 2; }, 10000)) << "watcher and agent";
  EXPECT_EQ(toLower(reportedCwd(winpath::join(root, "system"))), toLower(winpath::join(root, "system")));
  ASSERT_TRUE(waitFor([&] { return testing::testPathExists(winpath::join(root, "system\\ZidazIdiduRuntime.ini")); },
                      10000))
      << "the agent did not start";

  // 2. The first account runs: the second account is prepared and started.
  {
    win32::UniqueHandle launcher = startAndPlay();
    EXPECT_EQ(exitStatus(launcher, 60000), 0u);
  }
  const std::string secondSystem = winpath::join(second(), "system");
  ASSERT_TRUE(waitFor([&] { return !reported(secondSystem, "pid").empty(); }, 10000)) << logText();
  EXPECT_EQ(toLower(reportedCwd(secondSystem)), toLower(secondSystem));
  ASSERT_TRUE(waitFor([&] { return processesOf(exe).size() == 4; }, 10000)) << "two watchers and two agents";

  // Wine lists a process under the first path its image file was mapped
  // from, so the second game, started through a hard link to the running
  // first one, is listed under the first account's path (Windows lists it
  // under its own). From here on the second account runs a copy of the game,
  // started the way the launcher starts it.
  EXPECT_EQ(processesOf(gameIn(root)).size(), 2u);
  {
    win32::UniqueHandle linked(
        ::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, std::stoul(reported(secondSystem, "pid"))));
    ASSERT_TRUE(linked);
    ::TerminateProcess(linked.get(), 1);
    ::WaitForSingleObject(linked.get(), 5000);
    // The link's file is still mapped by the first game: rename it away.
    ASSERT_TRUE(::MoveFileExW(win32::wide(gameIn(second())).c_str(),
                              win32::wide(winpath::join(secondSystem, "L2.linked")).c_str(), 0));
    ASSERT_TRUE(::CopyFileW(win32::wide(gameIn(root)).c_str(), win32::wide(gameIn(second())).c_str(), FALSE));
    std::wstring cmd = L"\"" + win32::wide(gameIn(second())) + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(::CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                 win32::wide(secondSystem).c_str(), &si, &pi));
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
  }
  ASSERT_TRUE(waitFor([&] { return processesOf(gameIn(second())).size() == 1; }, 10000));

  // 3. Both run: a box, and nothing starts.
  {
    win32::UniqueHandle launcher = startAndPlay();
    HWND box = nullptr;
    ASSERT_TRUE(waitFor([&] { return (box = ::FindWindowW(L"#32770", L"Kestrune")) != nullptr; }, 10000));
    EXPECT_EQ(testing::boxMessage(box),
              L"Two Lineage II accounts are already open on this PC. Close one before launching another.");
    ::SendMessageW(::GetDlgItem(box, IDOK), BM_CLICK, 0, 0);
    HWND hwnd = ::FindWindowW(L"KestruneLauncherV71Stable", nullptr);
    ASSERT_NE(hwnd, nullptr) << "the launcher stays open";
    ::PostMessageW(hwnd, WM_CLOSE, 0, 0);
    EXPECT_EQ(exitStatus(launcher, 20000), 0u);
  }
  EXPECT_EQ(processesOf(gameIn(root)).size(), 1u);
  EXPECT_EQ(processesOf(gameIn(second())).size(), 1u);
  EXPECT_EQ(processesOf(exe).size(), 4u);

  // 4. The first game closes: its agent lives on through the grace period,
  // then its watcher kills it; the second account's pair stays.
  testing::killAll(gameIn(root));
  // Well inside the grace period: the agent must still run.
  std::this_thread::sleep_for(std::chrono::seconds(7));
  EXPECT_EQ(processesOf(exe).size(), 4u) << "killed before the grace period ended";
  const bool stopped = waitFor([&] { return processesOf(exe).size() == 2; }, 150000);
  const auto after = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - firstStarted);
  ASSERT_TRUE(stopped) << "the first agent still runs " << after.count() << " s after its start";
  RecordProperty("first_agent_stopped_after_s", static_cast<int>(after.count()));
  EXPECT_EQ(processesOf(gameIn(second())).size(), 1u);

  const auto lines = testing::launcherLogTexts(appData);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Built-in Zidaz Ididu started for " + root), 1);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Built-in Zidaz Ididu started for " + second()), 1);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Zidaz Ididu stopped because game closed"), 1);
}

}  // namespace
}  // namespace kestrune
