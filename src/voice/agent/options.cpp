/*
 * Reads the agent's settings and derives the names that keep clients apart. Both readers fall back
 * to defaults instead of reporting an error, but differ in grain: parseOptionFile keeps each good
 * line, while baseConfig takes the file whole or not at all. localDir builds on voiceMutexKey, so
 * the data folder and the single-agent guard follow the same key.
 */
#include "voice/agent/options.h"

#include <algorithm>
#include <charconv>

#include "base/json_read.h"
#include "base/text.h"
#include "base/win_path.h"
#include "build_settings.h"
#include "core/client_layout.h"
#include "crypto/encoding.h"
#include "crypto/sha256.h"
#include "platform/env.h"
#include "platform/fs.h"

namespace kestrune {

namespace {

// Anything but "true" in some letter case counts as false, so "1" or an empty value turns an
// option off even where its default is on.
bool parseBool(std::string_view v) { return equalsIgnoreCase(v, "true"); }

// A decimal integer with an optional sign that fits 64 bits, clamped.
void parseClamped(std::string_view v, std::int64_t lo, std::int64_t hi, std::int64_t& field) {
  // std::from_chars accepts a minus sign but no plus, so one plus is removed by hand.
  if (!v.empty() && v[0] == '+') v.remove_prefix(1);
  if (v.empty() || v[0] == '+') return;
  std::int64_t n = 0;
  const auto r = std::from_chars(v.data(), v.data() + v.size(), n, 10);
  // Text after the digits ("50%") or a number beyond 64 bits leaves the field as it was, while a
  // plain "250" for InputGain is clamped to 200.
  if (r.ec != std::errc() || r.ptr != v.data() + v.size()) return;
  field = std::clamp(n, lo, hi);
}

void applyOption(options& o, std::string_view key, std::string_view value) {
  if (key == "Enabled") {
    o.Enabled = parseBool(value);
  } else if (key == "PushToTalk") {
    o.PTT = parseBool(value);
  } else if (key == "MuteMicrophone") {
    o.MuteMic = parseBool(value);
  } else if (key == "MuteParty") {
    o.MuteParty = parseBool(value);
  } else if (key == "ShowSpeakers") {
    o.ShowSpeakers = parseBool(value);
  } else if (key == "InputGain") {
    parseClamped(value, 0, 200, o.Gain);
  } else if (key == "OutputVolume") {
    parseClamped(value, 0, 100, o.Volume);
  } else if (key == "PushToTalkKey") {
    // An empty value keeps the key set so far.
    if (!value.empty()) o.Key = toUpper(value);
  }
}

configuration defaultVoiceConfiguration() { return {std::string(build::kVoiceAddress), kDefaultVoicePort, true}; }

}  // namespace

options parseOptionFile(std::string_view path) {
  options o;
  auto text = fs::readFile(path);
  if (!text) return o;
  std::string section;
  std::string_view rest = *text;
  while (true) {
    const std::size_t nl = rest.find('\n');
    // Without a further line break, nl is npos and substr takes all that is left, so an
    // unterminated last line is still read.
    std::string_view line = rest.substr(0, nl);
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trimSpace(line);
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      section = std::string(line.substr(1, line.size() - 2));
    } else if (section == "ZidazIdidu") {
      const std::size_t eq = line.find('=');
      // The split is at the first equals sign, and a repeated key overwrites the earlier value.
      if (eq != std::string_view::npos) applyOption(o, trimSpace(line.substr(0, eq)), trimSpace(line.substr(eq + 1)));
    }
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  return o;
}

configuration baseConfig(std::string_view sysDir) {
  const configuration defaults = defaultVoiceConfiguration();
  auto text = fs::readFile(voiceConfigPath(sysDir));
  if (!text) return defaults;
  auto doc = parseJson(*text);
  if (!doc) return defaults;
  // Starts empty rather than from the defaults, so a host or port left unset fails the test below
  // and brings back the full built-in set.
  configuration c;
  JsonFieldReader r(*doc, "voice configuration");
  r.readString("host", c.Host);
  r.readInt("port", c.Port);
  r.readBool("enabled", c.Enabled);
  if (r.error()) return defaults;
  if (c.Host.empty() || c.Port < 1024 || c.Port > 65535) return defaults;
  return c;
}

std::string voiceMutexKey(std::string_view sysDir) {
  // Cleaning and lower-casing let spellings that differ only in letter case share one key.
  // Changing this step would change the folder in which an existing identity.json is looked for.
  const crypto::Sha256Digest d = crypto::sha256(asBytes(toLower(winpath::clean(sysDir))));
  return crypto::hexEncode(ByteView(d.data(), 8));
}

std::string localDir(std::string_view sysDir) {
  std::string base = env::getEnv("LOCALAPPDATA").value_or("");
  // A variable that is set but empty is treated like a missing one.
  if (base.empty()) base = env::tempDirectory();
  return winpath::join(winpath::join(winpath::join(base, "L2Kestrune"), "ZidazIdidu"), voiceMutexKey(sysDir));
}

}  // namespace kestrune
