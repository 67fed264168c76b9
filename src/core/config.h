// The launcher configuration: built-in defaults, then launcher-settings.json
// in the client root, then the one in the user configuration folder.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/client_layout.h"

namespace kestrune {

inline constexpr int kDefaultMaxDownloads = 4;
inline constexpr int kMaxMaxDownloads = 8;

struct cfg {
  std::string ManifestURL;
  std::string SignatureURL;
  std::string FilesBaseURL;
  std::string WebsiteURL;
  std::string NewsURL;
  std::string GameExecutable = std::string(kDefaultGameExecutable);
  bool Auto = true;  // "checkUpdatesOnStart"
  bool VoiceAutoStart = true;
  std::string VoiceExecutable;
  std::string VoiceWorkingDirectory = std::string(kSystemFolder);
  // nullopt: no file set it (or a file set it to null); written back as null.
  std::optional<std::vector<std::string>> VoiceArguments;
  // Downloads in flight at once during an update, 1 to 8 ("maxDownloads").
  int MaxDownloads = kDefaultMaxDownloads;

  bool operator==(const cfg&) const = default;
};

// The built-in defaults, made of the update and web hosts of this build.
cfg defaultConfig();

// Applies one settings document over `into`. A document that is not valid
// JSON changes nothing; a value of the wrong type leaves that field and the
// others are still applied, except "maxDownloads", which falls back to the
// default when it is not a whole number from 1 to 8. Returns the decoder's
// message, if any.
std::optional<Error> decodeConfig(std::string_view json, cfg& into);

// The settings document: the twelve keys in order, two-space indentation,
// no final line break. With `below`, only the keys whose value differs from
// it, so that the built-in addresses and the client's own settings file keep
// reaching a user who saved once.
std::string encodeConfig(const cfg& c, const cfg* below = nullptr);

// Defaults, then `dir`\launcher-settings.json, then the user's file. Never
// fails: unreadable files are skipped, decoder messages go to the log.
cfg loadConfig(std::string_view dir);
// What the layers below the user's own file give: defaults, then the one in
// `dir`.
cfg loadConfigBelowUser(std::string_view dir);

// User configuration folder + launcher-settings.json, or "" when unknown.
std::string launcherSettingsPath();

// %LocalAppData%\L2Kestrune, or "" when the local application-data folder is
// unknown. Holds the news cache and the desktop-shortcut marker.
std::string userCacheDir();

}  // namespace kestrune
