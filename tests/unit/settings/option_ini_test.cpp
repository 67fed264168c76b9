/*
 * Checks the writer and the reader of the push-to-talk settings in Option.ini, using real files in
 * temporary folders. The writer, setPTTOptionINI, is run on one starting text after another, and
 * both the edited file and its .ptt_backup copy are compared in full. The reader, parseOptionFile,
 * turns such a text into an options value that is compared as a whole. The two follow different
 * rules: the writer finds the section and key in lower case too, while the reader wants the exact
 * case. The last test chains them, so that a key saved by one is shown to reach the other.
 */
#include "settings/option_ini.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "support/temp_dir.h"
#include "voice/agent/options.h"

namespace kestrune {
namespace {

using testing::readTestFile;
using testing::TempDir;
using testing::writeTestFile;

TEST(SetPTTOptionINI, EditsOnlyTheKeyLineAndKeepsABackup) {
  const struct {
    const char* name;
    std::string before;
    // Written as two upper-case hex digits after VK_, so 5 becomes VK_05 and 0x0D becomes VK_0D.
    // The call narrows it to one byte, so keep values within 0 to 255.
    int code;
    // Compared byte for byte, blank lines included. Text ending in a line end has an empty last
    // line, and new lines go after it: "Width=800\n" is followed by "\n[ZidazIdidu]", and the last
    // added line gets no line end. One CR LF anywhere turns every line end into CR LF, but a lone
    // CR inside a line stays.
    std::string after;
  } cases[] = {
      {"replaces the key, keeps CR LF",
       "[ZidazIdidu]\r\nEnabled=True\r\nPushToTalkKey=VK_56\r\n", 5,
       "[ZidazIdidu]\r\nEnabled=True\r\nPushToTalkKey=VK_05\r\n"},
      {"adds the section at the end",
       "[Video]\nWidth=800\n", 0xA0,
       "[Video]\nWidth=800\n\n[ZidazIdidu]\nEnabled=True\nPushToTalk=True\nPushToTalkKey=VK_A0"},
      {"empty file", "", 0x20, "\n[ZidazIdidu]\nEnabled=True\nPushToTalk=True\nPushToTalkKey=VK_20"},
      {"lower-case section counts for the writer",
       "[zidazididu]\nPushToTalkKey=VK_41\n", 0x42, "[zidazididu]\nPushToTalkKey=VK_42\n"},
      {"key goes before the next section",
       "[ZidazIdidu]\nEnabled=False\n\n[Other]\nx=1\n", 0x70,
       "[ZidazIdidu]\nEnabled=False\n\nPushToTalkKey=VK_70\n[Other]\nx=1\n"},
      {"spaced key line is not a key line",
       "[ZidazIdidu]\nPushToTalkKey = VK_41", 0x43, "[ZidazIdidu]\nPushToTalkKey = VK_41\nPushToTalkKey=VK_43"},
      {"PushToTalk=False stays",
       "[ZidazIdidu]\nPushToTalk=False\npushtotalkkey=v\n", 0x56, "[ZidazIdidu]\nPushToTalk=False\nPushToTalkKey=VK_56\n"},
      {"only the first of two sections",
       "[ZidazIdidu]\nPushToTalkKey=VK_01\n[ZidazIdidu]\nPushToTalkKey=VK_02\n", 0x10,
       "[ZidazIdidu]\nPushToTalkKey=VK_10\n[ZidazIdidu]\nPushToTalkKey=VK_02\n"},
      {"mixed line ends all become CR LF",
       "[A]\na=1\n[ZidazIdidu]\r\nk\rv=1\n", 0x11, "[A]\r\na=1\r\n[ZidazIdidu]\r\nk\rv=1\r\n\r\nPushToTalkKey=VK_11"},
      {"bracketed header variants",
       "[[ZidazIdidu]]\nPushToTalkKey=VK_01", 0x0D, "[[ZidazIdidu]]\nPushToTalkKey=VK_0D"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir / "Option.ini";
    writeTestFile(path, c.before);
    ASSERT_TRUE(setPTTOptionINI(path, static_cast<std::uint8_t>(c.code)).has_value());
    EXPECT_EQ(readTestFile(path), c.after);
    // The backup holds the text from before the edit, with its old line ends.
    EXPECT_EQ(readTestFile(path + ".ptt_backup"), c.before);
  }
}

TEST(SetPTTOptionINI, MissingFileIsReportedAndNothingIsWritten) {
  TempDir dir;
  const std::string path = dir / "Option.ini";
  auto r = setPTTOptionINI(path, 5);
  ASSERT_FALSE(r.has_value());
  // Only the start is compared, because the rest is the reason given by the system and varies.
  EXPECT_TRUE(r.error().message().starts_with("Option.ini not found at " + path + ": ")) << r.error().message();
  ASSERT_NE(r.error().cause(), nullptr);
  EXPECT_FALSE(readTestFile(path + ".ptt_backup").has_value());
}

#ifndef _WIN32
TEST(SetPTTOptionINI, KeepsThePermissionBitsAndStopsWhenTheBackupCannotBeWritten) {
  TempDir dir;
  const std::string path = dir / "Option.ini";
  writeTestFile(path, "[ZidazIdidu]\n");
  // Set explicitly so that the check below does not depend on the mode a new file happens to get.
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  ASSERT_TRUE(setPTTOptionINI(path, 5).has_value());
  struct stat st {};
  ASSERT_EQ(::stat((path + ".ptt_backup").c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  // A folder where the backup should go: the file stays untouched.
  TempDir dir2;
  const std::string p2 = dir2 / "Option.ini";
  writeTestFile(p2, "x=1\n");
  writeTestFile(p2 + ".ptt_backup/blocker", "");
  EXPECT_FALSE(setPTTOptionINI(p2, 5).has_value());
  EXPECT_EQ(readTestFile(p2), "x=1\n");
}
#endif

TEST(ParseOptionFile, AppliesTheReadersRules) {
  const struct {
    const char* name;
    std::string text;
    // The whole struct is compared, so options{} means that no field moved from its default.
    options want;
  } cases[] = {
      {"no section", "[Other]\nEnabled=False\n", options{}},
      {"lower-case section is not read", "[zidazididu]\nEnabled=False\n", options{}},
      {"spaced section is not read", "[ ZidazIdidu ]\nEnabled=False\n", options{}},
      {"all keys", "[ZidazIdidu]\r\nEnabled=false\r\nPushToTalk=FALSE\r\nMuteMicrophone=TRUE\r\nMuteParty=True\r\n"
                   "ShowSpeakers=no\r\nInputGain=+150\r\nOutputVolume=-3\r\nPushToTalkKey= vk_20 \r\n",
       options{false, false, true, true, false, 150, 0, "VK_20"}},
      {"last value wins across sections", "[ZidazIdidu]\nInputGain=50\n[X]\nInputGain=70\n[ZidazIdidu]\nInputGain=999\n",
       [] { options o; o.Gain = 200; return o; }()},
      {"bad numbers keep the value", "[ZidazIdidu]\nInputGain=12abc\nOutputVolume=99999999999999999999\n", options{}},
      {"keys are case-sensitive", "[ZidazIdidu]\nenabled=False\nPUSHTOTALKKEY=F1\n", options{}},
      {"empty key value keeps the default", "[ZidazIdidu]\nPushToTalkKey=\nno equals sign\n", options{}},
      {"booleans are true only for true", "[ZidazIdidu]\nShowSpeakers=1\nMuteParty=yes\n",
       [] { options o; o.ShowSpeakers = false; return o; }()},
  };
  // Numbers are clamped: -3 becomes 0 and 999 becomes 200. A value with trailing letters or too
  // many digits is ignored instead, and the field keeps what it had.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    writeTestFile(dir / "Option.ini", c.text);
    EXPECT_EQ(parseOptionFile(dir / "Option.ini"), c.want);
  }
  // A file that cannot be opened gives the defaults, not an error.
  EXPECT_EQ(parseOptionFile("/nonexistent/Option.ini"), options{});
}

TEST(OptionIni, TheWritersKeyReachesTheReaderEvenAfterASpacedLine) {
  TempDir dir;
  const std::string path = dir / "Option.ini";
  // The writer does not take the line with spaces around the equals sign for a key line, so it
  // adds its own below. The order matters: the reader lets the last value win, so VK_43 holds even
  // if the spaced line is read too.
  writeTestFile(path, "[ZidazIdidu]\nPushToTalkKey = VK_41\n");
  ASSERT_TRUE(setPTTOptionINI(path, 0x43).has_value());
  EXPECT_EQ(parseOptionFile(path).Key, "VK_43");
}

}  // namespace
}  // namespace kestrune
