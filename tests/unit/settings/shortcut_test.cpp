/*
 * Checks when the desktop shortcut is written and when a failed try may be repeated. A failure
 * leaves a record under LocalAppData, which shortcutAttemptDue reads to decide whether another try
 * is due. writeShortcut joins that answer with the presence of the link and of a marker file, and
 * asks a DesktopShell to save the link. The current time is passed in as an argument, so a day can
 * go by without waiting.
 */
#include "settings/shortcut.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/win_path.h"
#include "platform/desktop_shell.h"
#include "support/temp_dir.h"

namespace kestrune {
namespace {

using testing::readTestFile;
using testing::writeTestFile;

// Points both environment variables at temporary folders, so that failure records and the log stay
// out of the real profile. Each folder is declared before the variable that uses its path.
class ShortcutRetryTest : public ::testing::Test {
 protected:
  testing::TempDir local;
  testing::ScopedEnv env{"LocalAppData", local.path()};
  testing::TempDir appData;
  testing::ScopedEnv appDataEnv{"AppData", appData.path()};
  const std::string root = "C:\\Games\\L2";
  const std::string exe = "C:\\Games\\L2\\L2KestruneLauncher.exe";
  static constexpr std::int64_t kDay = 24 * 60 * 60;
  // A fixed start in seconds; the cases depend only on the distance from it.
  static constexpr std::int64_t kT = 1'800'000'000;
};

TEST_F(ShortcutRetryTest, AFailedSaveIsTriedAgainADayLaterAtTheSoonest) {
  EXPECT_TRUE(shortcutAttemptDue(root, exe, kT)) << "no failure recorded";
  recordShortcutFailure(root, kT);
  EXPECT_EQ(shortcutFailurePath(root), winpath::join(winpath::join(local.path(), "L2Kestrune"), "shortcut_v7.failed"));
  // The wait is 86,400 seconds: 86,399 is too early and 86,400 is enough. A current time before
  // the recorded one counts as due, or a clock that once ran ahead could block the shortcut for
  // far longer than a day.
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
  // The table refused this same moment, so only the cleared record can make it due.
  EXPECT_TRUE(shortcutAttemptDue(root, exe, kT + 5)) << "a success forgets the failure";
  writeTestFile(shortcutFailurePath(root), "garbage");
  EXPECT_TRUE(shortcutAttemptDue(root, exe, kT + 5)) << "an unreadable record does not block the shortcut";
}

TEST_F(ShortcutRetryTest, APathTooLongIsLoggedAndNotTriedAgainWhileTheLauncherStaysThere) {
  recordShortcutPathTooLong(root, exe);
  // This record is bound to the launcher's path and not to a time, so even ten days do not lift
  // it, while another path does at once.
  EXPECT_FALSE(shortcutAttemptDue(root, exe, kT + 10 * kDay));
  EXPECT_TRUE(shortcutAttemptDue(root, "D:\\L2\\L2KestruneLauncher.exe", kT)) << "moved: tried again";
  const auto log = readTestFile(winpath::join(appData.path(), "L2Kestrune\\launcher.log"));
  ASSERT_TRUE(log.has_value());
  EXPECT_NE(log->find("Desktop shortcut: the launcher's path is too long for a shell link: " + exe), std::string::npos);
}

// A shell whose answers are set, recording the links it is asked to save;
// a saved link is written as a file where the shell would put it.
class FakeDesktopShell final : public DesktopShell {
 public:
  std::optional<std::string> desktop;
  bool fits = true;
  bool saveOk = true;
  std::vector<std::string> saved;  // "link -> target in dir"

  std::optional<std::string> desktopFolder() override { return desktop; }
  bool linkTargetFits(std::string_view) override { return fits; }
  bool saveLink(std::string_view link, std::string_view target, std::string_view workingDir) override {
    // Recorded before the result is known, so a refused save still counts as a try.
    saved.push_back(std::string(link) + " -> " + std::string(target) + " in " + std::string(workingDir));
    if (saveOk) writeTestFile(std::string(link), "link");
    return saveOk;
  }
};

TEST(ShortcutTaskTest, WritesTheLinkAndItsMarkerOnlyWhenOneIsMissingAndATryIsDue) {
  const std::string root = "C:\\Games\\L2";
  const std::string exe = "C:\\Games\\L2\\L2KestruneLauncher.exe";
  constexpr std::int64_t kT = 1'800'000'000;
  constexpr std::int64_t kDay = 24 * 60 * 60;
  const struct {
    const char* name;
    bool desktop;
    bool linkThere;
    bool markerThere;
    // Empty means that no failure was recorded. Otherwise it is a time in seconds: kT - 3600 still
    // blocks the try, while kT - kDay is just old enough, and the save that follows removes the
    // record.
    std::optional<std::int64_t> failedAt;  // a failure recorded before
    bool fits;
    bool saveOk;
    bool wantSave;
    // Also true where the marker was there beforehand and simply stays.
    bool wantMarker;
    // True both for a new failure and for an older record that still blocks, as in the case of an
    // hour ago. A path that is too long leaves a record without any call to saveLink.
    bool wantFailure;  // a failure record afterwards
  } cases[] = {
      {"no desktop folder", false, false, false, {}, true, true, false, false, false},
      {"a first start", true, false, false, {}, true, true, true, true, false},
      {"link and marker there", true, true, true, {}, true, true, false, true, false},
      {"the link removed", true, false, true, {}, true, true, true, true, false},
      {"the marker removed", true, true, false, {}, true, true, true, true, false},
      {"the shell refuses the save", true, false, false, {}, true, false, true, false, true},
      {"a failure an hour ago", true, false, false, kT - 3600, true, true, false, false, true},
      {"a failure a day ago", true, false, false, kT - kDay, true, true, true, true, false},
      {"a path too long for a link", true, false, false, {}, false, true, false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // New folders for each case, so that no marker, link or failure record carries over to the
    // next.
    testing::TempDir local;
    testing::ScopedEnv env{"LocalAppData", local.path()};
    testing::TempDir appData;
    testing::ScopedEnv appDataEnv{"AppData", appData.path()};
    testing::TempDir desktop;
    FakeDesktopShell shell;
    if (c.desktop) shell.desktop = desktop.path();
    shell.fits = c.fits;
    shell.saveOk = c.saveOk;
    const std::string link = winpath::join(desktop.path(), "Kestrune.lnk");
    if (c.linkThere) writeTestFile(link, "link");
    if (c.markerThere) writeTestFile(shortcutMarkerPath(root), "ok");
    if (c.failedAt) recordShortcutFailure(root, *c.failedAt);

    writeShortcut(root, exe, kT, shell);

    const std::vector<std::string> wantSaved = {link + " -> " + exe + " in C:\\Games\\L2"};
    // Comparing the whole list also catches a second save in the same run.
    EXPECT_EQ(shell.saved, c.wantSave ? wantSaved : std::vector<std::string>{});
    // A refused save must leave no marker, because the marker stands for a link that was written.
    EXPECT_EQ(readTestFile(shortcutMarkerPath(root)), c.wantMarker ? std::optional<std::string>("ok") : std::nullopt);
    EXPECT_EQ(testing::testPathExists(shortcutFailurePath(root)), c.wantFailure);
  }
}

}  // namespace
}  // namespace kestrune
