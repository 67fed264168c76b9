// Game detection and path checks against Wine's real process list and file system.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/win_path.h"
#include "core/running_games.h"
#include "platform/env.h"
#include "support/temp_dir.h"
#include "updater/trust/patch_path.h"
#include "win32/handle.h"
#include "win32/wide.h"
#include "windows/process_helpers.h"

namespace kestrune {
namespace {

using win32::wide;

std::string fakeGameExe() { return testing::builtProgram("KESTRUNE_FAKE_GAME_EXE"); }

// Copies the fake game to `exe`, starts the copy and returns its process handle, which the caller
// must use to end it. CreateDirectoryW makes one level at a time, so the parent comes first; its
// results are ignored because either folder may already exist.
win32::UniqueHandle startCopy(const std::string& exe) {
  const std::string dir = winpath::dir(exe);
  CreateDirectoryW(wide(winpath::dir(dir)).c_str(), nullptr);
  CreateDirectoryW(wide(dir).c_str(), nullptr);
  EXPECT_TRUE(::CopyFileW(wide(fakeGameExe()).c_str(), wide(exe).c_str(), FALSE)) << exe;
  // The quotes keep a path with spaces in one piece. CreateProcessW may write into its command
  // line, so it gets this string's own buffer and not a literal.
  std::wstring cmd = L"\"" + wide(exe) + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  EXPECT_TRUE(::CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  if (pi.hThread != nullptr) ::CloseHandle(pi.hThread);
  return win32::UniqueHandle(pi.hProcess);
}

TEST(GameDetectionOnWindows, FindsGamesBySystemFolderAndName) {
  ASSERT_FALSE(fakeGameExe().empty()) << "KESTRUNE_FAKE_GAME_EXE is not set";
  testing::TempDir a, b, c;
  std::vector<win32::UniqueHandle> games;
  // The first two differ only in letter case and must both count as games. The third has the right
  // name but lies in bin, so its root must not be reported.
  games.push_back(startCopy(winpath::join(a.path(), "system\\L2.exe")));
  games.push_back(startCopy(winpath::join(b.path(), "system\\l2.EXE")));
  games.push_back(startCopy(winpath::join(c.path(), "bin\\L2.exe")));

  std::set<std::string> roots;
  // A new process may take a moment to show up in the list, so this looks up to 100 times, 50 ms
  // apart (about 5 s), and stops early at two roots.
  for (int i = 0; i < 100 && roots.size() < 2; ++i) {
    roots = runningGameRoots();
    if (roots.size() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(roots.contains(normalizedRoot(a.path()))) << ::testing::PrintToString(roots);
  EXPECT_TRUE(roots.contains(normalizedRoot(b.path())));
  EXPECT_FALSE(roots.contains(normalizedRoot(c.path())));
  // The same root with a trailing backslash must still match.
  EXPECT_TRUE(gameRunningIn(a.path() + "\\"));
  EXPECT_FALSE(gameRunningIn(c.path()));

  // TerminateProcess returns before the process is gone. Without the wait, the last check could
  // still find the game running.
  for (auto& g : games) {
    ::TerminateProcess(g.get(), 0);
    ::WaitForSingleObject(g.get(), 5000);
  }
  EXPECT_FALSE(gameRunningIn(a.path()));
}

// The test tree (made on the Linux side, where the symlink is a plain one)
// holds root\system -> ..\elsewhere.
TEST(PatchPathOnWindows, ADirectorySymlinkedSystemFolderIsRefused) {
  auto dir = env::getEnv("KESTRUNE_LINK_FIXTURE");
  ASSERT_TRUE(dir.has_value()) << "KESTRUNE_LINK_FIXTURE is not set";
  // A value such as /tmp/x is a Linux path, which Wine reaches through drive Z:, so the root
  // becomes Z: plus the cleaned /tmp/x/root.
  const std::string root = dir->front() == '/' ? "Z:" + winpath::clean(*dir + "/root") : *dir + "\\root";
  const DWORD attrs = ::GetFileAttributesW(wide(winpath::join(root, "system")).c_str());
  ASSERT_NE(attrs, INVALID_FILE_ATTRIBUTES);
  // Makes sure Windows sees the link as one; otherwise the refusals below would prove nothing
  // about links.
  EXPECT_TRUE(attrs & FILE_ATTRIBUTE_REPARSE_POINT);
  for (const char* path : {"system/L2.exe", "system/new/file.txt"}) {
    SCOPED_TRACE(path);
    auto r = cleanPatchPath(root, path);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().message() == "junction or reparse point not permitted" ||
                r.error().message() == "symbolic link not permitted")
        << r.error().message();
  }
  // A path under the same root that avoids the link passes, so the refusals come from the link and
  // not from the root.
  EXPECT_TRUE(cleanPatchPath(root, "data/file.txt").has_value());
}

}  // namespace
}  // namespace kestrune
