// The agent's readers: voice options from Option.ini, the server
// configuration from ZidazIdiduClient.json, and its per-client folder names.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrune {

struct options {
  bool Enabled = true;
  bool PTT = true;
  bool MuteMic = false;
  bool MuteParty = false;
  bool ShowSpeakers = true;
  std::int64_t Gain = 100;
  std::int64_t Volume = 80;
  std::string Key = "V";
  bool operator==(const options&) const = default;
};

// The [ZidazIdidu] section of an Option.ini; defaults on any problem.
options parseOptionFile(std::string_view path);

inline constexpr int kDefaultVoicePort = 16555;

struct configuration {
  std::string Host;
  std::int64_t Port = 0;
  bool Enabled = false;
  bool operator==(const configuration&) const = default;
};

// ZidazIdiduClient.json in the system folder, or the built-in defaults when
// the file is unreadable, malformed or names no usable host and port.
configuration baseConfig(std::string_view sysDir);

// 16 lower-case hex digits naming one client: the first 8 bytes of SHA-256
// over the cleaned, lower-cased system folder path.
std::string voiceMutexKey(std::string_view sysDir);

// %LOCALAPPDATA% (or the temporary folder)\L2Kestrune\ZidazIdidu\<key>.
std::string localDir(std::string_view sysDir);

}  // namespace kestrune
