#include "voice/agent/options.h"

#include <gtest/gtest.h>

#include "build_settings.h"
#include "support/temp_dir.h"
#include "voice/agent/agent_log.h"

namespace kestrune {
namespace {

using testing::ScopedEnv;
using testing::TempDir;
using testing::writeTestFile;

TEST(BaseConfig, ReadsTheFileOrFallsBackToTheDefaults) {
  const configuration defaults{std::string(build::kVoiceAddress), 16555, true};
  const struct {
    const char* name;
    const char* json;  // nullptr: no file
    configuration want;
  } cases[] = {
      {"no file", nullptr, defaults},
      {"full file", R"({"host": "voice.example", "port": 20000, "enabled": true})", {"voice.example", 20000, true}},
      {"keys in any case, others ignored", R"({"HOST": "::1", "Port": 1024, "ENABLED": false, "x": 1})",
       {"::1", 1024, false}},
      {"missing enabled disables voice", R"({"host": "h", "port": 16555})", {"h", 16555, false}},
      {"port as text", R"({"host": "h", "port": "16555", "enabled": true})", defaults},
      {"port as a fraction", R"({"host": "h", "port": 16555.5, "enabled": true})", defaults},
      {"port too low", R"({"host": "h", "port": 1023, "enabled": true})", defaults},
      {"port too high", R"({"host": "h", "port": 65536, "enabled": true})", defaults},
      {"empty host", R"({"host": "", "port": 16555, "enabled": true})", defaults},
      {"not JSON", "{host", defaults},
      {"not an object", "[1]", defaults},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir sys;
    if (c.json != nullptr) writeTestFile(sys / "ZidazIdiduClient.json", c.json);
    EXPECT_EQ(baseConfig(sys.path()), c.want);
  }
}

TEST(VoiceMutexKey, IsTheSameForEveryWayOfWritingOneFolder) {
  const std::string k = voiceMutexKey("C:\\Games\\L2\\system");
  EXPECT_EQ(k.size(), 16u);
  EXPECT_EQ(k.find_first_not_of("0123456789abcdef"), std::string::npos);
  for (const char* same : {"c:/games/l2/system/", "C:\\GAMES\\L2\\.\\system", "C:\\Games\\L2\\x\\..\\system"}) {
    SCOPED_TRACE(same);
    EXPECT_EQ(voiceMutexKey(same), k);
  }
  EXPECT_NE(voiceMutexKey("C:\\Games\\L2\\_Kestrune_Cuenta2\\system"), k);
  // SHA-256 of "c:\games\l2\system", first 8 bytes.
  EXPECT_EQ(k, "accc9128ce4e804f");
}

TEST(LocalDir, LivesUnderLocalAppDataOrTheTemporaryFolder) {
  const std::string key = voiceMutexKey("C:\\Games\\L2\\system");
  {
    ScopedEnv env("LOCALAPPDATA", "C:\\Users\\p\\AppData\\Local");
    EXPECT_EQ(localDir("C:\\Games\\L2\\system"), "C:\\Users\\p\\AppData\\Local\\L2Kestrune\\ZidazIdidu\\" + key);
  }
  ScopedEnv env("LOCALAPPDATA", "");
  const std::string dir = localDir("C:\\Games\\L2\\system");
  EXPECT_TRUE(dir.ends_with("\\L2Kestrune\\ZidazIdidu\\" + key)) << dir;
  EXPECT_GT(dir.size(), 40u);
}

TEST(AgentLogTest, LinesCarryTheLocalDateAndTime) {
  EXPECT_EQ(formatAgentLogLine(LocalTime{2025, 3, 1, 8, 4, 5, -10800}, "Status: Connected"),
            "2025/03/01 08:04:05 Status: Connected\n");
}

}  // namespace
}  // namespace kestrune
