// What a publish changes, told before the operator uploads anything: the
// files added, changed and removed against the current release, and the
// objects to upload before the manifest.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tools/publish/release.h"

namespace kestrune::publish {

struct Plan {
  std::vector<std::string> added, changed, removed;
  std::vector<std::string> uploads;  // object names under patch/files/, not on the site before
  std::uint64_t uploadBytes = 0;
  std::string launcher;  // what the release does about the launcher, in words
};

// The site's objects as they are now.
std::set<std::string> objectsOnSite(const stdfs::path& filesDir);

Plan makePlan(const std::optional<Release>& current, const std::vector<Entry>& entries,
              const std::optional<ShippedLauncher>& launcher, const std::set<std::string>& onSite, bool chunkIndexes);

// The plan, and the order to upload in, on standard output.
void printPlan(const Plan& plan, std::int64_t sequence, bool dryRun);

// Every path to upload, one per line in the order to upload them (for
// rsync --files-from and the like): the new objects, the kept release, and
// last the manifest and its signature.
std::string uploadList(const Plan& plan, std::int64_t sequence);

}  // namespace kestrune::publish
