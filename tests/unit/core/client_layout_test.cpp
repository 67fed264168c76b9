/*
 * Checks the rules that decide, from a path relative to the client root, what may happen to a file
 * or folder. The same path is put to three independent questions: whether patches must keep away
 * from it, how the second account's clone treats it, and whether the publisher must skip it.
 * Further tests tie the rules to the layout's name constants, so that renaming a file in one place
 * and not the other is noticed. The rest covers the joining of full paths and the recognition of
 * the game's process by its image name.
 */
#include "core/client_layout.h"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

using enum CloneStep;
// Short names keep the rows of the big table readable; the kind is part of the question, since
// .git is left out as a folder but linked as a file.
constexpr EntryKind kFile = EntryKind::File;
constexpr EntryKind kFolder = EntryKind::Folder;

// Turns a step into words so that a failed comparison prints them. A new step needs its own case
// here, because two unnamed ones would both read "?" and compare equal.
const char* stepName(CloneStep s) {
  switch (s) {
    case Link: return "link";
    case OwnCopy: return "own copy";
    case Refresh: return "refresh";
    case LeaveOut: return "leave out";
  }
  return "?";
}

// The columns do not follow from one another: system/L2.exe.debug is linked into the clone yet
// never published, and _Kestrune_Cuenta2 may be patched but is neither cloned nor published. Rules
// also overlap, and the named file beats its extension: ZidazIdiduRuntime.ini is left out although
// other .ini files get their own copy. Among extensions the last one counts, so
// system/game.log.ini is a setting and not a log.
TEST(ClientLayout, PathSafetyTheCloneAndThePublisherEachAskTheirColumn) {
  const struct {
    const char* path;
    EntryKind kind;
    bool protectedFromPatches;
    CloneStep clone;
    bool neverPublished;
  } cases[] = {
      // The launcher's own files and folders, directly in the client root.
      {".launcher", kFolder, true, LeaveOut, true},
      {".launcher-cache", kFolder, true, LeaveOut, true},
      {".LAUNCHER-CACHE/store/ab12", kFile, true, LeaveOut, true},
      {"launcher-settings.json", kFile, true, LeaveOut, true},
      {"launcher-public.pem", kFile, true, LeaveOut, true},
      {"Launcher.EXE", kFile, true, LeaveOut, true},
      {"L2KestruneLauncher.exe", kFile, true, LeaveOut, true},
      {"l2kestrunelauncher.core.exe", kFile, true, LeaveOut, true},
      {"launcher.log", kFile, true, LeaveOut, true},
      {"launcher.log/old", kFile, true, LeaveOut, true},
      {"private.pem", kFile, true, LeaveOut, true},
      {"manifest.json", kFile, true, LeaveOut, true},
      {"manifest.sig", kFile, true, LeaveOut, true},
      {"Assets", kFolder, true, LeaveOut, true},
      {"ASSETS/logo.png", kFile, true, LeaveOut, true},
      {"assets", kFile, true, LeaveOut, true},
      // The same names deeper down are game data.
      {"system/Assets", kFolder, false, Link, false},
      {"system/manifest.json", kFile, false, OwnCopy, false},
      {"system/private.pem", kFile, false, Link, false},
      // ... except the launcher's executable, which the clone leaves out anywhere.
      {"system/Launcher.exe", kFile, false, LeaveOut, false},
      {"system/L2KestruneLauncher.exe", kFile, false, Link, false},
      // The second account: a patch may install into it; never cloned into
      // itself, never published.
      {"_Kestrune_Cuenta2", kFolder, false, LeaveOut, true},
      {"_KESTRUNE_CUENTA2/system/L2.exe", kFile, false, LeaveOut, true},
      {"system/_Kestrune_Cuenta2", kFolder, false, Link, false},
      // A repository's folder is no game data; a file of that name is.
      {".git", kFolder, false, LeaveOut, false},
      {".git/config", kFile, false, LeaveOut, false},
      {".git", kFile, false, Link, false},
      {"system/.git", kFolder, false, Link, false},
      // The agent's runtime file: the clone leaves out every one, the
      // publisher the system folder's.
      {"system/ZidazIdiduRuntime.ini", kFile, false, LeaveOut, true},
      {"SYSTEM/zidazididuruntime.INI", kFile, false, LeaveOut, true},
      {"ZidazIdiduRuntime.ini", kFile, false, LeaveOut, false},
      {"other/ZidazIdiduRuntime.ini", kFile, false, LeaveOut, false},
      // The voice configuration follows the root; elsewhere it is a setting.
      {"system/ZidazIdiduClient.json", kFile, false, Refresh, false},
      {"System/zidazididuclient.JSON", kFile, false, Refresh, false},
      {"ZidazIdiduClient.json", kFile, false, OwnCopy, false},
      // What a player's game leaves behind.
      {"system/a.7z", kFile, false, LeaveOut, false},
      {"system/a.bak", kFile, false, LeaveOut, false},
      {"system/crash.dmp", kFile, false, LeaveOut, false},
      {"system/game.log", kFile, false, LeaveOut, false},
      {"system/GAME.LOG", kFile, false, LeaveOut, false},
      {"system/.log", kFile, false, LeaveOut, false},
      {"a.rar", kFile, false, LeaveOut, false},
      {"system/x.tmp", kFile, false, LeaveOut, false},
      {"patch.zip", kFile, false, LeaveOut, false},
      {"system/crash.mdmp", kFile, false, LeaveOut, false},
      {"patch.zip", kFolder, false, Link, false},
      {"system/log", kFile, false, Link, false},
      {"system/game.log.ini", kFile, false, OwnCopy, false},
      // Settings: each account's own.
      {"system/Option.ini", kFile, false, OwnCopy, false},
      {"system/l2.CFG", kFile, false, OwnCopy, false},
      {"system/user.xml", kFile, false, OwnCopy, false},
      {"readme.txt", kFile, false, OwnCopy, false},
      {"system/macro.json", kFile, false, OwnCopy, false},
      {"system/Option.ini.ptt_backup", kFile, false, OwnCopy, true},
      // Debugging symbols: published never, cloned as game data.
      {"system/L2.exe.debug", kFile, false, Link, true},
      {"L2.EXE.DEBUG", kFile, false, Link, true},
      {"symbols.exe.debug", kFolder, false, Link, false},
      // Game data.
      {"system/L2.exe", kFile, false, Link, false},
      {"maps/world.unr", kFile, false, Link, false},
      {"system", kFolder, false, Link, false},
  };
  for (const auto& c : cases) {
    // The kind belongs in the trace because patch.zip and .git appear twice, once as a file and
    // once as a folder.
    SCOPED_TRACE(std::string(c.path) + (c.kind == kFolder ? " (folder)" : " (file)"));
    // This question takes no kind: a protected name covers the entry and whatever lies below it,
    // as launcher.log/old shows.
    EXPECT_EQ(protectedFromPatches(c.path), c.protectedFromPatches);
    // The strings are compared by content, and a mismatch shows the names of both steps instead of
    // numbers.
    EXPECT_STREQ(stepName(secondAccountCloneStep(c.path, c.kind)), stepName(c.clone));
    EXPECT_EQ(neverPublished(c.path, c.kind), c.neverPublished);
  }
}

// The table above spells its paths out, so it would still pass if a constant drifted away from its
// rule. Here the questions are built from the constants themselves.
TEST(ClientLayout, TheRulesNameTheLayoutsOwnFiles) {
  const std::string system(kSystemFolder);
  // Rule paths use a forward slash between folder and name, unlike the full paths built further
  // down, which use backslashes.
  EXPECT_EQ(secondAccountCloneStep(system + "/" + std::string(kVoiceConfigName), kFile), Refresh);
  EXPECT_TRUE(neverPublished(system + "/" + std::string(kRuntimeFileName), kFile));
  EXPECT_EQ(kDefaultGameExecutable, system + "/" + std::string(kGameExecutableName));
  // These names sit directly in the client root, where the launcher's own entries are recognized;
  // below another folder the same name may be plain game data.
  for (const std::string_view top : {kPatchCacheFolder, kAssetsFolder, kSettingsFileName, kLauncherExecutableName,
                                     kLauncherLogName}) {
    SCOPED_TRACE(top);
    EXPECT_TRUE(protectedFromPatches(top));
    EXPECT_TRUE(neverPublished(top, kFile));
    // Asked as a folder, although some of these are files: the clone leaves these names out
    // whatever their kind.
    EXPECT_EQ(secondAccountCloneStep(top, kFolder), LeaveOut);
  }
  // Names are compared in any case letter by letter: they are ASCII.
  for (const LayoutRule& rule : layoutRules()) {
    SCOPED_TRACE(rule.name);
    // Plain char may be signed, and a byte such as 0xC3 would then be negative and pass as less
    // than 0x80; the cast prevents that.
    for (const char c : rule.name) EXPECT_LT(static_cast<unsigned char>(c), 0x80);
  }
}

// The root may end in a backslash or not without doubling it. The functions for files of the game
// take the system folder and not the client root, so passing the root would lose the system part
// of the path.
TEST(ClientLayout, PathsAreJoinedOntoTheRootAndTheSystemFolder) {
  const std::string root = "C:\\Games\\L2";
  const std::string sys = "C:\\Games\\L2\\system";
  // The results are kept as std::string, since each is built while the table is filled and has to
  // live until the loop reads it.
  const struct {
    std::string got;
    const char* want;
  } cases[] = {
      {systemFolder(root), "C:\\Games\\L2\\system"},
      {systemFolder(root + "\\"), "C:\\Games\\L2\\system"},
      {secondAccountRoot(root), "C:\\Games\\L2\\_Kestrune_Cuenta2"},
      {systemFolder(secondAccountRoot(root)), "C:\\Games\\L2\\_Kestrune_Cuenta2\\system"},
      {assetsFolder(root), "C:\\Games\\L2\\Assets"},
      {patchCacheDir(root), "C:\\Games\\L2\\.launcher-cache"},
      {settingsFilePath(root), "C:\\Games\\L2\\launcher-settings.json"},
      {launcherLogPath("C:\\Users\\p\\AppData\\Roaming\\L2Kestrune"),
       "C:\\Users\\p\\AppData\\Roaming\\L2Kestrune\\launcher.log"},
      {gameExecutablePath(sys), "C:\\Games\\L2\\system\\L2.exe"},
      {optionIniPath(sys), "C:\\Games\\L2\\system\\Option.ini"},
      {voiceConfigPath(sys), "C:\\Games\\L2\\system\\ZidazIdiduClient.json"},
      {runtimeFilePath(sys), "C:\\Games\\L2\\system\\ZidazIdiduRuntime.ini"},
      {runtimeFilePath("/srv/client/system"), "\\srv\\client\\system\\ZidazIdiduRuntime.ini"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(c.got, c.want);
  }
}

// The name must be bare: system\L2.exe is refused, so a caller holding a full path has to cut it
// down to its last part first. Case does not matter, but the extension has to be there and be the
// last one.
TEST(ClientLayout, TheGameRunsAsL2ExeOrL2Bin) {
  const struct {
    const char* image;
    bool game;
  } cases[] = {
      {"L2.exe", true},       {"l2.EXE", true}, {"L2.bin", true},          {"L2.BIN", true},
      {"L2.exe.debug", false}, {"L2", false},    {"system\\L2.exe", false}, {"", false},
      {"L2KestruneLauncher.exe", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.image);
    EXPECT_EQ(isGameImageName(c.image), c.game);
  }
}

}  // namespace
}  // namespace kestrune
