/*
 * Checks the launcher's log from the text of one line up to the file on disk. Fixed times go
 * through formatLogLine and logErrorAt, where the output can be compared exactly, and logError is
 * tested by the shape of its line because it reads the clock. Logging must never disturb its
 * caller, so a missing or blocked folder loses the message quietly.
 */
#include "core/launcher_log.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "support/temp_dir.h"

namespace kestrune {
namespace {

using testing::readTestFile;
using testing::ScopedEnv;
using testing::TempDir;

// The clock fields are local already: changing the offset alters the suffix and leaves 18:04:05
// alone.
LocalTime at(int offsetSeconds) { return LocalTime{2025, 3, 1, 18, 4, 5, offsetSeconds}; }

// The sign stands for the whole offset, so minus nine and a half hours is -09:30, with the minutes
// taken from the magnitude.
TEST(LogLine, UsesRfc3339WithOffsetOrZ) {
  const struct {
    int offset;
    const char* want;
  } cases[] = {
      {-3 * 3600, "2025-03-01T18:04:05-03:00 text\n"},
      {0, "2025-03-01T18:04:05Z text\n"},
      {5 * 3600 + 30 * 60, "2025-03-01T18:04:05+05:30 text\n"},
      {-(9 * 3600 + 30 * 60), "2025-03-01T18:04:05-09:30 text\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    EXPECT_EQ(formatLogLine(at(c.offset), "text"), c.want);
  }
  EXPECT_EQ(formatLogLine(at(0), "two\nlines"), "2025-03-01T18:04:05Z two\nlines\n");
}

TEST(LogError, CreatesTheFolderAndAppendsLinesInCallOrder) {
  TempDir appData;
  ScopedEnv env("AppData", appData.path());
  // Both lines carry the same time, so their order can come from appending alone.
  logErrorAt(at(0), "first");
  logErrorAt(at(0), "second");
  EXPECT_EQ(readTestFile(appData / "L2Kestrune/launcher.log"),
            "2025-03-01T18:04:05Z first\n2025-03-01T18:04:05Z second\n");
#ifndef _WIN32
  struct stat st {};
  ASSERT_EQ(::stat((appData / "L2Kestrune").c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: the owner alone may enter the
  // folder or read the log.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((appData / "L2Kestrune/launcher.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
#endif
}

TEST(LogError, UsesTheCurrentLocalTime) {
  TempDir appData;
  ScopedEnv env("AppData", appData.path());
  logError("now");
  const auto text = readTestFile(appData / "L2Kestrune/launcher.log");
  ASSERT_TRUE(text.has_value());
  // 2025-03-01T18:04:05Z or 2025-03-01T18:04:05+01:00, then the text.
  EXPECT_TRUE(text->size() == 25 || text->size() == 30) << *text;
  // The last five characters are the space, the word and the line end, which leaves 20 for a stamp
  // with Z or 25 for one with an offset.
  EXPECT_EQ(text->substr(text->size() - 5), " now\n");
  EXPECT_EQ((*text)[10], 'T');
}

TEST(LogError, IsSilentWithoutAnApplicationDataFolderOrWhenBlocked) {
  {
    ScopedEnv env("AppData", std::nullopt);
    logError("lost");  // nothing to check but that it returns
  }
  TempDir appData;
  ScopedEnv env("AppData", appData.path());
  // A plain file takes the folder's name, so the folder cannot be created, and the file must stay
  // as it was.
  testing::writeTestFile(appData / "L2Kestrune", "a file where the folder should be");
  logError("lost too");
  EXPECT_EQ(readTestFile(appData / "L2Kestrune"), "a file where the folder should be");
}

}  // namespace
}  // namespace kestrune
