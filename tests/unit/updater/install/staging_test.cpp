/*
 * Checks how staging folders are made, locked and cleaned up, using real directories in a
 * temporary cache. Leftovers of ended runs are built by hand as a folder with a .lock file beside
 * it; the tests then call removeAbandonedStaging and compare the sorted names left in the cache. A
 * lock that somebody still holds is what keeps a folder, so the last test pins down how the lock
 * itself is created, claimed and let go.
 */
#include "updater/install/staging.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "base/win_path.h"
#include "platform/fs.h"
#include "support/temp_dir.h"

namespace kestrune {
namespace {

using testing::makeReadOnly;
using testing::testPathExists;
using testing::writeTestFile;

// Sorted so that expectations do not depend on the order of the listing. A listing that fails
// comes back as an empty vector.
std::vector<std::string> names(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::listDir(dir).value_or(std::vector<fs::DirEntry>{})) out.push_back(e.name);
  std::sort(out.begin(), out.end());
  return out;
}

class StagingTest : public ::testing::Test {
 protected:
  std::string at(std::string_view name) const { return winpath::join(cache.path(), name); }
  testing::TempDir cache;
  testing::TempDir appData;
  // Members are initialised in the order of declaration, so this must stay below appData, whose
  // path it reads.
  testing::ScopedEnv env{"AppData", appData.path()};
};

TEST_F(StagingTest, AFolderAndItsLockExistWhileTheRunLastsAndGoWithIt) {
  std::string path;
  {
    // The inner block is the run: leaving it destroys the folder object, and the checks after the
    // block look at what that removed.
    auto staging = StagingFolder::create(cache.path());
    ASSERT_TRUE(staging.has_value()) << staging.error().message();
    path = staging->path();
    EXPECT_EQ(winpath::dir(path), winpath::clean(cache.path()));
    EXPECT_TRUE(winpath::base(path).starts_with("session-"));
    // Read-only files, as backups of read-only originals are, go too.
    writeTestFile(winpath::join(path, "000000.backup"), "old");
    makeReadOnly(winpath::join(path, "000000.backup"));
    writeTestFile(winpath::join(path, "sub\\000001.part"), "new");
    makeReadOnly(winpath::join(path, "sub\\000001.part"));
    // The lock lies beside the folder, not in it, and is named after it with ".lock" added.
    EXPECT_EQ(names(cache.path()), (std::vector<std::string>{winpath::base(path), winpath::base(path) + ".lock"}));
  }
  EXPECT_EQ(names(cache.path()), std::vector<std::string>{});
  EXPECT_FALSE(testPathExists(winpath::join(appData.path(), "L2Kestrune\\launcher.log"))) << "nothing is logged";
}

TEST_F(StagingTest, TwoRunsGetTwoFolders) {
  // Both objects stay alive together, so the second name has to be found while the first is taken.
  auto a = StagingFolder::create(cache.path());
  auto b = StagingFolder::create(cache.path());
  ASSERT_TRUE(a.has_value() && b.has_value());
  EXPECT_NE(a->path(), b->path());
}

TEST_F(StagingTest, CleanUpRemovesWhatEndedRunsLeftAndKeepsLiveRuns) {
  // A run killed on Windows: its lock file went with it.
  writeTestFile(at("session-1\\000000.part"), "half");
  makeReadOnly(at("session-1\\000000.part"));
  // A run killed elsewhere: its lock file stays, but nobody holds it.
  writeTestFile(at("session-2\\000000.backup"), "old");
  writeTestFile(at("session-2.lock"), "");
  // A lock without a folder, and a half-made lock file.
  writeTestFile(at("session-4.lock"), "");
  writeTestFile(at("session-5.lock.new-7"), "");
  // A run that is live, seen between claiming its lock and finishing: its
  // folder holds downloads.
  auto liveLock = fs::FileLock::create(at("session-3.lock"));
  // The outer value says that the call worked, the inner one that the lock was obtained. Both are
  // needed for session-3 to count as live.
  ASSERT_TRUE(liveLock.has_value() && liveLock->has_value());
  writeTestFile(at("session-3\\000000.part"), "downloading");
  // A live run made the usual way.
  auto live = StagingFolder::create(cache.path());
  ASSERT_TRUE(live.has_value());
  writeTestFile(winpath::join(live->path(), "000000.part"), "downloading");
  // Not names of staging folders.
  writeTestFile(at("session-x\\keep"), "");
  writeTestFile(at("notes.txt"), "");

  removeAbandonedStaging(cache.path());

  // Sessions 1, 2, 4 and 5 are gone. Session-3 stays because liveLock is still held here,
  // session-x because its name does not fit.
  std::vector<std::string> want = {"notes.txt",           "session-3",
                                   "session-3.lock",      "session-x",
                                   winpath::base(live->path()), winpath::base(live->path()) + ".lock"};
  // The live folder's name is known only at run time, so its place among the others is too.
  std::sort(want.begin(), want.end());
  EXPECT_EQ(names(cache.path()), want);
  EXPECT_EQ(testing::readTestFile(at("session-3\\000000.part")), "downloading");
  EXPECT_EQ(testing::readTestFile(winpath::join(live->path(), "000000.part")), "downloading");
}

TEST_F(StagingTest, AFolderFreedByItsRunCanBeCleanedUpLater) {
  writeTestFile(at("session-3\\000000.part"), "downloading");
  {
    // While this lock lives the folder survives a clean-up; the same call after the block removes
    // it.
    auto lock = fs::FileLock::create(at("session-3.lock"));
    ASSERT_TRUE(lock.has_value() && lock->has_value());
    removeAbandonedStaging(cache.path());
    EXPECT_TRUE(testPathExists(at("session-3\\000000.part")));
  }
  removeAbandonedStaging(cache.path());
  EXPECT_EQ(names(cache.path()), std::vector<std::string>{});
}

TEST(FileLockTest, OneHolderAtATime) {
  testing::TempDir dir;
  const std::string path = winpath::join(dir.path(), "x.lock");
  auto first = fs::FileLock::create(path);
  ASSERT_TRUE(first.has_value() && first->has_value());
  auto again = fs::FileLock::create(path);
  // An existing file is not an error: the call succeeds with an empty inner value.
  ASSERT_TRUE(again.has_value());
  EXPECT_FALSE(again->has_value()) << "the file exists";
  auto claimed = fs::FileLock::claim(path);
  ASSERT_TRUE(claimed.has_value());
  EXPECT_FALSE(claimed->has_value()) << "its holder still holds it";
  first->reset();
  EXPECT_FALSE(testPathExists(path)) << "the holder removes the file when it lets go";
  // Claiming does not create the file: with nothing there, the result is again a success without a
  // lock.
  auto gone = fs::FileLock::claim(path);
  ASSERT_TRUE(gone.has_value());
  EXPECT_FALSE(gone->has_value());
}

}  // namespace
}  // namespace kestrune
