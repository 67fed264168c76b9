// kestrune-publish build: a client folder into a signed release.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrune::publish {

struct BuildOptions {
  std::optional<std::int64_t> sequence;  // default: one more than the current release, or 1
  std::optional<std::int64_t> expiresDays;
  bool chunkIndexes = true;
  std::optional<std::string> launcher;  // the launcher build the release ships
  // Without `launcher`, the current release's launcher build is named again
  // unless this is set.
  bool noLauncher = false;
  // Where to write every path to upload, in order (also on a dry run).
  std::optional<std::string> uploadList;
  bool dryRun = false;
  bool allowShrink = false;     // fewer than half the current release's files
  bool allowKeyChange = false;  // a key that did not sign the current release
  // More paths left out (shell patterns on the path relative to the client,
  // "*" matching across folders too), besides those never published.
  std::vector<std::string> exclude;
};

int build(const std::string& clientDir, const std::string& outDir, const std::string& version,
          const std::string& keyPath, const BuildOptions& options);

}  // namespace kestrune::publish
