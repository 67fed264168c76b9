/*
 * Tests how a second client folder is built inside the first one and brought up to date. Game data
 * is hard-linked, or copied where links fail, while settings become the second account's own files
 * and the launcher's files stay out. The fixture lays out a small client in a temporary root, and
 * the tests run cloneSecondAccount() once or twice over it, changing files in between. File
 * identity shows whether a file is linked or copied. A CloneFileSystem passed as the last argument
 * replaces the link or copy step to bring about failures.
 */
#include "sessions/second_account.h"

#include <gtest/gtest.h>

#include <filesystem>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "base/win_path.h"
#include "platform/fs.h"
#include "support/temp_dir.h"

namespace kestrune {
namespace {

using testing::readTestFile;
using testing::testPathExists;
using testing::writeTestFile;

class SecondAccountTest : public ::testing::Test {
 protected:
  std::string src(const std::string& rel) const { return root / rel; }
  // The same relative path inside the second account's folder. That folder is itself part of the
  // root being cloned, so the clone has to leave it out or it would copy itself.
  std::string dst(const std::string& rel) const { return root / ("_Kestrune_Cuenta2/" + rel); }
  std::string clone() const { return root / "_Kestrune_Cuenta2"; }
  // True when both names lead to the same file on disk, which here means a hard link. A missing
  // file on either side also gives false, so tests that expect a copy read its content as well.
  bool sameFile(const std::string& rel) const {
    auto a = fs::fileIdentity(src(rel));
    auto b = fs::fileIdentity(dst(rel));
    return a && b && *a == *b;
  }
  // Writes one sample for each way a file is treated: linked game data, copied settings, and files
  // that stay out. There is an Assets folder at the top and another under system, because only the
  // top one is left out.
  void client() {
    writeTestFile(src("system/L2.exe"), "the game");
    writeTestFile(src("system/engine.u"), "engine");
    writeTestFile(src("maps/a.unr"), "a map");
    writeTestFile(src("system/Option.ini"), "[Video]\r\nfps=60\r\n");
    writeTestFile(src("system/ZidazIdiduClient.json"), R"({"server":"1"})");
    writeTestFile(src("system/Assets/keep.png"), "a game picture");
    // Never cloned.
    writeTestFile(src("launcher.exe"), "launcher");
    writeTestFile(src("system/game.log"), "log");
    writeTestFile(src("system/crash.MDMP"), "dump");
    writeTestFile(src("backup.bak"), "old");
    writeTestFile(src("Assets/background.png"), "launcher picture");
    writeTestFile(src(".git/HEAD"), "ref");
    writeTestFile(src("system/ZidazIdiduRuntime.ini"), "first account's status");
  }

  testing::TempDir root;
};

// Linking keeps the second client from taking up the game's size again, but a write through either
// name changes both. That is why Option.ini, which each account must be able to change alone, has
// to be a separate copy.
TEST_F(SecondAccountTest, AFirstRefreshLinksGameDataAndCopiesSettings) {
  client();
  auto r = cloneSecondAccount(root.path(), clone());
  ASSERT_TRUE(r.has_value()) << r.error().message();
  for (const char* game : {"system/L2.exe", "system/engine.u", "maps/a.unr", "system/Assets/keep.png"}) {
    SCOPED_TRACE(game);
    EXPECT_TRUE(sameFile(game)) << "not a hard link of the root's file";
  }
  EXPECT_EQ(readTestFile(dst("system/Option.ini")), "[Video]\r\nfps=60\r\n");
  EXPECT_FALSE(sameFile("system/Option.ini")) << "settings are the second account's own copy";
  EXPECT_EQ(readTestFile(dst("system/ZidazIdiduClient.json")), R"({"server":"1"})");
  for (const char* skipped : {"launcher.exe", "system/game.log", "system/crash.MDMP", "backup.bak", "Assets",
                              ".git", "system/ZidazIdiduRuntime.ini", "_Kestrune_Cuenta2"}) {
    SCOPED_TRACE(skipped);
    EXPECT_FALSE(testPathExists(dst(skipped)));
  }
}

// Each kind of file has its own rule on a second run. Option.ini keeps the second account's fps=60
// although the root now says 30, the voice configuration follows the root to server 2, and the old
// runtime status is removed.
TEST_F(SecondAccountTest, ARefreshKeepsTheSecondAccountsSettingsAndFollowsTheRoot) {
  client();
  ASSERT_TRUE(cloneSecondAccount(root.path(), clone()).has_value());
  writeTestFile(src("system/Option.ini"), "[Video]\r\nfps=30\r\n");
  writeTestFile(src("system/ZidazIdiduClient.json"), R"({"server":"2"})");
  writeTestFile(dst("system/ZidazIdiduRuntime.ini"), "stale status");
  // An update replaces a game file by rename: a new file under the old name.
  writeTestFile(src("system/engine.u.new"), "engine 2");
  ASSERT_TRUE(fs::renameReplace(src("system/engine.u.new"), src("system/engine.u")).has_value());
  // Makes sure the scenario is real: the rename gave the root's name to a new file, while the
  // second account's name still leads to the old one. Without this, the check for the new link
  // below could pass with nothing done.
  ASSERT_FALSE(sameFile("system/engine.u"));

  auto r = cloneSecondAccount(root.path(), clone());
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(readTestFile(dst("system/Option.ini")), "[Video]\r\nfps=60\r\n");
  EXPECT_EQ(readTestFile(dst("system/ZidazIdiduClient.json")), R"({"server":"2"})");
  EXPECT_FALSE(testPathExists(dst("system/ZidazIdiduRuntime.ini")));
  EXPECT_TRUE(sameFile("system/engine.u")) << "re-linked to the new file";
  EXPECT_EQ(readTestFile(dst("system/engine.u")), "engine 2");
  // Nothing of the temporary voice configuration file is left.
  for (const auto& e : fs::listDir(dst("system")).value_or(std::vector<fs::DirEntry>{})) {
    EXPECT_FALSE(e.name.starts_with(".zidazididu-config-")) << e.name;
  }
}

TEST_F(SecondAccountTest, WithoutHardLinksGameFilesAreCopiedAgainAtEveryRefresh) {
  client();
  CloneFileSystem noLinks;
  // Stands in for a file system that cannot link. The refresh must treat this as a reason to copy,
  // not as an error.
  noLinks.hardLink = [](std::string_view, std::string_view) -> Status { return fail("link: not supported"); };
  ASSERT_TRUE(cloneSecondAccount(root.path(), clone(), {}, noLinks).has_value());
  EXPECT_FALSE(sameFile("system/L2.exe"));
  EXPECT_EQ(readTestFile(dst("system/L2.exe")), "the game");
  // This name is a copy, so the write leaves the root's file alone. The next refresh has to bring
  // the root's content back, since without links nothing else keeps game data in step.
  writeTestFile(dst("maps/a.unr"), "changed in the second account");
  ASSERT_TRUE(cloneSecondAccount(root.path(), clone(), {}, noLinks).has_value());
  EXPECT_EQ(readTestFile(dst("maps/a.unr")), "a map") << "copied again";
}

// The first pass leaves a read-only copy behind, and the second has to replace it. Windows refuses
// to overwrite or delete a file with that attribute, so a plain copy over it would fail from the
// second refresh on.
TEST_F(SecondAccountTest, WithoutHardLinksAReadOnlyGameFileIsReplacedAtEveryRefresh) {
  client();
  writeTestFile(src("maps/locked.unr"), "read-only data");
  std::filesystem::permissions(src("maps/locked.unr"), std::filesystem::perms::owner_read |
                                                          std::filesystem::perms::group_read |
                                                          std::filesystem::perms::others_read);
  CloneFileSystem noLinks;
  noLinks.hardLink = [](std::string_view, std::string_view) -> Status { return fail("link: not supported"); };
  for (int refresh = 1; refresh <= 2; ++refresh) {
    SCOPED_TRACE(refresh);
    auto r = cloneSecondAccount(root.path(), clone(), {}, noLinks);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(readTestFile(dst("maps/locked.unr")), "read-only data");
  }
}

// A preparation cut short in the middle of a copy (the launcher closed,
// the machine switched off) leaves the second account's old file whole,
// and the next refresh makes the new one whole.
TEST_F(SecondAccountTest, ACopyCutShortLeavesTheOldFileWhole) {
  client();
  CloneFileSystem cut;
  cut.hardLink = [](std::string_view, std::string_view) -> Status { return fail("link: not supported"); };
  ASSERT_TRUE(cloneSecondAccount(root.path(), clone(), {}, cut).has_value());
  // The new text differs from the old in length and content, so a half-written file could not be
  // mistaken for either one. Its 41 characters would be cut to 20 by the copy below.
  writeTestFile(src("maps/a.unr"), "a map, release 2, much longer than before");
  // The copy dies half way: half the bytes written under its temporary
  // name, and the refresh never gets further.
  cut.copyFile = [](std::string_view from, std::string_view to, unsigned) -> Status {
    const std::string whole = readTestFile(std::string(from)).value_or("");
    writeTestFile(std::string(to), whole.substr(0, whole.size() / 2));
    return fail("the launcher was closed");
  };
  EXPECT_FALSE(cloneSecondAccount(root.path(), clone(), {}, cut).has_value());
  EXPECT_EQ(readTestFile(dst("maps/a.unr")), "a map") << "the old file, whole";
  // With no function set, the refresh goes back to its own way of copying, as in a normal run
  // after the interruption.
  cut.copyFile = nullptr;
  ASSERT_TRUE(cloneSecondAccount(root.path(), clone(), {}, cut).has_value());
  EXPECT_EQ(readTestFile(dst("maps/a.unr")), "a map, release 2, much longer than before");
  // The partial file left by the failed run must be gone as well, not just the old content
  // replaced.
  for (const auto& e : fs::listDir(dst("maps")).value_or(std::vector<fs::DirEntry>{})) {
    EXPECT_FALSE(e.name.ends_with(".kestrune-part")) << e.name;
  }
}

// The backup ends in .ptt_backup, not .ini, and must still be treated as a setting. The second run
// shows both sides of that: the root's backup is untouched by the write, and the second account's
// version is not replaced.
TEST_F(SecondAccountTest, TheLauncherOwnFilesStayOutAndThePushToTalkBackupIsAnOwnCopy) {
  client();
  writeTestFile(src(".launcher-cache/store/0123abcd"), "stored patch file");
  writeTestFile(src(".launcher-cache/staging/part.part"), "half a download");
  writeTestFile(src("L2KestruneLauncher.exe"), "the launcher");
  writeTestFile(src("launcher-settings.json"), "{}");
  writeTestFile(src("system/Option.ini.ptt_backup"), "[Video]\r\nfps=60\r\n");
  ASSERT_TRUE(cloneSecondAccount(root.path(), clone()).has_value());
  EXPECT_FALSE(testPathExists(dst(".launcher-cache")));
  EXPECT_FALSE(testPathExists(dst("L2KestruneLauncher.exe")));
  EXPECT_FALSE(testPathExists(dst("launcher-settings.json")));
  EXPECT_FALSE(sameFile("system/Option.ini.ptt_backup")) << "a link would be written through";
  writeTestFile(dst("system/Option.ini.ptt_backup"), "the second account's settings");
  ASSERT_TRUE(cloneSecondAccount(root.path(), clone()).has_value());
  EXPECT_EQ(readTestFile(src("system/Option.ini.ptt_backup")), "[Video]\r\nfps=60\r\n");
  EXPECT_EQ(readTestFile(dst("system/Option.ini.ptt_backup")), "the second account's settings");
}

// One executable and 99 data files make 100. Progress is reported for file 1 and every 40 files
// after it, which gives 41 and 81, and then for the last file, so the caller is sure to see 100 of
// 100.
TEST_F(SecondAccountTest, ProgressEveryFortyFilesAndAtTheEnd) {
  writeTestFile(src("system/L2.exe"), "the game");
  for (int i = 0; i < 99; ++i) writeTestFile(src("data/f" + std::to_string(100 + i) + ".dat"), "x");
  std::vector<std::pair<int, int>> calls;
  auto r = cloneSecondAccount(root.path(), clone(), [&](int done, int all) { calls.emplace_back(done, all); });
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(calls, (std::vector<std::pair<int, int>>{{1, 100}, {41, 100}, {81, 100}, {100, 100}}));
}

// The check for system/L2.exe comes after the files have been handled, so a failed refresh can
// leave a partly filled folder behind. A wrong target folder gets its own message.
TEST_F(SecondAccountTest, ErrorsNameWhatIsWrong) {
  writeTestFile(src("maps/a.unr"), "a map");
  auto missing = cloneSecondAccount(root.path(), clone());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "Second client missing system/L2.exe");
  EXPECT_TRUE(sameFile("maps/a.unr")) << "the refresh ran through first";

  // Three ways to be wrong: another name, the right name but not directly below the root, and the
  // root itself.
  for (const std::string& wrong : {root / "Cuenta2", root / "sub/_Kestrune_Cuenta2", root.path()}) {
    SCOPED_TRACE(wrong);
    auto r = cloneSecondAccount(root.path(), wrong);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "Invalid second-account client folder");
  }
  // The root still has no system/L2.exe, so this call fails too and error() may be read. Getting
  // past the folder check shows in the different message.
  EXPECT_TRUE(cloneSecondAccount(root.path(), root / "_kestrune_cuenta2").error().message() !=
              "Invalid second-account client folder")
      << "the name matches in any letter case";
}

// The first argument is the new file and the second the one it replaces. When the new file is
// missing, the call fails and the target keeps its content.
TEST_F(SecondAccountTest, TheVoiceConfigurationIsReplacedAtOnce) {
  writeTestFile(src("new.json"), "new");
  writeTestFile(src("old.json"), "old");
  ASSERT_TRUE(replaceSecondAccountVoiceConfig(src("new.json"), src("old.json")).has_value());
  EXPECT_EQ(readTestFile(src("old.json")), "new");
  auto gone = replaceSecondAccountVoiceConfig(src("missing.json"), src("old.json"));
  EXPECT_FALSE(gone.has_value());
  EXPECT_EQ(readTestFile(src("old.json")), "new");
}

// The last argument is the source's mode. 0200 is the owner's write bit: 0444 lacks it, so the
// copy must lack it too. A target that exists is an error, so a caller has to make room for the
// copy first.
TEST_F(SecondAccountTest, CopiesKeepTheOwnersWriteBitAndNeverOverwrite) {
  writeTestFile(src("a.ini"), "a");
  ASSERT_TRUE(copyAccountFile(src("a.ini"), src("b.ini"), 0444).has_value());
  EXPECT_EQ(readTestFile(src("b.ini")), "a");
  EXPECT_EQ(fs::permissions(src("b.ini")).value_or(0) & 0200, 0u) << "read-only like its source";
  EXPECT_FALSE(copyAccountFile(src("a.ini"), src("b.ini"), 0644).has_value());
}

#ifndef _WIN32
// Covers a link to a folder and a link to a file. Both are skipped without an error, so the clone
// still succeeds and nothing from outside the root gets into it. symlink() is a POSIX call, hence
// the condition around this test.
TEST_F(SecondAccountTest, LinksInTheRootAreNotFollowed) {
  client();
  testing::TempDir elsewhere;
  writeTestFile(elsewhere / "secret/file.dat", "outside the client");
  ASSERT_EQ(::symlink((elsewhere / "secret").c_str(), src("maps/outside").c_str()), 0);
  ASSERT_EQ(::symlink((elsewhere / "secret/file.dat").c_str(), src("system/linked.dat").c_str()), 0);
  ASSERT_TRUE(cloneSecondAccount(root.path(), clone()).has_value());
  EXPECT_FALSE(testPathExists(dst("maps/outside")));
  EXPECT_FALSE(testPathExists(dst("system/linked.dat")));
}
#endif

}  // namespace
}  // namespace kestrune
