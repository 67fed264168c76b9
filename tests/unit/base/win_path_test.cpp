/*
 * Checks the lexical handling of Windows paths: the tests compare plain strings, and no path has
 * to exist. Joined paths, ordinary absolute paths in extended-length form and normalized roots
 * come out cleaned as well. Relative and device paths are the exception in the extended-length
 * form, where they pass through untouched.
 */
#include "base/win_path.h"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

// A .. cannot climb above a root, so C:\..\..\x is C:\x, but in a relative path the surplus stays:
// a\..\..\b gives ..\b. A share counts as a root too and keeps its trailing separator once a
// folder below it was cancelled.
TEST(WinPath, CleanFollowsWindowsLexicalRules) {
  const struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"", "."},
      {"C:", "C:."},
      {"C:\\", "C:\\"},
      {"C:/Games//L2/", "C:\\Games\\L2"},
      {"c:\\games\\l2\\.", "c:\\games\\l2"},
      {"C:\\Games\\L2\\system\\..", "C:\\Games\\L2"},
      {"C:\\..\\..\\x", "C:\\x"},
      {"\\..", "\\"},
      {"a\\..\\..\\b", "..\\b"},
      {"..\\..", "..\\.."},
      {"./a/./b/", "a\\b"},
      {"\\\\server\\share\\dir\\..", "\\\\server\\share\\"},
      {"//server/share", "\\\\server\\share"},
      {"/tmp/x/", "\\tmp\\x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(winpath::clean(c.in), c.want);
  }
}

TEST(WinPath, JoinDirAndBase) {
  EXPECT_EQ(winpath::join("C:\\Games\\L2\\", "system"), "C:\\Games\\L2\\system");
  EXPECT_EQ(winpath::join("C:\\Games\\L2", "_Kestrune_Cuenta2"), "C:\\Games\\L2\\_Kestrune_Cuenta2");
  // No separator is put after a bare drive: C:\x would name the drive's root instead of its
  // current folder.
  EXPECT_EQ(winpath::join("C:", "x"), "C:x");
  EXPECT_EQ(winpath::join("", "a/b"), "a\\b");
  EXPECT_EQ(winpath::dir("C:\\Games\\L2\\L2KestruneLauncher.exe"), "C:\\Games\\L2");
  EXPECT_EQ(winpath::dir("C:\\x"), "C:\\");
  EXPECT_EQ(winpath::dir("x"), ".");
  EXPECT_EQ(winpath::base("C:\\Games\\L2\\system\\"), "system");
  EXPECT_EQ(winpath::base("C:\\"), "\\");
  EXPECT_TRUE(winpath::isAbs("C:\\x"));
  EXPECT_FALSE(winpath::isAbs("C:x"));
  EXPECT_TRUE(winpath::isAbs("\\\\server\\share\\x"));
  // A rooted path without a drive still depends on the current drive, so it is not absolute.
  EXPECT_FALSE(winpath::isAbs("\\x"));
}

TEST(WinPath, ExtendedLengthFormOfAbsolutePaths) {
  // One component of 300 characters already passes the 260 of MAX_PATH, the limit that the prefix
  // lifts.
  const std::string longName(300, 'x');
  const std::pair<std::string, std::string> cases[] = {
      {"C:\\Games\\Kestrune\\system\\L2.exe", "\\\\?\\C:\\Games\\Kestrune\\system\\L2.exe"},
      {"c:/Games//Kestrune/./maps/../system/", "\\\\?\\c:\\Games\\Kestrune\\system"},
      {"C:\\", "\\\\?\\C:\\"},
      {"Z:\\" + longName + "\\" + longName, "\\\\?\\Z:\\" + longName + "\\" + longName},
      {"\\\\server\\share\\Kestrune\\system", "\\\\?\\UNC\\server\\share\\Kestrune\\system"},
      {"//server/share/a/../b", "\\\\?\\UNC\\server\\share\\b"},
      {"\\\\server\\share", "\\\\?\\UNC\\server\\share"},
      // Already in a device form: taken as they are.
      {"\\\\?\\C:\\Games\\..\\x", "\\\\?\\C:\\Games\\..\\x"},
      {"\\\\?\\UNC\\server\\share\\x", "\\\\?\\UNC\\server\\share\\x"},
      {"\\\\.\\pipe\\kestrune", "\\\\.\\pipe\\kestrune"},
      // Not absolute: left for the system to resolve.
      {"system\\L2.exe", "system\\L2.exe"},
      {"..\\x", "..\\x"},
      {"C:relative\\x", "C:relative\\x"},
      {"\\rooted\\x", "\\rooted\\x"},
      {"", ""},
  };
  for (const auto& [path, want] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(winpath::extendedLength(path), want);
  }
}

// Lower-casing reaches beyond ASCII, as Ñ to ñ shows.
TEST(NormalizedRoot, CleansThenLowerCases) {
  const struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"C:\\Games\\L2", "c:\\games\\l2"},
      {"C:/Games/L2/", "c:\\games\\l2"},
      {"c:\\games\\l2\\.", "c:\\games\\l2"},
      {"C:\\Games\\L2\\_Kestrune_Cuenta2", "c:\\games\\l2\\_kestrune_cuenta2"},
      {"D:\\Juegos\\LINEAGE Ñandú", "d:\\juegos\\lineage ñandú"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(normalizedRoot(c.in), c.want);
  }
}

}  // namespace
}  // namespace kestrune
