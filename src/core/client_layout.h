// The client folder's layout: the names of what the launcher, the watcher,
// the voice agent and kestrune-publish find or make in a client root, the
// paths built from them, and what of a client folder belongs to the launcher
// or to one player (the rules that path safety, the second account's clone
// and the publisher ask).
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace kestrune {

// Directly in the client root.
inline constexpr std::string_view kSystemFolder = "system";
inline constexpr std::string_view kSecondAccountFolder = "_Kestrune_Cuenta2";
inline constexpr std::string_view kAssetsFolder = "Assets";
inline constexpr std::string_view kPatchCacheFolder = ".launcher-cache";
inline constexpr std::string_view kLauncherExecutableName = "L2KestruneLauncher.exe";
// In the client root, and the user's own in the user configuration folder.
inline constexpr std::string_view kSettingsFileName = "launcher-settings.json";
// In the user configuration folder.
inline constexpr std::string_view kLauncherLogName = "launcher.log";

// In the system folder.
inline constexpr std::string_view kGameExecutableName = "L2.exe";
inline constexpr std::string_view kGameBinaryName = "L2.bin";  // the other image a running game may show
inline constexpr std::string_view kOptionIniName = "Option.ini";
inline constexpr std::string_view kVoiceConfigName = "ZidazIdiduClient.json";
inline constexpr std::string_view kRuntimeFileName = "ZidazIdiduRuntime.ini";

// The "gameExecutable" setting's default, relative to the client root.
inline constexpr std::string_view kDefaultGameExecutable = "system/L2.exe";

// Paths in a client root (joined by Windows rules, "\" between elements).
std::string systemFolder(std::string_view clientRoot);
std::string secondAccountRoot(std::string_view clientRoot);
std::string assetsFolder(std::string_view clientRoot);
// The patch cache: the store, staging and the launcher's own records.
std::string patchCacheDir(std::string_view clientRoot);
// A settings file in a folder (the client root or the user configuration
// folder), and the launcher log in the user configuration folder.
std::string settingsFilePath(std::string_view folder);
std::string launcherLogPath(std::string_view configFolder);

// Paths in a system folder.
std::string gameExecutablePath(std::string_view systemDir);
std::string optionIniPath(std::string_view systemDir);
std::string voiceConfigPath(std::string_view systemDir);
std::string runtimeFilePath(std::string_view systemDir);

// Whether a process image name is the game's (L2.exe or L2.bin, in any case).
bool isGameImageName(std::string_view imageName);

// What belongs to the launcher or to one player. Paths are relative to the
// client root with "/" between segments; names compare in any case.
enum class EntryKind { File, Folder };

enum class LayoutMatch {
  TopEntry,    // the file or folder of that name directly in the client root, and all below it
  TopFolder,   // the folder of that name directly in the client root, and all below it
  FilePath,    // the file at exactly that path
  FileName,    // a file of that name in any folder
  FileSuffix,  // a file whose name ends with it
};

// What the second account's clone does with a file of the client root.
enum class CloneStep {
  Link,      // game data: the root's own file under a second name (a copy where no link can be made)
  OwnCopy,   // settings: the account's own copy, made once and then kept
  Refresh,   // the voice configuration: the root's copy, replaced at every preparation
  LeaveOut,  // never part of the second account (a folder is not entered)
};

// One row of the layout's rules: a column per use. The uses differ on
// purpose: path safety guards only what the launcher itself needs; the clone
// also leaves out what one player's game writes (logs, dumps, archives, the
// runtime file) and what is no game data (.git); the publisher also keeps the
// second account, debugging symbols and per-player files out of a release.
struct LayoutRule {
  std::string_view name;
  LayoutMatch match;
  bool protectedFromPatches;  // a patch never writes it (path safety)
  CloneStep clone;            // Link where the rule has no say
  bool neverPublished;        // kestrune-publish never puts it in a release
};

// Every rule, in the order they are written down.
std::span<const LayoutRule> layoutRules();

// Path safety: whether a manifest path names the launcher's own files.
bool protectedFromPatches(std::string_view path);
// The second account's clone: the step for this entry; where several rules
// match, leaving out wins over refreshing, refreshing over an own copy, an
// own copy over a link.
CloneStep secondAccountCloneStep(std::string_view path, EntryKind kind);
// kestrune-publish: whether this entry is never part of a release.
bool neverPublished(std::string_view path, EntryKind kind);

}  // namespace kestrune
