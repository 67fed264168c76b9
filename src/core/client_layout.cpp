#include "core/client_layout.h"

#include <algorithm>

#include "base/text.h"
#include "base/win_path.h"

namespace kestrune {

namespace {

using enum LayoutMatch;
using enum CloneStep;

constexpr LayoutRule kRules[] = {
    // name                          match       patches  clone     publish
    // The launcher's own files and folders: its cache (store, staging,
    // records, locks), executables, log, settings, keys, the update
    // documents and its pictures.
    {".launcher",                    TopEntry,   true,    LeaveOut, true},
    {kPatchCacheFolder,              TopEntry,   true,    LeaveOut, true},
    {kSettingsFileName,              TopEntry,   true,    LeaveOut, true},
    {"launcher-public.pem",          TopEntry,   true,    LeaveOut, true},
    {"launcher.exe",                 TopEntry,   true,    LeaveOut, true},
    {kLauncherExecutableName,        TopEntry,   true,    LeaveOut, true},
    {"L2KestruneLauncher.core.exe",  TopEntry,   true,    LeaveOut, true},
    {kLauncherLogName,               TopEntry,   true,    LeaveOut, true},
    {"private.pem",                  TopEntry,   true,    LeaveOut, true},
    {"manifest.json",                TopEntry,   true,    LeaveOut, true},
    {"manifest.sig",                 TopEntry,   true,    LeaveOut, true},
    {kAssetsFolder,                  TopEntry,   true,    LeaveOut, true},
    // The second account itself (a patch may install into it).
    {kSecondAccountFolder,           TopEntry,   false,   LeaveOut, true},
    // No game data.
    {".git",                         TopFolder,  false,   LeaveOut, false},
    {"Launcher.exe",                 FileName,   false,   LeaveOut, false},
    // The voice agent's runtime file: each account's agent writes its own.
    {kRuntimeFileName,               FileName,   false,   LeaveOut, false},
    {"system/ZidazIdiduRuntime.ini", FilePath,   false,   Link,     true},
    // What a player's game leaves behind.
    {".7z",                          FileSuffix, false,   LeaveOut, false},
    {".bak",                         FileSuffix, false,   LeaveOut, false},
    {".dmp",                         FileSuffix, false,   LeaveOut, false},
    {".log",                         FileSuffix, false,   LeaveOut, false},
    {".rar",                         FileSuffix, false,   LeaveOut, false},
    {".tmp",                         FileSuffix, false,   LeaveOut, false},
    {".zip",                         FileSuffix, false,   LeaveOut, false},
    {".mdmp",                        FileSuffix, false,   LeaveOut, false},
    // Settings: each account keeps its own.
    {".ini",                         FileSuffix, false,   OwnCopy,  false},
    {".cfg",                         FileSuffix, false,   OwnCopy,  false},
    {".json",                        FileSuffix, false,   OwnCopy,  false},
    {".xml",                         FileSuffix, false,   OwnCopy,  false},
    {".txt",                         FileSuffix, false,   OwnCopy,  false},
    // The backup the push-to-talk writer rewrites in place: a link would
    // carry one account's settings into the other's backup.
    {".ptt_backup",                  FileSuffix, false,   OwnCopy,  true},
    // The voice configuration follows the client root's.
    {"system/ZidazIdiduClient.json", FilePath,   false,   Refresh,  false},
    // Debugging symbols.
    {".exe.debug",                   FileSuffix, false,   Link,     true},
};

// A path split the way the rules look at it, each part in lower case.
struct Parts {
  std::string path;   // the whole path
  std::string first;  // its first segment
  std::string name;   // its last segment
  bool below = false;  // more than one segment
};

Parts partsOf(std::string_view path) {
  const std::size_t slash = path.find('/');
  const std::size_t last = path.rfind('/');
  return Parts{toLower(path), toLower(path.substr(0, slash)),
               toLower(last == std::string_view::npos ? path : path.substr(last + 1)),
               slash != std::string_view::npos};
}

// Whether a part already in lower case is the rule's name (ASCII) in any case.
bool sameName(std::string_view lower, std::string_view name) {
  return lower.size() == name.size() && std::equal(name.begin(), name.end(), lower.begin(), [](char n, char l) {
           return (n >= 'A' && n <= 'Z' ? static_cast<char>(n + 32) : n) == l;
         });
}

bool matches(const LayoutRule& rule, const Parts& p, EntryKind kind) {
  const bool file = kind == EntryKind::File;
  switch (rule.match) {
    case TopEntry: return sameName(p.first, rule.name);
    case TopFolder: return sameName(p.first, rule.name) && (p.below || !file);
    case FilePath: return file && sameName(p.path, rule.name);
    case FileName: return file && sameName(p.name, rule.name);
    case FileSuffix:
      return file && p.name.size() >= rule.name.size() &&
             sameName(std::string_view(p.name).substr(p.name.size() - rule.name.size()), rule.name);
  }
  return false;
}

}  // namespace

std::string systemFolder(std::string_view clientRoot) { return winpath::join(clientRoot, kSystemFolder); }

std::string secondAccountRoot(std::string_view clientRoot) { return winpath::join(clientRoot, kSecondAccountFolder); }

std::string assetsFolder(std::string_view clientRoot) { return winpath::join(clientRoot, kAssetsFolder); }

std::string patchCacheDir(std::string_view clientRoot) { return winpath::join(clientRoot, kPatchCacheFolder); }

std::string settingsFilePath(std::string_view folder) { return winpath::join(folder, kSettingsFileName); }

std::string launcherLogPath(std::string_view configFolder) { return winpath::join(configFolder, kLauncherLogName); }

std::string gameExecutablePath(std::string_view systemDir) { return winpath::join(systemDir, kGameExecutableName); }

std::string optionIniPath(std::string_view systemDir) { return winpath::join(systemDir, kOptionIniName); }

std::string voiceConfigPath(std::string_view systemDir) { return winpath::join(systemDir, kVoiceConfigName); }

std::string runtimeFilePath(std::string_view systemDir) { return winpath::join(systemDir, kRuntimeFileName); }

bool isGameImageName(std::string_view imageName) {
  return equalsIgnoreCase(imageName, kGameExecutableName) || equalsIgnoreCase(imageName, kGameBinaryName);
}

std::span<const LayoutRule> layoutRules() { return kRules; }

bool protectedFromPatches(std::string_view path) {
  const Parts p = partsOf(path);
  for (const LayoutRule& rule : kRules) {
    if (rule.protectedFromPatches && matches(rule, p, EntryKind::File)) return true;
  }
  return false;
}

CloneStep secondAccountCloneStep(std::string_view path, EntryKind kind) {
  const Parts p = partsOf(path);
  CloneStep step = Link;
  for (const LayoutRule& rule : kRules) {
    // The steps are declared from the weakest to the strongest.
    if (rule.clone > step && matches(rule, p, kind)) step = rule.clone;
  }
  return step;
}

bool neverPublished(std::string_view path, EntryKind kind) {
  const Parts p = partsOf(path);
  for (const LayoutRule& rule : kRules) {
    if (rule.neverPublished && matches(rule, p, kind)) return true;
  }
  return false;
}

}  // namespace kestrune
