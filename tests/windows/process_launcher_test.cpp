// The Win32 process seam with the test game: arguments arrive intact, the
// working folder is the one asked for, exit statuses and kills are seen.
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include "base/win_path.h"
#include "platform/fs.h"
#include "platform/process_launcher.h"
#include "support/temp_dir.h"
#include "windows/process_helpers.h"

namespace kestrune {
namespace {

struct Report {
  std::string cwd;
  std::vector<std::string> args;  // after the program name
};

// A missing report or key yields empty fields, not an error, so it shows up in the caller's
// comparisons. An empty command line makes CommandLineToArgvW return just the running program's
// own path, which leaves args empty.
Report readReport(const std::string& dir) {
  Report r;
  const std::string text = testing::readTestFile(winpath::join(dir, "test-game-report.txt")).value_or("");
  const auto field = [&text](const std::string& key) {
    const auto at = text.find(key + "=");
    if (at == std::string::npos) return std::string();
    const auto end = text.find("\r\n", at);
    // For "cwd=C:\x" at position 0 the line ends at 8, so 8 - 0 - 3 - 1 = 4 characters are taken
    // from position 4: "C:\x".
    return text.substr(at + key.size() + 1, end - at - key.size() - 1);
  };
  r.cwd = field("cwd");
  int argc = 0;
  LPWSTR* argv = ::CommandLineToArgvW(win32::wide(field("commandLine")).c_str(), &argc);
  // Splitting by the system's rules undoes the quoting the launcher applied; entry 0 is the
  // program name and is skipped.
  for (int i = 1; i < argc; ++i) r.args.push_back(win32::narrow(argv[i]));
  ::LocalFree(argv);
  return r;
}

class ProcessLauncherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string game = testing::builtProgram("KESTRUNE_TEST_GAME_EXE");
    ASSERT_FALSE(game.empty());
    exe = winpath::join(dir.path(), "My Games\\system\\L2.exe");
    // CopyFileW creates no folders, so a placeholder is written at the path first; FALSE then lets
    // the copy replace it.
    testing::writeTestFile(exe, "");
    ASSERT_TRUE(::CopyFileW(win32::wide(game).c_str(), win32::wide(exe).c_str(), FALSE));
  }
  testing::TempDir dir;
  std::string exe;
};

TEST_F(ProcessLauncherTest, ArgumentsAndTheWorkingFolderArriveIntact) {
  testing::writeTestFile(winpath::join(winpath::dir(exe), "test-game.txt"), "exit 7");
  // Each argument strains the quoting differently: a space with a trailing backslash, which must
  // be doubled or it would escape the closing quote, an empty string, inner quotes, backslashes
  // without spaces, and non-ASCII letters.
  const std::vector<std::string> args = {"--kestrune-party-voice-watcher", "C:\\My Games\\L2\\", "",
                                         "say \"hi\"", "a\\\\b\\", "Señor Ünïcode"};
  // The working folder is the parent of the program's own folder, so a launcher that ignored the
  // request and used the program's folder would fail the cwd check.
  auto child = systemProcessLauncher().start(
      {.executable = exe, .arguments = args, .workingDirectory = winpath::join(dir.path(), "My Games"), .hidden = true});
  ASSERT_TRUE(child.has_value()) << child.error().error.message();
  auto status = (*child)->wait();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 7);
  const Report r = readReport(winpath::dir(exe));
  EXPECT_EQ(toLower(r.cwd), toLower(winpath::join(dir.path(), "My Games")));
  EXPECT_EQ(r.args, args);
}

TEST_F(ProcessLauncherTest, AKilledProcessEndsWithStatusOne) {
  auto child = systemProcessLauncher().start({.executable = exe, .workingDirectory = winpath::dir(exe)});
  ASSERT_TRUE(child.has_value());
  // Seeing the process listed first gives the final check meaning: an empty list then shows that
  // it went away, not that it never appeared.
  ASSERT_TRUE(testing::waitFor([&] { return !testing::processesOf(exe).empty(); }, 10000));
  ASSERT_TRUE((*child)->kill());
  EXPECT_EQ((*child)->wait(), 1);
  EXPECT_TRUE(testing::processesOf(exe).empty());
}

TEST_F(ProcessLauncherTest, AMissingProgramIsAnErrorThatNeedsNoElevation) {
  auto child = systemProcessLauncher().start({.executable = winpath::join(dir.path(), "none.exe")});
  ASSERT_FALSE(child.has_value());
  // Failure to start and the need for elevation are reported separately; a missing file must not
  // lead to an elevation request.
  EXPECT_FALSE(child.error().elevationRequired);
  EXPECT_NE(child.error().error.message().find("none.exe"), std::string::npos) << child.error().error.message();
}

// A client folder deeper than the 260 characters Windows starts programs
// from: the game starts in its folder (through the short names the volume
// keeps), with its arguments.
TEST_F(ProcessLauncherTest, AProgramInAFolderPastMaxPathStarts) {
  // Each pass adds 43 characters, separator included: a 40-character temp path stands at 298 after
  // six passes and ends at 341 after the seventh. Every single folder name stays far below the
  // 255-character limit.
  std::string deep = dir.path();
  while (deep.size() < 300) deep = winpath::join(deep, "a folder of the client that is rather long");
  const std::string deepExe = winpath::join(deep, "system\\L2.exe");
  ASSERT_TRUE(fs::makeDirs(winpath::dir(deepExe), 0755).has_value());
  ASSERT_TRUE(::CopyFileW(win32::widePath(exe).c_str(), win32::widePath(deepExe).c_str(), FALSE));
  ASSERT_TRUE(fs::replaceFile(winpath::join(winpath::dir(deepExe), "test-game.txt"), "exit 5").has_value());
  auto child = systemProcessLauncher().start(
      {.executable = deepExe, .arguments = {"one", "two words"}, .workingDirectory = winpath::dir(deepExe), .hidden = true});
  ASSERT_TRUE(child.has_value()) << child.error().error.message();
  EXPECT_EQ((*child)->wait(), 5);
  const Report r = readReport(winpath::dir(deepExe));
  EXPECT_EQ(r.args, (std::vector<std::string>{"one", "two words"}));
  // Only presence is checked, because a start through short names can leave the folder spelled
  // differently from deepExe's.
  EXPECT_FALSE(r.cwd.empty());
}

}  // namespace
}  // namespace kestrune
