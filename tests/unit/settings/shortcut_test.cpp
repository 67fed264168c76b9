#include "settings/shortcut.h"

#include <gtest/gtest.h>

#include "base/win_path.h"
#include "support/temp_dir.h"

namespace kestrune {
namespace {

using testing::readTestFile;
using testing::writeTestFile;

class ShortcutRetryTest : public ::testing::Test {
 protected:
  testing::TempDir local;
  testing::ScopedEnv env{"LocalAppData", local.path()};
  testing::TempDir appData;
  testing::ScopedEnv appDataEnv{"AppData", appData.path()};
  const std::string root = "C:\\Games\\L2";
  const std::string exe = "C:\\Games\\L2\\L2KestruneLauncher.exe";
  static constexpr std::int64_t kDay = 24 * 60 * 60;
  static constexpr std::int64_t kT = 1'800'000'000;
};

TEST_F(ShortcutRetryTest, AFailedSaveIsTriedAgainADayLaterAtTheSoonest) {
  EXPECT_TRUE(shortcutAttemptDue(root, exe, kT)) << "no failure recorded";
  recordShortcutFailure(root, kT);
  EXPECT_EQ(shortcutFailurePath(root), winpath::join(winpath::join(local.path(), "L2Kestrune"), "shortcut_v7.failed"));
  const struct {
    const char* name;
    std::int64_t now;
    bool due;
  } cases[] = {
      {"the next start", kT + 5, false},
      {"one second short of a day", kT + kDay - 1, false},
      {"a day later", kT + kDay, true},
      {"a clock set back before the failure", kT - 60, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(shortcutAttemptDue(root, exe, c.now), c.due);
  }
  clearShortcutFailure(root);
  EXPECT_TRUE(shortcutAttemptDue(root, exe, kT + 5)) << "a success forgets the failure";
  writeTestFile(shortcutFailurePath(root), "garbage");
  EXPECT_TRUE(shortcutAttemptDue(root, exe, kT + 5)) << "an unreadable record does not block the shortcut";
}

TEST_F(ShortcutRetryTest, APathTooLongIsLoggedAndNotTriedAgainWhileTheLauncherStaysThere) {
  recordShortcutPathTooLong(root, exe);
  EXPECT_FALSE(shortcutAttemptDue(root, exe, kT + 10 * kDay));
  EXPECT_TRUE(shortcutAttemptDue(root, "D:\\L2\\L2KestruneLauncher.exe", kT)) << "moved: tried again";
  const auto log = readTestFile(winpath::join(appData.path(), "L2Kestrune\\launcher.log"));
  ASSERT_TRUE(log.has_value());
  EXPECT_NE(log->find("Desktop shortcut: the launcher's path is too long for a shell link: " + exe), std::string::npos);
}

}  // namespace
}  // namespace kestrune
