// The real L2KestruneLauncher.exe in its run modes, started as a child process.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/text.h"
#include "base/win_path.h"
#include "launcher/launcher_log.h"
#include "platform/env.h"
#include "support/temp_dir.h"
#include "support/test_servers.h"
#include "win32/handle.h"
#include "win32/wide.h"

namespace kestrune {
namespace {

using testing::ScopedEnv;
using testing::TempDir;
using win32::UniqueHandle;
using win32::wide;

// The build hands over the executable's Linux path; Wine shows "/" as Z:.
std::string launcherExe() {
  const auto p = env::getEnv("KESTRUNE_LAUNCHER_EXE");
  if (!p || p->empty()) return {};
  if (p->front() == '/') return "Z:" + winpath::clean(*p);
  return *p;
}

struct Child {
  UniqueHandle process;
  DWORD exitCode = STILL_ACTIVE;
  bool exited = false;

  Child() = default;
  Child(Child&&) = default;

  bool wait(DWORD ms) {
    if (::WaitForSingleObject(process.get(), ms) != WAIT_OBJECT_0) return false;
    ::GetExitCodeProcess(process.get(), &exitCode);
    exited = true;
    return true;
  }
  ~Child() {
    if (process && !exited) {
      ::TerminateProcess(process.get(), 1);
      ::WaitForSingleObject(process.get(), 5000);
    }
  }
};

class LauncherExeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string src = launcherExe();
    ASSERT_FALSE(src.empty()) << "KESTRUNE_LAUNCHER_EXE is not set";
    exe = winpath::join(root.path(), "L2KestruneLauncher.exe");
    ASSERT_TRUE(::CopyFileW(wide(src).c_str(), wide(exe).c_str(), FALSE)) << src;
  }

  Child start(const std::string& args) {
    std::wstring cmd = L"\"" + wide(exe) + L"\"";
    if (!args.empty()) cmd += L" " + wide(args);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    Child c;
    EXPECT_TRUE(::CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                 wide(root.path()).c_str(), &si, &pi));
    if (pi.hThread != nullptr) ::CloseHandle(pi.hThread);
    c.process.reset(pi.hProcess);
    return c;
  }

  static HWND findLauncherWindow(DWORD ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < deadline) {
      if (HWND h = ::FindWindowW(L"KestruneLauncherV71Stable", nullptr)) return h;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return nullptr;
  }

  TempDir root;
  TempDir appData;
  ScopedEnv env{"AppData", appData.path()};
  std::string exe;
};

TEST_F(LauncherExeTest, AgentModeWithoutAcceptedRootEndsAtOnceWithStatusZero) {
  const std::string cases[] = {
      "--kestrune-voice-agent",
      "--kestrune-voice-agent \"C:\\somewhere\\else\"",
      "--kestrune-party-voice-watcher \"C:\\somewhere\\else\"",
  };
  for (const std::string& args : cases) {
    SCOPED_TRACE(args);
    Child c = start(args);
    ASSERT_TRUE(c.wait(20000)) << "did not end";
    EXPECT_EQ(c.exitCode, 0u);
  }
  EXPECT_EQ(::FindWindowW(L"KestruneLauncherV71Stable", nullptr), nullptr);
}

TEST_F(LauncherExeTest, AgentModeWithItsOwnRootRunsAndEnds) {
  // The root in other letter case and with a trailing backslash, which must be
  // doubled before the closing quote to reach the program as one backslash.
  Child c = start("--kestrune-voice-agent \"" + toLower(root.path()) + "\\\\\"");
  ASSERT_TRUE(c.wait(20000));
  EXPECT_EQ(c.exitCode, 0u);
}

TEST_F(LauncherExeTest, WindowModeShowsACentredLayeredWindowAndExitsCleanlyOnClose) {
  // A broken client-root settings file is logged, not shown.
  testing::writeTestFile(winpath::join(root.path(), "launcher-settings.json"), "{\"newsUrl\": ");
  Child c = start("");
  HWND hwnd = findLauncherWindow(30000);
  ASSERT_NE(hwnd, nullptr) << "no launcher window";

  wchar_t title[64] = {};
  ::GetWindowTextW(hwnd, title, 64);
  EXPECT_STREQ(title, L"Kestrune");
  RECT r{};
  ASSERT_TRUE(::GetWindowRect(hwnd, &r));
  EXPECT_EQ(r.right - r.left, 960);
  EXPECT_EQ(r.bottom - r.top, 540);
  const int sw = ::GetSystemMetrics(SM_CXSCREEN);
  const int sh = ::GetSystemMetrics(SM_CYSCREEN);
  EXPECT_EQ(r.left, std::max((sw - 960) / 2, 0));
  EXPECT_EQ(r.top, std::max((sh - 540) / 2, 0));
  const LONG_PTR style = ::GetWindowLongPtrW(hwnd, GWL_STYLE);
  EXPECT_TRUE(style & WS_POPUP);
  EXPECT_FALSE(style & WS_CAPTION);
  EXPECT_TRUE(::GetWindowLongPtrW(hwnd, GWL_EXSTYLE) & WS_EX_LAYERED);

  // The fade-in reaches full opacity.
  BYTE alpha = 0;
  for (int i = 0; i < 100 && alpha != 255; ++i) {
    DWORD flags = 0;
    COLORREF key = 0;
    ::GetLayeredWindowAttributes(hwnd, &key, &alpha, &flags);
    if (alpha != 255) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(alpha, 255);

  ::PostMessageW(hwnd, WM_CLOSE, 0, 0);
  ASSERT_TRUE(c.wait(20000)) << "launcher did not exit after WM_CLOSE";
  EXPECT_EQ(c.exitCode, 0u);
  EXPECT_FALSE(::IsWindow(hwnd));

  const auto log = testing::readTestFile(winpath::join(appData.path(), "L2Kestrune\\launcher.log"));
  ASSERT_TRUE(log.has_value()) << "no launcher.log under %AppData%\\L2Kestrune";
  EXPECT_NE(log->find("parse error"), std::string::npos) << *log;
}

// The start-up check against a patch server that answers 503: the launcher
// logs the error and shows no box; the window stays until it is closed.
TEST_F(LauncherExeTest, AFailedStartUpCheckIsLoggedWithoutABox) {
  const auto servers = testing::testServers();
  ASSERT_TRUE(servers.ok()) << "KESTRUNE_TEST_SERVERS is not set or the servers are not running";
  const std::string settings =
      "{\"manifestUrl\": \"" + servers.faultSite() + "/status/503\", \"checkUpdatesOnStart\": true}";
  testing::writeTestFile(winpath::join(root.path(), "launcher-settings.json"), settings);
  Child c = start("");
  HWND hwnd = findLauncherWindow(30000);
  ASSERT_NE(hwnd, nullptr) << "no launcher window";
  const std::string logPath = winpath::join(appData.path(), "L2Kestrune\\launcher.log");
  std::string log;
  for (int i = 0; i < 600 && log.find("manifest: HTTP 503") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    log = testing::readTestFile(logPath).value_or("");
  }
  EXPECT_NE(log.find(" manifest: HTTP 503\n"), std::string::npos) << log;

  // A box would be shown right after the log line, on the window's thread.
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  struct Search {
    DWORD pid;
    int others = 0;
    HWND launcher;
  } search{::GetProcessId(c.process.get()), 0, hwnd};
  ::EnumWindows(
      [](HWND w, LPARAM p) -> BOOL {
        auto* s = reinterpret_cast<Search*>(p);
        DWORD pid = 0;
        ::GetWindowThreadProcessId(w, &pid);
        if (pid == s->pid && w != s->launcher && ::IsWindowVisible(w)) ++s->others;
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  EXPECT_EQ(search.others, 0) << "a window other than the launcher's was shown";
  EXPECT_TRUE(::IsWindow(hwnd));

  ::PostMessageW(hwnd, WM_CLOSE, 0, 0);
  ASSERT_TRUE(c.wait(20000)) << "launcher did not exit after WM_CLOSE";
  EXPECT_EQ(c.exitCode, 0u);
}

TEST(LogErrorOnWindows, WritesItsLineUnderAppData) {
  TempDir appData;
  ScopedEnv env("AppData", appData.path());
  logErrorAt(LocalTime{2025, 3, 1, 18, 4, 5, -3 * 3600}, "Game launch: failed");
  logError("second");
  const auto log = testing::readTestFile(winpath::join(appData.path(), "L2Kestrune\\launcher.log"));
  ASSERT_TRUE(log.has_value());
  EXPECT_EQ(log->substr(0, 47), "2025-03-01T18:04:05-03:00 Game launch: failed\n2");
  EXPECT_EQ(log->substr(log->size() - 8), " second\n");
}

}  // namespace
}  // namespace kestrune
