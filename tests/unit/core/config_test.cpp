/*
 * Checks how the launcher's settings are put together, saved and read again. loadConfig starts
 * from the build's defaults, lays the root's launcher-settings.json over them and then the user's,
 * so a later layer changes just the keys it sets. A bad value costs its own field and a syntax
 * error costs its file, while the rest still loads and a line goes to the log. encodeConfig
 * produces the text that decodeConfig reads back. The language is kept apart, in a small text file
 * in the same user folder.
 */
#include "core/config.h"

#include <gtest/gtest.h>

#include "build_settings.h"
#include "core/language.h"
#include "support/temp_dir.h"

namespace kestrune {
namespace {

using testing::readTestFile;
using testing::ScopedEnv;
using testing::TempDir;
using testing::writeTestFile;

// A client root and a user configuration folder, each with an optional
// launcher-settings.json.
class ConfigTest : public ::testing::Test {
 protected:
  void writeRoot(std::string_view json) { writeTestFile(root / "launcher-settings.json", json); }
  void writeUser(std::string_view json) { writeTestFile(appData / "L2Kestrune/launcher-settings.json", json); }
  // A log that was never created reads as empty, so tests can ask for "no line" without checking
  // that the file exists.
  std::string logText() { return readTestFile(appData / "L2Kestrune/launcher.log").value_or(""); }

  TempDir root;
  TempDir appData;
  // Declared after appData because members are built in declaration order and this one needs the
  // finished path. It points the code under test at the temporary folder before a test body runs.
  ScopedEnv env{"AppData", appData.path()};
};

TEST_F(ConfigTest, DefaultsComeFromTheBuildHosts) {
  const cfg c = loadConfig(root.path());
  const std::string host(build::kUpdateHost);
  EXPECT_EQ(c.ManifestURL, "https://" + host + "/patch/manifest.json");
  EXPECT_EQ(c.SignatureURL, "https://" + host + "/patch/manifest.sig");
  EXPECT_EQ(c.FilesBaseURL, "https://" + host + "/patch/files/");
  EXPECT_EQ(c.NewsURL, "https://" + host + "/api/launcher-news.php");
  EXPECT_EQ(c.WebsiteURL, "https://" + std::string(build::kWebHost) + "/");
  EXPECT_EQ(c.GameExecutable, "system/L2.exe");
  EXPECT_TRUE(c.Auto);
  EXPECT_TRUE(c.VoiceAutoStart);
  EXPECT_EQ(c.VoiceExecutable, "");
  EXPECT_EQ(c.VoiceWorkingDirectory, "system");
  // No value means that no list was given, which is not the same as an empty list.
  EXPECT_FALSE(c.VoiceArguments.has_value());
  EXPECT_EQ(logText(), "");
}

TEST_F(ConfigTest, UserFileWithOnlyTheUpdateSwitchKeepsEverythingElse) {
  writeUser(R"({"checkUpdatesOnStart": false})");
  // Comparing the whole struct against the defaults with one change also catches a field that the
  // user's file should not have touched.
  cfg want = defaultConfig();
  want.Auto = false;
  EXPECT_EQ(loadConfig(root.path()), want);
}

// Each key shows one source: newsUrl is in both files and the user's wins, websiteUrl is in the
// root file alone, and signatureUrl is in neither and keeps its default. MANIFESTURL shows that
// keys match in any case.
TEST_F(ConfigTest, UserFileOverridesTheRootFileOnlyWhereItSpeaks) {
  writeRoot(R"({"newsUrl": "https://root/news", "websiteUrl": "https://root/"})");
  writeUser(R"({"newsUrl": "https://user/news", "MANIFESTURL": "https://user/m.json"})");
  const cfg c = loadConfig(root.path());
  EXPECT_EQ(c.NewsURL, "https://user/news");
  EXPECT_EQ(c.ManifestURL, "https://user/m.json");
  EXPECT_EQ(c.WebsiteURL, "https://root/");
  EXPECT_EQ(c.SignatureURL, defaultConfig().SignatureURL);
}

TEST_F(ConfigTest, SavedUserFileFixesValuesAgainstLaterRootChanges) {
  writeRoot(R"({"newsUrl": "https://old/news"})");
  // Loading happens while there is no user file yet, so the root's news address is what gets
  // saved. The encoder writes every key, and from then on the user's file overrides all of the
  // root's.
  writeUser(encodeConfig(loadConfig(root.path())));
  writeRoot(R"({"newsUrl": "https://new/news"})");
  EXPECT_EQ(loadConfig(root.path()).NewsURL, "https://old/news");
}

TEST_F(ConfigTest, SyntaxErrorInUserFileKeepsRootValuesAndLogsOneLine) {
  writeRoot(R"({"newsUrl": "https://root/news"})");
  // The text stops after the comma. Its newsUrl was complete by then, but nothing of a file that
  // fails to parse is applied.
  writeUser(R"({"newsUrl": "https://user/news",)");
  const cfg c = loadConfig(root.path());
  EXPECT_EQ(c.NewsURL, "https://root/news");
  const std::string log = logText();
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
  EXPECT_NE(log.find("parse error"), std::string::npos) << log;
}

// Unlike a syntax error, a wrong type spoils one key: the string "no" leaves voiceAutoStart at
// true, and websiteUrl from the same file still applies.
TEST_F(ConfigTest, WrongTypeLeavesThatFieldAppliesTheOthersAndIsLogged) {
  writeUser(R"({"voiceAutoStart": "no", "websiteUrl": "https://new.example/"})");
  const cfg c = loadConfig(root.path());
  EXPECT_TRUE(c.VoiceAutoStart);
  EXPECT_EQ(c.WebsiteURL, "https://new.example/");
  EXPECT_NE(logText().find("voiceAutoStart"), std::string::npos);
}

// Null in the user's file leaves a scalar at the value of the layer below, here system/L2.bin from
// the root, but clears the root's argument list, since having no list is a value of its own.
TEST_F(ConfigTest, NullKeepsScalarsAndEmptiesTheArgumentList) {
  writeRoot(R"({"voiceArguments": ["-x"], "gameExecutable": "system/L2.bin"})");
  writeUser(R"({"voiceArguments": null, "gameExecutable": null, "checkUpdatesOnStart": null})");
  const cfg c = loadConfig(root.path());
  EXPECT_FALSE(c.VoiceArguments.has_value());
  EXPECT_EQ(c.GameExecutable, "system/L2.bin");
  EXPECT_TRUE(c.Auto);
}

TEST_F(ConfigTest, UnreadableCandidatesAreSkippedSilently) {
  // A folder where the user's file should be, and a root file that is not an object.
  testing::writeTestFile(appData / "L2Kestrune/launcher-settings.json/inner", "x");
  // Valid JSON but not an object, so there are no keys to apply and the defaults stand; the log
  // names the kind that was found.
  writeRoot("[]");
  EXPECT_EQ(loadConfig(root.path()), defaultConfig());
  EXPECT_NE(logText().find("cannot read array"), std::string::npos);
}

// Does not use the fixture, which would set AppData; here the variable has to be absent. The
// user's paths are then empty strings, and the root file is still read.
TEST(ConfigWithoutAppData, OnlyTheRootFileIsRead) {
  TempDir root;
  ScopedEnv env("AppData", std::nullopt);
  writeTestFile(root / "launcher-settings.json", R"({"newsUrl": "https://root/news"})");
  EXPECT_EQ(launcherSettingsPath(), "");
  EXPECT_EQ(languagePath(), "");
  EXPECT_EQ(loadConfig(root.path()).NewsURL, "https://root/news");
  EXPECT_EQ(readLanguage(), "en");
  saveLanguage("es");  // nowhere to save: nothing happens
  EXPECT_EQ(readLanguage(), "en");
}

// A refused value falls back to the default 4 and not to the root's 6, while null counts as not
// set and keeps the 6. That is why the root file holds a number different from the default.
TEST_F(ConfigTest, MaxDownloadsIsAWholeNumberFromOneToEightElseTheDefault) {
  const struct {
    const char* value;
    int want;
    bool logged;
  } cases[] = {
      {"1", 1, false},   {"8", 8, false},   {"6", 6, false},      {"0", 4, true},   {"9", 4, true},
      {"-2", 4, true},   {"2.5", 4, true},  {"\"3\"", 4, true}, {"true", 4, true}, {"null", 6, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    writeRoot(R"({"maxDownloads": 6})");
    writeUser(std::string(R"({"maxDownloads": )") + c.value + R"(, "websiteUrl": "https://new.example/"})");
    // The log keeps growing from row to row, so a new line shows as a change in size and not as a
    // log that is no longer empty.
    const std::string before = logText();
    const cfg got = loadConfig(root.path());
    EXPECT_EQ(got.MaxDownloads, c.want);
    EXPECT_EQ(got.WebsiteURL, "https://new.example/");
    EXPECT_EQ(logText().size() > before.size(), c.logged) << logText();
    if (c.logged) EXPECT_NE(logText().find("maxDownloads must be a whole number from 1 to 8"), std::string::npos);
  }
}

TEST(EncodeConfig, WritesEveryKeyInOrderWithHtmlSafeEscapes) {
  cfg c;
  c.ManifestURL = "https://h/m.json?a=1&b=<2>";
  c.SignatureURL = "https://h/s";
  c.FilesBaseURL = "https://h/f/";
  c.WebsiteURL = "https://w/";
  c.NewsURL = "https://h/n";
  c.Auto = false;
  EXPECT_EQ(encodeConfig(c),
            "{\n"
            "  \"manifestUrl\": \"https://h/m.json?a=1\\u0026b=\\u003c2\\u003e\",\n"
            "  \"signatureUrl\": \"https://h/s\",\n"
            "  \"filesBaseUrl\": \"https://h/f/\",\n"
            "  \"websiteUrl\": \"https://w/\",\n"
            "  \"newsUrl\": \"https://h/n\",\n"
            "  \"gameExecutable\": \"system/L2.exe\",\n"
            "  \"checkUpdatesOnStart\": false,\n"
            "  \"voiceAutoStart\": true,\n"
            "  \"voiceExecutable\": \"\",\n"
            "  \"voiceWorkingDirectory\": \"system\",\n"
            "  \"voiceArguments\": null,\n"
            "  \"maxDownloads\": 4\n"
            "}");
  // An empty list is written as [] and an absent one as null, so the difference survives saving.
  c.VoiceArguments = std::vector<std::string>{};
  EXPECT_NE(encodeConfig(c).find("\"voiceArguments\": [],\n"), std::string::npos);
}

TEST(EncodeConfig, RoundTripsThroughTheDecoder) {
  cfg c = defaultConfig();
  // The quotes here and the backslash in the executable's path need escapes in JSON, so a slip on
  // either side breaks the round trip.
  c.VoiceArguments = std::vector<std::string>{"--a", "b c", "\"q\""};
  c.GameExecutable = "system\\L2.exe";
  c.MaxDownloads = 7;
  cfg back;
  // The decoder returns an error when there is one, so no value means success.
  EXPECT_FALSE(decodeConfig(encodeConfig(c), back).has_value());
  EXPECT_EQ(back, c);
}

// Surrounding white space is dropped before the comparison, but case counts: ES falls back to en
// like any other content.
TEST_F(ConfigTest, LanguageReadsEsOnlyForExactlyEs) {
  const struct {
    const char* content;
    const char* want;
  } cases[] = {
      {"es", "es"}, {"  es \r\n", "es"}, {"ES", "en"}, {"esp", "en"}, {"", "en"}, {"en", "en"},
  };
  const std::string path = appData / "L2Kestrune/language.txt";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    writeTestFile(path, c.content);
    EXPECT_EQ(readLanguage(), c.want);
  }
}

TEST_F(ConfigTest, SaveLanguageCreatesTheFolderAndWritesTwoLetters) {
  EXPECT_EQ(readLanguage(), "en");
  saveLanguage("es");
  // The file holds the two letters alone, with no line end after them.
  EXPECT_EQ(readTestFile(appData / "L2Kestrune/language.txt"), "es");
  EXPECT_EQ(readLanguage(), "es");
  saveLanguage("en");
  EXPECT_EQ(readTestFile(appData / "L2Kestrune/language.txt"), "en");
}

}  // namespace
}  // namespace kestrune
