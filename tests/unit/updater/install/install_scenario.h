// One client folder, one fake site and one download list, for the tests of
// downloading and installing.
#pragma once

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "crypto/encoding.h"
#include "crypto/sha256.h"
#include "support/fake_transport.h"
#include "support/temp_dir.h"
#include "updater/install/install.h"

namespace kestrune::testing {

inline std::string sha(std::string_view content) { return crypto::hexEncode(crypto::sha256(asBytes(content))); }

// The real file system, except that chosen paths turn into links after a
// number of looks, to make an install fail half way.
class FlakyFs : public FileSystemQuery {
 public:
  EntryInfo entry(std::string_view path) override {
    auto it = linkAfter.find(std::string(path));
    if (it != linkAfter.end() && it->second-- <= 0) return EntryInfo{EntryInfo::Kind::Symlink, false};
    return systemFileSystem().entry(path);
  }
  std::map<std::string, int> linkAfter;
};

// One client folder, one fake site and one download list.
struct Scenario {
  Scenario() {
    env.clientRoot = root.path();
    env.config.FilesBaseURL = "https://site/patch/files/";
    env.push = [this](jobMsg m) { messages.push_back(std::move(m)); };
    env.transport = transport;
    env.fs = &fs;
    env.sleep = [this](std::chrono::milliseconds d) { sleeps.push_back(d); };
    // One transfer at a time, so that requests and messages come in list
    // order; the tests of several at once set their own.
    env.config.MaxDownloads = 1;
  }

  // Adds an entry to the list and serves its content (or other bytes).
  void want(const std::string& path, const std::string& content, std::optional<std::string> served = std::nullopt,
            std::optional<std::int64_t> declared = std::nullopt) {
    list.files.push_back({path, static_cast<std::int64_t>(content.size()), sha(content)});
    list.totalBytes += static_cast<std::int64_t>(content.size());
    transport->scripts[env.config.FilesBaseURL + sha(content)] = {200, served.value_or(content), declared, ""};
  }

  std::string file(const std::string& rel) { return readTestFile(root / rel).value_or("<missing>"); }

  // No staging folder and no lock file of the run is left; the store of
  // downloads may stay.
  bool stagingGone() {
    const std::filesystem::path cache = std::filesystem::path(root.path()) / ".launcher-cache";
    if (!std::filesystem::exists(cache)) return true;
    for (const auto& e : std::filesystem::directory_iterator(cache)) {
      if (e.path().filename() != "store") return false;
    }
    return true;
  }
  // What the store of downloads holds, sorted.
  std::vector<std::string> stored() {
    std::vector<std::string> out;
    const std::filesystem::path store = std::filesystem::path(root.path()) / ".launcher-cache" / "store";
    if (!std::filesystem::exists(store)) return out;
    for (const auto& e : std::filesystem::directory_iterator(store)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  std::string storePath(const std::string& name) { return root / (".launcher-cache/store/" + name); }

  TempDir root;
  std::shared_ptr<FakeTransport> transport = std::make_shared<FakeTransport>();
  FlakyFs fs;
  PatchEnv env;
  DownloadList list;
  std::vector<jobMsg> messages;
  std::vector<std::chrono::milliseconds> sleeps;
};


}  // namespace kestrune::testing
