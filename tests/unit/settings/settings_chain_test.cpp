/*
 * Runs settings() against a fake window system that gives prepared answers and records the
 * questions and error boxes. Yes to the first question starts key capture and ends the chain; No
 * leads to the second, whose answer changes the update setting and is saved to the user's
 * launcher-settings.json. That file is really written, below a temporary AppData folder. The
 * answers must be set before each call, in the order of the questions.
 */
#include "settings/settings_chain.h"

#include <gtest/gtest.h>

#include "base/win_path.h"
#include "core/config.h"
#include "platform/fs.h"
#include "support/fake_window_system.h"
#include "support/temp_dir.h"

namespace kestrune {
namespace {

using testing::readTestFile;
using testing::testPathExists;
using testing::writeTestFile;

// The member order matters: env takes its value from appData, and s keeps a pointer to ws, so each
// must be declared after the one it uses.
class SettingsChainTest : public ::testing::Test {
 protected:
  SettingsChainTest() {
    ws.window = true;
    s.window = &ws;
    s.config = defaultConfig();
  }
  std::string settingsFile() const { return appData / "L2Kestrune/launcher-settings.json"; }

  testing::TempDir appData;
  testing::ScopedEnv env{"AppData", appData.path()};
  testing::FakeWindowSystem ws;
  LauncherState s;
};

TEST_F(SettingsChainTest, YesOnTheFirstBoxStartsCaptureAndNeverTouchesTheUpdateSetting) {
  // A single answer is enough, because Yes ends the chain before the second question.
  ws.answers = {true};
  settings(s);
  EXPECT_TRUE(s.captureMode);
  EXPECT_EQ(s.statusText, "Waiting for a key or mouse button...");
  ASSERT_EQ(ws.questions.size(), 1u);
  EXPECT_EQ(ws.questions[0].first, "Zidaz Ididu - Assign key");
  EXPECT_TRUE(s.config.Auto);
  EXPECT_FALSE(testPathExists(settingsFile()));
}

TEST_F(SettingsChainTest, TheSecondBoxStoresOnlyWhatDiffersFromTheLayersBelow) {
  const struct {
    bool enable;
    // The full text expected on disk. Update checks are on by default, so only false is stored.
    // The second round starts from the file of the first, so "{}" also proves that an entry is
    // taken out again once it equals the default.
    const char* file;
  } cases[] = {
      {false, "{\n  \"checkUpdatesOnStart\": false\n}"},
      {true, "{}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.enable);
    ws.answers = {false, c.enable};
    // Questions pile up over calls, so they are cleared to count this round alone. The error boxes
    // are not cleared, and the check after the loop covers both rounds.
    ws.questions.clear();
    settings(s);
    ASSERT_EQ(ws.questions.size(), 2u);
    EXPECT_EQ(ws.questions[1].first, "Kestrune - Settings");
    EXPECT_EQ(ws.questions[1].second,
              "Enable automatic update checks when opening the launcher?\n\nYes: enable  |  No: disable\n\nYou can "
              "still use REPAIR manually.");
    EXPECT_EQ(s.config.Auto, c.enable);
    EXPECT_EQ(readTestFile(settingsFile()), c.file);
    EXPECT_EQ(s.statusText, "Settings saved");
    EXPECT_FALSE(testPathExists(settingsFile() + ".tmp"));
  }
  EXPECT_TRUE(ws.errorBoxes.empty());
}

TEST_F(SettingsChainTest, AfterASaveNewAddressesOfTheClientStillReachTheUser) {
  testing::TempDir root;
  s.clientRoot = root.path();
  writeTestFile(root / "launcher-settings.json", R"({"websiteUrl": "https://old.example/"})");
  writeTestFile(settingsFile(), R"({"voiceAutoStart": false})");  // the player's own choice
  // Must come after both files are written, since the loaded configuration merges the defaults,
  // the client's file and the user's file.
  s.config = loadConfig(root.path());
  ws.answers = {false, false};
  settings(s);
  // websiteUrl is missing here because it came from the client's file. A copy in the user's file
  // would hide the later change of address.
  EXPECT_EQ(readTestFile(settingsFile()), "{\n  \"checkUpdatesOnStart\": false,\n  \"voiceAutoStart\": false\n}");
  // The operator moves the web site in the client's file: the user sees it.
  writeTestFile(root / "launcher-settings.json", R"({"websiteUrl": "https://new.example/"})");
  const cfg reloaded = loadConfig(root.path());
  EXPECT_EQ(reloaded.WebsiteURL, "https://new.example/");
  // Neither file names this address, so the built-in default shows through.
  EXPECT_EQ(reloaded.ManifestURL, defaultConfig().ManifestURL);
  EXPECT_FALSE(reloaded.VoiceAutoStart);
  EXPECT_FALSE(reloaded.Auto);
}

TEST_F(SettingsChainTest, SpanishTextsAndCaptions) {
  s.language = "es";
  ws.answers = {false, false};
  settings(s);
  ASSERT_EQ(ws.questions.size(), 2u);
  EXPECT_EQ(ws.questions[0].first, "Zidaz Ididu - Asignar tecla");
  EXPECT_TRUE(ws.questions[0].second.starts_with("¿Querés cambiar la tecla de Zidaz Ididu?\n\nSI: "));
  EXPECT_EQ(ws.questions[1].first, "Kestrune - Ajustes");
  EXPECT_TRUE(ws.questions[1].second.ends_with("\n\nPuedes seguir usando REPARAR manualmente."));
  EXPECT_EQ(s.statusText, "Ajustes guardados");
  s.statusText.clear();
  ws.answers = {true};
  settings(s);
  EXPECT_EQ(s.statusText, "Esperando tecla o botón del mouse...");
}

// The error boxes are never cleared in this test, so each of the three failures adds one and is
// read at the next index.
TEST_F(SettingsChainTest, FailuresAreShownAndTheChoiceStaysForThisRun) {
  // The settings folder cannot be made: a file stands where it would be.
  writeTestFile(appData / "L2Kestrune", "a file");
  ws.answers = {false, false};
  settings(s);
  // The answer is applied to the running configuration even though it could not be saved.
  EXPECT_FALSE(s.config.Auto);
  ASSERT_EQ(ws.errorBoxes.size(), 1u);
  EXPECT_EQ(ws.errorBoxes[0].first, "Kestrune - Settings");
  EXPECT_NE(s.statusText, "Settings saved");

  // The rename fails: a folder stands where the file would be.
  ASSERT_TRUE(fs::removeFile(appData / "L2Kestrune").has_value());
  ASSERT_TRUE(fs::makeDirs(settingsFile() + "/inside").has_value());
  ws.answers = {false, true};
  settings(s);
  EXPECT_TRUE(s.config.Auto);
  ASSERT_EQ(ws.errorBoxes.size(), 2u);
  EXPECT_TRUE(ws.errorBoxes[1].second.starts_with("Unable to save launcher-settings.json: ")) << ws.errorBoxes[1].second;
  EXPECT_FALSE(testPathExists(settingsFile() + ".tmp")) << "no temporary file left behind";

  // No configuration folder at all.
  testing::ScopedEnv none("AppData", std::nullopt);
  ws.answers = {false, false};
  settings(s);
  ASSERT_EQ(ws.errorBoxes.size(), 3u);
  // With AppData unset there is no path to write to, so the error comes from looking up the folder
  // and not from a file operation.
  EXPECT_EQ(ws.errorBoxes[2].second, "Windows configuration directory unavailable");
}

}  // namespace
}  // namespace kestrune
