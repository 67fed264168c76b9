// The real L2KestruneLauncher.exe in its run modes, started as a child process.
#include <windows.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <oleacc.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

#include <chrono>
#include <thread>

#include "base/text.h"
#include "base/win_path.h"
#include "core/launcher_log.h"
#include "core/running_games.h"
#include "crypto/encoding.h"
#include "crypto/sha256.h"
#include "platform/env.h"
#include "support/temp_dir.h"
#include "support/test_servers.h"
#include "windows/launcher_window_reader.h"
#include "windows/bmp_artifact.h"
#include "windows/process_helpers.h"
#include "voice/agent/options.h"
#include "win32/com.h"
#include "win32/handle.h"
#include "win32/wide.h"

namespace kestrune {
namespace {

using testing::AccessibleChild;
using testing::readAccessible;
using testing::ScopedEnv;
using testing::TempDir;
using win32::UniqueHandle;
using win32::wide;

std::string launcherExe() { return testing::builtProgram("KESTRUNE_LAUNCHER_EXE"); }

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

  // A crash of any launcher the test started fails it, with the report.
  void TearDown() override {
    const std::string text =
        testing::readTestFile(winpath::join(appData.path(), "L2Kestrune\\launcher.log")).value_or("");
    for (std::size_t at = text.find(" crash: "); at != std::string::npos; at = text.find(" crash: ", at + 1)) {
      const std::size_t newline = text.rfind('\n', at);
      const std::size_t begin = newline == std::string::npos ? 0 : newline + 1;
      const std::size_t end = text.find('\n', at);
      ADD_FAILURE() << "a launcher crashed: " << text.substr(begin, end == std::string::npos ? end : end - begin);
    }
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
  TempDir local;
  ScopedEnv localEnv("LOCALAPPDATA", local.path());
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
  EXPECT_FALSE(testing::testPathExists(winpath::join(local.path(), "L2Kestrune"))) << "no agent started";
}

TEST_F(LauncherExeTest, AgentModeWithItsOwnRootStartsTheAgent) {
  TempDir local;
  ScopedEnv localEnv("LOCALAPPDATA", local.path());
  // The root in other letter case and with a trailing backslash, which must be
  // doubled before the closing quote to reach the program as one backslash.
  Child c = start("--kestrune-voice-agent \"" + toLower(root.path()) + "\\\\\"");
  // Accepted: the agent started for this client's system folder, and runs
  // until it is stopped.
  const std::string logPath = winpath::join(localDir(winpath::join(root.path(), "system")), "ZidazIdiduClient.log");
  std::optional<std::string> log;
  for (int i = 0; i < 200; ++i) {
    log = testing::readTestFile(logPath);
    if (log && log->find("starting ---") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(log.has_value()) << "the agent did not start";
  EXPECT_NE(log->find(" --- Zidaz Ididu Native (CT_0) starting ---\n"), std::string::npos) << *log;
  EXPECT_FALSE(c.wait(500)) << "the agent ended by itself";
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

  // A box would be shown on the window's thread as it takes the check's
  // outcome, which its status line then shows.
  const win32::ComScope com(COINIT_APARTMENTTHREADED);
  std::string status;
  EXPECT_TRUE(testing::waitFor([&] { return (status = testing::accessibleStatus(hwnd)) == "Patch server unavailable"; },
                               30000, 50))
      << "status: " << status;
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

namespace kestrune {
namespace {

// The prefix's https handler pointed at the URL recorder for a test, so that
// nothing reaches a browser (Wine's default handler hands addresses to the
// host). Wine reads it from HKLM\Software\Classes.
class ScopedHttpsHandler {
 public:
  explicit ScopedHttpsHandler(const std::string& recorder) {
    const std::wstring command = L"\"Z:" + wide(winpath::clean(recorder)) + L"\" \"%1\"";
    if (::RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &key_,
                          nullptr) != ERROR_SUCCESS) {
      key_ = nullptr;
      return;
    }
    wchar_t old[1024] = {};
    DWORD size = sizeof old, type = 0;
    if (::RegQueryValueExW(key_, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(old), &size) == ERROR_SUCCESS &&
        type == REG_SZ) {
      old_ = old;
    }
    set_ = write(command);
  }
  ~ScopedHttpsHandler() {
    if (key_ == nullptr) return;
    if (old_) write(*old_);
    ::RegCloseKey(key_);
  }
  bool set() const { return set_; }

 private:
  bool write(const std::wstring& v) {
    return ::RegSetValueExW(key_, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()),
                            static_cast<DWORD>((v.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
  }
  static constexpr const wchar_t* kKey = L"Software\\Classes\\https\\shell\\open\\command";
  HKEY key_ = nullptr;
  std::optional<std::wstring> old_;
  bool set_ = false;
};

// The window as the screen shows it, once its picture holds still (two
// looks 50 ms apart alike, for at most 3 s), as a BMP file under
// KESTRUNE_ARTIFACTS.
void saveWindowShot(HWND window, const char* name) {
  RECT r{};
  ::GetWindowRect(window, &r);
  const int w = r.right - r.left, h = r.bottom - r.top;
  const auto look = [&] {
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(w) * h * 4);
    BITMAPINFO info{};
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), w, -h, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    std::uint8_t* bits = nullptr;
    HDC screen = ::GetDC(nullptr);
    HDC mem = ::CreateCompatibleDC(screen);
    HBITMAP bmp = ::CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, reinterpret_cast<void**>(&bits), nullptr, 0);
    HGDIOBJ old = ::SelectObject(mem, bmp);
    ::BitBlt(mem, 0, 0, w, h, screen, r.left, r.top, SRCCOPY);
    ::GdiFlush();
    if (bits != nullptr) std::copy(bits, bits + pixels.size(), pixels.begin());
    ::SelectObject(mem, old);
    ::DeleteObject(bmp);
    ::DeleteDC(mem);
    ::ReleaseDC(nullptr, screen);
    return pixels;
  };
  std::vector<std::uint8_t> last = look();
  testing::waitFor(
      [&] {
        std::vector<std::uint8_t> now = look();
        const bool still = now == last;
        last = std::move(now);
        return still;
      },
      3000, 50);
  testing::saveBmpArtifact(name, w, h, last.data());
}

// Window pixels from canvas pixels.
LPARAM at(int canvasX, int canvasY) { return MAKELPARAM(canvasX * 960 / 1280, canvasY * 540 / 720); }

void click(HWND hwnd, int canvasX, int canvasY) {
  ::PostMessageW(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, at(canvasX, canvasY));
  ::PostMessageW(hwnd, WM_LBUTTONUP, 0, at(canvasX, canvasY));
}

HCURSOR currentCursor() {
  CURSORINFO info{sizeof info};
  ::GetCursorInfo(&info);
  return info.hCursor;
}

// The cursor with the real pointer moved to a canvas point of the window,
// once it is another than `before` (the window has taken the move), or
// after 2 s without a change.
HCURSOR cursorAt(HWND hwnd, int canvasX, int canvasY, HCURSOR before) {
  RECT r{};
  ::GetWindowRect(hwnd, &r);
  ::SetCursorPos(r.left + canvasX * 960 / 1280, r.top + canvasY * 540 / 720);
  HCURSOR now = before;
  testing::waitFor([&] { return (now = currentCursor()) != before; }, 2000, 20);
  return now;
}

TEST_F(LauncherExeTest, HoverShowsTheHandAndClicksOpenOnlyHttpsAddresses) {
  const auto servers = testing::testServers();
  ASSERT_TRUE(servers.ok()) << "KESTRUNE_TEST_SERVERS is not set or the servers are not running";
  const auto recorder = env::getEnv("KESTRUNE_URL_RECORDER_EXE");
  ASSERT_TRUE(recorder.has_value()) << "KESTRUNE_URL_RECORDER_EXE is not set";
  TempDir local;
  ScopedEnv localEnv("LocalAppData", local.path());
  const std::string urls = winpath::join(root.path(), "opened.txt");
  ScopedEnv urlLog("KESTRUNE_URL_LOG", urls);
  ScopedHttpsHandler handler(*recorder);
  ASSERT_TRUE(handler.set());
  testing::writeTestFile(winpath::join(root.path(), "launcher-settings.json"),
                         "{\"checkUpdatesOnStart\": false, \"websiteUrl\": \"http://localhost/plain\", \"newsUrl\": \"" +
                             servers.nginxSite() + "/api/launcher-news.php\"}");
  Child c = start("");
  HWND hwnd = findLauncherWindow(30000);
  ASSERT_NE(hwnd, nullptr) << "no launcher window";
  // The news arrived once the answer is cached.
  const std::string cache = winpath::join(local.path(), "L2Kestrune\\news.json");
  for (int i = 0; i < 200 && !testing::testPathExists(cache); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(testing::testPathExists(cache)) << "no news";
  // The window shows the cards once a reader finds them as links.
  const win32::ComScope com(COINIT_APARTMENTTHREADED);
  ASSERT_TRUE(testing::waitFor(
      [&] {
        const auto tree = readAccessible(hwnd);
        return std::any_of(tree.begin(), tree.end(), [](const AccessibleChild& e) { return e.role == ROLE_SYSTEM_LINK; });
      },
      10000, 50))
      << "no news cards";

  // Under Wine a cursor handle is only meaningful in its own process, so the
  // cursors are compared with each other: one shape over buttons, another
  // over the background. Each point's cursor differs from the one before
  // (a move the window has not taken yet leaves the cursor as it was).
  const HCURSOR overPlay = cursorAt(hwnd, 153 + 179, 287 + 48, currentCursor());
  const HCURSOR overBackground = cursorAt(hwnd, 700, 200, overPlay);
  const HCURSOR overCard = cursorAt(hwnd, 187, 550, overBackground);
  const HCURSOR overPlayCorner = cursorAt(hwnd, 155, 289, overCard);  // transparent: not PLAY
  EXPECT_NE(overPlay, nullptr);
  EXPECT_NE(overPlay, overBackground);
  EXPECT_EQ(overCard, overPlay);
  EXPECT_EQ(overPlayCorner, overBackground);

  click(hwnd, 1139, 676);  // WEB, whose address here is plain http: nothing opens
  click(hwnd, 187, 550);   // the first card
  std::string opened;
  for (int i = 0; i < 200 && opened.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    opened = testing::readTestFile(urls).value_or("");
  }
  // WEB was clicked first; an address it opened would come within a second.
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  opened = testing::readTestFile(urls).value_or("");
  EXPECT_EQ(opened, servers.nginxSite() + "/news/a\n") << "only the card's https address was opened";

  ::PostMessageW(hwnd, WM_CLOSE, 0, 0);
  ASSERT_TRUE(c.wait(20000));
  EXPECT_EQ(c.exitCode, 0u);
}

// While an update runs the window refuses to close and says why in a box
// owned by the launcher window.
TEST_F(LauncherExeTest, ClosingDuringAnUpdateIsRefusedWithABox) {
  const auto servers = testing::testServers();
  ASSERT_TRUE(servers.ok()) << "KESTRUNE_TEST_SERVERS is not set or the servers are not running";
  testing::writeTestFile(winpath::join(root.path(), "launcher-settings.json"),
                         "{\"manifestUrl\": \"" + servers.faultSite() + "/stall-headers\", \"checkUpdatesOnStart\": true}");
  Child c = start("");
  HWND hwnd = findLauncherWindow(30000);
  ASSERT_NE(hwnd, nullptr) << "no launcher window";
  // The update runs once REPAIR is unavailable to a reader.
  {
    const win32::ComScope com(COINIT_APARTMENTTHREADED);
    ASSERT_TRUE(testing::waitFor(
        [&] {
          const auto tree = readAccessible(hwnd);
          return tree.size() > 2 && tree[2].name == "REPAIR" && (tree[2].state & STATE_SYSTEM_UNAVAILABLE);
        },
        30000, 50))
        << "no update runs";
  }
  ::PostMessageW(hwnd, WM_CLOSE, 0, 0);
  HWND box = nullptr;
  for (int i = 0; i < 100 && box == nullptr; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    box = ::FindWindowW(L"#32770", L"Kestrune");
  }
  ASSERT_NE(box, nullptr) << "no box";
  EXPECT_EQ(::GetWindow(box, GW_OWNER), hwnd);
  const std::wstring text = testing::boxMessage(box);
  EXPECT_EQ(text, L"Finish the update before closing the launcher.");
  EXPECT_TRUE(::IsWindow(hwnd)) << "the window stays";
  saveWindowShot(box, "close-refused.bmp");
  ::PostMessageW(box, WM_COMMAND, IDOK, 0);
}

std::string fileSha(const std::string& path) {
  const auto content = testing::readTestFile(path);
  return content ? crypto::hexEncode(crypto::sha256(asBytes(*content))) : std::string("<missing>");
}

// Requests nginx logged so far for this path.
std::size_t requestsFor(const testing::TestServers& servers, const std::string& path) {
  const std::string log = testing::readTestFile(winpath::join(servers.dir, "logs\\access.log")).value_or("");
  std::size_t n = 0;
  for (std::size_t at = log.find("GET " + path + " "); at != std::string::npos; at = log.find("GET " + path + " ", at + 1)) ++n;
  return n;
}

class SelfUpdateExeTest : public LauncherExeTest {
 protected:
  void SetUp() override {
    LauncherExeTest::SetUp();
    servers = testing::testServers();
    ASSERT_TRUE(servers.ok()) << "KESTRUNE_TEST_SERVERS is not set or the servers are not running";
  }
  // The client root holds only the launcher; the release brings the rest.
  void useRelease(const std::string& release) {
    const std::string base = servers.nginxSite() + "/releases/" + release + "/patch/";
    testing::writeTestFile(winpath::join(root.path(), "launcher-settings.json"),
                           "{\"manifestUrl\": \"" + base + "manifest.json\", \"signatureUrl\": \"" + base +
                               "manifest.sig\", \"filesBaseUrl\": \"" + base + "files/\", \"checkUpdatesOnStart\": true}");
  }
  // Whatever a failed test left running from the client root goes.
  void TearDown() override {
    testing::killAll(exe);
    LauncherExeTest::TearDown();
  }
  std::string cache(const std::string& name) const { return winpath::join(root.path(), ".launcher-cache\\" + name); }
  bool releaseInstalled() const {
    return testing::readTestFile(cache("release-sequence")) == "8\n" &&
           testing::readTestFile(winpath::join(root.path(), "readme.txt")) == "read me\n";
  }
  std::string log() const {
    return testing::readTestFile(winpath::join(appData.path(), "L2Kestrune\\launcher.log")).value_or("");
  }
  // Closes the launcher window of `c`, asking again until its update has
  // ended (a close during one is refused).
  static bool closeWhenIdle(Child& c) {
    HWND hwnd = findLauncherWindow(1000);
    return testing::waitFor(
        [&] {
          ::PostMessageW(hwnd, WM_CLOSE, 0, 0);
          return c.wait(1000);
        },
        30000);
  }

  testing::TestServers servers;
};

// A release that ships the next launcher build: the running launcher puts it
// in its own place and starts it; the new build confirms, installs the
// release's game files and removes the previous executable.
TEST_F(SelfUpdateExeTest, TheLauncherReplacesItselfWithTheBuildTheReleaseShips) {
  const std::string next = testing::builtProgram("KESTRUNE_NEXT_LAUNCHER_EXE");
  ASSERT_FALSE(next.empty()) << "KESTRUNE_NEXT_LAUNCHER_EXE is not set";
  useRelease("launcher-next");
  Child old = start("");
  ASSERT_TRUE(old.wait(120000)) << "the launcher did not hand over to the new build\n" << log();
  EXPECT_EQ(old.exitCode, 0u);

  EXPECT_EQ(fileSha(exe), fileSha(next)) << "the new build is in place";
  HWND hwnd = findLauncherWindow(30000);
  ASSERT_NE(hwnd, nullptr) << "the new build shows no window\n" << log();
  DWORD pid = 0;
  ::GetWindowThreadProcessId(hwnd, &pid);
  const auto running = testing::processesOf(exe);
  ASSERT_EQ(running.size(), 1u);
  EXPECT_EQ(running[0].pid, pid) << "the window is the new build's, started from the client root";
  UniqueHandle process(::OpenProcess(SYNCHRONIZE, FALSE, pid));

  EXPECT_TRUE(testing::waitFor([&] { return releaseInstalled(); }, 90000)) << log();
  EXPECT_TRUE(testing::waitFor([&] { return !testing::readTestFile(cache("previous-launcher.exe")); }, 30000))
      << "the previous executable is left";
  const std::string text = log();
  // In the log: the swap, the new build's confirmation, the hand-over, then
  // the release installed by the new build.
  const auto swapped = text.find(" in its place and starts it\n");
  const auto confirmed = text.find("verified release 8 with its own keys and confirmed its start\n");
  const auto handed = text.find(", which installs the release's game files\n");
  const auto installed = text.find("release test-8 installed: 5 files changed");
  EXPECT_NE(swapped, std::string::npos) << text;
  EXPECT_NE(confirmed, std::string::npos) << text;
  EXPECT_NE(handed, std::string::npos) << text;
  EXPECT_NE(installed, std::string::npos) << text;
  EXPECT_LT(swapped, confirmed) << text;
  EXPECT_LT(confirmed, installed) << text;

  // Closing once the new build's run has ended.
  ASSERT_TRUE(testing::waitFor(
      [&] {
        ::PostMessageW(hwnd, WM_CLOSE, 0, 0);
        if (HWND box = ::FindWindowW(L"#32770", L"Kestrune")) ::PostMessageW(box, WM_COMMAND, IDOK, 0);
        return ::WaitForSingleObject(process.get(), 1000) == WAIT_OBJECT_0;
      },
      30000))
      << "the new build did not close";
}

// A release whose launcher build ends at once: the build is taken out, the
// launcher that runs is put back in its place, goes on and installs the
// release itself. The next start tries the build again; after a second
// failure the third try waits.
TEST_F(SelfUpdateExeTest, ABuildThatEndsAtOnceIsTakenOutAndTriedAgainLater) {
  const std::string broken = testing::builtProgram("KESTRUNE_BROKEN_LAUNCHER_EXE");
  ASSERT_FALSE(broken.empty()) << "KESTRUNE_BROKEN_LAUNCHER_EXE is not set";
  const std::string brokenSha = fileSha(broken);
  const std::string original = fileSha(exe);
  useRelease("launcher-broken");
  const std::string brokenPath = "/releases/launcher-broken/patch/files/" + brokenSha;
  const std::size_t fetchedBefore = requestsFor(servers, brokenPath);
  for (int attempt = 1; attempt <= 2; ++attempt) {
    SCOPED_TRACE(attempt);
    Child c = start("");
    ASSERT_NE(findLauncherWindow(30000), nullptr);
    EXPECT_TRUE(testing::waitFor([&] { return testing::readTestFile(cache("launcher-tries")).value_or("").starts_with(
                                                  brokenSha + " " + std::to_string(attempt) + " "); },
                                 60000))
        << log();
    EXPECT_TRUE(testing::waitFor([&] { return releaseInstalled(); }, 90000)) << log();
    EXPECT_FALSE(c.wait(0)) << "the launcher goes on";
    EXPECT_EQ(fileSha(exe), original) << "the launcher that runs is back in its place";
    EXPECT_FALSE(testing::readTestFile(cache("previous-launcher.exe")).has_value());
    EXPECT_FALSE(testing::readTestFile(cache("launcher-refused")).has_value());
    EXPECT_NE(log().find("it ended with status 1 before it confirmed its start"), std::string::npos) << log();
    EXPECT_EQ(requestsFor(servers, brokenPath), fetchedBefore + attempt);
    ASSERT_TRUE(closeWhenIdle(c));
  }
  // The third start: the release is checked again, the build waits.
  const std::size_t signatures = requestsFor(servers, "/releases/launcher-broken/patch/manifest.sig");
  Child again = start("");
  ASSERT_NE(findLauncherWindow(30000), nullptr);
  EXPECT_TRUE(testing::waitFor(
      [&] { return requestsFor(servers, "/releases/launcher-broken/patch/manifest.sig") > signatures; }, 30000));
  EXPECT_TRUE(testing::waitFor([&] { return log().find("it failed 2 tries; the next comes after") != std::string::npos; },
                               30000))
      << log();
  EXPECT_EQ(requestsFor(servers, brokenPath), fetchedBefore + 2) << "the failed build was fetched again";
  EXPECT_EQ(fileSha(exe), original);
  EXPECT_FALSE(again.wait(0));
  ASSERT_TRUE(closeWhenIdle(again));
}

// A release naming a build made with another update key: the build starts
// and shows its window but cannot verify the release, so it ends without
// confirming; the launcher that started it is put back, goes on and
// installs the release. A release naming a good build then takes over.
TEST_F(SelfUpdateExeTest, ABuildWithAnotherUpdateKeyIsPutBackAndAGoodOneTakesOver) {
  const std::string original = fileSha(exe);
  useRelease("launcher-other-key");
  {
    Child c = start("");
    ASSERT_NE(findLauncherWindow(30000), nullptr);
    EXPECT_TRUE(testing::waitFor([&] { return releaseInstalled(); }, 120000)) << log();
    EXPECT_TRUE(testing::waitFor([&] { return fileSha(exe) == original; }, 30000)) << log();
    EXPECT_FALSE(c.wait(0)) << "the original launcher goes on";
    const std::string text = log();
    EXPECT_NE(text.find("cannot verify the release (invalid manifest signature"), std::string::npos) << text;
    EXPECT_NE(text.find("before it confirmed its start; launcher "), std::string::npos) << text;
    EXPECT_NE(text.find(" was put back; it is tried again at a later start"), std::string::npos) << text;
    EXPECT_FALSE(testing::readTestFile(cache("launcher-update.confirmed")).has_value());
    EXPECT_FALSE(testing::readTestFile(cache("launcher-release")).has_value());
    ASSERT_TRUE(closeWhenIdle(c));
  }
  const std::string next = testing::builtProgram("KESTRUNE_NEXT_LAUNCHER_EXE");
  useRelease("launcher-next");
  Child old = start("");
  ASSERT_TRUE(old.wait(120000)) << "the launcher did not hand over to the good build\n" << log();
  EXPECT_EQ(fileSha(exe), fileSha(next));
  HWND hwnd = findLauncherWindow(30000);
  ASSERT_NE(hwnd, nullptr);
  EXPECT_TRUE(testing::waitFor(
      [&] { return testing::readTestFile(cache("launcher-release")) == "8 " + fileSha(next) + "\n"; }, 30000))
      << log();
  testing::killAll(exe);
}

// A build that needs longer than the wait to show its window is taken out,
// and tried again at the next start rather than refused for good.
TEST_F(SelfUpdateExeTest, ABuildSlowToStartIsTriedAgainAtTheNextStart) {
  const std::string slow = testing::builtProgram("KESTRUNE_SLOW_LAUNCHER_EXE");
  ASSERT_FALSE(slow.empty()) << "KESTRUNE_SLOW_LAUNCHER_EXE is not set";
  const std::string slowSha = fileSha(slow);
  const std::string original = fileSha(exe);
  useRelease("launcher-slow");
  const std::string slowPath = "/releases/launcher-slow/patch/files/" + slowSha;
  const std::size_t fetchedBefore = requestsFor(servers, slowPath);
  {
    Child c = start("");
    ASSERT_NE(findLauncherWindow(30000), nullptr);
    EXPECT_TRUE(testing::waitFor([&] { return releaseInstalled(); }, 120000)) << log();
    EXPECT_EQ(fileSha(exe), original);
    EXPECT_NE(log().find("it did not show its window within 30 s"), std::string::npos) << log();
    EXPECT_EQ(testing::readTestFile(cache("launcher-tries")), slowSha + " 1 0\n");
    EXPECT_FALSE(testing::readTestFile(cache("launcher-refused")).has_value());
    ASSERT_TRUE(closeWhenIdle(c));
  }
  // The next start fetches and starts it again.
  Child again = start("");
  EXPECT_TRUE(testing::waitFor([&] { return requestsFor(servers, slowPath) > fetchedBefore + 1; }, 60000)) << log();
  EXPECT_TRUE(testing::waitFor([&] { return !testing::processesOf(exe).empty() && fileSha(exe) == slowSha; }, 30000))
      << "the slow build is tried again\n" << log();
  testing::killAll(exe);
}

// The old launcher killed while it waits, and the new build crashing before
// its window: the next start of the build in place counts a second start
// without confirming, puts the previous launcher back and starts it.
TEST_F(SelfUpdateExeTest, ABuildStartedTwiceWithoutConfirmingPutsThePreviousLauncherBack) {
  const std::string next = testing::builtProgram("KESTRUNE_NEXT_LAUNCHER_EXE");
  ASSERT_FALSE(next.empty()) << "KESTRUNE_NEXT_LAUNCHER_EXE is not set";
  const std::string original = fileSha(exe);
  const std::string nextSha = fileSha(next);
  useRelease("launcher-next");
  // No update at start: the previous launcher would try the build again.
  const std::string settings = winpath::join(root.path(), "launcher-settings.json");
  auto text = testing::readTestFile(settings);
  ASSERT_TRUE(text.has_value());
  testing::writeTestFile(settings, text->substr(0, text->find("\"checkUpdatesOnStart\": true")) +
                                       "\"checkUpdatesOnStart\": false}");
  // What the killed launcher and the crashed first start left.
  ASSERT_TRUE(::CreateDirectoryW(wide(winpath::join(root.path(), ".launcher-cache")).c_str(), nullptr));
  ASSERT_TRUE(::MoveFileW(wide(exe).c_str(), wide(cache("previous-launcher.exe")).c_str()));
  ASSERT_TRUE(::CopyFileW(wide(next).c_str(), wide(exe).c_str(), FALSE));
  testing::writeTestFile(cache("launcher-update.pending"), nextSha + " 7.9.9 8\n");
  testing::writeTestFile(cache("launcher-update.starts"), nextSha + " 1\n");
  testing::writeTestFile(cache("release-sequence"), "8\n");

  Child second = start("");
  EXPECT_TRUE(second.wait(30000)) << "the build in place hands over to the previous launcher\n" << log();
  EXPECT_EQ(fileSha(exe), original);
  HWND hwnd = findLauncherWindow(30000);
  ASSERT_NE(hwnd, nullptr) << "the previous launcher runs\n" << log();
  DWORD pid = 0;
  ::GetWindowThreadProcessId(hwnd, &pid);
  const auto running = testing::processesOf(exe);
  ASSERT_EQ(running.size(), 1u);
  EXPECT_EQ(running[0].pid, pid);
  EXPECT_NE(log().find("was started again without confirming its first start; the previous launcher was put back"),
            std::string::npos)
      << log();
  EXPECT_FALSE(testing::readTestFile(cache("launcher-update.pending")).has_value());
  EXPECT_FALSE(testing::readTestFile(cache("previous-launcher.exe")).has_value());
  EXPECT_EQ(testing::readTestFile(cache("launcher-tries")).value_or("").substr(0, 67), nextSha + " 1 ");
  testing::killAll(exe);
}

// A double-click on the shortcut just as the launcher hands over to the
// build a release ships: whichever start of the new build comes first
// confirms, the other ends at once; one launcher window is left, the new
// build is confirmed and nothing is counted against it.
TEST_F(SelfUpdateExeTest, ADoubleClickDuringTheHandOverEndsWithOneWindowAndTheNewBuildConfirmed) {
  const std::string next = testing::builtProgram("KESTRUNE_NEXT_LAUNCHER_EXE");
  ASSERT_FALSE(next.empty()) << "KESTRUNE_NEXT_LAUNCHER_EXE is not set";
  const std::string nextSha = fileSha(next);
  useRelease("launcher-next");
  Child old = start("");
  ASSERT_TRUE(testing::waitFor([&] { return fileSha(exe) == nextSha; }, 90000, 5)) << log();
  Child doubleClick = start("");
  ASSERT_TRUE(old.wait(120000)) << "the launcher did not hand over to the new build\n" << log();
  EXPECT_TRUE(testing::waitFor([&] { return releaseInstalled(); }, 90000)) << log();
  EXPECT_TRUE(testing::waitFor([&] { return testing::processesOf(exe).size() == 1u; }, 30000))
      << testing::processesOf(exe).size() << " launchers run\n" << log();
  ASSERT_NE(findLauncherWindow(30000), nullptr);
  EXPECT_EQ(fileSha(exe), nextSha);
  EXPECT_TRUE(testing::waitFor(
      [&] { return testing::readTestFile(cache("launcher-release")) == "8 " + nextSha + "\n"; }, 30000))
      << log();
  EXPECT_FALSE(testing::readTestFile(cache("launcher-tries")).has_value()) << log();
  EXPECT_FALSE(testing::readTestFile(cache("launcher-refused")).has_value());
  EXPECT_NE(log().find("was started again while it runs for this client"), std::string::npos) << log();
  testing::killAll(exe);
}

// A new build that waits to confirm while the player has started the game:
// it verifies the release and confirms (the game is no fault of the build),
// changes no game file while the game runs, and installs the release at the
// next start once the game is closed.
TEST_F(SelfUpdateExeTest, ANewBuildConfirmsWhileAGameRunsAndInstallsOnlyOnceTheGameIsClosed) {
  const std::string next = testing::builtProgram("KESTRUNE_NEXT_LAUNCHER_EXE");
  const std::string fakeGame = testing::builtProgram("KESTRUNE_FAKE_GAME_EXE");
  ASSERT_FALSE(next.empty() || fakeGame.empty()) << "KESTRUNE_NEXT_LAUNCHER_EXE or KESTRUNE_FAKE_GAME_EXE is not set";
  const std::string original = fileSha(exe);
  const std::string nextSha = fileSha(next);
  useRelease("launcher-next");
  // What the previous launcher left when it started the new build.
  ASSERT_TRUE(::CreateDirectoryW(wide(winpath::join(root.path(), ".launcher-cache")).c_str(), nullptr));
  ASSERT_TRUE(::MoveFileW(wide(exe).c_str(), wide(cache("previous-launcher.exe")).c_str()));
  ASSERT_TRUE(::CopyFileW(wide(next).c_str(), wide(exe).c_str(), FALSE));
  testing::writeTestFile(cache("launcher-update.pending"), nextSha + " 7.9.9 8\n");
  // The game, started by the player meanwhile.
  const std::string game = winpath::join(root.path(), "system\\L2.exe");
  ASSERT_TRUE(::CreateDirectoryW(wide(winpath::dir(game)).c_str(), nullptr));
  ASSERT_TRUE(::CopyFileW(wide(fakeGame).c_str(), wide(game).c_str(), FALSE));
  Child running;
  {
    std::wstring cmd = L"\"" + wide(game) + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(::CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    ::CloseHandle(pi.hThread);
    running.process.reset(pi.hProcess);
  }
  ASSERT_TRUE(testing::waitFor([&] { return gameRunningIn(root.path()); }, 10000));

  Child c = start("");
  ASSERT_NE(findLauncherWindow(30000), nullptr) << log();
  EXPECT_TRUE(testing::waitFor(
      [&] { return log().find("verified release 8 with its own keys and confirmed its start") != std::string::npos; },
      60000))
      << log();
  EXPECT_TRUE(testing::waitFor([&] { return log().find("Close both game accounts before applying an update") !=
                                            std::string::npos; },
                               60000))
      << log();
  EXPECT_FALSE(releaseInstalled()) << "a game file changed while the game ran";
  EXPECT_FALSE(testing::readTestFile(winpath::join(root.path(), "readme.txt")).has_value());
  EXPECT_EQ(fileSha(exe), nextSha) << "the confirmed build stays";
  EXPECT_FALSE(testing::readTestFile(cache("launcher-tries")).has_value());
  ASSERT_TRUE(closeWhenIdle(c));

  ::TerminateProcess(running.process.get(), 0);
  ASSERT_TRUE(running.wait(10000));
  ASSERT_TRUE(testing::waitFor([&] { return !gameRunningIn(root.path()); }, 10000));
  Child after = start("");
  ASSERT_NE(findLauncherWindow(30000), nullptr);
  EXPECT_TRUE(testing::waitFor([&] { return releaseInstalled(); }, 90000)) << log();
  EXPECT_EQ(fileSha(exe), nextSha);
  EXPECT_NE(original, nextSha);
  ASSERT_TRUE(closeWhenIdle(after));
}

// A launcher started from the second account's folder never replaces
// itself: it installs the release there and goes on.
TEST_F(SelfUpdateExeTest, TheSecondAccountsLauncherLeavesItselfAlone) {
  const std::string second = winpath::join(root.path(), "_Kestrune_Cuenta2");
  ASSERT_TRUE(::CreateDirectoryW(wide(second).c_str(), nullptr));
  const std::string secondExe = winpath::join(second, "L2KestruneLauncher.exe");
  ASSERT_TRUE(::MoveFileW(wide(exe).c_str(), wide(secondExe).c_str()));
  const std::string original = fileSha(secondExe);
  useRelease("launcher-next");
  ASSERT_TRUE(::MoveFileW(wide(winpath::join(root.path(), "launcher-settings.json")).c_str(),
                          wide(winpath::join(second, "launcher-settings.json")).c_str()));
  exe = secondExe;  // start() runs this one, from the root
  Child c = start("");
  ASSERT_NE(findLauncherWindow(30000), nullptr);
  EXPECT_TRUE(testing::waitFor(
      [&] { return testing::readTestFile(winpath::join(second, ".launcher-cache\\release-sequence")) == "8\n"; }, 90000))
      << log();
  EXPECT_FALSE(c.wait(0)) << "the launcher goes on";
  EXPECT_EQ(fileSha(secondExe), original);
  EXPECT_EQ(log().find("in its place and starts it"), std::string::npos) << log();
  ASSERT_TRUE(closeWhenIdle(c));
}

std::string desktopLink() {
  wchar_t desktop[512] = {};
  if (::SHGetFolderPathW(nullptr, CSIDL_DESKTOPDIRECTORY, nullptr, 0, desktop) != S_OK) return {};
  return winpath::join(win32::narrow(desktop), "Kestrune.lnk");
}

FILETIME lastWrite(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  ::GetFileAttributesExW(wide(path).c_str(), GetFileExInfoStandard, &data);
  return data.ftLastWriteTime;
}

// The launcher keeps a shortcut to itself on the desktop: written at the
// first start, left alone while it and its marker exist, written again once
// the marker is gone.
TEST_F(LauncherExeTest, TheDesktopShortcutPointsAtTheLauncher) {
  TempDir local;
  ScopedEnv localEnv("LocalAppData", local.path());
  testing::writeTestFile(winpath::join(root.path(), "launcher-settings.json"), "{\"checkUpdatesOnStart\": false}");
  const std::string link = desktopLink();
  ASSERT_FALSE(link.empty());
  ::DeleteFileW(wide(link).c_str());
  const std::string marker = winpath::join(local.path(), "L2Kestrune\\shortcut_v7.done");
  const auto runOnce = [&] {
    const bool markerThere = testing::testPathExists(marker);
    Child c = start("");
    HWND hwnd = findLauncherWindow(30000);
    ASSERT_NE(hwnd, nullptr);
    if (markerThere) {
      // Nothing to see when the launcher leaves the shortcut alone: a while
      // in which it would rewrite it.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    } else {
      // The marker comes after the shortcut.
      for (int i = 0; i < 100 && !testing::testPathExists(marker); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    }
    ::PostMessageW(hwnd, WM_CLOSE, 0, 0);
    ASSERT_TRUE(c.wait(20000));
  };
  runOnce();
  ASSERT_TRUE(testing::testPathExists(link)) << link;
  EXPECT_EQ(testing::readTestFile(marker), "ok");
  {
    const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    win32::ComPtr<IShellLinkW> shell;
    ASSERT_TRUE(SUCCEEDED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                             reinterpret_cast<void**>(shell.put()))));
    win32::ComPtr<IPersistFile> file;
    ASSERT_TRUE(SUCCEEDED(shell->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(file.put()))));
    ASSERT_TRUE(SUCCEEDED(file->Load(wide(link).c_str(), STGM_READ)));
    wchar_t buf[MAX_PATH] = {};
    shell->GetPath(buf, MAX_PATH, nullptr, 0);
    EXPECT_TRUE(equalsIgnoreCase(win32::narrow(buf), exe)) << win32::narrow(buf);
    shell->GetWorkingDirectory(buf, MAX_PATH);
    EXPECT_TRUE(equalsIgnoreCase(winpath::clean(win32::narrow(buf)), winpath::clean(root.path()))) << win32::narrow(buf);
    int icon = -1;
    shell->GetIconLocation(buf, MAX_PATH, &icon);
    EXPECT_TRUE(equalsIgnoreCase(win32::narrow(buf), exe)) << win32::narrow(buf);
    EXPECT_EQ(icon, 0);
    file.reset();
    shell.reset();
    if (SUCCEEDED(com)) ::CoUninitialize();
  }
  // Dated back a day, so that a rewrite shows in its time.
  FILETIME first = lastWrite(link);
  {
    ULARGE_INTEGER t{{first.dwLowDateTime, first.dwHighDateTime}};
    t.QuadPart -= 24ull * 3600 * 10000000;
    first = {t.LowPart, t.HighPart};
    UniqueHandle file(::CreateFileW(wide(link).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(file && ::SetFileTime(file.get(), nullptr, nullptr, &first)) << link;
  }
  const FILETIME dated = lastWrite(link);
  ASSERT_EQ(::CompareFileTime(&first, &dated), 0);
  runOnce();
  const FILETIME second = lastWrite(link);
  EXPECT_EQ(::CompareFileTime(&first, &second), 0) << "rewritten although both files existed";
  ASSERT_TRUE(::DeleteFileW(wide(marker).c_str()));
  runOnce();
  EXPECT_TRUE(testing::testPathExists(marker));
  const FILETIME third = lastWrite(link);
  EXPECT_NE(::CompareFileTime(&first, &third), 0) << "not rewritten once the marker was gone";
  ::DeleteFileW(wide(link).c_str());
}

// The first box of the launcher's process that is showing, answered; true
// once it is gone (its window is destroyed as the launcher's code goes on
// after it, so that what is sent next meets that code, not the box).
bool answerBox(UINT answer) {
  HWND box = nullptr;
  if (!testing::waitFor([&] { return (box = ::FindWindowW(L"#32770", nullptr)) != nullptr && ::IsWindowVisible(box); },
                        20000, 50)) {
    return false;
  }
  // The box's own button, pressed, as a click on it would.
  HWND button = ::GetDlgItem(box, static_cast<int>(answer));
  if (button == nullptr) return false;
  ::SendMessageW(button, BM_CLICK, 0, 0);
  return testing::waitFor([&] { return !::IsWindow(box); }, 20000, 20);
}

// Whether the file comes to hold `text` within 10 s.
bool fileGets(const std::string& path, const std::string& text) {
  return testing::waitFor([&] { return testing::readTestFile(path).value_or("").find(text) != std::string::npos; },
                          10000, 20);
}

// The settings chain through the real boxes, and the key capture with real
// key and mouse messages.
TEST_F(LauncherExeTest, SettingsBindKeysForBothAccountsAndStoreTheUpdateChoice) {
  testing::writeTestFile(winpath::join(root.path(), "launcher-settings.json"), "{\"checkUpdatesOnStart\": false}");
  const std::string main = winpath::join(root.path(), "system\\Option.ini");
  const std::string second = winpath::join(root.path(), "_Kestrune_Cuenta2\\system\\Option.ini");
  testing::writeTestFile(main, "[Video]\r\n");
  testing::writeTestFile(second, "[Video]\r\n");
  Child c = start("");
  HWND hwnd = findLauncherWindow(30000);
  ASSERT_NE(hwnd, nullptr);
  ASSERT_TRUE(testing::waitUntilOpaque(hwnd)) << "the window did not fade in";
  const auto openSettings = [&] {
    ::PostMessageW(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, at(1069, 676));
    ::PostMessageW(hwnd, WM_LBUTTONUP, 0, at(1069, 676));
  };
  // Yes, then A: the key goes to both accounts.
  openSettings();
  ASSERT_TRUE(answerBox(IDYES));
  ::PostMessageW(hwnd, WM_KEYDOWN, 'A', 0);
  EXPECT_TRUE(fileGets(main, "VK_41"))
      << testing::readTestFile(main).value_or("<none>") << " log: "
      << testing::readTestFile(winpath::join(appData.path(), "L2Kestrune\\launcher.log")).value_or("<none>");
  EXPECT_TRUE(fileGets(second, "VK_41"));
  // Yes, then Esc: nothing is written. The next box shows once the window
  // has taken the key, which by then would have been written.
  openSettings();
  ASSERT_TRUE(answerBox(IDYES));
  ::PostMessageW(hwnd, WM_KEYDOWN, VK_ESCAPE, 0);
  // Yes, then the first extra mouse button.
  openSettings();
  ASSERT_TRUE(answerBox(IDYES));
  EXPECT_EQ(testing::readTestFile(main).value_or("").find("VK_1B"), std::string::npos);
  ::PostMessageW(hwnd, WM_XBUTTONDOWN, MAKEWPARAM(0, XBUTTON1), at(600, 200));
  EXPECT_TRUE(fileGets(main, "VK_05")) << testing::readTestFile(main).value_or("<none>");
  // No, then yes: automatic checks on for this user, against the client's
  // file; only that key is stored, not the built-in addresses.
  openSettings();
  ASSERT_TRUE(answerBox(IDNO));
  ASSERT_TRUE(answerBox(IDYES));
  const std::string storedPath = winpath::join(appData.path(), "L2Kestrune\\launcher-settings.json");
  const std::string want = "{\n  \"checkUpdatesOnStart\": true\n}";
  testing::waitFor([&] { return testing::readTestFile(storedPath) == want; }, 10000, 20);
  const auto stored = testing::readTestFile(storedPath);
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(*stored, want);
  ::PostMessageW(hwnd, WM_CLOSE, 0, 0);
  ASSERT_TRUE(c.wait(20000));
}

// The user's desktop folder setting pointed elsewhere for a test, restored after.
class ScopedDesktopFolder {
 public:
  explicit ScopedDesktopFolder(const std::string& path) {
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, kKey, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &key_) != ERROR_SUCCESS) {
      key_ = nullptr;
      return;
    }
    wchar_t old[1024] = {};
    DWORD size = sizeof old;
    if (::RegQueryValueExW(key_, L"Desktop", nullptr, &type_, reinterpret_cast<BYTE*>(old), &size) == ERROR_SUCCESS) {
      old_ = old;
    }
    const std::wstring w = wide(path);
    set_ = ::RegSetValueExW(key_, L"Desktop", 0, REG_SZ, reinterpret_cast<const BYTE*>(w.c_str()),
                            static_cast<DWORD>((w.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
  }
  ~ScopedDesktopFolder() {
    if (key_ == nullptr) return;
    if (old_) {
      ::RegSetValueExW(key_, L"Desktop", 0, type_, reinterpret_cast<const BYTE*>(old_->c_str()),
                       static_cast<DWORD>((old_->size() + 1) * sizeof(wchar_t)));
    } else {
      ::RegDeleteValueW(key_, L"Desktop");
    }
    ::RegCloseKey(key_);
  }
  bool set() const { return set_; }

 private:
  static constexpr const wchar_t* kKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
  HKEY key_ = nullptr;
  DWORD type_ = REG_EXPAND_SZ;
  std::optional<std::wstring> old_;
  bool set_ = false;
};

// A desktop the shortcut cannot be written to: no box, no crash, no marker.
TEST_F(LauncherExeTest, ADesktopThatCannotBeWrittenGivesNoShortcutAndNoMarker) {
  TempDir local;
  ScopedEnv localEnv("LocalAppData", local.path());
  testing::writeTestFile(winpath::join(root.path(), "launcher-settings.json"), "{\"checkUpdatesOnStart\": false}");
  // The desktop "folder" is a file: nothing can be made inside it.
  const std::string notAFolder = winpath::join(root.path(), "desktop-is-a-file");
  testing::writeTestFile(notAFolder, "x");
  ScopedDesktopFolder desktop(notAFolder);
  ASSERT_TRUE(desktop.set());
  ASSERT_EQ(desktopLink(), winpath::join(notAFolder, "Kestrune.lnk")) << "the setting did not take";
  Child c = start("");
  HWND hwnd = findLauncherWindow(30000);
  ASSERT_NE(hwnd, nullptr);
  // The failed attempt is recorded (a later start tries again a day later).
  EXPECT_TRUE(testing::waitFor(
      [&] { return testing::testPathExists(winpath::join(local.path(), "L2Kestrune\\shortcut_v7.failed")); }, 20000, 20))
      << "no failed attempt recorded";
  EXPECT_EQ(::FindWindowW(L"#32770", nullptr), nullptr) << "a box was shown";
  EXPECT_FALSE(testing::testPathExists(winpath::join(local.path(), "L2Kestrune\\shortcut_v7.done")));
  EXPECT_EQ(testing::readTestFile(notAFolder), "x");
  ::PostMessageW(hwnd, WM_CLOSE, 0, 0);
  ASSERT_TRUE(c.wait(20000)) << "the launcher did not close";
  EXPECT_EQ(c.exitCode, 0u);
}


int gStatusNameEvents = 0;
void CALLBACK countNameChange(HWINEVENTHOOK, DWORD event, HWND, LONG object, LONG, DWORD, DWORD) {
  if (event == EVENT_OBJECT_NAMECHANGE && object == OBJID_CLIENT) ++gStatusNameEvents;
}

// By keyboard and screen reader, on the real window: the reader lists every
// button by name, role and state; Tab to REPAIR and Enter starts the update
// (the site's log shows it, the reader hears the status change and REPAIR
// unavailable until it ends); Tab to ES and Space switches the language,
// and the names follow.
TEST_F(SelfUpdateExeTest, TheWindowIsUsedByKeyboardAndReadByAScreenReader) {
  const win32::ComScope com(COINIT_APARTMENTTHREADED);
  const std::string base = servers.nginxSite() + "/patch/";
  testing::writeTestFile(winpath::join(root.path(), "launcher-settings.json"),
                         "{\"manifestUrl\": \"" + base + "manifest.json\", \"signatureUrl\": \"" + base +
                             "manifest.sig\", \"filesBaseUrl\": \"" + base +
                             "files/\", \"checkUpdatesOnStart\": false, \"newsUrl\": \"" + servers.nginxSite() +
                             "/nothing-here\"}");
  Child c = start("");
  HWND hwnd = findLauncherWindow(30000);
  ASSERT_NE(hwnd, nullptr) << "no launcher window";
  ASSERT_TRUE(testing::waitUntilOpaque(hwnd)) << "the window did not fade in";
  DWORD pid = 0;
  ::GetWindowThreadProcessId(hwnd, &pid);
  HWINEVENTHOOK hook = ::SetWinEventHook(EVENT_OBJECT_NAMECHANGE, EVENT_OBJECT_NAMECHANGE, nullptr, countNameChange,
                                         pid, 0, WINEVENT_OUTOFCONTEXT);

  std::vector<AccessibleChild> tree = readAccessible(hwnd);
  std::vector<std::string> listed;
  for (const auto& e : tree) {
    wchar_t role[64] = {};
    ::GetRoleTextW(static_cast<DWORD>(e.role), role, 64);
    listed.push_back(e.name + " | " + win32::narrow(role) + ((e.state & STATE_SYSTEM_FOCUSABLE) ? " | focusable" : "") +
                     ((e.state & STATE_SYSTEM_UNAVAILABLE) ? " | unavailable" : ""));
  }
  for (const auto& line : listed) std::printf("reader: %s\n", line.c_str());
  ASSERT_GE(tree.size(), 12u);
  const std::vector<std::string> buttons{"PLAY NOW", "VIEW ALL", "REPAIR", "SETTINGS", "WEB", "Español",
                                         "English", "Settings", "Refresh", "Minimise", "Close"};
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    EXPECT_EQ(tree[i].name, buttons[i]);
    EXPECT_EQ(tree[i].role, ROLE_SYSTEM_PUSHBUTTON) << buttons[i];
    EXPECT_TRUE(tree[i].state & STATE_SYSTEM_FOCUSABLE) << buttons[i];
  }
  EXPECT_EQ(tree[11].role, ROLE_SYSTEM_STATICTEXT);
  const std::string before = tree[11].name;

  // The children come in focus order: from PLAY, two Tabs reach REPAIR.
  const std::size_t before404 = requestsFor(servers, "/patch/manifest.json");
  const auto key = [hwnd](WPARAM vk) {
    ::PostMessageW(hwnd, WM_KEYDOWN, vk, 1);
    ::PostMessageW(hwnd, WM_KEYUP, vk, static_cast<LPARAM>(0xC0000001u));
  };
  key(VK_TAB);
  key(VK_TAB);
  key(VK_RETURN);
  bool busySeen = false;
  std::string status;
  const bool ended = testing::waitFor(
      [&] {
        MSG msg;
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&msg);
        tree = readAccessible(hwnd);
        if (tree.size() < 12) return false;
        if (tree[2].state & STATE_SYSTEM_UNAVAILABLE) busySeen = true;
        status = tree[11].name;
        return busySeen && !(tree[2].state & STATE_SYSTEM_UNAVAILABLE);
      },
      60000, 50);
  EXPECT_TRUE(busySeen) << "REPAIR is not unavailable while its update runs";
  EXPECT_TRUE(ended) << "the update did not end; status: " << status;
  EXPECT_GT(requestsFor(servers, "/patch/manifest.json"), before404) << "Enter on REPAIR fetched no manifest";
  EXPECT_NE(status, before) << "the status's name did not change";
  std::printf("reader: status when the update ended: %s; name change events seen: %d\n", status.c_str(),
              gStatusNameEvents);
  EXPECT_GT(gStatusNameEvents, 0) << "the window raised no name change for its status";
  if (tree.size() > 12) {
    EXPECT_EQ(tree[12].role, ROLE_SYSTEM_PROGRESSBAR);
    EXPECT_EQ(tree[12].value, "100%");
  }

  // From REPAIR, three Tabs reach ES; Space switches the language.
  key(VK_TAB);
  key(VK_TAB);
  key(VK_TAB);
  key(VK_SPACE);
  EXPECT_TRUE(testing::waitFor(
      [&] { return testing::readTestFile(winpath::join(appData.path(), "L2Kestrune\\language.txt")) == "es"; }, 5000))
      << "Space on ES did not switch the language";
  tree = readAccessible(hwnd);
  ASSERT_GE(tree.size(), 12u);
  EXPECT_EQ(tree[0].name, "JUGAR AHORA");
  EXPECT_EQ(tree[2].name, "REPARAR");
  EXPECT_EQ(tree[10].name, "Cerrar");
  saveWindowShot(hwnd, "keyboard-focus-es.bmp");
  if (hook != nullptr) ::UnhookWinEvent(hook);
  EXPECT_TRUE(closeWhenIdle(c));
}

}  // namespace
}  // namespace kestrune
