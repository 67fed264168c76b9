/*
 * Builds the launcher's settings by laying JSON documents over compiled-in defaults, each one
 * overwriting just the fields it sets. Loading decodes the client root's file first and the user's
 * file second into the same struct, so the user's value wins. Encoding goes the other way and can
 * leave out what the lower layers already give. Decoding and encoding name the same twelve keys,
 * so a key added to one belongs in the other too.
 */
#include "core/config.h"

#include "base/json_read.h"
#include "base/json_write.h"
#include "base/win_path.h"
#include "build_settings.h"
#include "core/client_layout.h"
#include "core/launcher_log.h"
#include "platform/env.h"
#include "platform/fs.h"

namespace kestrune {

namespace {

// Nothing is put between host and path, so the path must bring its own leading slash.
std::string httpsUrl(std::string_view host, std::string_view path) {
  return "https://" + std::string(host) + std::string(path);
}

}  // namespace

cfg defaultConfig() {
  cfg c;
  c.ManifestURL = httpsUrl(build::kUpdateHost, "/patch/manifest.json");
  c.SignatureURL = httpsUrl(build::kUpdateHost, "/patch/manifest.sig");
  c.FilesBaseURL = httpsUrl(build::kUpdateHost, "/patch/files/");
  c.WebsiteURL = httpsUrl(build::kWebHost, "/");
  c.NewsURL = httpsUrl(build::kUpdateHost, "/api/launcher-news.php");
  return c;
}

// A parse error returns before `into` is touched. Later problems don't stop the decoding, so an
// error can come back together with a partly updated `into`.
std::optional<Error> decodeConfig(std::string_view json, cfg& into) {
  auto doc = parseJson(json);
  if (!doc) return doc.error();
  JsonFieldReader r(*doc, "launcher settings");
  r.readString("manifestUrl", into.ManifestURL);
  r.readString("signatureUrl", into.SignatureURL);
  r.readString("filesBaseUrl", into.FilesBaseURL);
  r.readString("websiteUrl", into.WebsiteURL);
  r.readString("newsUrl", into.NewsURL);
  r.readString("gameExecutable", into.GameExecutable);
  r.readBool("checkUpdatesOnStart", into.Auto);
  r.readBool("voiceAutoStart", into.VoiceAutoStart);
  r.readString("voiceExecutable", into.VoiceExecutable);
  r.readString("voiceWorkingDirectory", into.VoiceWorkingDirectory);
  r.readStringList("voiceArguments", into.VoiceArguments);
  std::optional<Error> problem = r.error();
  // This key is checked by hand because a bad value resets the field instead of leaving the lower
  // layer's value. With 6 in the client root's file and 20 in the user's, the result is 4. A
  // missing key or null keeps the 6.
  if (const Json* v = r.find("maxDownloads"); v != nullptr && !v->is_null()) {
    const bool whole = v->is_number_integer() || v->is_number_unsigned();
    // Anything but an integer, such as 2.5 or a string, becomes -1 and fails the range check. The
    // check is made in 64 bits, before the value is narrowed to int.
    const std::int64_t n = whole && v->is_number_integer() ? v->get<std::int64_t>() : -1;
    if (n >= 1 && n <= kMaxMaxDownloads) {
      into.MaxDownloads = static_cast<int>(n);
    } else {
      into.MaxDownloads = kDefaultMaxDownloads;
      const std::string text = "launcher settings: maxDownloads must be a whole number from 1 to " +
                               std::to_string(kMaxMaxDownloads) + ", not " + v->dump() + "; using " +
                               std::to_string(kDefaultMaxDownloads);
      // Joined to the reader's own message, so that neither problem hides the other.
      problem = problem ? Error(problem->message() + "; " + text) : Error(text);
    }
  }
  return problem;
}

std::string encodeConfig(const cfg& c, const cfg* below) {
  JsonObjectWriter w;
  // With `below`, a key is written only where the value differs from it.
  const auto str = [&](std::string_view key, std::string cfg::*member) {
    if (below == nullptr || below->*member != c.*member) w.addString(key, c.*member);
  };
  const auto flag = [&](std::string_view key, bool cfg::*member) {
    if (below == nullptr || below->*member != c.*member) w.addBool(key, c.*member);
  };
  str("manifestUrl", &cfg::ManifestURL);
  str("signatureUrl", &cfg::SignatureURL);
  str("filesBaseUrl", &cfg::FilesBaseURL);
  str("websiteUrl", &cfg::WebsiteURL);
  str("newsUrl", &cfg::NewsURL);
  str("gameExecutable", &cfg::GameExecutable);
  flag("checkUpdatesOnStart", &cfg::Auto);
  flag("voiceAutoStart", &cfg::VoiceAutoStart);
  str("voiceExecutable", &cfg::VoiceExecutable);
  str("voiceWorkingDirectory", &cfg::VoiceWorkingDirectory);
  // Comparing the optionals keeps "not set" apart from an empty list, so a change between the two
  // is written.
  if (below == nullptr || below->VoiceArguments != c.VoiceArguments) w.addStringList("voiceArguments", c.VoiceArguments);
  if (below == nullptr || below->MaxDownloads != c.MaxDownloads) w.addInt("maxDownloads", c.MaxDownloads);
  return w.finish();
}

std::string launcherSettingsPath() {
  const std::string dir = userConfigDir();
  return dir.empty() ? std::string() : settingsFilePath(dir);
}

std::string userCacheDir() {
  const auto local = env::getEnv("LocalAppData");
  if (!local || local->empty()) return {};
  return winpath::join(*local, "L2Kestrune");
}

namespace {

cfg loadLayers(std::string_view dir, bool withUserFile) {
  cfg c = defaultConfig();
  // The order is the precedence: a later file overwrites an earlier one. An empty path stands for
  // a layer that is left out or has no known folder.
  const std::string candidates[] = {settingsFilePath(dir),
                                    withUserFile ? launcherSettingsPath() : std::string()};
  for (const std::string& path : candidates) {
    if (path.empty()) continue;
    auto text = fs::readFile(path);
    if (!text) continue;  // missing, locked or a folder: skipped without a word
    // The fields that did decode stay in `c`, and the next file is still applied over them.
    if (auto err = decodeConfig(*text, c)) logError(err->message());
  }
  return c;
}

}  // namespace

cfg loadConfig(std::string_view dir) { return loadLayers(dir, true); }

cfg loadConfigBelowUser(std::string_view dir) { return loadLayers(dir, false); }

}  // namespace kestrune
