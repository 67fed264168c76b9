/*
 * Compares the release about to go out with the current one and works out which objects the site
 * still lacks. makePlan matches entries by path and hash and leaves the result in a Plan, which
 * printPlan and uploadList turn into text for the operator. The entries must be hashed before
 * makePlan, and objectsOnSite must list the folder before new objects are stored there, or they
 * would count as already uploaded. makePlan leaves the launcher's wording in the Plan empty for
 * its caller.
 */
#include "tools/publish/plan.h"

#include <algorithm>
#include <cstdio>
#include <map>

namespace kestrune::publish {

std::set<std::string> objectsOnSite(const stdfs::path& filesDir) {
  std::set<std::string> out;
  std::error_code ec;
  // A folder that is missing or cannot be opened gives an empty set, so every object then counts
  // as new.
  for (auto it = stdfs::directory_iterator(filesDir, ec); !ec && it != stdfs::directory_iterator(); it.increment(ec)) {
    out.insert(it->path().filename().string());
  }
  return out;
}

Plan makePlan(const std::optional<Release>& current, const std::vector<Entry>& entries,
              const std::optional<ShippedLauncher>& launcher, const std::set<std::string>& onSite, bool chunkIndexes) {
  Plan p;
  // Stays empty without a current release, so every entry is then an added one.
  std::map<std::string, std::string> before;  // path -> sha
  if (current) {
    for (const mfFile& f : current->manifest.Files) before[f.Path] = f.Sha;
  }
  std::set<std::string> now;
  for (const Entry& e : entries) {
    now.insert(e.path);
    const auto it = before.find(e.path);
    if (it == before.end()) {
      p.added.push_back(e.path);
    } else if (it->second != e.sha) {
      p.changed.push_back(e.path);
    }
  }
  for (const auto& [path, sha] : before) {
    if (!now.contains(path)) p.removed.push_back(path);
  }
  std::set<std::string> named;
  const auto upload = [&](const Entry& e) {
    for (const std::string& name : objectNames(e.sha, e.size, chunkIndexes)) {
      // Two entries with the same content share one hash: the second insert fails, so the object
      // is listed and its bytes counted once.
      if (onSite.contains(name) || !named.insert(name).second) continue;
      p.uploads.push_back(name);
      // Only the object under the bare hash adds to the total; a chunk index is listed without its
      // size.
      if (name == e.sha) p.uploadBytes += e.size;
    }
  };
  for (const Entry& e : entries) upload(e);
  if (launcher) upload(launcher->file);
  return p;
}

void printPlan(const Plan& plan, std::int64_t sequence, bool dryRun) {
  const auto list = [](const char* what, const std::vector<std::string>& paths) {
    std::printf("%s: %zu\n", what, paths.size());
    // Of 25 paths, 20 are printed and then "... and 5 more".
    const std::size_t shown = std::min<std::size_t>(paths.size(), 20);
    for (std::size_t i = 0; i < shown; ++i) std::printf("  %s\n", paths[i].c_str());
    if (paths.size() > shown) std::printf("  ... and %zu more\n", paths.size() - shown);
  };
  std::printf("%s release %lld:\n", dryRun ? "would publish" : "publishing", static_cast<long long>(sequence));
  list("files added", plan.added);
  list("files changed", plan.changed);
  list("files removed", plan.removed);
  if (!plan.launcher.empty()) std::printf("launcher: %s\n", plan.launcher.c_str());
  std::printf("objects to upload: %zu (%.1f MiB)\n", plan.uploads.size(),
              static_cast<double>(plan.uploadBytes) / 1048576.0);
  const std::size_t shown = std::min<std::size_t>(plan.uploads.size(), 20);
  for (std::size_t i = 0; i < shown; ++i) std::printf("  patch/files/%s\n", plan.uploads[i].c_str());
  if (plan.uploads.size() > shown) std::printf("  ... and %zu more\n", plan.uploads.size() - shown);
  std::printf(
      "upload order: first the new objects under patch/files/, then patch/releases/%lld/, and last\n"
      "patch/manifest.json and patch/manifest.sig together (a launcher that reads the manifest\n"
      "before its objects are there fails that run and tries again later)\n",
      static_cast<long long>(sequence));
}

std::string uploadList(const Plan& plan, std::int64_t sequence) {
  std::string out;
  for (const std::string& name : plan.uploads) out += "patch/files/" + name + "\n";
  const std::string release = "patch/releases/" + std::to_string(sequence) + "/";
  out += release + "manifest.json\n" + release + "manifest.sig\npatch/manifest.json\npatch/manifest.sig\n";
  return out;
}

}  // namespace kestrune::publish
