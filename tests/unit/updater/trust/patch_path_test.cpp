/*
 * Checks of cleanPatchPath, which turns a slash-separated patch path into a full Windows path
 * under the client root or refuses it with an error text. The first test runs the rules on the
 * text against an empty fake file system, the second describes links and special entries through
 * the same fake, and the third makes real symlinks and a FIFO where the platform is not Windows.
 * Error texts are compared in full, so rewording one breaks these tests.
 */
#include "updater/trust/patch_path.h"

#include <gtest/gtest.h>

#include <map>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "base/win_path.h"
#include "support/temp_dir.h"

namespace kestrune {
namespace {

// Entries by path; everything else is missing.
class FakeFs : public FileSystemQuery {
 public:
  // Looks up the full backslash path exactly as spelled, so an entry stored in another case reads
  // as missing.
  EntryInfo entry(std::string_view path) override {
    auto it = entries.find(std::string(path));
    return it == entries.end() ? EntryInfo{} : it->second;
  }
  std::map<std::string, EntryInfo> entries;
};

const std::string kRoot = "C:\\Games\\L2";

TEST(CleanPatchPath, RulesAndTheirErrorTexts) {
  FakeFs fs;
  // The 7 characters of "system/" and 593 letters make 600, which is accepted; one more letter
  // makes 601, which is refused.
  const std::string p600 = "system/" + std::string(593, 'a');
  // Protected names match in any case but at the client root: "Launcher.EXE" is refused,
  // "system/launcher.exe" is not. A reserved name counts up to its first dot, so "nul.txt" is
  // refused while "com10" and ".nul" pass. "..." already fails as a filename; "..data/x" gets past
  // that rule and is refused as an escape. The row with a zero byte passes its length of 10,
  // because a plain C string would end at "system/a" and lose the byte under test.
  const struct {
    std::string path;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {"system/L2.exe", nullptr},
      {p600, nullptr},
      {p600 + "b", "unsafe path"},
      {"", "unsafe path"},
      {"/system/x", "unsafe path"},
      {"system\\x", "unsafe path"},
      {"C:x", "unsafe path"},
      {"system/a:b", "unsafe path"},
      {"Launcher.EXE", "protected launcher file"},
      {"ASSETS/logo.png", "protected launcher file"},
      {".launcher-cache/x", "protected launcher file"},
      {"L2KestruneLauncher.exe", "protected launcher file"},
      {"manifest.sig", "protected launcher file"},
      {"system/launcher.exe", nullptr},
      {"system//x", "invalid filename"},
      {"system/./x", "invalid filename"},
      {"system/../x", "invalid filename"},
      {"system/", "invalid filename"},
      {"system/a.", "invalid filename"},
      {"system/a ", "invalid filename"},
      {"system/a?b", "invalid filename"},
      {"system/a<b", "invalid filename"},
      {"system/a\"b", "invalid filename"},
      {std::string("system/a\0b", 10), "invalid filename"},
      {"system/NUL", "reserved filename"},
      {"system/nul.txt", "reserved filename"},
      {"system/aux.ini", "reserved filename"},
      {"system/com1", "reserved filename"},
      {"system/LPT9.log", "reserved filename"},
      {"Con/x", "reserved filename"},
      {"system/com0", nullptr},
      {"system/com10", nullptr},
      {"system/console.ini", nullptr},
      {"system/.nul", nullptr},
      {"..data/x", "path escapes client"},
      {"...", "invalid filename"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = cleanPatchPath(kRoot, c.path, fs);
    if (c.error == nullptr) {
      EXPECT_TRUE(r.has_value()) << r.error().message();
    } else {
      // ASSERT leaves the test here, since error() must not be read from a result that holds a
      // value.
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().message(), c.error);
    }
  }
  EXPECT_EQ(cleanPatchPath(kRoot, "system/L2.exe", fs), "C:\\Games\\L2\\system\\L2.exe");
  // A root that already ends in a backslash does not get a second one.
  EXPECT_EQ(cleanPatchPath("C:\\Games\\L2\\", "a/b/c.txt", fs), "C:\\Games\\L2\\a\\b\\c.txt");
}

TEST(CleanPatchPath, LinksReparsePointsAndSpecialEntriesOnTheWay) {
  using K = EntryInfo::Kind;
  // The flag beside the kind marks a reparse point: a Directory that carries it is refused as a
  // junction, while a Symlink gets the symbolic link text with the flag set or clear. In both
  // linked-folder rows the file itself is Regular, so the refusal can come from the folder alone.
  const struct {
    const char* name;
    EntryInfo system;  // what C:\Games\L2\system is
    EntryInfo file;    // what ...\system\x.dat is
    const char* error;
  } cases[] = {
      {"plain folder and file", {K::Directory, false}, {K::Regular, false}, nullptr},
      {"nothing exists yet", {K::Missing, false}, {K::Missing, false}, nullptr},
      {"a folder at the full path", {K::Directory, false}, {K::Directory, false}, nullptr},
      {"symlinked folder", {K::Symlink, true}, {K::Regular, false}, "symbolic link not permitted"},
      {"junction", {K::Directory, true}, {K::Regular, false}, "junction or reparse point not permitted"},
      {"symlinked file", {K::Directory, false}, {K::Symlink, false}, "symbolic link not permitted"},
      {"device", {K::Directory, false}, {K::Other, false}, "special filesystem entry"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeFs fs;
    fs.entries["C:\\Games\\L2\\system"] = c.system;
    fs.entries["C:\\Games\\L2\\system\\x.dat"] = c.file;
    auto r = cleanPatchPath(kRoot, "system/x.dat", fs);
    if (c.error == nullptr) {
      EXPECT_TRUE(r.has_value()) << r.error().message();
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().message(), c.error);
    }
  }
}

#ifndef _WIN32
TEST(CleanPatchPath, RealSymlinksAndFifosAreRefused) {
  testing::TempDir root, elsewhere;
  testing::writeTestFile(elsewhere / "L2.exe", "x");
  ASSERT_EQ(::symlink(elsewhere.path().c_str(), (root / "system").c_str()), 0);
  testing::writeTestFile(root / "data/real.txt", "x");
  ASSERT_EQ(::symlink((root / "data/real.txt").c_str(), (root / "data/link.txt").c_str()), 0);
  ASSERT_EQ(::mkfifo((root / "data/pipe").c_str(), 0600), 0);

  EXPECT_EQ(cleanPatchPath(root.path(), "system/L2.exe").error().message(), "symbolic link not permitted");
  // Nothing named "new" exists behind the link, so it is the link at "system" that refuses the
  // path, not the missing parts below it.
  EXPECT_EQ(cleanPatchPath(root.path(), "system/new/deeper.txt").error().message(), "symbolic link not permitted");
  EXPECT_EQ(cleanPatchPath(root.path(), "data/link.txt").error().message(), "symbolic link not permitted");
  EXPECT_EQ(cleanPatchPath(root.path(), "data/pipe").error().message(), "special filesystem entry");
  auto ok = cleanPatchPath(root.path(), "data/real.txt");
  ASSERT_TRUE(ok.has_value()) << ok.error().message();
  EXPECT_EQ(*ok, winpath::join(root.path(), "data\\real.txt"));
  EXPECT_TRUE(cleanPatchPath(root.path(), "not/there/yet.txt").has_value());
}
#endif

}  // namespace
}  // namespace kestrune
